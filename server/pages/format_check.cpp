#include "format_check.h"

#include <cstring>
#include <optional>
#include <vector>

namespace quillpost {
namespace {

// The argument kinds printf reads; two conversions are interchangeable when
// they read the same kind.
enum class ArgKind {
  kInt,
  kLong,
  kLongLong,
  kIntMax,
  kSize,
  kPtrDiff,
  kDouble,
  kLongDouble,
  kWideChar,
  kString,
  kWideString,
  kPointer,
};

enum class Size { kNone, kChar, kShort, kLong, kLongLong, kLongDouble, kIntMax, kSize, kPtrDiff };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The argument kinds of every conversion of `format`, in order, or nullopt
// when the format is malformed or uses a conversion we never pass on.
std::optional<std::vector<ArgKind>> argument_kinds(const char* format) {
  std::vector<ArgKind> kinds;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;

    while (*p && strchr("-+ #'0", *p)) ++p;
    if (*p == '*') {
      kinds.push_back(ArgKind::kInt);
      ++p;
    } else {
      while (is_digit(*p)) ++p;
    }
    if (*p == '$') return std::nullopt;  // positional arguments
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        kinds.push_back(ArgKind::kInt);
        ++p;
      } else {
        while (is_digit(*p)) ++p;
      }
    }

    Size size = Size::kNone;
    switch (*p) {
      case 'h':
        size = p[1] == 'h' ? (++p, Size::kChar) : Size::kShort;
        ++p;
        break;
      case 'l':
        size = p[1] == 'l' ? (++p, Size::kLongLong) : Size::kLong;
        ++p;
        break;
      case 'q':
        size = Size::kLongLong;
        ++p;
        break;
      case 'L':
        size = Size::kLongDouble;
        ++p;
        break;
      case 'j':
        size = Size::kIntMax;
        ++p;
        break;
      case 'z':
        size = Size::kSize;
        ++p;
        break;
      case 't':
        size = Size::kPtrDiff;
        ++p;
        break;
      default:
        break;
    }

    if (!*p) return std::nullopt;
    if (strchr("diouxXbB", *p)) {
      switch (size) {
        case Size::kNone:
        case Size::kChar:
        case Size::kShort:
          kinds.push_back(ArgKind::kInt);
          break;
        case Size::kLong:
          kinds.push_back(ArgKind::kLong);
          break;
        case Size::kLongLong:
        case Size::kLongDouble:  // the C library reads "%Ld" as long long
          kinds.push_back(ArgKind::kLongLong);
          break;
        case Size::kIntMax:
          kinds.push_back(ArgKind::kIntMax);
          break;
        case Size::kSize:
          kinds.push_back(ArgKind::kSize);
          break;
        case Size::kPtrDiff:
          kinds.push_back(ArgKind::kPtrDiff);
          break;
      }
    } else if (strchr("eEfFgGaA", *p)) {
      if (size == Size::kNone || size == Size::kLong)
        kinds.push_back(ArgKind::kDouble);
      else if (size == Size::kLongDouble)
        kinds.push_back(ArgKind::kLongDouble);
      else
        return std::nullopt;
    } else if (*p == 'c' || *p == 's') {
      if (size == Size::kNone)
        kinds.push_back(*p == 'c' ? ArgKind::kInt : ArgKind::kString);
      else if (size == Size::kLong)
        kinds.push_back(*p == 'c' ? ArgKind::kWideChar : ArgKind::kWideString);
      else
        return std::nullopt;
    } else if (*p == 'p' && size == Size::kNone) {
      kinds.push_back(ArgKind::kPointer);
    } else {
      return std::nullopt;  // "%n", "%m" and anything unknown
    }
  }
  return kinds;
}

}  // namespace

const char* format_check(const char* format, const char* expected) {
  if (!format) return expected;
  std::optional<std::vector<ArgKind>> have = argument_kinds(format);
  std::optional<std::vector<ArgKind>> want = argument_kinds(expected);
  return have && want && *have == *want ? format : expected;
}

}  // namespace quillpost
