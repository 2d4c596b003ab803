// Our mapping of a PPD file's choices to PWG names: page sizes with their
// margins, input slots, media types, output bins, two-sided printing,
// finishings and finishing templates. Built only on the public ppd.h and
// pwg.h calls. Sizes and margins are hundredths of millimetres.
#pragma once

#include <cups/ppd.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

struct PwgSize {
  std::string pwg_name;  // PWG self-describing name, e.g. "iso_a4_210x297mm"
  std::string ppd_name;  // the PageSize choice it came from, e.g. "A4"
  // Later PageSize choices with the same PWG name ("A4Small"), which the
  // size stands for too.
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
  std::vector<PwgSize> sizes;  // PPD order; one entry per PWG name
  // Every choice of "InputSlot", "MediaType" and "OutputBin" in PPD order;
  // two choices may share one keyword.
  std::vector<PwgChoice> sources;
  std::vector<PwgChoice> types;
  std::vector<PwgChoice> bins;
  bool two_sided = false;       // a duplex option offers "DuplexNoTumble"
  std::vector<int> finishings;  // "finishings" enums from "cupsIPPFinishings", without 3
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

// A PWG keyword made from a PPD name that no table knows: lower case, every
// other character as "-", runs of "-" folded and none at either end.
std::string generated_pwg_keyword(std::string_view ppd_name);

// Converts PostScript points to hundredths of millimetres, rounding to the
// nearest. The caller keeps `points` in a sane range.
int points_to_pwg(double points);

}  // namespace quillpost
