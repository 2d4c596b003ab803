// quillpost-codesign: signs a built component in place.
//
//   quillpost-codesign --key KEY.pem --cert LEAF.pem --chain CHAIN.pem
//                      --identifier ID FILE
//
// The signed file replaces FILE in one rename, with FILE's mode, so a
// failure leaves the old file untouched. Signing a signed file replaces its
// signature.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "code_signing.h"
#include "read_all.h"
#include "unique_fd.h"
#include "write_all.h"

namespace {

using quillpost::platform::ReadAll;
using quillpost::platform::UniqueFd;
using quillpost::platform::WriteAll;

constexpr char kUsage[] =
    "bad arguments; usage: quillpost-codesign --key KEY.pem --cert LEAF.pem "
    "--chain CHAIN.pem --identifier ID FILE";
// Components are a few megabytes; this only bounds a mistaken argument.
constexpr off_t kMaxFileSize = off_t{1} << 30;

// Returns 1, the exit status of a failed run, so that main can report and leave in one statement.
// The line goes out in a single write.
int Fail(const std::string& text) {
  std::string line = "quillpost-codesign: " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

// Reads a whole regular file and leaves its metadata in `info`. On failure it returns nothing and
// puts a message that names the path in `error`.
std::optional<std::string> ReadFile(const std::string& path, struct stat* info,
                                    std::string* error) {
  // O_NONBLOCK keeps the open from hanging when the path names a FIFO that has no writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd || ::fstat(fd.get(), info) != 0) {
    *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Checked before reading, so a device or an oversized file is turned away without loading any of
  // it.
  if (!S_ISREG(info->st_mode) || info->st_size > kMaxFileSize) {
    *error = path + ": not a regular file of at most 1 GiB";
    return std::nullopt;
  }
  // The limit is given again because the file can grow between fstat and the read.
  std::optional<std::string> data = ReadAll(fd.get(), static_cast<size_t>(kMaxFileSize));
  if (!data) {
    *error = errno == EFBIG ? path + ": grew past 1 GiB while being read"
                            : path + ": " + std::strerror(errno);
  }
  return data;
}

// Writes a sibling temporary and renames it over `path`.
bool ReplaceFile(const std::string& path, const std::string& data, mode_t mode,
                 std::string* error) {
  // The temporary sits in the directory of `path` because rename works only within one file
  // system.
  std::string temporary = path + ".codesign-XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  // mkostemp creates the file with mode 0600, so the old mode is put on it. The mask removes the
  // file type bits: 0100755 becomes 0755. The fsync comes before the rename so that a crash does
  // not leave the name pointing at data that never reached the disk.
  bool ok =
      ::fchmod(fd.get(), mode & 07777) == 0 && WriteAll(fd.get(), data) && ::fsync(fd.get()) == 0;
  if (ok) {
    fd.Reset();
    ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  }
  // The message is built before unlink runs, since unlink can change errno.
  if (!ok) {
    *error = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
  }
  return ok;
}

}  // namespace

constexpr char kHelp[] =
    "Usage: quillpost-codesign --key KEY.pem --cert LEAF.pem --chain CHAIN.pem\n"
    "                          --identifier ID FILE\n"
    "\n"
    "Signs the built component FILE in place under the signing identifier ID, with\n"
    "the private key KEY.pem of the certificate LEAF.pem and the intermediate\n"
    "certificates in CHAIN.pem; a signature FILE carries already is replaced.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

int main(int argc, char** argv) {
  // These two words count only as the sole argument; next to others they fall through to the usage
  // error.
  if (argc == 2 &&
      (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    const std::string text =
        std::strcmp(argv[1], "--help") == 0 ? kHelp : "quillpost-codesign " QP_VERSION "\n";
    return ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size())
               ? 0
               : 1;
  }
  std::map<std::string, std::string> options;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--key" || argument == "--cert" || argument == "--chain" ||
        argument == "--identifier") {
      // An option needs a value and may appear once. The next argument is taken as the value
      // whatever it looks like, so "--key --cert" reads "--cert" as the key's path.
      if (i + 1 >= argc || options.count(argument)) return Fail(kUsage);
      options[argument] = argv[++i];
    } else if (file.empty() && !argument.empty() && argument[0] != '-') {
      file = argument;
    } else {
      return Fail(kUsage);
    }
  }
  // Only the four known names get into the map, so a size of 4 means each of them was given.
  if (file.empty() || options.size() != 4) return Fail(kUsage);

  std::string error;
  struct stat info {};
  quillpost::platform::SigningIdentity identity;
  auto key = ReadFile(options["--key"], &info, &error);
  if (!key) return Fail(error);
  auto certificate = ReadFile(options["--cert"], &info, &error);
  if (!certificate) return Fail(error);
  auto chain = ReadFile(options["--chain"], &info, &error);
  if (!chain) return Fail(error);
  identity.key_pem = std::move(*key);
  identity.certificate_pem = std::move(*certificate);
  identity.chain_pem = std::move(*chain);

  // FILE has to be read last: `info` is shared by all four reads, and its mode is used for the
  // replacement below.
  auto contents = ReadFile(file, &info, &error);
  if (!contents) return Fail(error);
  auto signed_file =
      quillpost::platform::SignImage(*contents, options["--identifier"], identity, &error);
  if (!signed_file) return Fail(file + ": " + error);
  // Nothing is written until every input has been read and the signing has succeeded.
  if (!ReplaceFile(file, *signed_file, info.st_mode, &error)) return Fail(error);
  return 0;
}
