#include "ppd_pwg_mapping.h"

#include <cups/pwg.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>

namespace quillpost {
namespace {

// No real sheet is anywhere near this long (about 35 metres); it keeps every
// conversion to hundredths of millimetres inside an int.
constexpr double kMaxPoints = 100000.0;

// Two sizes this close (in hundredths of millimetres) count as one.
constexpr int kSameSizeTolerance = 1;

// PPD choice names that stand for a PWG keyword of their own, as the
// printing system's PPD cache maps them, so that its filters find the choice
// again from the keyword. A name matches when it equals `ppd`, or starts
// with it for a prefix entry, without regard to case. The rest get a
// generated keyword; output bins have no table at all.
struct ChoiceName {
  const char* ppd;
  const char* pwg;
  bool prefix;
};

constexpr ChoiceName kSourceNames[] = {
    {"Auto", "auto", true},
    {"Default", "auto", false},
    {"Cassette", "main", false},
    {"PhotoTray", "photo", false},
    {"CDTray", "disc", false},
    {"Multipurpose", "by-pass-tray", true},
    {"MP", "by-pass-tray", false},
    {"MPTray", "by-pass-tray", false},
    {"LargeCapacity", "large-capacity", false},
    {"Lower", "bottom", true},
    {"Middle", "middle", true},
    {"Upper", "top", true},
    {"Side", "side", true},
    {"Roll", "main-roll", false},
};

constexpr ChoiceName kTypeNames[] = {
    {"Auto", "auto", true},
    {"Any", "auto", false},
    {"Default", "auto", false},
    {"Card", "cardstock", true},
    {"Env", "envelope", true},
    {"Gloss", "photographic-glossy", true},
    {"HighGloss", "photographic-high-gloss", false},
    {"Matte", "photographic-matte", false},
    {"Plain", "stationery", true},
    {"Coated", "stationery-coated", true},
    {"Inkjet", "stationery-inkjet", false},
    {"Letterhead", "stationery-letterhead", false},
    {"Preprint", "stationery-preprinted", true},
    {"Recycled", "stationery-recycled", false},
    {"Transparen", "transparency", true},
};

// Option names under which PPD files offer two-sided printing.
constexpr const char* kDuplexOptions[] = {"Duplex", "JCLDuplex", "EFDuplex", "EFDuplexing",
                                          "KD03Duplex"};

bool matches(const ChoiceName& entry, const char* choice) {
  return entry.prefix ? strncasecmp(choice, entry.ppd, std::strlen(entry.ppd)) == 0
                      : strcasecmp(choice, entry.ppd) == 0;
}

std::vector<PwgChoice> map_option(ppd_file_t* ppd, const char* option_name,
                                  std::span<const ChoiceName> table) {
  std::vector<PwgChoice> out;
  ppd_option_t* option = ppdFindOption(ppd, option_name);
  if (!option || !option->choices) return out;
  for (int i = 0; i < option->num_choices; i++) {
    const char* choice = option->choices[i].choice;
    auto known = std::find_if(table.begin(), table.end(),
                              [&](const ChoiceName& entry) { return matches(entry, choice); });
    std::string pwg = known != table.end() ? known->pwg : generated_pwg_keyword(choice, "_");
    if (pwg.empty()) continue;
    // Two PPD choices may mean the same PWG keyword; the list keeps it once
    // but both choices still find it.
    out.push_back({std::move(pwg), choice});
  }
  return out;
}

// Points to hundredths of millimetres, rounded half up in single precision
// as the printing system does, so both give the same numbers.
int from_points(float points) { return static_cast<int>((points * 2540 + 36) / 72); }

// A margin outside the sheet counts as none, and none is wider than the
// sheet (which also keeps the conversion inside an int). NaN ends up as 0.
int margin(float points, float sheet) {
  if (!(points > 0)) return 0;
  return from_points(points < sheet ? points : sheet);
}

bool sane_dimension(float points) { return points > 0 && points <= kMaxPoints; }

bool similar_dimension(int a, int b) { return std::abs(a - b) <= kSameSizeTolerance; }

bool borderless(const PwgSize& size) {
  return size.left == 0 && size.bottom == 0 && size.right == 0 && size.top == 0;
}

// The PWG name PWG gives a sheet of these dimensions ("custom_WxHmm_WxHmm"
// when it knows none) or, when an earlier size already has that name, a
// vendor name made from the PPD name ("om_a-4-small_209.9x296.69mm").
std::string pwg_name_for_size(const std::vector<PwgSize>& earlier, const ppd_size_t& size,
                              int width, int length, bool& vendor) {
  vendor = false;
  pwg_media_t* media = pwgMediaForSize(width, length);
  if (media && media->pwg && std::none_of(earlier.begin(), earlier.end(), [&](const PwgSize& s) {
        return s.pwg_name == media->pwg;
      }))
    return media->pwg;
  vendor = true;
  char keyword[128];
  std::string name = generated_pwg_keyword(size.name, "_.");
  if (name.empty()) return {};
  if (!pwgFormatSizeName(keyword, sizeof(keyword), nullptr, name.c_str(), width, length, nullptr))
    return {};
  return keyword;
}

bool vendor_size_name(const std::string& name) {
  return name.starts_with("oe_") || name.starts_with("om_");
}

std::vector<PwgSize> map_sizes(ppd_file_t* ppd) {
  std::vector<PwgSize> out;
  if (!ppd->sizes) return out;
  for (int i = 0; i < ppd->num_sizes; i++) {
    const ppd_size_t& size = ppd->sizes[i];
    if (strcasecmp(size.name, "Custom") == 0) continue;
    if (!sane_dimension(size.width) || !sane_dimension(size.length)) continue;

    PwgSize entry;
    entry.ppd_name = size.name;
    entry.width = from_points(size.width);
    entry.length = from_points(size.length);
    // The imageable area is given as its corners; the margins are what lies
    // outside it on each side.
    entry.left = margin(size.left, size.width);
    entry.bottom = margin(size.bottom, size.length);
    entry.right = margin(size.width - size.right, size.width);
    entry.top = margin(size.length - size.top, size.length);
    bool vendor = false;
    entry.pwg_name = pwg_name_for_size(out, size, entry.width, entry.length, vendor);
    if (entry.pwg_name.empty()) continue;

    // A later choice for the same sheet (and the same borders or lack of
    // them) takes the place of the earlier one when its name is PWG's own,
    // or when neither is and it prints on more of the page.
    auto same = std::find_if(out.begin(), out.end(), [&](const PwgSize& s) {
      return borderless(s) == borderless(entry) && similar_dimension(s.width, entry.width) &&
             similar_dimension(s.length, entry.length);
    });
    if (same == out.end()) {
      out.push_back(std::move(entry));
      continue;
    }
    int old_imageable = same->length - same->top - same->bottom;
    int new_imageable = entry.length - entry.top - entry.bottom;
    if (!vendor || (vendor_size_name(same->pwg_name) && new_imageable > old_imageable)) {
      entry.other_ppd_names = std::move(same->other_ppd_names);
      entry.other_ppd_names.push_back(same->ppd_name);
      *same = std::move(entry);
    } else {
      same->other_ppd_names.push_back(entry.ppd_name);
    }
  }
  return out;
}

bool has_two_sided(ppd_file_t* ppd) {
  for (const char* name : kDuplexOptions) {
    ppd_option_t* option = ppdFindOption(ppd, name);
    if (option && ppdFindChoice(option, "DuplexNoTumble")) return true;
  }
  return false;
}

// Finishings read from the standard (and two widespread vendor) options
// when a PPD file has no "cupsIPPFinishings" lines.
struct OptionFinishing {
  const char* option;
  const char* choice;
  ipp_finishings_t finishing;
};

constexpr OptionFinishing kOptionFinishings[] = {
    {"StapleLocation", "SinglePortrait", IPP_FINISHINGS_STAPLE_TOP_LEFT},
    {"StapleLocation", "UpperLeft", IPP_FINISHINGS_STAPLE_TOP_LEFT},
    {"StapleLocation", "UpperRight", IPP_FINISHINGS_STAPLE_TOP_RIGHT},
    {"StapleLocation", "SingleLandscape", IPP_FINISHINGS_STAPLE_BOTTOM_LEFT},
    {"StapleLocation", "DualLandscape", IPP_FINISHINGS_STAPLE_DUAL_LEFT},
    {"RIPunch", "Left2", IPP_FINISHINGS_PUNCH_DUAL_LEFT},
    {"RIPunch", "Left3", IPP_FINISHINGS_PUNCH_TRIPLE_LEFT},
    {"RIPunch", "Left4", IPP_FINISHINGS_PUNCH_QUAD_LEFT},
    {"RIPunch", "Right2", IPP_FINISHINGS_PUNCH_DUAL_RIGHT},
    {"RIPunch", "Right3", IPP_FINISHINGS_PUNCH_TRIPLE_RIGHT},
    {"RIPunch", "Right4", IPP_FINISHINGS_PUNCH_QUAD_RIGHT},
    {"RIPunch", "Upper2", IPP_FINISHINGS_PUNCH_DUAL_TOP},
    {"RIPunch", "Upper3", IPP_FINISHINGS_PUNCH_TRIPLE_TOP},
    {"RIPunch", "Upper4", IPP_FINISHINGS_PUNCH_QUAD_TOP},
    {"BindEdge", "Left", IPP_FINISHINGS_BIND_LEFT},
    {"BindEdge", "Right", IPP_FINISHINGS_BIND_RIGHT},
    {"BindEdge", "Top", IPP_FINISHINGS_BIND_TOP},
    {"BindEdge", "Bottom", IPP_FINISHINGS_BIND_BOTTOM},
    {"FoldType", "ZFold", IPP_FINISHINGS_FOLD_Z},
    {"FoldType", "Saddle", IPP_FINISHINGS_FOLD_HALF},
    {"FoldType", "DoubleGate", IPP_FINISHINGS_FOLD_DOUBLE_GATE},
    {"FoldType", "LeftGate", IPP_FINISHINGS_FOLD_LEFT_GATE},
    {"FoldType", "RightGate", IPP_FINISHINGS_FOLD_RIGHT_GATE},
    {"FoldType", "Letter", IPP_FINISHINGS_FOLD_LETTER},
    {"FoldType", "XFold", IPP_FINISHINGS_FOLD_POSTER},
    {"RIFoldType", "OutsideTwoFold", IPP_FINISHINGS_FOLD_LETTER},
};

void add_finishing(std::vector<int>& out, long value) {
  // 3 ("none") is always listed first by the caller; an attribute lists
  // each value once.
  if (value <= 3 || value > 0x7fffffff) return;
  if (std::find(out.begin(), out.end(), static_cast<int>(value)) == out.end())
    out.push_back(static_cast<int>(value));
}

std::vector<int> map_finishings(ppd_file_t* ppd) {
  std::vector<int> out;
  bool listed = false;
  for (ppd_attr_t* attr = ppdFindAttr(ppd, "cupsIPPFinishings", nullptr); attr;
       attr = ppdFindNextAttr(ppd, "cupsIPPFinishings", nullptr)) {
    listed = true;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(attr->spec, &end, 10);
    if (end == attr->spec || *end != '\0' || errno == ERANGE) continue;
    add_finishing(out, value);
  }
  if (!listed) {
    for (const OptionFinishing& entry : kOptionFinishings) {
      ppd_option_t* option = ppdFindOption(ppd, entry.option);
      if (option && ppdFindChoice(option, entry.choice)) add_finishing(out, entry.finishing);
    }
  }
  // The printing system keeps them highest first.
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

std::vector<std::string> map_finishing_templates(ppd_file_t* ppd) {
  std::vector<std::string> out;
  for (ppd_attr_t* attr = ppdFindAttr(ppd, "cupsFinishingTemplate", nullptr); attr;
       attr = ppdFindNextAttr(ppd, "cupsFinishingTemplate", nullptr)) {
    std::string name = generated_pwg_keyword(attr->spec, "_");
    if (name.empty() || name == "none") continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace

std::string generated_pwg_keyword(std::string_view ppd_name, std::string_view dash_chars) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto alnum = [&](char c) { return lower(c) || upper(c) || digit(c); };
  auto dash = [&](char c) { return c == '-' || dash_chars.find(c) != std::string_view::npos; };

  // A keyword holds only printable ASCII; PPD keywords do too, so a name
  // with anything else is malformed and gets none.
  if (std::any_of(ppd_name.begin(), ppd_name.end(), [](char c) { return c <= ' ' || c > '~'; }))
    return {};

  // A name already in lower case with single inner dashes is kept as it is.
  if (!ppd_name.empty() && lower(ppd_name.front())) {
    bool plain = true;
    for (size_t i = 1; i < ppd_name.size() && plain; i++) {
      char c = ppd_name[i];
      if (upper(c) || (c != '-' && dash(c)) ||
          (c == '-' && (ppd_name[i - 1] == '-' || i + 1 == ppd_name.size())))
        plain = false;
    }
    if (plain) return std::string(ppd_name);
  }

  // Otherwise: lower case, dashes folded, and a dash where a lower-case
  // letter or digit meets an upper-case letter ("ManualFeed") and where a
  // digit follows anything else ("Tray2"). Other characters stay.
  std::string out;
  bool after_dash = true;
  for (size_t i = 0; i < ppd_name.size(); i++) {
    char c = ppd_name[i];
    char next = i + 1 < ppd_name.size() ? ppd_name[i + 1] : '\0';
    if (alnum(c)) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      after_dash = false;
    } else if (dash(c)) {
      if (!after_dash) out += '-';
      after_dash = true;
    } else {
      out += c;
      after_dash = false;
    }
    if (!after_dash && ((!upper(c) && alnum(c) && upper(next)) || (!digit(c) && digit(next)))) {
      out += '-';
      after_dash = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

const char* find_pwg_choice(const std::vector<PwgChoice>& choices, const char* ppd_choice) {
  if (!ppd_choice) return nullptr;
  for (const PwgChoice& choice : choices) {
    if (choice.ppd_choice == ppd_choice) return choice.pwg_name.c_str();
  }
  return nullptr;
}

std::vector<std::string> unique_pwg_names(const std::vector<PwgChoice>& choices) {
  std::vector<std::string> out;
  for (const PwgChoice& choice : choices) {
    if (std::find(out.begin(), out.end(), choice.pwg_name) == out.end())
      out.push_back(choice.pwg_name);
  }
  return out;
}

bool size_has_ppd_name(const PwgSize& size, std::string_view ppd_name) {
  return size.ppd_name == ppd_name ||
         std::find(size.other_ppd_names.begin(), size.other_ppd_names.end(), ppd_name) !=
             size.other_ppd_names.end();
}

PpdPwgMapping map_ppd_to_pwg(ppd_file_t* ppd) {
  PpdPwgMapping mapping;
  mapping.sizes = map_sizes(ppd);
  mapping.sources = map_option(ppd, "InputSlot", kSourceNames);
  mapping.types = map_option(ppd, "MediaType", kTypeNames);
  mapping.bins = map_option(ppd, "OutputBin", {});
  mapping.two_sided = has_two_sided(ppd);
  mapping.finishings = map_finishings(ppd);
  mapping.finishing_templates = map_finishing_templates(ppd);
  return mapping;
}

}  // namespace quillpost
