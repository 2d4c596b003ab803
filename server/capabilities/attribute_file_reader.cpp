#include "attribute_file_reader.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "attribute_file_tokenizer.h"
#include "attribute_file_values.h"
#include "read_all.h"
#include "unique_fd.h"

namespace quillpost {
namespace {

// Collections inside collections deeper than this are refused; real files
// use two or three levels.
constexpr int kMaxCollectionDepth = 16;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_punct(const AttributeFileToken& token, char c) {
  return !token.quoted && token.text.size() == 1 && token.text[0] == c;
}

// True when a string value of `attr`, or of a member of a collection in
// it, holds a control character. Octet strings are binary and not looked at.
bool has_control_characters(ipp_attribute_t* attr) {
  const ipp_tag_t tag = ippGetValueTag(attr);
  for (int i = 0; i < ippGetCount(attr); ++i) {
    if (tag == IPP_TAG_BEGIN_COLLECTION) {
      ipp_t* member_set = ippGetCollection(attr, i);
      for (ipp_attribute_t* member = ippFirstAttribute(member_set); member;
           member = ippNextAttribute(member_set)) {
        if (has_control_characters(member)) return true;
      }
    } else if (tag >= IPP_TAG_TEXTLANG && tag <= IPP_TAG_MIMETYPE) {
      for (const char* c = ippGetString(attr, i, nullptr); c && *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) return true;
      }
    }
  }
  return false;
}

struct FileIdentity {
  dev_t dev;
  ino_t ino;
};

// Reads a whole regular file. Opening without blocking keeps a FIFO named
// by mistake from hanging the reader.
bool read_whole_file(const std::string& path, std::string& text, FileIdentity& id,
                     std::string& why) {
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    why = std::strerror(errno);
    return false;
  }
  struct stat info;
  bool ok = fstat(fd.get(), &info) == 0;
  if (!ok) {
    why = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = "Not a regular file";
    ok = false;
  } else if (static_cast<size_t>(info.st_size) > kMaxAttributeFileSize) {
    why = "File too large";
    ok = false;
  }
  text.clear();
  if (ok) {
    std::optional<std::string> data = platform::ReadAll(fd.get(), kMaxAttributeFileSize);
    if (data) {
      text = std::move(*data);
    } else {
      why = errno == EFBIG ? "File too large" : std::strerror(errno);
      ok = false;
    }
  }
  if (ok) id = {info.st_dev, info.st_ino};
  return ok;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

const std::string* AttributeFileVars::Get(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

std::optional<std::string> AttributeFileVars::Expand(std::string_view text,
                                                     size_t max_length) const {
  std::string out;
  auto append = [&](std::string_view piece) {
    if (out.size() + piece.size() > max_length) return false;
    out.append(piece);
    return true;
  };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      size_t next = text.find('$', i);
      if (next == std::string_view::npos) next = text.size();
      if (!append(text.substr(i, next - i))) return std::nullopt;
      i = next;
      continue;
    }
    std::string_view rest = text.substr(i + 1);
    std::string name;
    bool from_env = false;
    size_t used = 0;  // characters after the "$"
    if (rest.starts_with("$")) {
      if (!append("$")) return std::nullopt;
      i += 2;
      continue;
    } else if (rest.starts_with("ENV[") && rest.find(']') != std::string_view::npos) {
      size_t close = rest.find(']');
      name = rest.substr(4, close - 4);
      from_env = true;
      used = close + 1;
    } else if (rest.starts_with("{") && rest.find('}') != std::string_view::npos) {
      size_t close = rest.find('}');
      name = rest.substr(1, close - 1);
      used = close + 1;
    } else {
      while (used < rest.size() && is_name_char(rest[used])) used++;
      name = rest.substr(0, used);
    }
    if (used == 0) {
      // A "$" that starts no variable stands for itself.
      if (!append("$")) return std::nullopt;
      i++;
      continue;
    }
    const char* value = nullptr;
    if (from_env) {
      value = std::getenv(name.c_str());
    } else if (const std::string* set = Get(name)) {
      value = set->c_str();
    }
    if (value && !append(value)) return std::nullopt;
    i += 1 + used;
  }
  return out;
}

// The reader itself; one per parse, with the state of the file being read
// and the stack of files that include it.
class AttributeFileParser {
 public:
  AttributeFileParser(AttributeFileVars& vars, void* user_data)
      : vars_(vars), user_data_(user_data) {}

  ipp_t* Run(const char* filename, const std::string* text) {
    file_.filename_ = filename ? filename : "";
    file_.line_ = 0;
    file_.group_ = IPP_TAG_PRINTER;
    if (vars_.token_cb() && !vars_.token_cb()(file_, vars_, user_data_, nullptr)) return nullptr;
    if (!file_.attrs_) file_.attrs_.reset(ippNew());

    std::string contents;
    if (text) {
      contents = *text;
    } else {
      FileIdentity id{};
      std::string why;
      if (!read_whole_file(file_.filename_, contents, id, why)) {
        Report("Unable to open \"" + file_.filename_ + "\": " + why + ".");
        return nullptr;
      }
      open_files_.push_back(id);
    }
    ParseText(contents, file_.filename_, 0);
    if (stopped_) return nullptr;
    return file_.attrs_.release();
  }

 private:
  struct Context {
    AttributeFileTokenizer tokenizer;
    std::string filename;
    int depth;
    int last_line = 1;
  };

  void Report(const std::string& message) {
    if (stopped_) return;
    if (vars_.error_cb() && !vars_.error_cb()(file_, user_data_, message.c_str())) stopped_ = true;
  }

  // Reports `what` at `line` of the file being read.
  void Error(Context& ctx, int line, const std::string& what) {
    file_.filename_ = ctx.filename;
    file_.line_ = line;
    Report(what + " on line " + std::to_string(line) + " of \"" + ctx.filename + "\".");
  }

  // Reads one token; false at the end of the text or on a tokenizer fault,
  // which is reported.
  bool Next(Context& ctx, AttributeFileToken& token) {
    std::string why;
    auto result = ctx.tokenizer.Next(token, why);
    last_was_error_ = result == AttributeFileTokenizer::Result::kError;
    if (result == AttributeFileTokenizer::Result::kEnd) {
      // Faults at the end of the text belong to the last line read.
      token.line = ctx.last_line;
      return false;
    }
    ctx.last_line = token.line;
    if (last_was_error_) Error(ctx, token.line, why);
    return result == AttributeFileTokenizer::Result::kToken;
  }

  // Reports a missing part of a directive, unless the tokenizer has just
  // reported why it is missing.
  void Missing(Context& ctx, int line, const std::string& what) {
    if (!last_was_error_) Error(ctx, line, what);
  }

  bool PeekComma(Context& ctx) {
    AttributeFileToken token;
    std::string why;
    return ctx.tokenizer.Peek(token, why) == AttributeFileTokenizer::Result::kToken &&
           is_punct(token, ',');
  }

  std::optional<std::string> Expand(Context& ctx, const AttributeFileToken& token) {
    auto value = vars_.Expand(token.text, AttributeFileTokenizer::kMaxTokenLength);
    if (!value) Error(ctx, token.line, "Value too long after variable expansion");
    return value;
  }

  // After a fault inside a directive: leave any open collection, then drop
  // the rest of the line.
  void Recover(Context& ctx) {
    AttributeFileToken token;
    while (brace_depth_ > 0 && !stopped_) {
      std::string why;
      auto result = ctx.tokenizer.Next(token, why);
      if (result == AttributeFileTokenizer::Result::kEnd) break;
      ctx.last_line = token.line;
      if (is_punct(token, '{')) brace_depth_++;
      if (is_punct(token, '}')) brace_depth_--;
    }
    brace_depth_ = 0;
    ctx.tokenizer.SkipRestOfLine(ctx.last_line);
  }

  void ParseText(std::string_view text, const std::string& filename, int depth) {
    Context ctx{AttributeFileTokenizer(text), filename, depth};
    AttributeFileToken token;
    while (!stopped_) {
      std::string why;
      auto result = ctx.tokenizer.Next(token, why);
      if (result == AttributeFileTokenizer::Result::kEnd) break;
      ctx.last_line = token.line;
      if (result == AttributeFileTokenizer::Result::kError) {
        Error(ctx, token.line, why);
        continue;
      }
      const char* directive = token.text.c_str();
      bool ok = true;
      if (!token.quoted && strcasecmp(directive, "ATTR") == 0)
        ok = ParseAttr(ctx, token.line);
      else if (!token.quoted && strcasecmp(directive, "GROUP") == 0)
        ok = ParseGroup(ctx, token.line);
      else if (!token.quoted && strcasecmp(directive, "DEFINE") == 0)
        ok = ParseDefine(ctx, token.line, false);
      else if (!token.quoted && strcasecmp(directive, "DEFINE-DEFAULT") == 0)
        ok = ParseDefine(ctx, token.line, true);
      else if (!token.quoted && strcasecmp(directive, "INCLUDE") == 0)
        ok = ParseInclude(ctx, token.line);
      else
        UnknownDirective(ctx, token);
      if (!ok) Recover(ctx);
    }
  }

  void UnknownDirective(Context& ctx, const AttributeFileToken& token) {
    file_.filename_ = ctx.filename;
    file_.line_ = token.line;
    if (!vars_.token_cb()) {
      Error(ctx, token.line, "Unknown directive \"" + token.text + "\"");
    } else if (!vars_.token_cb()(file_, vars_, user_data_, token.text.c_str())) {
      stopped_ = true;
      return;
    }
    // The directive's arguments mean nothing to us either.
    ctx.tokenizer.SkipRestOfLine(token.line);
  }

  bool ParseGroup(Context& ctx, int line) {
    AttributeFileToken token;
    if (!Next(ctx, token)) {
      Missing(ctx, line, "Missing group tag after GROUP");
      return false;
    }
    auto text = Expand(ctx, token);
    if (!text) return false;
    ipp_tag_t tag = ippTagValue(text->c_str());
    if (tag <= IPP_TAG_ZERO || tag == IPP_TAG_END || tag >= IPP_TAG_UNSUPPORTED_VALUE) {
      Error(ctx, token.line, "Bad group tag \"" + *text + "\"");
      return false;
    }
    file_.group_ = tag;
    return true;
  }

  bool ParseDefine(Context& ctx, int line, bool only_default) {
    const char* directive = only_default ? "DEFINE-DEFAULT" : "DEFINE";
    AttributeFileToken name, value;
    if (!Next(ctx, name) || name.text.empty()) {
      Missing(ctx, line, std::string("Missing variable name after ") + directive);
      return false;
    }
    if (!Next(ctx, value)) {
      Missing(ctx, line, std::string("Missing value after ") + directive + " " + name.text);
      return false;
    }
    auto text = Expand(ctx, value);
    if (!text) return false;
    if (!only_default || !vars_.Get(name.text)) vars_.Set(name.text, *text);
    return true;
  }

  bool ParseInclude(Context& ctx, int line) {
    AttributeFileToken token;
    if (!Next(ctx, token)) {
      Missing(ctx, line, "Missing file name after INCLUDE");
      return false;
    }
    auto name = Expand(ctx, token);
    if (!name) return false;
    if (name->empty()) {
      Missing(ctx, token.line, "Missing file name after INCLUDE");
      return false;
    }
    std::string path = (*name)[0] == '/' ? *name : directory_of(ctx.filename) + "/" + *name;
    if (ctx.depth + 1 > kMaxIncludeDepth) {
      Error(ctx, token.line, "INCLUDE of \"" + path + "\" nested too deeply");
      return true;
    }
    std::string contents, why;
    FileIdentity id{};
    if (!read_whole_file(path, contents, id, why)) {
      Error(ctx, token.line, "Unable to include \"" + path + "\": " + why);
      return true;
    }
    for (const FileIdentity& open : open_files_) {
      if (open.dev == id.dev && open.ino == id.ino) {
        Error(ctx, token.line, "INCLUDE of \"" + path + "\" would include it again");
        return true;
      }
    }
    open_files_.push_back(id);
    ParseText(contents, path, ctx.depth + 1);
    open_files_.pop_back();
    file_.filename_ = ctx.filename;
    return true;
  }

  // Reads the value tag and the name that follow ATTR or MEMBER, reporting
  // `missing_tag` or `missing_name` when the line ends before them.
  bool ParseTagAndName(Context& ctx, int line, const char* missing_tag, const char* missing_name,
                       ipp_tag_t& tag, AttributeFileToken& name_token,
                       std::optional<std::string>& name) {
    AttributeFileToken tag_token;
    if (!Next(ctx, tag_token)) {
      Missing(ctx, line, missing_tag);
      return false;
    }
    auto tag_text = Expand(ctx, tag_token);
    if (!tag_text) return false;
    tag = ippTagValue(tag_text->c_str());
    if (!is_attribute_file_value_tag(tag)) {
      Error(ctx, tag_token.line, "Bad value tag \"" + *tag_text + "\"");
      return false;
    }
    if (!Next(ctx, name_token)) {
      Missing(ctx, line, missing_name);
      return false;
    }
    name = Expand(ctx, name_token);
    return name.has_value();
  }

  bool ParseAttr(Context& ctx, int line) {
    ipp_tag_t tag = IPP_TAG_ZERO;
    AttributeFileToken name_token;
    std::optional<std::string> name;
    if (!ParseTagAndName(ctx, line, "Missing value tag after ATTR",
                         "Missing attribute name after ATTR", tag, name_token, name))
      return false;
    if (name->empty()) {
      Error(ctx, name_token.line, "Missing attribute name after ATTR");
      return false;
    }

    file_.filename_ = ctx.filename;
    file_.line_ = name_token.line;
    bool keep = !vars_.attr_cb() || vars_.attr_cb()(file_, user_data_, name->c_str());
    bool duplicate = keep && ippFindAttribute(file_.attrs(), name->c_str(), IPP_TAG_ZERO);
    // Dropped and repeated attributes are still read, into a set of their own.
    IppPtr scratch(ippNew());
    ipp_t* target = keep && !duplicate ? file_.attrs() : scratch.get();
    ipp_attribute_t* attr = nullptr;
    if (!ParseValues(ctx, target, file_.group_, tag, *name, 1, &attr)) {
      if (attr) ippDeleteAttribute(target, attr);
      return false;
    }
    if (duplicate) {
      Error(ctx, name_token.line, "Repeated attribute \"" + *name + "\" ignored");
    } else if (keep && has_control_characters(attr)) {
      // Clients write these texts into files of their own (a driverless PPD
      // among them), where a line break would start a line of this file's
      // choosing.
      Error(ctx, name_token.line,
            "\"" + *name + "\": Bad value - control characters are not allowed");
      ippDeleteAttribute(target, attr);
    } else if (keep && !ippValidateAttribute(attr)) {
      // libcups says what is wrong, naming the attribute, as one sentence.
      std::string why = cupsLastErrorString() ? cupsLastErrorString() : "Bad value";
      if (!why.empty() && why.back() == '.') why.pop_back();
      Error(ctx, name_token.line, why);
      ippDeleteAttribute(target, attr);
    }
    return true;
  }

  // Reads the values of one attribute or member, separated by commas.
  bool ParseValues(Context& ctx, ipp_t* target, ipp_tag_t group, ipp_tag_t tag,
                   const std::string& name, int depth, ipp_attribute_t** attr) {
    if (is_out_of_band_tag(tag)) {
      *attr = ippAddOutOfBand(target, group, tag, name.c_str());
      return true;
    }
    do {
      if (tag == IPP_TAG_BEGIN_COLLECTION) {
        IppPtr col = ParseCollection(ctx, name, depth);
        if (!col) return false;
        if (*attr)
          ippSetCollection(target, attr, ippGetCount(*attr), col.get());
        else
          *attr = ippAddCollection(target, group, name.c_str(), col.get());
        continue;
      }
      AttributeFileToken token;
      if (!Next(ctx, token) || is_punct(token, '{') || is_punct(token, '}') ||
          is_punct(token, ',')) {
        Missing(ctx, token.line, "Missing value for \"" + name + "\"");
        return false;
      }
      auto text = Expand(ctx, token);
      if (!text) return false;
      std::string why;
      if (!add_attribute_value(target, attr, group, tag, name.c_str(), *text, why)) {
        Error(ctx, token.line, why + " for \"" + name + "\"");
        return false;
      }
    } while (PeekComma(ctx) && Skip(ctx));
    return true;
  }

  bool Skip(Context& ctx) {
    AttributeFileToken token;
    return Next(ctx, token);
  }

  // Reads "{ MEMBER tag name value ... }".
  IppPtr ParseCollection(Context& ctx, const std::string& name, int depth) {
    AttributeFileToken token;
    if (!Next(ctx, token) || !is_punct(token, '{')) {
      Missing(ctx, token.line, "Missing \"{\" before the value of \"" + name + "\"");
      return nullptr;
    }
    brace_depth_++;
    if (depth > kMaxCollectionDepth) {
      Error(ctx, token.line, "Collections nested too deeply in \"" + name + "\"");
      return nullptr;
    }
    IppPtr col(ippNew());
    while (true) {
      if (!Next(ctx, token)) {
        Missing(ctx, token.line, "Missing \"}\" after the value of \"" + name + "\"");
        return nullptr;
      }
      if (is_punct(token, '}')) {
        brace_depth_--;
        return col;
      }
      if (token.quoted || strcasecmp(token.text.c_str(), "MEMBER") != 0) {
        Error(ctx, token.line,
              "Unexpected \"" + token.text + "\" in the value of \"" + name + "\"");
        return nullptr;
      }
      if (!ParseMember(ctx, col.get(), depth)) return nullptr;
    }
  }

  bool ParseMember(Context& ctx, ipp_t* col, int depth) {
    ipp_tag_t tag = IPP_TAG_ZERO;
    AttributeFileToken name_token;
    std::optional<std::string> name;
    if (!ParseTagAndName(ctx, ctx.last_line, "Missing value tag after MEMBER",
                         "Missing member name after MEMBER", tag, name_token, name))
      return false;
    if (name->empty() || ippFindAttribute(col, name->c_str(), IPP_TAG_ZERO)) {
      Error(ctx, name_token.line, "Bad or repeated member name \"" + *name + "\"");
      return false;
    }
    ipp_attribute_t* attr = nullptr;
    if (!ParseValues(ctx, col, IPP_TAG_ZERO, tag, *name, depth + 1, &attr)) {
      if (attr) ippDeleteAttribute(col, attr);
      return false;
    }
    return true;
  }

  AttributeFileVars& vars_;
  void* user_data_;
  AttributeFile file_;
  std::vector<FileIdentity> open_files_;
  int brace_depth_ = 0;
  bool last_was_error_ = false;
  bool stopped_ = false;
};

ipp_t* parse_attribute_file(const char* filename, AttributeFileVars& vars, void* user_data) {
  return AttributeFileParser(vars, user_data).Run(filename, nullptr);
}

ipp_t* parse_attribute_text(std::string_view text, const char* filename, AttributeFileVars& vars,
                            void* user_data) {
  std::string copy(text);
  return AttributeFileParser(vars, user_data).Run(filename, &copy);
}

}  // namespace quillpost
