/*
 * Turns an XML property list into a LaunchDefinition with libxml2, or into a message saying why it
 * cannot. Small typed readers each accept one kind of element and return nothing for another, and
 * the container readers build on them. ReadLaunchDefinition walks the top dictionary's pairs,
 * hands each value to the reader its key calls for and stops at the first value that does not fit.
 * Node pointers are borrowed from the parsed document, which must outlive them, while text is
 * copied out.
 */
#include "launch_definition.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace quillpost::supervisor {
namespace {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// The type is tested first, so a text or comment node never matches. Names are compared
// case-sensitively.
bool Named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The element children of `node`; text between elements must be blank.
std::optional<std::vector<const xmlNode*>> Elements(const xmlNode* node) {
  std::vector<const xmlNode*> out;
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      out.push_back(child);
    } else if (child->type == XML_TEXT_NODE) {
      if (!xmlIsBlankNode(const_cast<xmlNode*>(child))) return std::nullopt;
    } else if (child->type != XML_COMMENT_NODE) {
      // Other node kinds, such as CDATA sections and processing instructions, refuse the whole
      // container rather than being skipped.
      return std::nullopt;
    }
  }
  return out;
}

std::string Text(const xmlNode* node) {
  // libxml2 allocates this string for the caller, so it is copied before being freed. Null content
  // reads as empty text.
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

std::optional<std::string> String(const xmlNode* node) {
  if (!Named(node, "string")) return std::nullopt;
  return Text(node);
}

std::optional<bool> Boolean(const xmlNode* node) {
  if (Named(node, "true")) return true;
  if (Named(node, "false")) return false;
  return std::nullopt;
}

std::optional<int> Integer(const xmlNode* node) {
  if (!Named(node, "integer")) return std::nullopt;
  std::string text = Text(node);
  // On empty text strtol would leave end at the terminator and return 0, which would pass the
  // checks below.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good number.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  // "10" gives 10. "10s" is refused because parsing stops at the s, "-1" because it is negative,
  // and "3000000000" because it exceeds INT_MAX even where long can hold it.
  if (errno != 0 || *end != '\0' || value < 0 || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<std::vector<std::string>> StringArray(const xmlNode* node) {
  if (!Named(node, "array")) return std::nullopt;
  auto items = Elements(node);
  if (!items) return std::nullopt;
  std::vector<std::string> out;
  for (const xmlNode* item : *items) {
    auto text = String(item);
    if (!text) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

// Key/value element pairs of a <dict>.
std::optional<std::vector<std::pair<std::string, const xmlNode*>>> Pairs(const xmlNode* node) {
  if (!Named(node, "dict")) return std::nullopt;
  auto items = Elements(node);
  // Keys sit at even positions with their values right after, so an odd count means a key without
  // a value. An empty dictionary gives an empty list.
  if (!items || items->size() % 2 != 0) return std::nullopt;
  std::vector<std::pair<std::string, const xmlNode*>> out;
  for (size_t i = 0; i < items->size(); i += 2) {
    if (!Named((*items)[i], "key")) return std::nullopt;
    out.emplace_back(Text((*items)[i]), (*items)[i + 1]);
  }
  return out;
}

std::optional<std::map<std::string, std::string>> StringDictionary(const xmlNode* node) {
  auto pairs = Pairs(node);
  if (!pairs) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : *pairs) {
    auto text = String(value);
    // The supervisor joins each entry as key=value. A key "A=B" with value "C" would become
    // "A=B=C", which a program reads as A set to "B=C".
    if (!text || key.empty() || key.find('=') != std::string::npos) return std::nullopt;
    // For a repeated key the last value wins.
    out[key] = *text;
  }
  return out;
}

}  // namespace

bool ValidLabel(const std::string& label) {
  // 200 bytes pass and 201 do not. Refusing a leading dot rules out "." and "..", and the set
  // below has no slash, so a label stays a single file name.
  if (label.empty() || label.size() > 200 || label[0] == '.') return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::variant<LaunchDefinition, std::string> ReadLaunchDefinition(const std::string& path) {
  // NONET keeps the parser from fetching anything over the network. The other two flags stop
  // libxml2 printing its own messages, as failure is reported through the returned text.
  XmlDocPtr doc(xmlReadFile(path.c_str(), nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return std::string("cannot read a property list from " + path);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !Named(root, "plist")) return std::string("not a property list");
  auto top = Elements(root);
  if (!top || top->size() != 1) return std::string("not a property list");
  auto pairs = Pairs(top->front());
  if (!pairs) return std::string("the top level is not a dictionary");

  LaunchDefinition definition;
  bool haveLabel = false, haveProgram = false;
  for (const auto& [key, value] : *pairs) {
    // Starts false, so a key that matches no branch is refused like a bad value.
    bool ok = false;
    if (key == "Label") {
      auto text = String(value);
      ok = haveLabel = text && ValidLabel(*text);
      if (ok) definition.label = *text;
    } else if (key == "ProgramArguments") {
      auto args = StringArray(value);
      // The emptiness tests must precede front(), which is undefined on an empty container. The
      // path must be absolute because the program is started with execve, which does no PATH
      // search.
      ok = haveProgram =
          args && !args->empty() && !args->front().empty() && args->front().front() == '/';
      if (ok) definition.programArguments = *args;
    } else if (key == "EnvironmentVariables") {
      auto env = StringDictionary(value);
      ok = env.has_value();
      if (ok) definition.environment = *env;
    } else if (key == "StandardErrorPath") {
      auto text = String(value);
      ok = text && !text->empty() && text->front() == '/';
      if (ok) definition.standardErrorPath = *text;
    } else if (key == "KeepAlive" || key == "RunAtLoad") {
      auto flag = Boolean(value);
      // Records that a boolean was read, not which one, so an explicit false is accepted.
      ok = flag.has_value();
      if (ok) (key == "KeepAlive" ? definition.keepAlive : definition.runAtLoad) = *flag;
    } else if (key == "ThrottleInterval") {
      auto seconds = Integer(value);
      // Zero is allowed and makes restarts immediate. Without the key the default of 10 seconds
      // stays.
      ok = seconds.has_value();
      if (ok) definition.throttleInterval = *seconds;
    }
    if (!ok) return std::string("unusable value for key \"" + key + "\"");
  }
  // Checked after the loop because keys may come in any order.
  if (!haveLabel) return std::string("no \"Label\"");
  if (!haveProgram) return std::string("no \"ProgramArguments\" with an absolute program path");
  return definition;
}

}  // namespace quillpost::supervisor
