#include "wide_text.h"

#include <algorithm>

namespace quillpost::wintools {

WString DecimalText(long long value) {
  // Work on the magnitude as unsigned so the most negative value survives.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  WString digits;
  do {
    digits.push_back(static_cast<WCHAR>(QP_W('0') + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits.push_back(QP_W('-'));
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace quillpost::wintools
