/*
 * Fills a new IPP message with printer attributes drawn from one of two constant profiles, chosen
 * by the colour speed, and from the document formats offered. The entry function writes the
 * attributes in sequence and leaves the media ones to a helper, which looks up each media name's
 * size, sorts it into a feed kind and builds a collection with matching margins. Small add helpers
 * turn vectors into multi-valued attributes. The profiles are built on first use and only read
 * afterwards, so calls share no changing state.
 */
#include "builtin_capabilities.h"

#include <cups/pwg.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cups_ptr.h"
#include "marker_tables.h"
#include "media_col.h"

namespace quillpost {
namespace {

using Strings = std::vector<const char*>;

struct Capabilities {
  Strings media_supported;
  Strings media_ready;
  Strings sources;
  Strings types;
  std::vector<int> bottom_margins;
  std::vector<int> top_margins;
  std::vector<int> side_margins;
  // Margins put into the collections of plain and envelope media. Each value must also appear in
  // the matching margin list above, or a collection would carry a margin the printer does not list
  // as supported.
  int plain_bottom;
  int plain_top;
  const char* output_bin;
  Strings color_modes;
  Strings supplies;
  Strings raster_types;
  // Records of key=value pairs. After the first entry, the name values follow the order of
  // `sources` in both profiles.
  Strings input_trays;
  Strings supply_levels;
};

// The local static is initialised once, even with concurrent first calls, and the reference stays
// valid until the program ends.
const Capabilities& monochrome() {
  static const Capabilities caps{
      {"na_letter_8.5x11in", "na_legal_8.5x14in", "iso_a4_210x297mm", "na_number-10_4.125x9.5in",
       "iso_dl_110x220mm"},
      {"na_letter_8.5x11in", "na_number-10_4.125x9.5in"},
      {"auto", "main", "manual", "by-pass-tray"},
      {"auto", "cardstock", "envelope", "labels", "other", "stationery", "stationery-letterhead",
       "transparency"},
      {635},
      {635},
      {340, 635},
      635,
      635,
      "face-down",
      tables::list(tables::kMonoModes),
      tables::list(tables::kMonoSupplyNames),
      tables::list(tables::kMonoRasterTypes),
      {tables::kAutoTray,
       "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=250;level=100;"
       "status=0;name=main",
       "type=sheetFeedManual;mediafeed=0;mediaxfeed=0;maxcapacity=1;level=-2;status=0;"
       "name=manual",
       "type=sheetFeedAutoNonRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=25;level=-2;"
       "status=0;name=by-pass-tray"},
      tables::list(tables::kMonoSupplies),
  };
  return caps;
}

// The margin lists hold 0 beside the plain values because photo media get collections with no
// margins at all. The side list needs all three values: 0 for photo, 340 for A4 and 635 for other
// plain widths.
const Capabilities& colour() {
  static const Capabilities caps{
      {"na_letter_8.5x11in", "na_legal_8.5x14in", "iso_a4_210x297mm", "na_number-10_4.125x9.5in",
       "iso_dl_110x220mm", "na_index-3x5_3x5in", "oe_photo-l_3.5x5in", "na_index-4x6_4x6in",
       "iso_a6_105x148mm", "na_5x7_5x7in", "iso_a5_148x210mm"},
      {"na_letter_8.5x11in", "na_index-4x6_4x6in"},
      {"auto", "main", "photo"},
      {"auto", "cardstock", "envelope", "labels", "other", "stationery", "stationery-letterhead",
       "transparency", "photographic-glossy", "photographic-high-gloss", "photographic-matte",
       "photographic-satin", "photographic-semi-gloss"},
      {0, 1168},
      {0, 102},
      {0, 340, 635},
      1168,
      102,
      "face-up",
      tables::list(tables::kColorModes),
      tables::list(tables::kColorSupplyNames),
      tables::list(tables::kColorRasterTypes),
      {tables::kAutoTray,
       "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=250;level=-2;"
       "status=0;name=main",
       "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=25;level=-2;"
       "status=0;name=photo"},
      tables::list(tables::kColorSupplies),
  };
  return caps;
}

const Strings kUrfMono = {"CP1", "IS1-4-5-19", "MT1-2-3-4-5-6", "RS600", "V1.4", "W8"};
const Strings kUrfColour = {
    "CP1", "IS1-4-5-7-19", "MT1-2-3-4-5-6-8-9-10-11-12-13", "RS600", "SRGB24", "V1.4", "W8"};

struct MediaSize {
  int width = 0;
  int length = 0;
};

// Sizes come back in hundredths of a millimetre, so 8.5 by 11 inches gives 21590 by 27940. A name
// libcups cannot resolve gives 0 by 0, which classify then takes for photo media.
MediaSize media_size(const char* name) {
  pwg_media_t* pwg = pwgMediaForPWG(name);
  if (!pwg) return {};
  return {pwg->width, pwg->length};
}

// How a media name is fed, from its size.
enum class Feed { kPlain, kEnvelope, kPhoto };

// Width has to be tested first, since Letter and A4 are also longer than 21000 and would otherwise
// count as envelopes. A4 is exactly 21000 wide and is plain; a DL envelope, 11000 by 22000, fails
// the width test but passes the length test; 4 by 6 inches, 10160 by 15240, fails both and is
// photo.
Feed classify(const MediaSize& size) {
  if (size.width >= 21000) return Feed::kPlain;
  if (size.length >= 21000) return Feed::kEnvelope;
  return Feed::kPhoto;
}

// Both results leave a printable width of 20320, which is 8 inches: A4 gives 21000 - 2 * 340 and
// Letter gives 21590 - 2 * 635.
int plain_side_margin(int width) { return width == 21000 ? 340 : 635; }

// A media-col entry; `ready` adds the source and type a loaded tray has.
IppPtr media_col_for(const char* name, const Capabilities& caps, bool ready) {
  MediaSize size = media_size(name);
  switch (classify(size)) {
    case Feed::kPlain: {
      int side = plain_side_margin(size.width);
      // Plain media name no source or type in the database, as a null is passed for both; only a
      // loaded tray fixes them.
      return IppPtr(create_media_col(name, ready ? "main" : nullptr, ready ? "stationery" : nullptr,
                                     size.width, size.length, caps.plain_bottom, side, side,
                                     caps.plain_top));
    }
    case Feed::kEnvelope:
      return IppPtr(create_media_col(name, "by-pass-tray", ready ? "envelope" : nullptr, size.width,
                                     size.length, caps.plain_bottom, 635, 635, caps.plain_top));
    // Photo media are borderless, so the profile's plain margins are ignored. The source is passed
    // in both cases and only the type depends on `ready`.
    case Feed::kPhoto:
      return IppPtr(create_media_col(name, "photo", ready ? "photographic-glossy" : nullptr,
                                     size.width, size.length, 0, 0, 0, 0));
  }
  return nullptr;
}

// libcups copies the strings, so `values` may be a temporary. An empty list adds no attribute.
void add_keywords(ipp_t* ipp, const char* name, const Strings& values) {
  ippAddStrings(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, static_cast<int>(values.size()),
                nullptr, values.data());
}

void add_integers(ipp_t* ipp, const char* name, const std::vector<int>& values) {
  ippAddIntegers(ipp, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name, static_cast<int>(values.size()),
                 values.data());
}

// The first value creates the attribute and each later one is set at the index equal to the
// current count, which extends it by one. The attribute goes in by address because growing it may
// move it in memory. Lengths leave out the terminating zero, and an empty list adds nothing.
void add_octets(ipp_t* ipp, const char* name, const Strings& values) {
  ipp_attribute_t* attr = nullptr;
  for (const char* value : values) {
    int length = static_cast<int>(strlen(value));
    if (!attr)
      attr = ippAddOctetString(ipp, IPP_TAG_PRINTER, name, value, length);
    else
      ippSetOctetString(ipp, &attr, ippGetCount(attr), value, length);
  }
}

// The attribute keeps copies; the collections go with `cols`.
void add_collections(ipp_t* ipp, const char* name, const std::vector<IppPtr>& cols) {
  // Grows the attribute by count as add_octets does, and needs the updated pointer for the same
  // reason.
  ipp_attribute_t* attr = nullptr;
  for (const IppPtr& col : cols) {
    if (!attr)
      attr = ippAddCollection(ipp, IPP_TAG_PRINTER, name, col.get());
    else
      ippSetCollection(ipp, &attr, ippGetCount(attr), col.get());
  }
}

// Builds the device ID from the make, the model and a command list in the order of `formats`. With
// application/pdf and image/urf the list reads "CMD:PDF,URF". Formats absent from the table are
// skipped, and the first match writes the "CMD:" prefix where later ones write a comma.
std::string device_id(const char* make, const char* model, const StringSet& formats) {
  static const struct {
    const char* format;
    const char* word;
  } kCommands[] = {{"application/pdf", "PDF"},
                   {"application/postscript", "PS"},
                   {"application/vnd.hp-PCL", "PCL"},
                   {"image/jpeg", "JPEG"},
                   {"image/png", "PNG"},
                   {"image/pwg-raster", "PWG"},
                   {"image/urf", "URF"}};
  char text[1024];
  snprintf(text, sizeof(text), "MFG:%s;MDL:%s;", make, model);
  std::string id = text;
  bool first = true;
  for (const std::string& format : formats) {
    for (const auto& command : kCommands) {
      if (strcasecmp(format.c_str(), command.format) != 0) continue;
      id += first ? "CMD:" : ",";
      id += command.word;
      first = false;
    }
  }
  // Keeps the result within 1023 bytes. A longer text is cut to 1023 and then has no room for the
  // closing semicolon; one of 1022 bytes still gets it and ends at exactly 1023.
  if (id.size() > 1023) id.resize(1023);
  if (id.size() <= 1022) id += ";";
  return id;
}

// The "media-*" attributes of the built-in capabilities.
void add_media_attributes(ipp_t* attrs, const Capabilities& caps) {
  const ipp_tag_t group = IPP_TAG_PRINTER;
  add_integers(attrs, "media-bottom-margin-supported", caps.bottom_margins);

  std::vector<IppPtr> database;
  for (const char* name : caps.media_supported)
    database.push_back(media_col_for(name, caps, false));
  add_collections(attrs, "media-col-database", database);

  {
    // The default collection is always built as plain stationery from the main tray, without
    // classify, so the first ready medium of a profile must be a plain size. It is Letter in both,
    // giving side margins of 635.
    const char* name = caps.media_ready.front();
    MediaSize size = media_size(name);
    int side = plain_side_margin(size.width);
    IppPtr col(create_media_col(name, "main", "stationery", size.width, size.length,
                                caps.plain_bottom, side, side, caps.plain_top));
    ippAddCollection(attrs, group, "media-col-default", col.get());
  }

  std::vector<IppPtr> ready;
  for (const char* name : caps.media_ready) ready.push_back(media_col_for(name, caps, true));
  add_collections(attrs, "media-col-ready", ready);

  // This default comes from the supported list while "media-col-default" comes from the ready
  // list. They agree only because both lists start with the same name; keep that when changing a
  // profile.
  ippAddString(attrs, group, IPP_TAG_KEYWORD, "media-default", nullptr,
               caps.media_supported.front());
  add_integers(attrs, "media-left-margin-supported", caps.side_margins);
  add_integers(attrs, "media-right-margin-supported", caps.side_margins);
  add_keywords(attrs, "media-ready", caps.media_ready);
  add_keywords(attrs, "media-supported", caps.media_supported);

  std::vector<IppPtr> sizes;
  for (const char* name : caps.media_supported) {
    MediaSize size = media_size(name);
    IppPtr col(ippNew());
    // Members of a collection belong to no attribute group, hence the zero group tag.
    ippAddInteger(col.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", size.width);
    ippAddInteger(col.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", size.length);
    sizes.push_back(std::move(col));
  }
  add_collections(attrs, "media-size-supported", sizes);

  add_keywords(attrs, "media-source-supported", caps.sources);
  add_integers(attrs, "media-top-margin-supported", caps.top_margins);
  add_keywords(attrs, "media-type-supported", caps.types);
}

}  // namespace

ipp_t* load_builtin_capabilities(const char* make, const char* model, int ppm, int ppm_color,
                                 bool duplex, const StringSet& formats) {
  // A colour speed of 0 or less selects the monochrome profile, and this one flag also drives the
  // other colour choices below.
  const bool is_colour = ppm_color > 0;
  const Capabilities& caps = is_colour ? colour() : monochrome();
  const bool has_pdf = formats.count("application/pdf") > 0;
  const bool has_jpeg = formats.count("image/jpeg") > 0;
  const bool has_pwg = formats.count("image/pwg-raster") > 0;
  const bool has_urf = formats.count("image/urf") > 0;
  const ipp_tag_t group = IPP_TAG_PRINTER;
  ipp_t* attrs = ippNew();

  ippAddBoolean(attrs, group, "color-supported", is_colour);
  ippAddInteger(attrs, group, IPP_TAG_INTEGER, "copies-default", 1);
  // More than one copy is offered only with PDF or JPEG; a printer with just raster formats
  // reports the range 1 to 1.
  ippAddRange(attrs, group, "copies-supported", 1, (has_pdf || has_jpeg) ? 999 : 1);
  if (has_pdf) ippAddInteger(attrs, group, IPP_TAG_INTEGER, "document-password-supported", 1023);
  ippAddInteger(attrs, group, IPP_TAG_ENUM, "finishings-default", IPP_FINISHINGS_NONE);
  ippAddInteger(attrs, group, IPP_TAG_ENUM, "finishings-supported", IPP_FINISHINGS_NONE);
  add_media_attributes(attrs, caps);

  ippAddInteger(attrs, group, IPP_TAG_ENUM, "orientation-requested-default", IPP_ORIENT_PORTRAIT);
  if (has_pdf || has_jpeg) {
    ippAddIntegers(attrs, group, IPP_TAG_ENUM, "orientation-requested-supported",
                   static_cast<int>(std::size(tables::kOrientations)), tables::kOrientations);
  } else {
    ippAddInteger(attrs, group, IPP_TAG_ENUM, "orientation-requested-supported",
                  IPP_ORIENT_PORTRAIT);
  }

  ippAddString(attrs, group, IPP_TAG_KEYWORD, "output-bin-default", nullptr, caps.output_bin);
  ippAddString(attrs, group, IPP_TAG_KEYWORD, "output-bin-supported", nullptr, caps.output_bin);
  if (has_pdf) add_keywords(attrs, "overrides-supported", tables::list(tables::kOverrides));
  ippAddBoolean(attrs, group, "page-ranges-supported", has_pdf);
  ippAddInteger(attrs, group, IPP_TAG_INTEGER, "pages-per-minute", ppm);
  if (is_colour) ippAddInteger(attrs, group, IPP_TAG_INTEGER, "pages-per-minute-color", ppm_color);
  ippAddString(attrs, group, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr,
               is_colour ? "auto" : "monochrome");
  add_keywords(attrs, "print-color-mode-supported", caps.color_modes);
  ippAddString(attrs, group, IPP_TAG_KEYWORD, "print-content-optimize-default", nullptr, "auto");
  ippAddString(attrs, group, IPP_TAG_KEYWORD, "print-content-optimize-supported", nullptr, "auto");
  ippAddInteger(attrs, group, IPP_TAG_ENUM, "print-quality-default", IPP_QUALITY_NORMAL);
  ippAddIntegers(attrs, group, IPP_TAG_ENUM, "print-quality-supported",
                 static_cast<int>(std::size(tables::kQualities)), tables::kQualities);
  ippAddString(attrs, group, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddString(attrs, group, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  // The temporary string lives until the call ends, and libcups copies the text before that.
  ippAddString(attrs, group, IPP_TAG_TEXT, "printer-device-id", nullptr,
               device_id(make, model, formats).c_str());
  add_octets(attrs, "printer-input-tray", caps.input_trays);

  char make_and_model[128];
  // Cuts the joined name to 127 bytes: a make of 60 and a model of 80 characters would need 141
  // with the space.
  snprintf(make_and_model, sizeof(make_and_model), "%s %s", make, model);
  ippAddString(attrs, group, IPP_TAG_TEXT, "printer-make-and-model", nullptr, make_and_model);
  ippAddResolution(attrs, group, "printer-resolution-default", IPP_RES_PER_INCH, 600, 600);
  ippAddResolution(attrs, group, "printer-resolution-supported", IPP_RES_PER_INCH, 600, 600);
  // The supply records and the descriptions added next are parallel: the n-th text describes the
  // n-th supply, so both lists must keep the same order.
  add_octets(attrs, "printer-supply", caps.supply_levels);
  ippAddStrings(attrs, group, IPP_TAG_TEXT, "printer-supply-description",
                static_cast<int>(caps.supplies.size()), nullptr, caps.supplies.data());

  if (has_pwg) {
    static const int resolutions[] = {300, 600};
    // The same array serves both axes, giving 300 by 300 and 600 by 600. The count of 2 must
    // follow the array's length.
    ippAddResolutions(attrs, group, "pwg-raster-document-resolution-supported", 2, IPP_RES_PER_INCH,
                      resolutions, resolutions);
    if (duplex)
      ippAddString(attrs, group, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
                   is_colour ? "rotated" : "normal");
    add_keywords(attrs, "pwg-raster-document-type-supported", caps.raster_types);
  }

  ippAddString(attrs, group, IPP_TAG_KEYWORD, "sides-default", nullptr, "one-sided");
  if (duplex)
    add_keywords(attrs, "sides-supported", tables::list(tables::kSides));
  else
    ippAddString(attrs, group, IPP_TAG_KEYWORD, "sides-supported", nullptr, "one-sided");

  if (has_urf) {
    // Works on a copy, because the keyword lists are shared by all calls and the duplex keyword
    // must not stay in them.
    Strings urf = is_colour ? kUrfColour : kUrfMono;
    if (duplex) urf.push_back(is_colour ? "DM3" : "DM1");
    add_keywords(attrs, "urf-supported", urf);
  }
  // The caller owns the returned message and has to free it.
  return attrs;
}

}  // namespace quillpost
