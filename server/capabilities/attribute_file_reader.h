// Our reader of IPP attribute files (the syntax of IPP test files): ATTR
// with values of every IPP syntax and collections of MEMBERs, GROUP, DEFINE,
// DEFINE-DEFAULT, INCLUDE, and variables ($name, ${name}, $ENV[name], $$)
// in values. The caller steers it through three hooks kept with the
// variables: an attribute filter, an error hook that gets every message with
// its line number, and a token hook for directives the reader does not know.
#pragma once

#include <cups/ipp.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cups_ptr.h"

namespace quillpost {

class AttributeFile;
class AttributeFileVars;

// Returns 1 to add the attribute `name`, 0 to drop it (its values are still
// read, then discarded).
using AttributeFileAttrCb = int (*)(AttributeFile& file, void* user_data, const char* name);
// Gets one complete message ("... on line N of \"FILE\"."). Returns 1 to go
// on reading, 0 to stop (the reader then gives no attribute set).
using AttributeFileErrorCb = int (*)(AttributeFile& file, void* user_data, const char* message);
// Called once with a null token before anything is read (the place to set
// up the attribute set and group), then with every directive the reader does
// not know. Returns 1 to go on, 0 to stop with no attribute set.
using AttributeFileTokenCb = int (*)(AttributeFile& file, AttributeFileVars& vars, void* user_data,
                                     const char* token);

// The variables a file may use, together with the reader's hooks. Any hook
// may be null.
class AttributeFileVars {
 public:
  AttributeFileVars(AttributeFileAttrCb attr_cb, AttributeFileErrorCb error_cb,
                    AttributeFileTokenCb token_cb)
      : attr_cb_(attr_cb), error_cb_(error_cb), token_cb_(token_cb) {}

  void set(const std::string& name, const std::string& value) { values_[name] = value; }
  // Null when `name` is not set.
  const std::string* get(const std::string& name) const;
  // Expands the variables in `text`; an unset variable gives nothing. Null
  // when the result would be longer than `max_length`.
  std::optional<std::string> expand(std::string_view text, size_t max_length) const;

  AttributeFileAttrCb attr_cb() const { return attr_cb_; }
  AttributeFileErrorCb error_cb() const { return error_cb_; }
  AttributeFileTokenCb token_cb() const { return token_cb_; }

 private:
  AttributeFileAttrCb attr_cb_;
  AttributeFileErrorCb error_cb_;
  AttributeFileTokenCb token_cb_;
  std::map<std::string, std::string> values_;
};

// What the hooks see of the reader: the file and line being read, the
// attribute set being built and the current group.
class AttributeFile {
 public:
  const std::string& filename() const { return filename_; }
  int line() const { return line_; }
  ipp_t* attrs() const { return attrs_.get(); }
  // Takes ownership of `attrs`.
  void set_attrs(ipp_t* attrs) { attrs_.reset(attrs); }
  ipp_tag_t group() const { return group_; }
  void set_group(ipp_tag_t group) { group_ = group; }

 private:
  friend class AttributeFileParser;
  std::string filename_;
  int line_ = 0;
  IppPtr attrs_;
  ipp_tag_t group_ = IPP_TAG_PRINTER;
};

// INCLUDEs nest at most this deep; a file that includes itself is refused.
constexpr int kMaxIncludeDepth = 16;
// Files larger than this are refused.
constexpr size_t kMaxAttributeFileSize = 16 * 1024 * 1024;

// Reads `filename` and gives the attribute set, or null when the file cannot
// be read (reported through the error hook) or a hook asked to stop.
ipp_t* parse_attribute_file(const char* filename, AttributeFileVars& vars, void* user_data);

// Same for a text already in memory; INCLUDE paths are relative to the
// directory of `filename`, which is also the name used in messages.
ipp_t* parse_attribute_text(std::string_view text, const char* filename, AttributeFileVars& vars,
                            void* user_data);

}  // namespace quillpost
