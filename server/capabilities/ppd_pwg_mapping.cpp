#include "ppd_pwg_mapping.h"

#include <cups/pwg.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quillpost {
namespace {

// No real sheet is anywhere near this long (about 35 metres); it keeps every
// conversion to hundredths of millimetres inside an int.
constexpr double kMaxPoints = 100000.0;

// A PPD size whose name PWG knows keeps the PWG dimensions when it is within
// two points of them (PPD files round to whole points).
constexpr int kSameSizeTolerance = 71;

struct ChoiceName {
  const char* ppd;
  const char* pwg;
};

// Well-known PPD choice names and their PWG keywords; compared without
// regard to case. Anything else gets a generated keyword.
constexpr ChoiceName kSourceNames[] = {
    {"Auto", "auto"},
    {"AutoSelect", "auto"},
    {"Default", "auto"},
    {"Main", "main"},
    {"Alternate", "alternate"},
    {"Upper", "top"},
    {"Top", "top"},
    {"Middle", "middle"},
    {"Lower", "bottom"},
    {"Bottom", "bottom"},
    {"Manual", "manual"},
    {"ManualFeed", "manual"},
    {"Envelope", "envelope"},
    {"EnvelopeFeed", "envelope"},
    {"LargeCapacity", "large-capacity"},
    {"LCT", "large-capacity"},
    {"Rear", "rear"},
    {"Side", "side"},
    {"Left", "left"},
    {"Right", "right"},
    {"Center", "center"},
    {"Disc", "disc"},
    {"Photo", "photo"},
    {"MultiPurpose", "by-pass-tray"},
    {"MPTray", "by-pass-tray"},
    {"MPF", "by-pass-tray"},
    {"ByPassTray", "by-pass-tray"},
    {"Bypass", "by-pass-tray"},
};

constexpr ChoiceName kTypeNames[] = {
    {"Auto", "auto"},
    {"Plain", "stationery"},
    {"PlainPaper", "stationery"},
    {"Normal", "stationery"},
    {"Transparency", "transparency"},
    {"Labels", "labels"},
    {"Label", "labels"},
    {"Envelope", "envelope"},
    {"Letterhead", "stationery-letterhead"},
    {"Preprinted", "stationery-preprinted"},
    {"Prepunched", "stationery-prepunched"},
    {"Punched", "stationery-prepunched"},
    {"Recycled", "stationery-recycled"},
    {"Archival", "stationery-archival"},
    {"Coated", "stationery-coated"},
    {"Cotton", "stationery-cotton"},
    {"Heavy", "stationery-heavyweight"},
    {"Thick", "stationery-heavyweight"},
    {"Light", "stationery-lightweight"},
    {"Thin", "stationery-lightweight"},
    {"Cardstock", "cardstock"},
    {"Card", "cardstock"},
    {"Photo", "photographic"},
    {"Glossy", "photographic-glossy"},
    {"PhotoGlossy", "photographic-glossy"},
    {"HighGloss", "photographic-high-gloss"},
    {"Matte", "photographic-matte"},
    {"Satin", "photographic-satin"},
    {"SemiGloss", "photographic-semi-gloss"},
};

constexpr ChoiceName kBinNames[] = {
    {"Auto", "auto"},      {"Upper", "top"},       {"Top", "top"},
    {"Middle", "middle"},  {"Lower", "bottom"},    {"Bottom", "bottom"},
    {"Rear", "rear"},      {"Left", "left"},       {"Right", "right"},
    {"Center", "center"},  {"Side", "side"},       {"FaceDown", "face-down"},
    {"FaceUp", "face-up"}, {"Stacker", "stacker"}, {"LargeCapacity", "large-capacity"},
};

// Option names under which PPD files offer two-sided printing.
constexpr const char* kDuplexOptions[] = {"Duplex", "JCLDuplex", "EFDuplex", "EFDuplexing",
                                          "KD03Duplex"};

// "Tray3" -> "tray-3", "Mailbox12" -> "mailbox-12" for the prefixes given.
bool numbered_keyword(std::string_view name, std::string_view prefix, std::string_view pwg_prefix,
                      std::string& out) {
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 4) return false;
  if (strncasecmp(name.data(), prefix.data(), prefix.size()) != 0) return false;
  std::string_view digits = name.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  out = std::string(pwg_prefix) + "-" + std::string(digits);
  return true;
}

template <size_t N>
std::string keyword_for_choice(const ChoiceName (&table)[N], const char* choice, bool numbered,
                               bool mailboxes) {
  for (const ChoiceName& entry : table) {
    if (strcasecmp(entry.ppd, choice) == 0) return entry.pwg;
  }
  std::string out;
  if (numbered && numbered_keyword(choice, "Tray", "tray", out)) return out;
  if (mailboxes && numbered_keyword(choice, "Mailbox", "mailbox", out)) return out;
  return generated_pwg_keyword(choice);
}

template <size_t N>
std::vector<PwgChoice> map_option(ppd_file_t* ppd, const char* option_name,
                                  const ChoiceName (&table)[N], bool numbered, bool mailboxes) {
  std::vector<PwgChoice> out;
  ppd_option_t* option = ppdFindOption(ppd, option_name);
  if (!option || !option->choices) return out;
  for (int i = 0; i < option->num_choices; i++) {
    const char* choice = option->choices[i].choice;
    std::string pwg = keyword_for_choice(table, choice, numbered, mailboxes);
    if (pwg.empty()) continue;
    // Two PPD choices may mean the same PWG keyword; the list keeps it once
    // but both choices still find it.
    out.push_back({std::move(pwg), choice});
  }
  return out;
}

int clamp_margin(double points, double limit) {
  // Written so that NaN ends up as 0.
  if (!(points > 0)) return 0;
  if (points > limit) points = limit;
  return points_to_pwg(points);
}

bool sane_dimension(double points) { return points > 0 && points <= kMaxPoints; }

std::string pwg_name_for_size(const ppd_size_t& size, int& width, int& length) {
  if (pwg_media_t* media = pwgMediaForPPD(size.name);
      media && std::abs(media->width - width) <= kSameSizeTolerance &&
      std::abs(media->length - length) <= kSameSizeTolerance) {
    width = media->width;
    length = media->length;
    return media->pwg;
  }
  if (pwg_media_t* media = pwgMediaForSize(width, length);
      media && media->pwg && std::strncmp(media->pwg, "custom_", 7) != 0) {
    width = media->width;
    length = media->length;
    return media->pwg;
  }
  char keyword[128];
  std::string name = generated_pwg_keyword(size.name);
  if (name.empty()) name = "size";
  if (!pwgFormatSizeName(keyword, sizeof(keyword), "custom", name.c_str(), width, length, nullptr))
    return {};
  return keyword;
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
    entry.width = points_to_pwg(size.width);
    entry.length = points_to_pwg(size.length);
    // The imageable area is given as its corners; the margins are what lies
    // outside it on each side.
    entry.left = clamp_margin(size.left, size.width);
    entry.bottom = clamp_margin(size.bottom, size.length);
    entry.right = clamp_margin(size.width - size.right, size.width);
    entry.top = clamp_margin(size.length - size.top, size.length);
    entry.pwg_name = pwg_name_for_size(size, entry.width, entry.length);
    if (entry.pwg_name.empty()) continue;

    auto same = std::find_if(out.begin(), out.end(),
                             [&](const PwgSize& s) { return s.pwg_name == entry.pwg_name; });
    if (same == out.end())
      out.push_back(std::move(entry));
    else
      same->other_ppd_names.push_back(entry.ppd_name);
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

std::vector<int> map_finishings(ppd_file_t* ppd) {
  std::vector<int> out;
  for (ppd_attr_t* attr = ppdFindAttr(ppd, "cupsIPPFinishings", nullptr); attr;
       attr = ppdFindNextAttr(ppd, "cupsIPPFinishings", nullptr)) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(attr->spec, &end, 10);
    if (end == attr->spec || *end != '\0' || errno == ERANGE) continue;
    // 3 ("none") is always listed first by the caller.
    if (value <= 3 || value > 0x7fffffff) continue;
    if (std::find(out.begin(), out.end(), static_cast<int>(value)) == out.end())
      out.push_back(static_cast<int>(value));
  }
  return out;
}

std::vector<std::string> map_finishing_templates(ppd_file_t* ppd) {
  std::vector<std::string> out;
  for (ppd_attr_t* attr = ppdFindAttr(ppd, "cupsFinishingTemplate", nullptr); attr;
       attr = ppdFindNextAttr(ppd, "cupsFinishingTemplate", nullptr)) {
    std::string name = generated_pwg_keyword(attr->spec);
    if (name.empty() || name == "none") continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace

int points_to_pwg(double points) { return static_cast<int>(std::lround(points * 2540.0 / 72.0)); }

std::string generated_pwg_keyword(std::string_view ppd_name) {
  std::string out;
  for (char c : ppd_name) {
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) && byte < 0x80) {
      out += static_cast<char>(std::tolower(byte));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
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
  mapping.sources = map_option(ppd, "InputSlot", kSourceNames, true, false);
  mapping.types = map_option(ppd, "MediaType", kTypeNames, false, false);
  mapping.bins = map_option(ppd, "OutputBin", kBinNames, true, true);
  mapping.two_sided = has_two_sided(ppd);
  mapping.finishings = map_finishings(ppd);
  mapping.finishing_templates = map_finishing_templates(ppd);
  return mapping;
}

}  // namespace quillpost
