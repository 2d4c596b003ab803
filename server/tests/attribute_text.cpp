/*
 * Builds one text line per attribute from what CUPS reports of its name, value tag and values; the
 * list and lookup functions share that one formatter.
 */
#include "attribute_text.h"

namespace quillpost::test {

std::string AttributeLine(ipp_attribute_t* attr) {
  char value[8192];
  // Values are cut to fit the buffer, 8191 characters at most.
  ippAttributeString(attr, value, sizeof(value));
  std::string line = ippGetName(attr) ? ippGetName(attr) : "";
  line += " (";
  if (ippGetCount(attr) > 1) line += "1setOf ";
  line += ippTagString(ippGetValueTag(attr));
  line += ") ";
  line += value;
  return line;
}

std::vector<std::string> AttributeLines(ipp_t* ipp) {
  std::vector<std::string> lines;
  // Nameless attributes are separators between groups.
  for (ipp_attribute_t* a = ippFirstAttribute(ipp); a; a = ippNextAttribute(ipp))
    if (ippGetName(a)) lines.push_back(AttributeLine(a));
  return lines;
}

std::string FindLine(ipp_t* ipp, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
  return attr ? AttributeLine(attr) : std::string();
}

}  // namespace quillpost::test
