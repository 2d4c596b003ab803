// Capability attributes of a PostScript printer, read from its PPD file.
#include <cups/ppd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capability_sources.h"
#include "cups_ptr.h"
#include "manual_feed.h"
#include "marker_tables.h"
#include "media_col.h"
#include "ppd_pwg_mapping.h"

namespace quillpost {
namespace {

// Turns one PPD file into a new set of IPP printer attributes. load_ppd_attributes opens the file,
// marks its defaults and adds the formats; build_attributes then maps the PPD options to PWG names
// once and hands the result to helpers that each append one group of attributes to the same set.
// Defaults must be marked before building, because the default size, source and type are looked up
// among the marked choices. Pointers to those three point into the mapping, so it must stay alive
// and unchanged while the set is built.
struct PpdDeleter {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdDeleter>;

constexpr size_t kMaxMarginValues = 10;
constexpr int kFallbackResolution = 300;
// Anything outside this is not a printer resolution but a broken file.
constexpr int kMaxResolution = 99999;

using tables::kAutoTray;
using tables::kColorModes;
using tables::kColorRasterTypes;
using tables::kColorSupplies;
using tables::kColorSupplyNames;
using tables::kMonoModes;
using tables::kMonoRasterTypes;
using tables::kMonoSupplies;
using tables::kMonoSupplyNames;
using tables::kOrientations;
using tables::kOverrides;
using tables::kQualities;
using tables::kSides;

// Takes the array by reference so that the compiler deduces its length N; a table passed as a
// plain pointer would not match this overload.
template <size_t N>
void add_keywords(ipp_t* attrs, const char* name, const char* const (&values)[N]) {
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, N, nullptr, values);
}

// The pointer array only borrows the strings in `values`. libcups copies keyword values as it adds
// them, so callers may pass temporaries. Each caller puts in a fallback such as "auto" or "none"
// first, so the list is not empty.
void add_keywords(ipp_t* attrs, const char* name, const std::vector<std::string>& values) {
  std::vector<const char*> pointers;
  for (const std::string& value : values) pointers.push_back(value.c_str());
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, static_cast<int>(pointers.size()),
                nullptr, pointers.data());
}

// `tag` is integer or enum, which share this libcups call. The margin lists are only built when a
// default size exists, which means there is at least one size and so at least one value.
void add_integers(ipp_t* attrs, ipp_tag_t tag, const char* name, const std::vector<int>& values) {
  ippAddIntegers(attrs, IPP_TAG_PRINTER, tag, name, static_cast<int>(values.size()), values.data());
}

// The first value creates the attribute and each later one is set at the index equal to the
// current count, which appends it. An empty list adds no attribute.
void add_octets(ipp_t* attrs, const char* name, const std::vector<std::string>& values) {
  ipp_attribute_t* attr = nullptr;
  for (const std::string& value : values) {
    // The attribute is passed by address below because libcups may move it when it grows; keeping
    // an older pointer could leave it dangling.
    if (!attr)
      attr = ippAddOctetString(attrs, IPP_TAG_PRINTER, name, value.data(),
                               static_cast<int>(value.size()));
    else
      ippSetOctetString(attrs, &attr, ippGetCount(attr), value.data(),
                        static_cast<int>(value.size()));
  }
}

// PPD texts may be in a legacy 8-bit encoding; IPP text is UTF-8. Valid
// UTF-8 is kept, any other byte is taken as ISO-8859-1. A control character
// (a PPD value may span lines) becomes a space: clients write these texts
// into files of their own, a driverless PPD among them, where a line break
// would start a line of the file's author's choosing. The result is cut at a
// character boundary to `max_bytes`.
std::string utf8_text(const char* text, size_t max_bytes) {
  std::string out;
  if (!text) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    // Stays 0 for a byte that cannot start a UTF-8 sequence (0x80 to 0xC1, 0xF5 and up), which
    // sends it to the ISO-8859-1 branch.
    size_t length = 0;
    if (p[0] < 0x20 || p[0] == 0x7F) {
      if (out.size() + 1 > max_bytes) break;
      out += ' ';
      p++;
      continue;
    }
    if (p[0] < 0x80)
      length = 1;
    else if (p[0] >= 0xC2 && p[0] <= 0xDF)
      length = 2;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
      length = 3;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
      length = 4;
    bool valid = length > 0;
    // Stops at the first byte that is not a continuation byte. The terminating NUL is not one
    // either, so a sequence cut off by the end of the text is never read past its end.
    for (size_t i = 1; valid && i < length; i++) valid = (p[i] & 0xC0) == 0x80;
    std::string piece;
    if (valid) {
      piece.assign(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      // Writes the one byte as a two-byte UTF-8 character. For 0xE9 followed by a space this gives
      // 0xC3 0xA9 ("é"), and only that one byte is consumed, so the space is read on its own next.
      piece += static_cast<char>(0xC0 | (p[0] >> 6));
      piece += static_cast<char>(0x80 | (p[0] & 0x3F));
      p++;
    }
    // A piece goes in whole or not at all, which keeps the cut at a character boundary. With 1022
    // bytes written and a limit of 1023, a two-byte character ends the text there.
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
  }
  return out;
}

// Dots per inch across and down. A default-constructed value is the fallback of 300 by 300, so
// code that gives up early can simply return it.
struct Resolution {
  int x = kFallbackResolution;
  int y = kFallbackResolution;
};

// Reads "%dx%d" without sscanf, whose behaviour on numbers out of range is
// undefined.
bool read_number(const char*& text, int& value) {
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(text, &end, 10);
  // Rejects text without digits, zero, negative numbers and anything above the limit. errno is
  // cleared beforehand because strtol sets it on overflow but does not reset it on success. On
  // failure neither `text` nor `value` changes.
  if (end == text || errno == ERANGE || number <= 0 || number > kMaxResolution) return false;
  value = static_cast<int>(number);
  text = end;
  return true;
}

// Reads the resolution from the start of the value and ignores what follows the numbers. "600dpi"
// gives 600 by 600 and "300x600dpi" gives 300 by 600.
Resolution default_resolution(ppd_file_t* ppd) {
  Resolution res;
  ppd_attr_t* attr = ppdFindAttr(ppd, "DefaultResolution", nullptr);
  if (!attr || !attr->value) return res;
  const char* text = attr->value;
  int x = 0, y = 0;
  if (!read_number(text, x)) return res;
  // A single number holds for both directions unless an "x" and a second number follow.
  y = x;
  if (*text == 'x') {
    text++;
    if (!read_number(text, y)) return res;
  }
  // Both numbers are stored together only after each was read, so a half-valid value such as
  // "600xdpi" gives the full 300 by 300 fallback and not a mix.
  res.x = x;
  res.y = y;
  return res;
}

// The distinct values of one margin over all sizes, in size order, at most
// ten of them.
std::vector<int> margin_list(const std::vector<PwgSize>& sizes, int PwgSize::*margin) {
  std::vector<int> out;
  for (const PwgSize& size : sizes) {
    if (out.size() >= kMaxMarginValues) break;
    // `margin` is a pointer to a member, so one loop serves all four sides. Bottom margins of 500,
    // 500 and 0 give the list 500, 0.
    if (std::find(out.begin(), out.end(), size.*margin) == out.end()) out.push_back(size.*margin);
  }
  return out;
}

// Picks the size the file marks as default, else the first one named Letter or A4 in list order,
// else the first of all. The result points into `sizes`; it is null only when that list is empty.
const PwgSize* default_size(ppd_file_t* ppd, const std::vector<PwgSize>& sizes) {
  if (sizes.empty()) return nullptr;
  // A null name asks libcups for the marked size. It may have no entry in `sizes`, since the
  // mapping skips custom and out-of-range sizes; the search then goes on below. size_has_ppd_name
  // also compares the names of sizes merged into an entry, so a marked duplicate is still found.
  if (ppd_size_t* marked = ppdPageSize(ppd, nullptr)) {
    for (const PwgSize& size : sizes)
      if (size_has_ppd_name(size, marked->name)) return &size;
  }
  for (const PwgSize& size : sizes)
    if (size.ppd_name == "Letter" || size.ppd_name == "A4") return &size;
  return &sizes.front();
}

// Null when the option has no marked choice or the choice got no PWG keyword. Otherwise the text
// belongs to `choices` and lives as long as that list.
const char* marked_pwg_choice(ppd_file_t* ppd, const char* option,
                              const std::vector<PwgChoice>& choices) {
  ppd_choice_t* choice = ppdFindMarkedChoice(ppd, option);
  return choice ? find_pwg_choice(choices, choice->choice) : nullptr;
}

// Adds the template keywords, the collections made from them and the finishings enums. "none"
// leads each list, and the mapping leaves it out of its own results, so it appears exactly once.
void add_finishings(ipp_t* attrs, const PpdPwgMapping& mapping) {
  std::vector<std::string> templates = {"none"};
  templates.insert(templates.end(), mapping.finishing_templates.begin(),
                   mapping.finishing_templates.end());
  add_keywords(attrs, "finishing-template-supported", templates);

  // One collection per template, shared by the database, ready and default attributes. libcups
  // counts the users of a collection, so dropping these pointers at the end of the function leaves
  // the attributes intact.
  std::vector<IppPtr> cols;
  for (const std::string& name : templates) {
    IppPtr col(ippNew());
    ippAddString(col.get(), IPP_TAG_ZERO, IPP_TAG_KEYWORD, "finishing-template", nullptr,
                 name.c_str());
    cols.push_back(std::move(col));
  }
  auto add_cols = [&](const char* name) {
    // Creates the attribute with empty slots, which the loop then fills by index.
    ipp_attribute_t* attr =
        ippAddCollections(attrs, IPP_TAG_PRINTER, name, static_cast<int>(cols.size()), nullptr);
    for (size_t i = 0; i < cols.size(); i++)
      ippSetCollection(attrs, &attr, static_cast<int>(i), cols[i].get());
  };
  add_cols("finishings-col-database");
  // The front collection is the one for "none", which agrees with the finishings-default value
  // below.
  ippAddCollection(attrs, IPP_TAG_PRINTER, "finishings-col-default", cols.front().get());
  add_cols("finishings-col-ready");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "finishings-col-supported", nullptr,
               "finishing-template");
  ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_ENUM, "finishings-default", IPP_FINISHINGS_NONE);

  // The mapping drops values of 3 and below, so the none value put in here is not repeated. A file
  // listing 4 and 20 gives 3, 20, 4, as the mapping sorts its values highest first.
  std::vector<int> finishings = {IPP_FINISHINGS_NONE};
  finishings.insert(finishings.end(), mapping.finishings.begin(), mapping.finishings.end());
  add_integers(attrs, IPP_TAG_ENUM, "finishings-ready", finishings);
  add_integers(attrs, IPP_TAG_ENUM, "finishings-supported", finishings);
}

void add_media_col_list(ipp_t* attrs, const char* name, const std::vector<PwgSize>& sizes) {
  ipp_attribute_t* attr =
      ippAddCollections(attrs, IPP_TAG_PRINTER, name, static_cast<int>(sizes.size()), nullptr);
  for (size_t i = 0; i < sizes.size(); i++) {
    const PwgSize& s = sizes[i];
    // Source and type stay null because an entry describes just a sheet and its margins. The
    // margins go in the order bottom, left, right, top; all are plain ints, so the compiler would
    // not notice a swap.
    IppPtr col(create_media_col(s.pwg_name.c_str(), nullptr, nullptr, s.width, s.length, s.bottom,
                                s.left, s.right, s.top));
    ippSetCollection(attrs, &attr, static_cast<int>(i), col.get());
  }
}

// Dimensions are in hundredths of millimetres, as the mapping computed them: a sheet of 612 by 792
// points is listed as 21590 by 27940.
void add_media_size_list(ipp_t* attrs, const std::vector<PwgSize>& sizes) {
  ipp_attribute_t* attr = ippAddCollections(attrs, IPP_TAG_PRINTER, "media-size-supported",
                                            static_cast<int>(sizes.size()), nullptr);
  for (size_t i = 0; i < sizes.size(); i++) {
    IppPtr col(ippNew());
    ippAddInteger(col.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", sizes[i].width);
    ippAddInteger(col.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", sizes[i].length);
    ippSetCollection(attrs, &attr, static_cast<int>(i), col.get());
  }
}

// Gives one tray description per source, in the order of the source keywords. Without sources
// there is a single automatic tray, matching the "auto" keyword that add_media_attributes lists in
// that case. Capacity and level are fixed texts, not readings from the printer.
std::vector<std::string> tray_values(const std::vector<std::string>& sources) {
  std::vector<std::string> out;
  if (sources.empty()) {
    out.push_back(kAutoTray);
    return out;
  }
  for (const std::string& source : sources) {
    // A source name too long for the buffer is cut by snprintf; the name comes last, so the other
    // fields stay whole.
    char value[1024];
    if (is_manual_feed(source))
      std::snprintf(value, sizeof(value),
                    "type=sheetFeedManual;mediafeed=0;mediaxfeed=0;maxcapacity=1;level=-2;"
                    "status=0;name=%s",
                    source.c_str());
    else
      std::snprintf(value, sizeof(value),
                    "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=250;"
                    "level=125;status=0;name=%s",
                    source.c_str());
    out.push_back(value);
  }
  return out;
}

void add_resolution(ipp_t* attrs, const char* name, Resolution res) {
  ippAddResolution(attrs, IPP_TAG_PRINTER, name, IPP_RES_PER_INCH, res.x, res.y);
}

// The "media-*" attributes; those of sizes only when the file has a usable
// default size. Returns the input slots' names.
std::vector<std::string> add_media_attributes(ipp_t* a, const PpdPwgMapping& mapping,
                                              const PwgSize* size, const char* source,
                                              const char* type) {
  if (size) {
    add_integers(a, IPP_TAG_INTEGER, "media-bottom-margin-supported",
                 margin_list(mapping.sizes, &PwgSize::bottom));
    add_media_col_list(a, "media-col-database", mapping.sizes);
    // Unlike the database entries, the default also carries the marked source and type, either of
    // which may be null. The same collection serves as the ready media, so only the default size
    // is reported as loaded.
    IppPtr col(create_media_col(size->pwg_name.c_str(), source, type, size->width, size->length,
                                size->bottom, size->left, size->right, size->top));
    ippAddCollection(a, IPP_TAG_PRINTER, "media-col-default", col.get());
    ippAddCollection(a, IPP_TAG_PRINTER, "media-col-ready", col.get());
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
                 size->pwg_name.c_str());
    add_integers(a, IPP_TAG_INTEGER, "media-left-margin-supported",
                 margin_list(mapping.sizes, &PwgSize::left));
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", nullptr,
                 size->pwg_name.c_str());
    add_integers(a, IPP_TAG_INTEGER, "media-right-margin-supported",
                 margin_list(mapping.sizes, &PwgSize::right));
    std::vector<std::string> names;
    for (const PwgSize& s : mapping.sizes) names.push_back(s.pwg_name);
    add_keywords(a, "media-supported", names);
    add_media_size_list(a, mapping.sizes);
  }

  // Several PPD choices may share a keyword: "MP" and "MPTray" both map to "by-pass-tray", which
  // is listed once here.
  std::vector<std::string> sources = unique_pwg_names(mapping.sources);
  add_keywords(a, "media-source-supported",
               sources.empty() ? std::vector<std::string>{"auto"} : sources);
  if (size)
    add_integers(a, IPP_TAG_INTEGER, "media-top-margin-supported",
                 margin_list(mapping.sizes, &PwgSize::top));
  std::vector<std::string> types = unique_pwg_names(mapping.types);
  add_keywords(a, "media-type-supported", types.empty() ? std::vector<std::string>{"auto"} : types);
  // Returns the list without the "auto" fallback, so an empty result still tells tray_values that
  // the file named no sources.
  return sources;
}

// The IEEE 1284 device ID the file names, or one made of its maker and
// model.
std::string ppd_device_id(ppd_file_t* ppd) {
  std::string device_id;
  if (ppd_attr_t* attr = ppdFindAttr(ppd, "1284DeviceId", nullptr); attr && attr->value) {
    device_id = utf8_text(attr->value, 1023);
  } else {
    char text[1024];
    // A missing maker or model becomes empty text, because passing null for %s is undefined. A
    // file with neither gives "MFG:;MDL:;CMD:PS;".
    std::snprintf(text, sizeof(text), "MFG:%s;MDL:%s;CMD:PS;",
                  ppd->manufacturer ? ppd->manufacturer : "", ppd->modelname ? ppd->modelname : "");
    // The limit is applied again because a legacy byte grows to two in UTF-8, so text that fitted
    // the buffer can come out longer.
    device_id = utf8_text(text, 1023);
  }
  return device_id;
}

// "printer-supply" and its descriptions: the toner cartridges of a colour
// or a monochrome printer.
void add_supply_attributes(ipp_t* a, bool color) {
  if (color) {
    // These values are octet strings and go through add_octets, while the descriptions are
    // ordinary text. Both must come from the tables of the same branch so that they describe the
    // same supplies.
    add_octets(a, "printer-supply",
               std::vector<std::string>(std::begin(kColorSupplies), std::end(kColorSupplies)));
    ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-supply-description",
                  std::size(kColorSupplyNames), nullptr, kColorSupplyNames);
  } else {
    add_octets(a, "printer-supply",
               std::vector<std::string>(std::begin(kMonoSupplies), std::end(kMonoSupplies)));
    ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-supply-description",
                  std::size(kMonoSupplyNames), nullptr, kMonoSupplyNames);
  }
}

// "urf-supported" for the default resolution, duplex and colour.
void add_urf_attribute(ipp_t* a, Resolution res, bool two_sided, bool color) {
  char rs[32];
  // One number stands for both directions, so the lower one is used: 300 by 600 gives "RS300". The
  // resolution limit keeps it to five digits, well inside the buffer.
  std::snprintf(rs, sizeof(rs), "RS%d", std::min(res.x, res.y));
  std::vector<std::string> urf_list = {"V1.4", "CP1", rs, "W8"};
  if (two_sided) urf_list.push_back("DM1");
  if (color) urf_list.push_back("SRGB24");
  add_keywords(a, "urf-supported", urf_list);
}

// The "print-*" defaults and choices: colour modes, content, quality,
// rendering intent.
void add_print_attributes(ipp_t* a, bool color) {
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr,
               color ? "auto" : "monochrome");
  // The branch selects the call and not the table, because add_keywords needs the array type of
  // each table to know its length.
  if (color)
    add_keywords(a, "print-color-mode-supported", kColorModes);
  else
    add_keywords(a, "print-color-mode-supported", kMonoModes);
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-content-optimize-default", nullptr,
               "auto");
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-content-optimize-supported", nullptr,
               "auto");
  ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-default", IPP_QUALITY_NORMAL);
  add_integers(a, IPP_TAG_ENUM, "print-quality-supported",
               std::vector<int>(std::begin(kQualities), std::end(kQualities)));
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr,
               "auto");
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr,
               "auto");
}

// The "pwg-raster-document-*" attributes for the default resolution.
void add_raster_attributes(ipp_t* a, Resolution res, bool two_sided, bool color) {
  add_resolution(a, "pwg-raster-document-resolution-supported", res);
  // The back side only matters for two-sided printing, so one-sided printers leave this attribute
  // out.
  if (two_sided)
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
                 "normal");
  if (color)
    add_keywords(a, "pwg-raster-document-type-supported", kColorRasterTypes);
  else
    add_keywords(a, "pwg-raster-document-type-supported", kMonoRasterTypes);
}

// The attributes, in their documented order, for an open PPD file whose
// defaults are marked.
IppPtr build_attributes(ppd_file_t* ppd, const char* ppd_file, const StringSet& formats) {
  // Owns the strings and sizes that `size`, `source` and `type` point to. Changing its lists after
  // these lookups could leave the pointers dangling.
  PpdPwgMapping mapping = map_ppd_to_pwg(ppd);
  const bool color = ppd->color_device != 0;
  const PwgSize* size = default_size(ppd, mapping.sizes);
  const char* source = marked_pwg_choice(ppd, "InputSlot", mapping.sources);
  const char* type = marked_pwg_choice(ppd, "MediaType", mapping.types);
  const Resolution res = default_resolution(ppd);
  // Raster and URF attributes depend on the formats the caller had already put in the set; the
  // three that the PPD source inserts itself have no effect here.
  const bool pwg_raster = formats.contains("image/pwg-raster");
  const bool urf = formats.contains("image/urf");

  // Not an error: the set is still built, and add_media_attributes leaves out what depends on a
  // size but keeps sources and types.
  if (!size)
    std::fprintf(stderr,
                 "spoolhost: \"%s\" defines no usable page size; the media attributes are left "
                 "out.\n",
                 ppd_file);

  IppPtr attrs(ippNew());
  ipp_t* a = attrs.get();

  ippAddBoolean(a, IPP_TAG_PRINTER, "color-supported", color);
  ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "copies-default", 1);
  ippAddRange(a, IPP_TAG_PRINTER, "copies-supported", 1, 999);
  ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "document-password-supported", 127);
  add_finishings(a, mapping);

  std::vector<std::string> sources = add_media_attributes(a, mapping, size, source, type);

  ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_ENUM, "orientation-requested-default", 3);
  add_integers(a, IPP_TAG_ENUM, "orientation-requested-supported",
               std::vector<int>(std::begin(kOrientations), std::end(kOrientations)));

  std::vector<std::string> bins = unique_pwg_names(mapping.bins);
  // Must come before the default is taken, since front() on an empty list is undefined.
  if (bins.empty()) bins.push_back("face-down");
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "output-bin-default", nullptr,
               bins.front().c_str());
  add_keywords(a, "output-bin-supported", bins);
  add_keywords(a, "overrides-supported", kOverrides);
  ippAddBoolean(a, IPP_TAG_PRINTER, "page-ranges-supported", 1);

  // A negative speed in the file is reported as 0. A colour printer reports this same number for
  // colour pages, as only one speed is read.
  const int ppm = std::max(ppd->throughput, 0);
  ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "pages-per-minute", ppm);
  if (color) ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "pages-per-minute-color", ppm);
  add_print_attributes(a, color);

  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-device-id", nullptr,
               ppd_device_id(ppd).c_str());
  add_octets(a, "printer-input-tray", tray_values(sources));

  // A file without a nickname still names its model somewhere.
  const char* make_and_model = ppd->nickname        ? ppd->nickname
                               : ppd->modelname     ? ppd->modelname
                               : ppd->shortnickname ? ppd->shortnickname
                                                    : "Unknown";
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-make-and-model", nullptr,
               utf8_text(make_and_model, 1023).c_str());
  // Present for every file that opens, thanks to the 300 by 300 fallback; the PPD fuzz target
  // traps when the default is missing.
  add_resolution(a, "printer-resolution-default", res);
  add_resolution(a, "printer-resolution-supported", res);

  add_supply_attributes(a, color);

  if (pwg_raster) add_raster_attributes(a, res, mapping.two_sided, color);

  // One-sided is the default even on a duplex printer; the PPD file's own duplex default is not
  // consulted.
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "sides-default", nullptr, "one-sided");
  if (mapping.two_sided)
    add_keywords(a, "sides-supported", kSides);
  else
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "sides-supported", nullptr, "one-sided");

  if (urf) add_urf_attribute(a, res, mapping.two_sided, color);
  return attrs;
}

}  // namespace

// The caller owns the returned set. On failure `formats` is unchanged, because the insertions come
// after the file has been opened.
ipp_t* load_ppd_attributes(const char* ppd_file, StringSet& formats) {
  PpdPtr ppd(ppdOpenFile(ppd_file));
  if (!ppd) {
    int line = 0;
    // Read right after the failed open, since libcups keeps only the status of its last PPD
    // operation.
    ppd_status_t status = ppdLastError(&line);
    std::fprintf(stderr, "spoolhost: Unable to open \"%s\": %s on line %d.\n", ppd_file,
                 ppdErrorString(status), line);
    return nullptr;
  }
  // Needed before build_attributes: without marks the lookup of the default size would fall
  // through to Letter, A4 or the first size, and source and type would be null.
  ppdMarkDefaults(ppd.get());

  formats.insert("application/pdf");
  formats.insert("application/postscript");
  formats.insert("image/jpeg");

  // release() hands the set over while the PPD file is closed on return. That is fine because the
  // attribute values were copied and do not point into the PPD data.
  return build_attributes(ppd.get(), ppd_file, formats).release();
}

}  // namespace quillpost
