// The supplies page: a meter per supply, and the form that sets the levels to
// simulate low toner or a full waste receptacle.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "encoded_attributes.h"
#include "format_check.h"
#include "html_output.h"
#include "printer.h"
#include "shared_ipp.h"
#include "web_pages.h"
#include "web_pages_levels.h"
#include "web_pages_reasons.h"

namespace quillpost {
namespace {

// What the form writes for each supply and how its meter looks.
struct SupplyLook {
  const char* value;       // "printer-supply" value; "%d" takes the level
  const char* background;  // meter bar
  const char* color;       // text on the bar
};

// Entry i belongs to value i of the supply attributes, and reasons_for_level depends on the order:
// the waste receptacle first, then the four toners.
constexpr SupplyLook kSupplyLooks[] = {
    {"index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=100;"
     "level=%d;colorantname=unknown;",
     "#777 linear-gradient(#333,#777)", "#fff"},
    {"index=2;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=%d;"
     "colorantname=black;",
     "#000 linear-gradient(#666,#000)", "#fff"},
    {"index=3;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=%d;"
     "colorantname=cyan;",
     "#0FF linear-gradient(#6FF,#0FF)", "#000"},
    {"index=4;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=%d;"
     "colorantname=magenta;",
     "#F0F linear-gradient(#F6F,#F0F)", "#000"},
    {"index=5;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=%d;"
     "colorantname=yellow;",
     "#CC0 linear-gradient(#EE6,#EE0)", "#000"},
};
constexpr int kKnownSupplies = sizeof(kSupplyLooks) / sizeof(kSupplyLooks[0]);

// An attribute file may describe more supplies than the five above; those
// get a plain consumable value and a grey meter instead.
constexpr const char* kOtherBackground = "#999 linear-gradient(#CCC,#999)";
constexpr const char* kOtherColor = "#000";

// The result keeps one "%d" for apply_supplies_form to fill in. The index inside the text counts
// from 1, so supply 5 is written as "index=6".
std::string supply_template(int index) {
  if (index < kKnownSupplies) return kSupplyLooks[index].value;
  return "index=" + std::to_string(index + 1) +
         ";class=supplyThatIsConsumed;type=other;unit=percent;maxcapacity=100;level=%d;"
         "colorantname=unknown;";
}

const char* supply_background(int index) {
  return index < kKnownSupplies ? kSupplyLooks[index].background : kOtherBackground;
}

const char* supply_color(int index) {
  return index < kKnownSupplies ? kSupplyLooks[index].color : kOtherColor;
}

// One table row, copied out so the page can be written after the lock is released.
struct SupplyRow {
  std::string description;
  int level;
};

// Returns the error text for the page when the supply attributes are
// missing or do not match up, else null.
const char* find_supply_attributes(ipp_t* attrs, ipp_attribute_t** supply,
                                   ipp_attribute_t** description) {
  *supply = attrs ? find_attribute(attrs, "printer-supply", IPP_TAG_STRING) : nullptr;
  if (!*supply) return "No printer-supply defined for printer.";
  *description = find_attribute(attrs, "printer-supply-description", IPP_TAG_TEXT);
  if (!*description) return "No printer-supply-description defined for printer.";
  // Level and description pair by index, so both need the same number of values.
  if (ippGetCount(*supply) != ippGetCount(*description))
    return "Different number of values for printer-supply and printer-supply-description "
           "defined for printer.";
  return nullptr;
}

// For supply 0, the waste receptacle, high levels are the problem: 100 is full, 95 almost full, 90
// sets nothing. For the others low levels are: 0 is empty, 1 to 9 low, and 10 or a negative level
// sets nothing. Supplies 1 to 4 report toner bits, later ones the marker-supply bits.
uint32_t reasons_for_level(int index, int level) {
  if (index == 0) {
    if (level == 100) return kMarkerWasteFull;
    if (level > 90) return kMarkerWasteAlmostFull;
    return 0;
  }
  bool toner = index < kKnownSupplies;
  if (level == 0) return toner ? kTonerEmpty : kMarkerSupplyEmpty;
  if (level > 0 && level < 10) return toner ? kTonerLow : kMarkerSupplyLow;
  return 0;
}

// Replaces "printer-supply" with the levels the form gives for the first
// `count` supplies. Call with the printer's lock held for writing.
void apply_supplies_form(Printer& printer, const OptionList& options, int count) {
  ipp_t* attrs = attributes_to_change(printer);
  if (!attrs) return;
  if (ipp_attribute_t* old = find_attribute(attrs, "printer-supply", IPP_TAG_ZERO))
    ippDeleteAttribute(attrs, old);
  // Clears each bit reasons_for_level can return, so a refilled supply loses its warning; the
  // media bits stay as they are.
  printer.reason_bits.fetch_and(~(kMarkerSupplyEmpty | kMarkerSupplyLow | kMarkerWasteAlmostFull |
                                  kMarkerWasteFull | kTonerEmpty | kTonerLow));

  ipp_attribute_t* supply = nullptr;
  uint32_t reasons = 0;
  for (int i = 0; i < count; ++i) {
    char name[64];
    // Must stay the same as the input name that supplies_page writes.
    snprintf(name, sizeof(name), "supply%d", i);
    const char* level_text = options.get(name);
    if (!level_text) continue;
    // Text without a number gives 0, which for a consumable means empty.
    int level = atoi(level_text);

    std::string value_format = supply_template(i);
    char value[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(value, sizeof(value), format_check(value_format.c_str(), "%d"), level);
#pragma GCC diagnostic pop
    int length = static_cast<int>(strlen(value));
    // The first level creates the attribute; later ones append, since setting the value at an
    // index equal to the count adds one.
    if (!supply)
      supply = ippAddOctetString(attrs, IPP_TAG_PRINTER, "printer-supply", value, length);
    else
      ippSetOctetString(attrs, &supply, ippGetCount(supply), value, length);
    reasons |= reasons_for_level(i, level);
  }
  printer.reason_bits.fetch_or(reasons);
}

// Finishes the row that supplies_page opened. A level of 75 gives a width of 150; 2000000000
// doubles to 4000000000 in long long and is held at 2147483647.
void write_meter(PageRequest& page, int index, int level) {
  // The bar is twice the level wide; a wild level from the form must not
  // overflow.
  int width = static_cast<int>(std::clamp<long long>(2LL * level, INT_MIN, INT_MAX));
  // From 10 up the percentage stands inside the bar and needs the supply's text color; below that
  // the bar is left empty and the number follows it.
  if (level > 9)
    html_printf(page,
                "<td class=\"meter\"><span class=\"bar\" style=\"background: %s; color: %s; "
                "padding: 5px %dpx;\">%d%%</span></td></tr>\n",
                supply_background(index), supply_color(index), width, level);
  else
    html_printf(page,
                "<td class=\"meter\"><span class=\"bar\" style=\"background: %s; padding: 5px "
                "%dpx;\"></span>&nbsp;%d%%</td></tr>\n",
                supply_background(index), width, level);
}

}  // namespace

// Checks the attributes, applies a form if one was sent, then reads the rows afresh, so the page
// shows the levels just set. Each step takes the lock in its own scope and the HTML is written
// outside them; call without holding the lock.
void supplies_page(PageRequest& page) {
  Printer& printer = *page.printer;
  html_header(page, printer.name.c_str(), 0);

  const char* error;
  int count = 0;
  {
    std::shared_lock guard(printer.lock);
    ipp_attribute_t *supply, *description;
    error = find_supply_attributes(printer.attributes.get(), &supply, &description);
    // Fixed here for the whole request: it bounds the form fields read, the rows copied and the
    // rows written.
    if (!error) count = ippGetCount(supply);
  }
  // Ends the page before the query is looked at, so a form is not applied to attributes that do
  // not match up.
  if (error) {
    html_printf(page, "<p>Error: %s</p>\n", error);
    html_footer(page);
    return;
  }

  bool updated = false;
  OptionList options;
  if (printer.forms_enabled && page.query && *page.query && parse_form_query(page, options) > 0) {
    std::unique_lock guard(printer.lock);
    apply_supplies_form(printer, options, count);
    updated = true;
  }

  std::vector<SupplyRow> rows;
  {
    std::shared_lock guard(printer.lock);
    ipp_t* attrs = printer.attributes.get();
    // Looked up again because the form replaces this attribute, and because the lock was free in
    // between; pointers from the first scope may be stale.
    ipp_attribute_t* supply = attrs ? find_attribute(attrs, "printer-supply", IPP_TAG_STRING) : 0;
    ipp_attribute_t* description =
        attrs ? find_attribute(attrs, "printer-supply-description", IPP_TAG_TEXT) : nullptr;
    for (int i = 0; i < count; ++i) {
      const char* text =
          description && i < ippGetCount(description) ? ippGetString(description, i, nullptr) : 0;
      // A row is added for each i below count even when a value is missing, which keeps rows[i] in
      // range further down. A level that cannot be read is shown as 50.
      rows.push_back({text ? text : "", level_in_value(supply, i).value_or(50)});
    }
  }

  bool forms = printer.forms_enabled;
  if (forms) html_printf(page, "<form method=\"GET\" action=\"/supplies\">\n");
  html_printf(page, "<table class=\"form\" summary=\"Supplies\">\n");
  for (int i = 0; i < count; ++i) {
    const SupplyRow& row = rows[static_cast<size_t>(i)];
    // With forms a row has three cells, name, input and meter, which is why the submit row below
    // spans two columns after its empty first cell.
    if (forms)
      html_printf(page,
                  "<tr><th>%s:</th><td><input name=\"supply%d\" size=\"3\" value=\"%d\"></td>",
                  row.description.c_str(), i, row.level);
    else
      html_printf(page, "<tr><th>%s:</th>", row.description.c_str());
    write_meter(page, i, row.level);
  }

  html_table_end(
      page, forms, updated,
      {"<tr><td></td><td colspan=\"2\"><input type=\"submit\" value=\"Update Supplies\">",
       " <span class=\"badge\" id=\"status\">Supplies updated.</span>\n",
       "</td></tr>\n</table>\n</form>\n"});
  html_footer(page);
}

}  // namespace quillpost
