// Small, valid PDF documents made in memory, the same bytes on every run,
// for printing tests and benchmarks that need a real PDF of a chosen size.
#pragma once

#include <string>
#include <vector>

namespace quillpost::test {

// A PDF of one letter-size page per entry of `page_contents`, each page
// drawn by that content stream with Helvetica as font /F1.
std::string TextPdf(const std::vector<std::string>& page_contents);

}  // namespace quillpost::test
