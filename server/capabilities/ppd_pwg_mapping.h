// Our mapping of a PPD file's choices to PWG names: page sizes with their
// margins, input slots, media types, output bins, two-sided printing,
// finishings and finishing templates. Built only on the public ppd.h and
// pwg.h calls, it gives the same names, sizes and order as the printing
// system's own PPD cache, whose filters map job attributes back to PPD
// choices. Sizes and margins are hundredths of millimetres.
#pragma once

#include <cups/ppd.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

struct PwgSize {
  std::string pwg_name;  // PWG self-describing name, e.g. "iso_a4_210x297mm"
  std::string ppd_name;  // the PageSize choice it came from, e.g. "A4"
  // Other PageSize choices for the same sheet ("A4Small"), which the size
  // stands for too.
  std::vector<std::string> other_ppd_names;
  int width = 0;
  int length = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  int top = 0;
};

// One PPD choice and the PWG keyword it stands for.
struct PwgChoice {
  std::string pwg_name;
  std::string ppd_choice;
};

struct PpdPwgMapping {
  // PPD order; one entry per sheet: a later choice for the same sheet takes
  // the place of an earlier one when its name is PWG's own, or when neither
  // is and it prints on more of the page.
  std::vector<PwgSize> sizes;
  // Every choice of "InputSlot", "MediaType" and "OutputBin" in PPD order;
  // two choices may share one keyword.
  std::vector<PwgChoice> sources;
  std::vector<PwgChoice> types;
  std::vector<PwgChoice> bins;
  bool two_sided = false;  // a duplex option offers "DuplexNoTumble"
  // "finishings" enums from "cupsIPPFinishings", highest first, each once,
  // without 3 and anything lower.
  std::vector<int> finishings;
  std::vector<std::string> finishing_templates;  // from "cupsFinishingTemplate", without "none"
};

// True when `ppd_name` is the size's PageSize choice or one of its others.
bool size_has_ppd_name(const PwgSize& size, std::string_view ppd_name);

// Reads the mapping from an open PPD file. Never fails: anything malformed
// (a size without a usable width, a bad finishing number) is left out.
PpdPwgMapping map_ppd_to_pwg(ppd_file_t* ppd);

// The PWG keyword for `ppd_choice` in `choices`, or null.
const char* find_pwg_choice(const std::vector<PwgChoice>& choices, const char* ppd_choice);

// The distinct keywords of `choices`, in first-seen order.
std::vector<std::string> unique_pwg_names(const std::vector<PwgChoice>& choices);

// A PWG keyword made from a PPD name that no table knows, the way the
// printing system's PPD cache makes it: lower case, a dash between words
// ("ManualFeed" -> "manual-feed", "Tray2" -> "tray-2"), the characters in
// `dash_chars` and "-" as one dash and none at either end; a name already
// in that form is kept as it is. Empty when the name holds anything but
// printable ASCII.
std::string generated_pwg_keyword(std::string_view ppd_name, std::string_view dash_chars);

}  // namespace quillpost
