// Splits the text of an IPP attribute file into tokens: white space
// separates them, "#" starts a comment to the end of the line, "{", "}" and
// "," stand alone, and a double- or single-quoted token may hold blanks and
// backslash escapes. The text must outlive the tokenizer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost {

struct AttributeFileToken {
  std::string text;
  bool quoted = false;
  int line = 0;  // line on which the token starts, from 1
};

class AttributeFileTokenizer {
 public:
  enum class Result { kToken, kEnd, kError };

  // Tokens longer than this are refused; no IPP value comes close.
  static constexpr size_t kMaxTokenLength = 65535;

  // A leading UTF-8 byte-order mark is skipped.
  explicit AttributeFileTokenizer(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  // Reads the next token. On kError, `error` holds the reason and the line
  // of the fault is in `token.line`; reading may go on after it.
  Result next(AttributeFileToken& token, std::string& error);
  // Like Next, but leaves the token to be read again.
  Result peek(AttributeFileToken& token, std::string& error);
  // Drops what is left of `line`, so that reading resumes on the next one.
  void skip_rest_of_line(int line);
  // The line the reader is on.
  int line() const { return line_; }

 private:
  Result read(AttributeFileToken& token, std::string& error);
  void skip_blanks_and_comments();

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  bool has_peeked_ = false;
  Result peeked_result_ = Result::kEnd;
  AttributeFileToken peeked_;
  std::string peeked_error_;
};

}  // namespace quillpost
