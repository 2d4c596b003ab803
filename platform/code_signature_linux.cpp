// Code signatures on Linux: a component file's bytes, or a running process's
// image opened through /proc/PID/exe while a process descriptor pins it, are
// read a piece at a time (see signed_image.h); nothing holds a whole file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_source.h"
#include "code_requirement_state.h"
#include "code_signature.h"
#include "info_plist_reader.h"
#include "peer_credentials.h"
#include "process_snapshot.h"
#include "signed_image.h"

namespace quillpost::platform {
namespace {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::string ExecutableLink(pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }

}  // namespace

struct StaticCode::State {
  // The file's signed image as it was when opened; nothing when its
  // signature is missing or broken.
  std::optional<SignedImage> image;
};

StaticCode::StaticCode(std::unique_ptr<State> state) : state_(std::move(state)) {}
StaticCode::StaticCode(StaticCode&&) noexcept = default;
StaticCode& StaticCode::operator=(StaticCode&&) noexcept = default;
StaticCode::~StaticCode() = default;

std::optional<StaticCode> StaticCode::Open(const std::string& path) {
  // Non-blocking, so a FIFO put in a component's place cannot hang the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  auto source = FileSource::Of(fd.get());
  if (!source) return std::nullopt;
  return StaticCode(std::make_unique<State>(State{ReadSignedImage(*source)}));
}

bool StaticCode::Satisfies(const CodeRequirement& requirement) const {
  const auto& image = state_->image;
  return image && RequirementMet(requirement.state(), image->directory.identifier, image->signer);
}

std::optional<InfoPlist> StaticCode::SignedInfoPlist() const {
  const auto& image = state_->image;
  if (!image) return std::nullopt;
  if (!image->info_plist) return InfoPlist{};
  return ParseInfoPlist(*image->info_plist);
}

std::optional<std::string> StaticCode::SigningIdentifier() const {
  if (!state_->image) return std::nullopt;
  return state_->image->directory.identifier;
}

struct RunningCode::State {
  UniqueFd handle;  // pins the process
  pid_t pid = 0;
  mutable std::optional<FileIdentity> checked;  // the image that last passed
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
  auto state = std::make_unique<State>();
  state->handle = std::move(handle);
  state->pid = pid;
  return RunningCode(std::move(state));
}

std::optional<RunningCode> RunningCode::ForPid(pid_t pid) {
  auto snapshot = SnapshotProcess(pid);
  if (!snapshot) return std::nullopt;
  UniqueFd handle = OpenProcessHandle(pid, snapshot->start_seconds, snapshot->start_microseconds);
  if (!handle) return std::nullopt;
  auto state = std::make_unique<State>();
  state->handle = std::move(handle);
  state->pid = pid;
  return RunningCode(std::move(state));
}

pid_t RunningCode::pid() const { return state_->pid; }

bool RunningCode::Satisfies(const CodeRequirement& requirement) const {
  // /proc/PID/exe opens the image the process runs, even when its path now
  // names another file or none.
  UniqueFd fd(::open(ExecutableLink(state_->pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // Only if the pinned process still has its id did the id name it when the
  // image was opened; otherwise the image may be another process's.
  if (ProcessHandlePid(state_->handle.get()) != state_->pid) return false;
  struct stat info {};
  auto source = FileSource::Of(fd.get());
  if (!source || ::fstat(fd.get(), &info) != 0) return false;
  auto head = ReadSignatureHead(*source);
  // Who signed is settled before a byte of the image is read.
  if (!head || !RequirementMet(requirement.state(), head->directory.identifier, head->signer))
    return false;
  if (!CheckSignedImage(*source, std::move(*head))) return false;
  state_->checked = FileIdentity{info.st_dev, info.st_ino};
  return true;
}

bool RunningCode::StillRunsCheckedImage() const {
  const auto& checked = state_->checked;
  struct stat info {};
  // stat follows the link to the image the process runs now; an exec
  // replaces it.
  if (!checked || ::stat(ExecutableLink(state_->pid).c_str(), &info) != 0) return false;
  return FileIdentity{info.st_dev, info.st_ino} == *checked &&
         ProcessHandlePid(state_->handle.get()) == state_->pid;
}

}  // namespace quillpost::platform
