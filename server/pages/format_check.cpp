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

// The length modifier at `p` ("h", "hh", "l", "ll", "q", "L", "j", "z",
// "t"), which `p` is moved past.
Size read_size(const char*& p) {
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
  return size;
}

// What a conversion of `type` with `size` reads, or nullopt for one we never
// pass on ("%n", "%m", unknown, or a size the type does not take).
std::optional<ArgKind> conversion_kind(char type, Size size) {
  if (strchr("diouxXbB", type)) {
    switch (size) {
      case Size::kNone:
      case Size::kChar:
      case Size::kShort:
        return ArgKind::kInt;
      case Size::kLong:
        return ArgKind::kLong;
      case Size::kLongLong:
      case Size::kLongDouble:  // the C library reads "%Ld" as long long
        return ArgKind::kLongLong;
      case Size::kIntMax:
        return ArgKind::kIntMax;
      case Size::kSize:
        return ArgKind::kSize;
      case Size::kPtrDiff:
        return ArgKind::kPtrDiff;
    }
    return std::nullopt;
  }
  if (strchr("eEfFgGaA", type)) {
    if (size == Size::kNone || size == Size::kLong) return ArgKind::kDouble;
    if (size == Size::kLongDouble) return ArgKind::kLongDouble;
    return std::nullopt;
  }
  if (type == 'c' || type == 's') {
    if (size == Size::kNone) return type == 'c' ? ArgKind::kInt : ArgKind::kString;
    if (size == Size::kLong) return type == 'c' ? ArgKind::kWideChar : ArgKind::kWideString;
    return std::nullopt;
  }
  if (type == 'p' && size == Size::kNone) return ArgKind::kPointer;
  return std::nullopt;  // "%n", "%m" and anything unknown
}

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

    Size size = read_size(p);
    if (!*p) return std::nullopt;
    std::optional<ArgKind> kind = conversion_kind(*p, size);
    if (!kind) return std::nullopt;
    kinds.push_back(*kind);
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
