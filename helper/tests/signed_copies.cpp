/*
 * Builds variants of a signed executable by reading the whole source into memory, writing it out
 * again whole, cut short or with one byte flipped, and running the signing tool only where a new
 * identity is wanted.
 */
#include "signed_copies.h"

#include <sys/stat.h>

#include <stdexcept>

#include "process.h"
#include "signature_format.h"

namespace quillpost::helper::test {
namespace {

void WriteExecutable(const std::string& path, const std::string& data) {
  quillpost::test::WriteFile(path, data, 0755);
  // Reading the file back turns a failed or short write into an exception here, before a test can
  // run a damaged copy.
  if (quillpost::test::ReadFile(path) != data) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void SignedCopy(const std::string& source, const std::string& target, const std::string& identity,
                const std::string& identifier) {
  // The copy must exist before the tool runs, since the tool is given only the target's path.
  WriteExecutable(target, quillpost::test::ReadFile(source));
  const std::string keys = std::string(QP_TEST_PKI_DIR) + "/" + identity;
  auto result = quillpost::test::RunProcess({QP_CODESIGN_TOOL, "--key", keys + "/key.pem", "--cert",
                                             keys + "/cert.pem", "--chain", keys + "/chain.pem",
                                             "--identifier", identifier, target});
  if (result.exit_status != 0) throw std::runtime_error("signing failed: " + result.err);
  ::chmod(target.c_str(), 0755);
}

void UnsignedCopy(const std::string& source, const std::string& target) {
  const std::string data = quillpost::test::ReadFile(source);
  auto parts = platform::SplitSignedFile(data);
  if (!parts) throw std::runtime_error(source + " carries no signature");
  // Keeps bytes 0 to code_length - 1, so what follows the code is dropped.
  WriteExecutable(target, data.substr(0, parts->code_length));
}

void TamperedCopy(const std::string& source, const std::string& target, const std::string& text) {
  std::string data = quillpost::test::ReadFile(source);
  const size_t at = data.find(text);
  if (at == std::string::npos) throw std::runtime_error(source + " lacks " + text);
  // Only the first byte of the first match changes, for example 'Q' (0x51) to 'q' (0x71), so
  // length and offsets stay the same.
  data[at] ^= 0x20;  // a letter changes case; the program runs as before
  WriteExecutable(target, data);
}

}  // namespace quillpost::helper::test
