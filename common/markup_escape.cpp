/*
 * Works in one pass over the input, so the '&' of a reference just written is not escaped again.
 */
#include "markup_escape.h"

namespace quillpost {

void AppendMarkupEscaped(std::string& out, std::string_view text, MarkupEscape what) {
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>' && what == MarkupEscape::kXml)
      out += "&gt;";
    else
      out += c;
  }
}

}  // namespace quillpost
