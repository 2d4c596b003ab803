// Renders IPP attributes as "name (syntax) values" lines so tests can compare
// whole attribute sets against expected tables.
#pragma once

#include <cups/ipp.h>

#include <string>
#include <vector>

namespace quillpost::test {

// "name (1setOf keyword) a,b" as written in the server's attribute dumps.
std::string AttributeLine(ipp_attribute_t* attr);
std::vector<std::string> AttributeLines(ipp_t* ipp);
// The line of the named attribute, or "" when it is absent.
std::string FindLine(ipp_t* ipp, const char* name);

}  // namespace quillpost::test
