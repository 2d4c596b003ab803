/*
 * Turns attribute file text into tokens in one forward pass with a single token of lookahead.
 * next() and peek() both get their tokens from read(), which first skips blanks and comments.
 * peek() parks the token with its error and result, and next() hands these out before reading
 * further. Position and line number only move forward, so while a token is parked they are already
 * past it.
 */
#include "attribute_file_tokenizer.h"

namespace quillpost {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_single(char c) { return c == '{' || c == '}' || c == ','; }

// What a backslash and `c` stand for inside quotes.
char escaped_char(char c) {
  // Any other character stands for itself, which is how a quote or a backslash gets into a quoted
  // token.
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    default:
      return c;
  }
}

}  // namespace

void AttributeFileTokenizer::skip_blanks_and_comments() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == '\n') {
      line_++;
      pos_++;
    } else if (is_blank(c)) {
      pos_++;
    } else if (c == '#') {
      while (pos_ < text_.size() && text_[pos_] != '\n') pos_++;
    } else {
      break;
    }
  }
}

AttributeFileTokenizer::Result AttributeFileTokenizer::read(AttributeFileToken& token,
                                                            std::string& error) {
  skip_blanks_and_comments();
  token.text.clear();
  token.quoted = false;
  // Taken after the skip and before the token is read, so a quoted token that runs over several
  // lines still reports its first one.
  token.line = line_;
  if (pos_ >= text_.size()) return Result::kEnd;

  char c = text_[pos_];
  if (is_single(c)) {
    token.text = c;
    pos_++;
    return Result::kToken;
  }

  bool too_long = false;
  // Characters past the limit are dropped but still consumed, so after the error reading resumes
  // behind the token, not inside it.
  auto append = [&](char ch) {
    if (token.text.size() < kMaxTokenLength)
      token.text += ch;
    else
      too_long = true;
  };

  if (c == '"' || c == '\'') {
    const char quote = c;
    token.quoted = true;
    pos_++;
    bool closed = false;
    while (pos_ < text_.size()) {
      char ch = text_[pos_++];
      if (ch == quote) {
        closed = true;
        break;
      }
      if (ch == '\n') line_++;
      if (ch == '\\' && pos_ < text_.size()) {
        char escaped = text_[pos_++];
        if (escaped == '\n') line_++;
        append(escaped_char(escaped));
        continue;
      }
      append(ch);
    }
    if (!closed) {
      error = "Missing closing quote";
      return Result::kError;
    }
  } else {
    // Only blanks and the single-character tokens end an unquoted token; a # or a quote inside it
    // is plain text, so a#b is one token.
    while (pos_ < text_.size() && !is_blank(text_[pos_]) && !is_single(text_[pos_])) {
      // "${name}" is one variable, not a collection; an unclosed one runs
      // to the next blank.
      if (text_[pos_] == '$' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '{') {
        // Takes the $; the inner loop then takes the { and goes on to the }, so ${a}b comes out as
        // one token.
        append(text_[pos_++]);
        while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '}')
          append(text_[pos_++]);
        if (pos_ < text_.size() && text_[pos_] == '}') append(text_[pos_++]);
        continue;
      }
      append(text_[pos_++]);
    }
  }
  if (too_long) {
    error = "Token too long";
    return Result::kError;
  }
  return Result::kToken;
}

AttributeFileTokenizer::Result AttributeFileTokenizer::next(AttributeFileToken& token,
                                                            std::string& error) {
  if (has_peeked_) {
    has_peeked_ = false;
    token = std::move(peeked_);
    error = std::move(peeked_error_);
    return peeked_result_;
  }
  return read(token, error);
}

AttributeFileTokenizer::Result AttributeFileTokenizer::peek(AttributeFileToken& token,
                                                            std::string& error) {
  if (!has_peeked_) {
    peeked_result_ = read(peeked_, peeked_error_);
    has_peeked_ = true;
  }
  token = peeked_;
  error = peeked_error_;
  return peeked_result_;
}

void AttributeFileTokenizer::skip_rest_of_line(int line) {
  if (has_peeked_) {
    // A token already read from a later line is kept.
    if (peeked_.line > line) return;
    has_peeked_ = false;
  }
  // A quoted token begun on `line` may have ended on a later one, whose rest must stay. Otherwise
  // the newline itself is left for the next read to count.
  if (line_ > line) return;
  while (pos_ < text_.size() && text_[pos_] != '\n') pos_++;
}

}  // namespace quillpost
