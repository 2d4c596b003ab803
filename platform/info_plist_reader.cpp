// A small recursive-descent reader for <plist><dict>(<key/><string/>)*</dict>
// </plist> with the XML prolog, a doctype, comments and the predefined and
// numeric character references. No nesting, so no recursion depth to bound.
#include "info_plist_reader.h"

#include <cstdint>

namespace quillpost::platform {
namespace {

// Turns a flat XML property list into a map of owned strings in one forward pass. ParseInfoPlist
// trims and bounds the text, then PlistReader moves a single cursor over it: literals are matched
// in the order they must appear, the text between tags is decoded as it is reached, and the first
// mismatch voids the whole result. The cursor never moves back, so a reader serves for one Read
// call.
constexpr size_t kMaxPlistSize = 64 * 1024;

class PlistReader {
 public:
  explicit PlistReader(std::string_view text) : text_(text) {}

  std::optional<std::map<std::string, std::string>> Read() {
    SkipMisc();
    if (Consume("<?xml")) {
      if (!SkipPast("?>")) return std::nullopt;
    }
    SkipMisc();
    if (Consume("<!DOCTYPE")) {
      if (!SkipPast(">")) return std::nullopt;
    }
    SkipMisc();
    if (!Consume("<plist")) return std::nullopt;
    // The character after the name must end it, so "<plistx>" is not taken for "<plist>";
    // attributes are then skipped unread.
    if (at_ < text_.size() && text_[at_] != '>' && !IsSpace(text_[at_])) return std::nullopt;
    if (!SkipPast(">")) return std::nullopt;
    SkipMisc();
    std::map<std::string, std::string> entries;
    if (!Consume("<dict/>")) {
      if (!Consume("<dict>")) return std::nullopt;
      for (;;) {
        SkipMisc();
        if (Consume("</dict>")) break;
        auto key = Element("key");
        if (!key) return std::nullopt;
        SkipMisc();
        auto value = Element("string");
        // emplace reports false for a key already present, so a repeated key refuses the list
        // instead of letting one value silently win.
        if (!value || !entries.emplace(std::move(*key), std::move(*value)).second)
          return std::nullopt;
      }
    }
    SkipMisc();
    if (!Consume("</plist>")) return std::nullopt;
    SkipMisc();
    // The flag matters for an unterminated comment after "</plist>": it leaves the cursor at the
    // end, so the position test alone would accept it.
    if (broken_ || at_ != text_.size()) return std::nullopt;
    return entries;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Moves the cursor only on a match, so callers can try one spelling and then another, as with
  // "<dict/>" and "<dict>".
  bool Consume(std::string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
  }

  bool SkipPast(std::string_view literal) {
    size_t found = text_.find(literal, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + literal.size();
    return true;
  }

  // White space and comments between elements.
  void SkipMisc() {
    for (;;) {
      while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
      if (text_.substr(at_, 4) != "<!--") return;
      if (!SkipPast("-->")) {
        // Unterminated: nothing further can match, and the result is void.
        at_ = text_.size();
        broken_ = true;
        return;
      }
    }
  }

  // <name>text</name> or <name/>, with references decoded.
  std::optional<std::string> Element(std::string_view name) {
    const std::string empty = "<" + std::string(name) + "/>";
    if (Consume(empty)) return std::string();
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    if (!Consume(open)) return std::nullopt;
    // The text runs to the next '<', whatever that opens; a nested element or a comment inside a
    // value then fails the match on the closing tag.
    size_t end = text_.find('<', at_);
    if (end == std::string_view::npos) return std::nullopt;
    auto value = Decode(text_.substr(at_, end - at_));
    at_ = end;
    if (!value || !Consume(close)) return std::nullopt;
    return value;
  }

  // Expects a code NumericReference has passed, at most 0x10ffff. The lead byte takes the top bits
  // and each later byte six more: 0xe9 becomes 0xc3 0xa9, and 0x20ac becomes 0xe2 0x82 0xac.
  static void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }

  static std::optional<uint32_t> NumericReference(std::string_view digits) {
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    // Refuses "&#;" and "&#x;", and counts leading zeros towards the eight digits.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t code = 0;
    for (char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return std::nullopt;
      code = code * base + static_cast<uint32_t>(digit);
      // Checked after every digit, so the next multiplication starts from at most 0x10ffff and
      // cannot overflow 32 bits.
      if (code > 0x10ffff) return std::nullopt;
    }
    // Surrogates are not characters and have no valid UTF-8 form; zero would put a NUL into the
    // value.
    if (code == 0 || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
    return code;
  }

  // Decoded output is never scanned again, so "&amp;lt;" yields the text "&lt;" and not "<". A
  // bare '&' or an unknown name refuses the whole value.
  static std::optional<std::string> Decode(std::string_view raw) {
    std::string out;
    size_t at = 0;
    while (at < raw.size()) {
      if (raw[at] != '&') {
        out.push_back(raw[at++]);
        continue;
      }
      size_t semicolon = raw.find(';', at);
      if (semicolon == std::string_view::npos) return std::nullopt;
      std::string_view name = raw.substr(at + 1, semicolon - at - 1);
      if (name == "lt") {
        out.push_back('<');
      } else if (name == "gt") {
        out.push_back('>');
      } else if (name == "amp") {
        out.push_back('&');
      } else if (name == "quot") {
        out.push_back('"');
      } else if (name == "apos") {
        out.push_back('\'');
      } else if (!name.empty() && name[0] == '#') {
        auto code = NumericReference(name.substr(1));
        if (!code) return std::nullopt;
        AppendUtf8(out, *code);
      } else {
        return std::nullopt;
      }
      at = semicolon + 1;
    }
    return out;
  }

  // Borrowed: the caller's text must outlive the reader, while the returned entries are copies.
  std::string_view text_;
  size_t at_ = 0;  // never past text_.size()
  bool broken_ = false;
};

}  // namespace

std::optional<std::map<std::string, std::string>> ParseInfoPlist(std::string_view xml) {
  while (!xml.empty() && xml.back() == '\0') xml.remove_suffix(1);
  // Tested after the trailing NULs are gone, so padding does not count towards the limit and a NUL
  // found here lies inside the text.
  if (xml.size() > kMaxPlistSize || xml.find('\0') != std::string_view::npos) return std::nullopt;
  return PlistReader(xml).Read();
}

}  // namespace quillpost::platform
