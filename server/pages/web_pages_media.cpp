// The media page: the paper loaded in each tray, and the form that changes
// it to simulate empty or low trays.
#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "encoded_attributes.h"
#include "html_output.h"
#include "manual_feed.h"
#include "media_col.h"
#include "printer.h"
#include "shared_ipp.h"
#include "web_pages.h"
#include "web_pages_levels.h"
#include "web_pages_reasons.h"

namespace quillpost {
namespace {

// Pointers into the printer's attribute message, not copies: they are good only while the lock is
// held and the attribute has not been deleted.
struct MediaAttributes {
  ipp_attribute_t* col_ready = nullptr;
  ipp_attribute_t* supported = nullptr;
  ipp_attribute_t* sources = nullptr;
  ipp_attribute_t* types = nullptr;
  ipp_attribute_t* trays = nullptr;
};

// One tray as the page shows it, copied out under the printer's lock.
struct TrayView {
  int index;  // value index in "media-source-supported"; names the form fields
  std::string name;
  std::optional<std::string> ready_size;
  std::optional<std::string> ready_type;
  int level;
};

struct MediaView {
  std::vector<std::string> sizes;
  std::vector<std::string> types;
  std::vector<TrayView> trays;
};

// "auto", "manual" and manual feeds are sources but not trays.
bool is_tray(const char* source) {
  return source && strcmp(source, "auto") != 0 && !is_manual_feed(source);
}

// apply_media_form tests for the same name with its own strcmp; the two must agree, or the levels
// offered stop matching the capacity of 25 written there.
bool is_bypass_tray(const std::string& name) { return name == "by-pass-tray"; }

// Finds the attributes the page needs; returns the error text for the page
// when one is missing or the trays do not match up, else null. Once a form
// with no size at all was sent, "media-col-ready" is a no-value attribute:
// that is "nothing loaded", not a missing attribute.
const char* find_media_attributes(ipp_t* attrs, MediaAttributes& found) {
  // Looked up without naming a value tag, because both a collection and a no-value attribute pass
  // the test below. Null attrs end at the first return, before the other lookups use them.
  found.col_ready = attrs ? find_attribute(attrs, "media-col-ready", IPP_TAG_ZERO) : nullptr;
  if (found.col_ready && ippGetValueTag(found.col_ready) != IPP_TAG_BEGIN_COLLECTION &&
      ippGetValueTag(found.col_ready) != IPP_TAG_NOVALUE)
    found.col_ready = nullptr;
  if (!found.col_ready) return "No media-col-ready defined for printer.";
  if (!(found.supported = find_attribute(attrs, "media-supported", IPP_TAG_ZERO)))
    return "No media-supported defined for printer.";
  if (!(found.sources = find_attribute(attrs, "media-source-supported", IPP_TAG_ZERO)))
    return "No media-source-supported defined for printer.";
  if (!(found.types = find_attribute(attrs, "media-type-supported", IPP_TAG_ZERO)))
    return "No media-type-supported defined for printer.";
  if (!(found.trays = find_attribute(attrs, "printer-input-tray", IPP_TAG_STRING)))
    return "No printer-input-tray defined for printer.";
  // Value i of both attributes describes the same tray, and the loops index one by the count of
  // the other.
  if (ippGetCount(found.trays) != ippGetCount(found.sources))
    return "Different number of trays in media-source-supported and printer-input-tray defined "
           "for printer.";
  return nullptr;
}

std::vector<std::string> strings_of(ipp_attribute_t* attr) {
  std::vector<std::string> values;
  for (int i = 0, count = ippGetCount(attr); i < count; ++i)
    if (const char* value = ippGetString(attr, i, nullptr)) values.emplace_back(value);
  return values;
}

// Copies what the page shows; call with the printer's lock held.
const char* load_media_view(ipp_t* attrs, MediaView& view) {
  MediaAttributes found;
  if (const char* error = find_media_attributes(attrs, found)) return error;
  view.sizes = strings_of(found.supported);
  view.types = strings_of(found.types);
  for (int i = 0, count = ippGetCount(found.sources); i < count; ++i) {
    const char* source = ippGetString(found.sources, i, nullptr);
    if (!is_tray(source)) continue;
    TrayView tray{i, source, std::nullopt, std::nullopt, 0};
    // Trays pair with sources by index, but "media-col-ready" has entries for loaded trays only,
    // so the entry is found by its media-source. With sources auto, tray-1 and tray-2 and paper in
    // tray-2 alone, tray-2 has index 2 but its collection is entry 0.
    for (int j = 0, ready = ippGetCount(found.col_ready); j < ready; ++j) {
      // Null for a no-value attribute, which leaves the tray without size and type.
      ipp_t* col = ippGetCollection(found.col_ready, j);
      ipp_attribute_t* col_source = col ? find_attribute(col, "media-source", IPP_TAG_ZERO) : 0;
      const char* col_source_name = col_source ? ippGetString(col_source, 0, nullptr) : nullptr;
      if (!col_source_name || strcmp(col_source_name, source)) continue;
      ipp_attribute_t* size = find_attribute(col, "media-size-name", IPP_TAG_ZERO);
      ipp_attribute_t* type = find_attribute(col, "media-type", IPP_TAG_ZERO);
      const char* size_name = size ? ippGetString(size, 0, nullptr) : nullptr;
      const char* type_name = type ? ippGetString(type, 0, nullptr) : nullptr;
      if (size_name) tray.ready_size = size_name;
      if (type_name) tray.ready_type = type_name;
      break;
    }
    // A tray value without a readable level counts as 0 sheets.
    tray.level = level_in_value(found.trays, i).value_or(0);
    view.trays.push_back(std::move(tray));
  }
  return nullptr;
}

const char* field(const OptionList& options, const char* prefix, int index) {
  char name[64];
  // "size" and 2 give "size2", the name write_tray_form put on that tray's select.
  snprintf(name, sizeof(name), "%s%d", prefix, index);
  return options.get(name);
}

// Loads the paper the form names into each tray. Call with the printer's
// lock held for writing.
void apply_media_form(Printer& printer, const OptionList& options) {
  ipp_t* attrs = attributes_to_change(printer);
  MediaAttributes found;
  if (find_media_attributes(attrs, found)) return;

  // Deleting starts only after each lookup has succeeded, so the early return above removes
  // nothing and clears no reason bit. found.col_ready dangles from here on and must not be read
  // again.
  ippDeleteAttribute(attrs, found.col_ready);
  if (ipp_attribute_t* old_ready = find_attribute(attrs, "media-ready", IPP_TAG_ZERO))
    ippDeleteAttribute(attrs, old_ready);
  printer.reason_bits.fetch_and(~(kMediaEmpty | kMediaLow | kMediaNeeded));

  ipp_attribute_t* ready = nullptr;
  ipp_attribute_t* col_ready = nullptr;
  uint32_t reasons = 0;
  for (int i = 0, count = ippGetCount(found.sources); i < count; ++i) {
    const char* source = ippGetString(found.sources, i, nullptr);
    if (!is_tray(source)) continue;

    const char* size = field(options, "size", i);
    const char* type = field(options, "type", i);
    if (type && !*type) type = nullptr;
    // No size, or a name pwgMediaForPWG cannot resolve, leaves media null: the tray joins neither
    // ready attribute and its feed sizes below become 0, while its level is still taken from the
    // form.
    pwg_media_t* media = size && *size ? pwgMediaForPWG(size) : nullptr;
    if (media) {
      // The first loaded tray creates the attribute; later ones append, since setting the value at
      // an index equal to the count adds one.
      if (!ready)
        ready = ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", nullptr, size);
      else
        ippSetString(attrs, &ready, ippGetCount(ready), size);
      // The attribute takes its own reference to the collection, so col may release this one at
      // the end of the block.
      IppPtr col(create_media_col(size, source, type, media->width, media->length, -1, -1, -1, -1));
      if (!col_ready)
        col_ready = ippAddCollection(attrs, IPP_TAG_PRINTER, "media-col-ready", col.get());
      else
        ippSetCollection(attrs, &col_ready, ippGetCount(col_ready), col.get());
    }

    const char* level_text = field(options, "level", i);
    // A missing level field, like text without a number, counts as 0 and so as an empty tray.
    int level = level_text ? atoi(level_text) : 0;
    bool bypass = !strcmp(source, "by-pass-tray");
    char tray[1024];
    // The feed direction takes the length and the cross feed the width, in hundredths of a
    // millimetre: A4 gives mediafeed=29700 and mediaxfeed=21000. load_media_view reads the level
    // back from this text, so the "level=" key must stay.
    snprintf(tray, sizeof(tray),
             "type=sheetFeedAuto%sRemovableTray;mediafeed=%d;mediaxfeed=%d;maxcapacity=%d;"
             "level=%d;status=0;name=%s;",
             bypass ? "Non" : "", media ? media->length : 0, media ? media->width : 0,
             bypass ? 25 : 250, level, source);
    // Written at the source's own index, not appended, which keeps both attributes equally long as
    // find_media_attributes demands.
    ippSetOctetString(attrs, &found.trays, i, tray, static_cast<int>(strlen(tray)));

    // 24 sheets set media-low and 25 set nothing. The form's Unknown, -2, passes both tests
    // without setting a bit.
    if (level == 0) {
      reasons |= kMediaEmpty;
      if (printer.active_job) reasons |= kMediaNeeded;
    } else if (level > 0 && level < 25) {
      reasons |= kMediaLow;
    }
  }

  // With nothing loaded the ready attributes must still exist, or the reload in media_page would
  // report "media-col-ready" as missing.
  if (!ready) ippAddOutOfBand(attrs, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "media-ready");
  if (!col_ready) ippAddOutOfBand(attrs, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "media-col-ready");
  printer.reason_bits.fetch_or(reasons);
}

// Finishes the row that media_page opened with the tray's name. An empty optional equals no
// string, so an unloaded tray marks no option as selected and the browser shows the first one,
// None.
void write_tray_form(PageRequest& page, const MediaView& view, const TrayView& tray) {
  html_printf(page, "<td><select name=\"size%d\"><option value=\"\">None</option>", tray.index);
  for (const std::string& size : view.sizes)
    html_printf(page, "<option%s>%s</option>", tray.ready_size == size ? " selected" : "",
                size.c_str());
  html_printf(page, "</select>");

  html_printf(page, " <select name=\"type%d\"><option value=\"\">None</option>", tray.index);
  for (const std::string& type : view.types)
    html_printf(page, "<option%s>%s</option>", tray.ready_type == type ? " selected" : "",
                type.c_str());
  html_printf(page, "</select>");

  // The list always holds the tray's current level, in its place among the
  // usual ones, so sending the form unchanged keeps it.
  std::vector<int> levels;
  for (int sheets : {250, 125, 50, 25, 5, 0}) {
    if (sheets > 25 && is_bypass_tray(tray.name)) continue;
    levels.push_back(sheets);
  }
  // For a level of 100 the first smaller entry is 50, which gives 250, 125, 100, 50, 25, 5, 0. -2
  // is left out because it has its own Unknown option below.
  if (tray.level != -2 && std::find(levels.begin(), levels.end(), tray.level) == levels.end())
    levels.insert(
        std::find_if(levels.begin(), levels.end(), [&](int sheets) { return sheets < tray.level; }),
        tray.level);
  html_printf(page, " <select name=\"level%d\">", tray.index);
  for (int sheets : levels)
    html_printf(page, "<option value=\"%d\"%s>%d sheets</option>", sheets,
                tray.level == sheets ? " selected" : "", sheets);
  html_printf(page, "<option value=\"%d\"%s>Unknown</option>", -2,
              tray.level == -2 ? " selected" : "");
  html_printf(page, "</select></td></tr>\n");
}

// Levels of 0 and below, Unknown included, print no sheet count.
void write_tray_text(PageRequest& page, const TrayView& tray) {
  html_printf(page, "<td>%s", tray.ready_size ? tray.ready_size->c_str() : "None");
  if (tray.ready_type) html_printf(page, ", %s", tray.ready_type->c_str());
  if (tray.level == 1)
    html_printf(page, ", 1 sheet</td></tr>\n");
  else if (tray.level < 1)
    html_printf(page, "</td></tr>\n");
  else
    html_printf(page, ", %d sheets</td></tr>\n", tray.level);
}

}  // namespace

// Works in three lock scopes: check, change, copy. The check comes first so that a printer with
// unusable tray attributes is reported without its form being applied; the copy comes last so that
// the page shows the new values. Each scope takes the lock itself, so call without holding it.
void media_page(PageRequest& page) {
  Printer& printer = *page.printer;
  html_header(page, printer.name.c_str(), 0);

  const char* error;
  {
    MediaView unused;
    std::shared_lock guard(printer.lock);
    error = load_media_view(printer.attributes.get(), unused);
  }

  bool updated = false;
  OptionList options;
  // One parsed pair is enough to apply the form to all trays; fields the query lacks then count as
  // None and level 0.
  if (!error && printer.forms_enabled && parse_form_query(page, options) > 0) {
    std::unique_lock guard(printer.lock);
    apply_media_form(printer, options);
    updated = true;
  }

  MediaView view;
  if (!error) {
    std::shared_lock guard(printer.lock);
    error = load_media_view(printer.attributes.get(), view);
  }
  if (error) {
    html_printf(page, "<p>Error: %s</p>\n", error);
    html_footer(page);
    return;
  }

  bool forms = printer.forms_enabled;
  if (forms) html_printf(page, "<form method=\"GET\" action=\"/media\">\n");
  html_printf(page, "<table class=\"form\" summary=\"Media\">\n");
  for (const TrayView& tray : view.trays) {
    html_printf(page, "<tr><th>%s:</th>", tray.name.c_str());
    if (forms)
      write_tray_form(page, view, tray);
    else
      write_tray_text(page, tray);
  }

  html_table_end(page, forms, updated,
                 {"<tr><td></td><td><input type=\"submit\" value=\"Update Media\">",
                  " <span class=\"badge\" id=\"status\">Media updated.</span>\n",
                  "</td></tr></table></form>\n"});
  html_footer(page);
}

}  // namespace quillpost
