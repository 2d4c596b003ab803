/*
 * Turns the text of one value into its IPP form and adds it to an attribute. add_attribute_value()
 * takes one value per call: with a null attribute it creates one, after that it appends to it.
 * Numbers, dates, ranges and the like go through a parser that gives nullopt on bad text, and
 * parsing comes before any change, so a refused value leaves the attribute as it was. The two
 * public tag checks tell which tags count as value tags and which of those are out-of-band.
 */
#include "attribute_file_values.h"

#include <strings.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace quillpost {
namespace {

// A whole signed decimal number that fits IPP's 32-bit integers.
std::optional<int> parse_int(std::string_view text) {
  // Twelve characters are enough for -2147483648, which has 11. Refusing empty text here also
  // means copy[0] below is a real character.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(copy.c_str(), &end, 10);
  // *end must be the terminator, so 12abc is refused instead of being read as 12.
  if (end == copy.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
  // Where long has 64 bits, 3000000000 raises no ERANGE, so the 32-bit limits need a check of
  // their own.
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  // strtol skips leading blanks; a value must not have any.
  if (copy[0] == ' ' || copy[0] == '\t') return std::nullopt;
  return static_cast<int>(value);
}

struct ResolutionValue {
  int x, y;
  ipp_res_t units;
};

// The unit suffix is required and is cut off first. One number then serves both directions: 600dpi
// gives 600 by 600, 600x1200dpi gives 600 by 1200. Zero and negative numbers are refused.
std::optional<ResolutionValue> parse_resolution(std::string_view text) {
  ipp_res_t units;
  if (text.ends_with("dpi")) {
    units = IPP_RES_PER_INCH;
    text.remove_suffix(3);
  } else if (text.ends_with("dpcm")) {
    units = IPP_RES_PER_CM;
    text.remove_suffix(4);
  } else if (text.ends_with("dpc")) {
    units = IPP_RES_PER_CM;
    text.remove_suffix(3);
  } else {
    return std::nullopt;
  }
  size_t cross = text.find('x');
  // Without an "x", cross is npos and substr takes the whole text.
  std::optional<int> x = parse_int(text.substr(0, cross));
  std::optional<int> y = cross == std::string_view::npos ? x : parse_int(text.substr(cross + 1));
  if (!x || !y || *x <= 0 || *y <= 0) return std::nullopt;
  return ResolutionValue{*x, *y, units};
}

std::optional<std::pair<int, int>> parse_range(std::string_view text) {
  // The separator is the first "-" after the first character, so a negative
  // lower bound still reads.
  size_t dash = text.find('-', 1);
  // -5--1 splits at index 2 into -5 and -1. A lone number such as 5 or -5 has no separator and is
  // refused, and so is empty text.
  if (dash == std::string_view::npos) return std::nullopt;
  std::optional<int> lower = parse_int(text.substr(0, dash));
  std::optional<int> upper = parse_int(text.substr(dash + 1));
  if (!lower || !upper || *lower > *upper) return std::nullopt;
  return std::make_pair(*lower, *upper);
}

// Reads exactly `count` decimal digits from `pos`, with no sign or blank allowed. Text that ends
// too soon gives nullopt, and parse_date relies on this for its length check.
std::optional<int> digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; i++) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DDTHH:MM:SS" followed by "Z", "+HH:MM", "-HH:MM", "+HHMM" or
// "-HHMM" (no zone means UTC), as the 11 octets of RFC 2579 DateAndTime.
std::optional<std::array<ipp_uchar_t, 11>> parse_date(std::string_view text) {
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2),
       hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The seconds were read from positions 17 and 18, so the text has at least 19 characters and
  // these indexes, like substr(19) below, stay inside it.
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  // Second 60 is let through for leap seconds.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;

  std::string_view zone = text.substr(19);
  char direction = '+';
  int zone_hours = 0, zone_minutes = 0;
  if (zone.empty() || zone == "Z" || zone == "z") {
    // UTC
  } else if ((zone[0] == '+' || zone[0] == '-') && (zone.size() == 5 || zone.size() == 6)) {
    direction = zone[0];
    auto h = digits(zone, 1, 2);
    // The length picks the form: +0130 has 5 characters and its minutes at index 3, +01:30 has 6
    // and its minutes at index 4. Six characters without the colon are refused.
    auto m = zone.size() == 6 ? (zone[3] == ':' ? digits(zone, 4, 2) : std::nullopt)
                              : digits(zone, 3, 2);
    if (!h || !m || *h > 13 || *m > 59) return std::nullopt;
    zone_hours = *h;
    zone_minutes = *m;
  } else {
    return std::nullopt;
  }
  // The year takes two octets, high one first: 2024 becomes 7 and 232. The 0 after the seconds is
  // the tenths of a second, which the text form does not carry. Local time and zone offset are
  // stored as written, not converted to UTC.
  return std::array<ipp_uchar_t, 11>{
      static_cast<ipp_uchar_t>(*year >> 8),  static_cast<ipp_uchar_t>(*year & 255),
      static_cast<ipp_uchar_t>(*month),      static_cast<ipp_uchar_t>(*day),
      static_cast<ipp_uchar_t>(*hour),       static_cast<ipp_uchar_t>(*minute),
      static_cast<ipp_uchar_t>(*second),     0,
      static_cast<ipp_uchar_t>(direction),   static_cast<ipp_uchar_t>(zone_hours),
      static_cast<ipp_uchar_t>(zone_minutes)};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "<48656c6c6f>" is hexadecimal; any other text is taken byte for byte.
std::optional<std::string> parse_octets(std::string_view text) {
  // Both brackets are needed for hexadecimal; "<48" without the closing one is kept as three plain
  // characters.
  if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::string(text);
  text = text.substr(1, text.size() - 2);
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  // Each pair of digits makes one octet: 48 becomes 4 * 16 + 8 = 72, the letter H. "<>" skips the
  // loop and gives an empty value, not an error.
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// The tags whose text add_attribute_value() passes on to libcups without parsing it.
bool is_string_tag(ipp_tag_t tag) {
  switch (tag) {
    case IPP_TAG_TEXT:
    case IPP_TAG_NAME:
    case IPP_TAG_KEYWORD:
    case IPP_TAG_URI:
    case IPP_TAG_URISCHEME:
    case IPP_TAG_CHARSET:
    case IPP_TAG_LANGUAGE:
    case IPP_TAG_MIMETYPE:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAMELANG:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Tags that stand in place of a value, so there is no text to parse for them and
// add_attribute_value() refuses them.
bool is_out_of_band_tag(ipp_tag_t tag) {
  switch (tag) {
    case IPP_TAG_UNSUPPORTED_VALUE:
    case IPP_TAG_DEFAULT:
    case IPP_TAG_UNKNOWN:
    case IPP_TAG_NOVALUE:
    case IPP_TAG_NOTSETTABLE:
    case IPP_TAG_DELETEATTR:
    case IPP_TAG_ADMINDEFINE:
      return true;
    default:
      return false;
  }
}

// Wider than what add_attribute_value() accepts: collections and out-of-band tags pass here but
// are refused there, so a caller has to handle those two kinds itself.
bool is_attribute_file_value_tag(ipp_tag_t tag) {
  switch (tag) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_BOOLEAN:
    case IPP_TAG_ENUM:
    case IPP_TAG_STRING:
    case IPP_TAG_DATE:
    case IPP_TAG_RESOLUTION:
    case IPP_TAG_RANGE:
    case IPP_TAG_BEGIN_COLLECTION:
      return true;
    default:
      return is_string_tag(tag) || is_out_of_band_tag(tag);
  }
}

namespace {

// An integer, or for an enum also the keyword libcups knows for `name`.
std::optional<int> parse_integer_value(ipp_tag_t tag, const char* name, const std::string& text) {
  std::optional<int> value = parse_int(text);
  // A number is tried first, and text that starts with a sign is not looked up as a keyword. When
  // libcups does not know the keyword, its result is not positive and `value` stays empty.
  if (!value && tag == IPP_TAG_ENUM && !text.empty() && text[0] != '-' && text[0] != '+') {
    int named = ippEnumValue(name, text.c_str());
    if (named > 0) value = named;
  }
  return value;
}

// Sets value `index` of a text-like attribute, or adds the attribute.
// Values with a language are written without one; they are in English.
void add_text_value(ipp_t* ipp, ipp_attribute_t** attr, int index, ipp_tag_t group, ipp_tag_t tag,
                    const char* name, const std::string& text) {
  // Only the adding call takes a language; ippSetString has no parameter for it.
  const char* language = (tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG) ? "en" : nullptr;
  if (*attr)
    ippSetString(ipp, attr, index, text.c_str());
  else
    *attr = ippAddString(ipp, group, tag, name, language, text.c_str());
}

// "true" or "false" in any case, as 1 or 0.
std::optional<int> parse_boolean(const std::string& text) {
  if (strcasecmp(text.c_str(), "true") == 0) return 1;
  if (strcasecmp(text.c_str(), "false") == 0) return 0;
  return std::nullopt;
}

}  // namespace

// Returns false with the reason in `why` when the text does not fit the syntax or the tag takes no
// plain text value; on success `why` is left alone. `attr` is passed by address because the first
// value creates the attribute, and because libcups may move an attribute as it grows. Callers must
// go on with the updated pointer, not with an earlier copy.
bool add_attribute_value(ipp_t* ipp, ipp_attribute_t** attr, ipp_tag_t group, ipp_tag_t tag,
                         const char* name, const std::string& text, std::string& why) {
  // One past the last value, which the ippSet calls take as a request to append.
  const int index = *attr ? ippGetCount(*attr) : 0;
  const char* syntax = ippTagString(tag);
  auto bad = [&]() {
    why = std::string("Bad ") + syntax + " value \"" + text + "\"";
    return false;
  };

  switch (tag) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM: {
      std::optional<int> value = parse_integer_value(tag, name, text);
      if (!value) return bad();
      if (*attr)
        ippSetInteger(ipp, attr, index, *value);
      else
        *attr = ippAddInteger(ipp, group, tag, name, *value);
      return true;
    }
    case IPP_TAG_BOOLEAN: {
      std::optional<int> value = parse_boolean(text);
      if (!value) return bad();
      if (*attr)
        ippSetBoolean(ipp, attr, index, *value);
      else
        *attr = ippAddBoolean(ipp, group, name, static_cast<char>(*value));
      return true;
    }
    case IPP_TAG_RESOLUTION: {
      auto value = parse_resolution(text);
      if (!value) return bad();
      if (*attr)
        ippSetResolution(ipp, attr, index, value->units, value->x, value->y);
      else
        *attr = ippAddResolution(ipp, group, name, value->units, value->x, value->y);
      return true;
    }
    case IPP_TAG_RANGE: {
      auto value = parse_range(text);
      if (!value) return bad();
      if (*attr)
        ippSetRange(ipp, attr, index, value->first, value->second);
      else
        *attr = ippAddRange(ipp, group, name, value->first, value->second);
      return true;
    }
    case IPP_TAG_DATE: {
      auto value = parse_date(text);
      if (!value) return bad();
      if (*attr)
        ippSetDate(ipp, attr, index, value->data());
      else
        *attr = ippAddDate(ipp, group, name, value->data());
      return true;
    }
    case IPP_TAG_STRING: {
      auto value = parse_octets(text);
      // The limit counts decoded octets, so <4865> counts as 2. It also keeps the size within int
      // for the cast below.
      if (!value || value->size() > IPP_MAX_OCTETSTRING) return bad();
      const int size = static_cast<int>(value->size());
      if (*attr)
        ippSetOctetString(ipp, attr, index, value->data(), size);
      else
        *attr = ippAddOctetString(ipp, group, name, value->data(), size);
      return true;
    }
    default:
      break;
  }

  // Collections and out-of-band tags have no case above and end here; string tags go on to
  // add_text_value().
  if (!is_string_tag(tag)) {
    why = std::string("Values of syntax ") + syntax + " cannot be given here";
    return false;
  }
  add_text_value(ipp, attr, index, group, tag, name, text);
  return true;
}

}  // namespace quillpost
