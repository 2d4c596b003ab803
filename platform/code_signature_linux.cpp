// Code signatures on Linux: a component file's bytes, or a running process's
// image read through /proc/PID/exe while a process descriptor pins it, are
// read whole into memory once and every check runs on that one copy, so the
// file cannot change between the digest and what is reported from it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "code_requirement_state.h"
#include "code_signature.h"
#include "info_plist_reader.h"
#include "peer_credentials.h"
#include "process_snapshot.h"
#include "signed_image.h"

namespace quillpost::platform {
namespace {

// Our components are a few megabytes (tens with sanitizers); this only
// keeps a hostile file from exhausting the daemon's memory.
constexpr size_t kMaxCodeSize = size_t{256} << 20;

std::optional<std::string> ReadCode(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<uint64_t>(info.st_size) > kMaxCodeSize)
    return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > kMaxCodeSize) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

bool BytesSatisfy(std::string_view bytes, const CodeRequirement& requirement) {
  auto image = ReadSignedImage(bytes);
  return image && RequirementMet(requirement.state(), image->directory.identifier, image->signer);
}

}  // namespace

struct StaticCode::State {
  std::string bytes;  // the whole file as it was when opened
};

StaticCode::StaticCode(std::unique_ptr<State> state) : state_(std::move(state)) {}
StaticCode::StaticCode(StaticCode&&) noexcept = default;
StaticCode& StaticCode::operator=(StaticCode&&) noexcept = default;
StaticCode::~StaticCode() = default;

std::optional<StaticCode> StaticCode::Open(const std::string& path) {
  // Non-blocking, so a FIFO put in a component's place cannot hang the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  auto bytes = ReadCode(fd.get());
  if (!bytes) return std::nullopt;
  return StaticCode(std::make_unique<State>(State{std::move(*bytes)}));
}

bool StaticCode::Satisfies(const CodeRequirement& requirement) const {
  return BytesSatisfy(state_->bytes, requirement);
}

std::optional<InfoPlist> StaticCode::SignedInfoPlist() const {
  auto image = ReadSignedImage(state_->bytes);
  if (!image) return std::nullopt;
  if (!image->info_plist) return InfoPlist{};
  return ParseInfoPlist(*image->info_plist);
}

std::optional<std::string> StaticCode::SigningIdentifier() const {
  auto image = ReadSignedImage(state_->bytes);
  if (!image) return std::nullopt;
  return image->directory.identifier;
}

struct RunningCode::State {
  UniqueFd handle;  // pins the process
  pid_t pid = 0;
};

RunningCode::RunningCode(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunningCode::RunningCode(RunningCode&&) noexcept = default;
RunningCode& RunningCode::operator=(RunningCode&&) noexcept = default;
RunningCode::~RunningCode() = default;

std::optional<RunningCode> RunningCode::ForPeer(int socket) {
  UniqueFd handle = PeerProcessHandle(socket);
  if (!handle) return std::nullopt;
  const pid_t pid = ProcessHandlePid(handle.get());
  if (pid <= 0) return std::nullopt;
  return RunningCode(std::make_unique<State>(State{std::move(handle), pid}));
}

std::optional<RunningCode> RunningCode::ForPid(pid_t pid) {
  auto snapshot = SnapshotProcess(pid);
  if (!snapshot) return std::nullopt;
  UniqueFd handle = OpenProcessHandle(pid, snapshot->start_seconds, snapshot->start_microseconds);
  if (!handle) return std::nullopt;
  return RunningCode(std::make_unique<State>(State{std::move(handle), pid}));
}

pid_t RunningCode::pid() const { return state_->pid; }

bool RunningCode::Satisfies(const CodeRequirement& requirement) const {
  // /proc/PID/exe opens the image the process runs, even when its path now
  // names another file or none.
  const std::string exe = "/proc/" + std::to_string(state_->pid) + "/exe";
  UniqueFd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  auto bytes = ReadCode(fd.get());
  // Only if the pinned process still has its id did the id name it while
  // the image was opened; otherwise the bytes may be another process's.
  if (!bytes || ProcessHandlePid(state_->handle.get()) != state_->pid) return false;
  return BytesSatisfy(*bytes, requirement);
}

}  // namespace quillpost::platform
