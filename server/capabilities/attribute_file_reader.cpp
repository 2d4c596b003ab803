/*
 * Turns the text of an attribute file into a set of IPP attributes. Directives are read one at a
 * time: ATTR adds an attribute to the current group, GROUP changes that group, DEFINE sets a
 * variable, and INCLUDE parses another file by recursion into the same set. Values pass through
 * variable expansion before they are converted. A fault is reported through the error callback and
 * costs one directive, after which reading resumes; a callback that returns 0 ends the parse, and
 * the partial set is discarded.
 */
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

// Only ASCII letters, digits and "_" continue a plain variable name, whatever the locale.
// "$HOST-1" is therefore the variable HOST followed by "-1".
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A quoted "{" or "," is an ordinary value, so only unquoted tokens count as structure.
bool is_punct(const AttributeFileToken& token, char c) {
  return !token.quoted && token.text.size() == 1 && token.text[0] == c;
}

// True when a string value of `attr`, or of a member of a collection in
// it, holds a control character. Octet strings are binary and not looked at.
bool has_control_characters(ipp_attribute_t* attr) {
  // The tags from TEXTLANG to MIMETYPE below are those of character strings. Collections are
  // searched by recursion, whose depth the parser's nesting limit bounds.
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
        // Without the cast, bytes of UTF-8 text from 0x80 up would be negative where char is
        // signed, and would pass for control characters.
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) return true;
      }
    }
  }
  return false;
}

// Device and inode together identify a file however it is spelled, so "a", "./a" and a symbolic
// link to it all compare equal.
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
    // The size was checked above, but the file can grow before it is read, so the read carries the
    // same limit.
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

// Gives "conf" for "conf/main", "." for "main" and "/" for "/main", so that a "/" and a relative
// name can be joined to each result.
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// Null means the name is not set, which differs from set to an empty string. The pointer leads
// into the stored values, so use it before changing the variables.
const std::string* AttributeFileVars::get(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

// Replaces $NAME, ${NAME} and $ENV[NAME], and turns $$ into one "$". With PORT set to 631,
// "a$PORT-$$" becomes "a631-$". Inserted values are not expanded again, and a result longer than
// `max_length` gives no value at all.
std::optional<std::string> AttributeFileVars::expand(std::string_view text,
                                                     size_t max_length) const {
  std::string out;
  auto append = [&](std::string_view piece) {
    // Tested before appending, so the output never exceeds the limit; a result of exactly
    // `max_length` is accepted.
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
    // The bracketed forms count only when their closing character is there. "$ENV[HOME" without it
    // falls to the last branch and is the variable ENV followed by "[HOME".
    std::string_view rest = text.substr(i + 1);
    std::string name;
    bool from_env = false;
    size_t used = 0;  // characters after the "$"
    if (rest.starts_with("$")) {
      if (!append("$")) return std::nullopt;
      i += 2;
      continue;
    } else if (rest.starts_with("ENV[") && rest.find(']') != std::string_view::npos) {
      // In "ENV[HOME]" the bracket is at index 8, so the name is the 4 characters from index 4,
      // and 9 characters are used.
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
      // Moves past the "$" alone, so the character after it is read as ordinary text.
      i++;
      continue;
    }
    // A variable that is not set adds nothing and is no error.
    const char* value = nullptr;
    if (from_env) {
      value = std::getenv(name.c_str());
    } else if (const std::string* set = get(name)) {
      value = set->c_str();
    }
    if (value && !append(value)) return std::nullopt;
    // The 1 stands for the "$" itself, which `used` leaves out.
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

  // Parses `text` when it is given and otherwise reads the file. The caller owns the set returned.
  // Null means that the first token callback refused, the file could not be read, or a callback
  // stopped the parse.
  ipp_t* run(const char* filename, const std::string* text) {
    file_.filename_ = filename ? filename : "";
    file_.line_ = 0;
    file_.group_ = IPP_TAG_PRINTER;
    // The call without a token lets the callback supply the set and choose the first group before
    // any directive is read.
    if (vars_.token_cb() && !vars_.token_cb()(file_, vars_, user_data_, nullptr)) return nullptr;
    // Needed when there is no callback, or when it made no set.
    if (!file_.attrs_) file_.attrs_.reset(ippNew());

    std::string contents;
    if (text) {
      contents = *text;
    } else {
      FileIdentity id{};
      std::string why;
      if (!read_whole_file(file_.filename_, contents, id, why)) {
        // Uses report() and not error(), since there is no line to name yet.
        report("Unable to open \"" + file_.filename_ + "\": " + why + ".");
        return nullptr;
      }
      // Keeps the file from including itself. Text handed over in memory has no device and inode
      // to record.
      open_files_.push_back(id);
    }
    parse_text(contents, file_.filename_, 0);
    if (stopped_) return nullptr;
    return file_.attrs_.release();
  }

 private:
  // The state of one file being read. An included file gets its own, so the including file carries
  // on where it left off.
  struct Context {
    AttributeFileTokenizer tokenizer;
    std::string filename;
    int depth;
    int last_line = 1;
  };

  // The first 0 from the callback stops the parse, and later messages are held back. Without a
  // callback, faults pass silently and the parse goes on.
  void report(const std::string& message) {
    if (stopped_) return;
    if (vars_.error_cb() && !vars_.error_cb()(file_, user_data_, message.c_str())) stopped_ = true;
  }

  // Reports `what` at `line` of the file being read.
  void error(Context& ctx, int line, const std::string& what) {
    // The callback also gets file_, so its name and line are brought up to date first.
    file_.filename_ = ctx.filename;
    file_.line_ = line;
    report(what + " on line " + std::to_string(line) + " of \"" + ctx.filename + "\".");
  }

  // Reads one token; false at the end of the text or on a tokenizer fault,
  // which is reported.
  bool next(Context& ctx, AttributeFileToken& token) {
    std::string why;
    auto result = ctx.tokenizer.next(token, why);
    // Remembered for missing(): a tokenizer fault has been reported already, while a plain end of
    // text has not.
    last_was_error_ = result == AttributeFileTokenizer::Result::kError;
    if (result == AttributeFileTokenizer::Result::kEnd) {
      // Faults at the end of the text belong to the last line read.
      token.line = ctx.last_line;
      return false;
    }
    ctx.last_line = token.line;
    if (last_was_error_) error(ctx, token.line, why);
    return result == AttributeFileTokenizer::Result::kToken;
  }

  // Reports a missing part of a directive, unless the tokenizer has just
  // reported why it is missing.
  void missing(Context& ctx, int line, const std::string& what) {
    // Without this test an unreadable token would give two messages, the tokenizer's own and a
    // misleading one about a missing part.
    if (!last_was_error_) error(ctx, line, what);
  }

  // Only looks ahead, so a token that is no comma stays for the next directive. A quoted comma
  // does not continue a list.
  bool peek_comma(Context& ctx) {
    AttributeFileToken token;
    std::string why;
    return ctx.tokenizer.peek(token, why) == AttributeFileTokenizer::Result::kToken &&
           is_punct(token, ',');
  }

  std::optional<std::string> expand(Context& ctx, const AttributeFileToken& token) {
    // An expanded value may be as long as a single token and no longer.
    auto value = vars_.expand(token.text, AttributeFileTokenizer::kMaxTokenLength);
    if (!value) error(ctx, token.line, "Value too long after variable expansion");
    return value;
  }

  // After a fault inside a directive: leave any open collection, then drop
  // the rest of the line.
  void recover(Context& ctx) {
    AttributeFileToken token;
    // A fault two collections deep leaves the count at 2, so reading goes on until two more
    // closing braces than opening ones have passed. Stopping earlier would take the remaining
    // MEMBER words for directives.
    while (brace_depth_ > 0 && !stopped_) {
      std::string why;
      auto result = ctx.tokenizer.next(token, why);
      if (result == AttributeFileTokenizer::Result::kEnd) break;
      ctx.last_line = token.line;
      if (is_punct(token, '{')) brace_depth_++;
      if (is_punct(token, '}')) brace_depth_--;
    }
    // The text may end with collections still open, and the next directive has to start from zero.
    brace_depth_ = 0;
    ctx.tokenizer.skip_rest_of_line(ctx.last_line);
  }

  // Reads directives until the text ends or the parse is stopped. INCLUDE calls it again with a
  // greater depth, and a stop in there ends the outer loops too, since they share stopped_.
  void parse_text(std::string_view text, const std::string& filename, int depth) {
    Context ctx{AttributeFileTokenizer(text), filename, depth};
    AttributeFileToken token;
    while (!stopped_) {
      std::string why;
      auto result = ctx.tokenizer.next(token, why);
      if (result == AttributeFileTokenizer::Result::kEnd) break;
      ctx.last_line = token.line;
      if (result == AttributeFileTokenizer::Result::kError) {
        error(ctx, token.line, why);
        continue;
      }
      const char* directive = token.text.c_str();
      bool ok = true;
      // Directive words match in either case, but only unquoted; a quoted "ATTR" is treated as
      // unknown.
      if (!token.quoted && strcasecmp(directive, "ATTR") == 0)
        ok = parse_attr(ctx, token.line);
      else if (!token.quoted && strcasecmp(directive, "GROUP") == 0)
        ok = parse_group(ctx, token.line);
      else if (!token.quoted && strcasecmp(directive, "DEFINE") == 0)
        ok = parse_define(ctx, token.line, false);
      else if (!token.quoted && strcasecmp(directive, "DEFINE-DEFAULT") == 0)
        ok = parse_define(ctx, token.line, true);
      else if (!token.quoted && strcasecmp(directive, "INCLUDE") == 0)
        ok = parse_include(ctx, token.line);
      else
        unknown_directive(ctx, token);
      // False means the fault has been reported and part of the directive may still be unread.
      if (!ok) recover(ctx);
    }
  }

  void unknown_directive(Context& ctx, const AttributeFileToken& token) {
    file_.filename_ = ctx.filename;
    file_.line_ = token.line;
    if (!vars_.token_cb()) {
      error(ctx, token.line, "Unknown directive \"" + token.text + "\"");
    } else if (!vars_.token_cb()(file_, vars_, user_data_, token.text.c_str())) {
      // Here the callback itself asks for the stop, so no message is added.
      stopped_ = true;
      return;
    }
    // The directive's arguments mean nothing to us either.
    ctx.tokenizer.skip_rest_of_line(token.line);
  }

  bool parse_group(Context& ctx, int line) {
    AttributeFileToken token;
    if (!next(ctx, token)) {
      missing(ctx, line, "Missing group tag after GROUP");
      return false;
    }
    auto text = expand(ctx, token);
    if (!text) return false;
    ipp_tag_t tag = ippTagValue(text->c_str());
    // Group tags lie below IPP_TAG_UNSUPPORTED_VALUE, where the value tags begin. END closes the
    // attributes of a message and cannot hold any.
    if (tag <= IPP_TAG_ZERO || tag == IPP_TAG_END || tag >= IPP_TAG_UNSUPPORTED_VALUE) {
      error(ctx, token.line, "Bad group tag \"" + *text + "\"");
      return false;
    }
    // Applies to every later ATTR. It is not put back after an INCLUDE, so a GROUP in an included
    // file stays in force in the file that included it.
    file_.group_ = tag;
    return true;
  }

  bool parse_define(Context& ctx, int line, bool only_default) {
    const char* directive = only_default ? "DEFINE-DEFAULT" : "DEFINE";
    AttributeFileToken name, value;
    // The name is taken as written; only the value goes through expansion.
    if (!next(ctx, name) || name.text.empty()) {
      missing(ctx, line, std::string("Missing variable name after ") + directive);
      return false;
    }
    if (!next(ctx, value)) {
      missing(ctx, line, std::string("Missing value after ") + directive + " " + name.text);
      return false;
    }
    auto text = expand(ctx, value);
    if (!text) return false;
    // The value was expanded just now, so changing a variable it used later has no effect on it.
    // DEFINE-DEFAULT leaves a variable alone that is already set, even to an empty string.
    if (!only_default || !vars_.get(name.text)) vars_.set(name.text, *text);
    return true;
  }

  bool parse_include(Context& ctx, int line) {
    AttributeFileToken token;
    if (!next(ctx, token)) {
      missing(ctx, line, "Missing file name after INCLUDE");
      return false;
    }
    auto name = expand(ctx, token);
    if (!name) return false;
    if (name->empty()) {
      missing(ctx, token.line, "Missing file name after INCLUDE");
      return false;
    }
    // A relative name starts from the directory of the including file, not the working directory:
    // "trays" in "conf/main" is "conf/trays".
    std::string path = (*name)[0] == '/' ? *name : directory_of(ctx.filename) + "/" + *name;
    if (ctx.depth + 1 > kMaxIncludeDepth) {
      error(ctx, token.line, "INCLUDE of \"" + path + "\" nested too deeply");
      // True, though the include failed: the directive has been read in full, so there is nothing
      // to recover from.
      return true;
    }
    std::string contents, why;
    FileIdentity id{};
    if (!read_whole_file(path, contents, id, why)) {
      error(ctx, token.line, "Unable to include \"" + path + "\": " + why);
      return true;
    }
    // The list holds only the files being read at this moment. Including one file twice in a row
    // is fine, while a chain from A to B and back to A is refused.
    for (const FileIdentity& open : open_files_) {
      if (open.dev == id.dev && open.ino == id.ino) {
        error(ctx, token.line, "INCLUDE of \"" + path + "\" would include it again");
        return true;
      }
    }
    open_files_.push_back(id);
    parse_text(contents, path, ctx.depth + 1);
    // Has to match the push above, or a later include of this file would be refused as a loop.
    open_files_.pop_back();
    // The inner parse left the included file's name here.
    file_.filename_ = ctx.filename;
    return true;
  }

  // Reads the value tag and the name that follow ATTR or MEMBER, reporting
  // `missing_tag` or `missing_name` when the line ends before them.
  bool parse_tag_and_name(Context& ctx, int line, const char* missing_tag, const char* missing_name,
                          ipp_tag_t& tag, AttributeFileToken& name_token,
                          std::optional<std::string>& name) {
    // Both the tag and the name may contain variables. False means the fault has been reported
    // already.
    AttributeFileToken tag_token;
    if (!next(ctx, tag_token)) {
      missing(ctx, line, missing_tag);
      return false;
    }
    auto tag_text = expand(ctx, tag_token);
    if (!tag_text) return false;
    tag = ippTagValue(tag_text->c_str());
    if (!is_attribute_file_value_tag(tag)) {
      error(ctx, tag_token.line, "Bad value tag \"" + *tag_text + "\"");
      return false;
    }
    if (!next(ctx, name_token)) {
      missing(ctx, line, missing_name);
      return false;
    }
    name = expand(ctx, name_token);
    return name.has_value();
  }

  bool parse_attr(Context& ctx, int line) {
    ipp_tag_t tag = IPP_TAG_ZERO;
    AttributeFileToken name_token;
    std::optional<std::string> name;
    if (!parse_tag_and_name(ctx, line, "Missing value tag after ATTR",
                            "Missing attribute name after ATTR", tag, name_token, name))
      return false;
    // A name can turn out empty after expansion, for instance when its variable is not set.
    if (name->empty()) {
      error(ctx, name_token.line, "Missing attribute name after ATTR");
      return false;
    }

    file_.filename_ = ctx.filename;
    file_.line_ = name_token.line;
    bool keep = !vars_.attr_cb() || vars_.attr_cb()(file_, user_data_, name->c_str());
    // IPP_TAG_ZERO matches any value tag, and the search covers all groups, so a name can appear
    // once in the whole set.
    bool duplicate = keep && ippFindAttribute(file_.attrs(), name->c_str(), IPP_TAG_ZERO);
    // Dropped and repeated attributes are still read, into a set of their own.
    IppPtr scratch(ippNew());
    // Reading the values in any case moves the tokenizer past them, and their faults are still
    // reported. The scratch set is freed on return.
    ipp_t* target = keep && !duplicate ? file_.attrs() : scratch.get();
    ipp_attribute_t* attr = nullptr;
    if (!parse_values(ctx, target, file_.group_, tag, *name, 1, &attr)) {
      // The values read before the fault are already in the set, so the attribute is removed whole
      // and not left half filled.
      if (attr) ippDeleteAttribute(target, attr);
      return false;
    }
    // The first occurrence wins. The repeated one went into the scratch set and needs no deletion.
    if (duplicate) {
      error(ctx, name_token.line, "Repeated attribute \"" + *name + "\" ignored");
    } else if (keep && has_control_characters(attr)) {
      // Clients write these texts into files of their own (a driverless PPD
      // among them), where a line break would start a line of this file's
      // choosing.
      error(ctx, name_token.line,
            "\"" + *name + "\": Bad value - control characters are not allowed");
      ippDeleteAttribute(target, attr);
    } else if (keep && !ippValidateAttribute(attr)) {
      // libcups says what is wrong, naming the attribute, as one sentence.
      std::string why = cupsLastErrorString() ? cupsLastErrorString() : "Bad value";
      // error() carries on the sentence with " on line N of ...", so the final period has to go.
      if (!why.empty() && why.back() == '.') why.pop_back();
      error(ctx, name_token.line, why);
      ippDeleteAttribute(target, attr);
    }
    return true;
  }

  // Reads the values of one attribute or member, separated by commas.
  bool parse_values(Context& ctx, ipp_t* target, ipp_tag_t group, ipp_tag_t tag,
                    const std::string& name, int depth, ipp_attribute_t** attr) {
    // Out-of-band tags state that there is no value, so no token is read for them.
    if (is_out_of_band_tag(tag)) {
      *attr = ippAddOutOfBand(target, group, tag, name.c_str());
      return true;
    }
    // `*attr` is null for the first value, which creates the attribute; the later ones are
    // appended to it. "1,2,3" takes three rounds.
    do {
      if (tag == IPP_TAG_BEGIN_COLLECTION) {
        IppPtr col = parse_collection(ctx, name, depth);
        if (!col) return false;
        if (*attr)
          ippSetCollection(target, attr, ippGetCount(*attr), col.get());
        else
          *attr = ippAddCollection(target, group, name.c_str(), col.get());
        // In a do-while loop, continue jumps to the condition, so the comma after a collection is
        // still looked for.
        continue;
      }
      AttributeFileToken token;
      // These marks count as a missing value only when unquoted, so a quoted "," can be a value.
      if (!next(ctx, token) || is_punct(token, '{') || is_punct(token, '}') ||
          is_punct(token, ',')) {
        missing(ctx, token.line, "Missing value for \"" + name + "\"");
        return false;
      }
      auto text = expand(ctx, token);
      if (!text) return false;
      std::string why;
      if (!add_attribute_value(target, attr, group, tag, name.c_str(), *text, why)) {
        error(ctx, token.line, why + " for \"" + name + "\"");
        return false;
      }
    } while (peek_comma(ctx) && skip(ctx));
    return true;
  }

  // Takes the comma that peek_comma() has just seen.
  bool skip(Context& ctx) {
    AttributeFileToken token;
    return next(ctx, token);
  }

  // Reads "{ MEMBER tag name value ... }".
  IppPtr parse_collection(Context& ctx, const std::string& name, int depth) {
    AttributeFileToken token;
    if (!next(ctx, token) || !is_punct(token, '{')) {
      missing(ctx, token.line, "Missing \"{\" before the value of \"" + name + "\"");
      return nullptr;
    }
    // Counted before anything else can fail, so that recover() knows this brace is open. The error
    // returns below leave the count raised for the same reason.
    brace_depth_++;
    // The collection of an ATTR has depth 1 and each one inside it adds 1, so 16 levels are
    // accepted and the 17th is refused.
    if (depth > kMaxCollectionDepth) {
      error(ctx, token.line, "Collections nested too deeply in \"" + name + "\"");
      return nullptr;
    }
    IppPtr col(ippNew());
    while (true) {
      if (!next(ctx, token)) {
        missing(ctx, token.line, "Missing \"}\" after the value of \"" + name + "\"");
        return nullptr;
      }
      if (is_punct(token, '}')) {
        brace_depth_--;
        return col;
      }
      if (token.quoted || strcasecmp(token.text.c_str(), "MEMBER") != 0) {
        error(ctx, token.line,
              "Unexpected \"" + token.text + "\" in the value of \"" + name + "\"");
        return nullptr;
      }
      if (!parse_member(ctx, col.get(), depth)) return nullptr;
    }
  }

  bool parse_member(Context& ctx, ipp_t* col, int depth) {
    ipp_tag_t tag = IPP_TAG_ZERO;
    AttributeFileToken name_token;
    std::optional<std::string> name;
    // The last line read is the one holding the word MEMBER.
    if (!parse_tag_and_name(ctx, ctx.last_line, "Missing value tag after MEMBER",
                            "Missing member name after MEMBER", tag, name_token, name))
      return false;
    // Unlike a repeated ATTR, which is only skipped, a repeated member fails the whole attribute
    // around it.
    if (name->empty() || ippFindAttribute(col, name->c_str(), IPP_TAG_ZERO)) {
      error(ctx, name_token.line, "Bad or repeated member name \"" + *name + "\"");
      return false;
    }
    ipp_attribute_t* attr = nullptr;
    // Members belong to no group of their own, hence IPP_TAG_ZERO.
    if (!parse_values(ctx, col, IPP_TAG_ZERO, tag, *name, depth + 1, &attr)) {
      if (attr) ippDeleteAttribute(col, attr);
      return false;
    }
    return true;
  }

  // The caller's own object, so variables set by DEFINE are still there after the parse.
  AttributeFileVars& vars_;
  void* user_data_;
  // Holds the set being built until run() releases it, and shows the callbacks the current file
  // and line.
  AttributeFile file_;
  std::vector<FileIdentity> open_files_;
  // Opening braces not yet closed in the current directive; zero between directives.
  int brace_depth_ = 0;
  bool last_was_error_ = false;
  // Once set it stays set, and each loop over the text ends on it.
  bool stopped_ = false;
};

// Uses a new parser for every call; only `vars` carries anything over from one parse to the next.
ipp_t* parse_attribute_file(const char* filename, AttributeFileVars& vars, void* user_data) {
  return AttributeFileParser(vars, user_data).run(filename, nullptr);
}

// Here `filename` is not opened: it names the text in messages and gives relative INCLUDE names
// their directory.
ipp_t* parse_attribute_text(std::string_view text, const char* filename, AttributeFileVars& vars,
                            void* user_data) {
  std::string copy(text);
  return AttributeFileParser(vars, user_data).run(filename, &copy);
}

}  // namespace quillpost
