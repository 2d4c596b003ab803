/*
 * Checks that the comparison gives 0 for equal or zero-length input and exactly 1 for a single
 * differing byte at the first, a middle or the last position, and that the wipe leaves only zeros.
 */
#include "secret_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace quillpost::pam {
namespace {

TEST(SecretMemory, ComparesEveryPosition) {
  const std::string base(64, 'a');
  EXPECT_EQ(ConstantTimeDiffers(base.data(), base.data(), 0), 0);
  EXPECT_EQ(ConstantTimeDiffers(base.data(), std::string(64, 'a').data(), 64), 0);
  for (size_t at : {size_t{0}, size_t{31}, size_t{63}}) {
    std::string other = base;
    other[at] = 'b';
    EXPECT_EQ(ConstantTimeDiffers(base.data(), other.data(), 64), 1) << at;
    // A difference only in the high bit still counts.
    other[at] = static_cast<char>('a' | 0x80);
    EXPECT_EQ(ConstantTimeDiffers(base.data(), other.data(), 64), 1) << at;
  }
}

TEST(SecretMemory, WipesEveryByte) {
  unsigned char buffer[65];
  // A nonzero fill first, so the zeros checked below can only come from the wipe.
  for (auto& byte : buffer) byte = 0xa5;
  SecureWipe(buffer, sizeof buffer);
  for (unsigned char byte : buffer) EXPECT_EQ(byte, 0);
}

}  // namespace
}  // namespace quillpost::pam
