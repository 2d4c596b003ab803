// Form fields of the media and supplies pages, read from the query.
#include <cstring>
#include <string>

#include "web_pages.h"

namespace quillpost {

int parse_form_query(PageRequest& page, OptionList& options) {
  if (!page.query) return 0;
  const char* rest = page.query;
  for (;;) {
    const char* equals = strchr(rest, '=');
    if (!equals) break;
    std::string name(rest, static_cast<size_t>(equals - rest));
    const char* value = equals + 1;
    const char* amp = strchr(value, '&');
    if (!amp) {
      options.add(name.c_str(), value);
      break;
    }
    options.add(name.c_str(), std::string(value, static_cast<size_t>(amp - value)).c_str());
    rest = amp + 1;
  }
  return options.count();
}

}  // namespace quillpost
