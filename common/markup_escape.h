// Escaping text for markup: the status pages' HTML and the service's XML
// property list. The one escaper both components write with.
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

// Which characters become references. Page text has only ever escaped '&'
// and '<', and the pages' bytes are pinned; an XML document also escapes
// '>', so a "]]>" in a value cannot make it ill formed.
enum class MarkupEscape { kText, kXml };

// Appends `text` to `out` with '&' and '<' (and '>' for kXml) as entity
// references; every other byte as it is.
void AppendMarkupEscaped(std::string& out, std::string_view text, MarkupEscape what);

}  // namespace quillpost
