// Code signatures: whether a file, or a running process, is a component
// signed by our team under a given identifier, and what its signature says.
//
// The Linux implementation reads the signature that our signing tool appends
// after the ELF image (see docs/code-signatures.md); a macOS implementation
// would sit beside it on the Security framework. Callers never see which.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace quillpost::platform {

// A compiled signing requirement: the clauses a signature must meet, joined
// by "and". "anchor apple generic" means: chains to `anchor_pem`, the trust
// anchor this build was configured with.
class CodeRequirement {
 public:
  // Nothing when the text uses a form this layer does not know, or when
  // `anchor_pem` is not empty and holds no certificate. With an empty anchor
  // (a build configured without one) "anchor apple generic" is never met.
  static std::optional<CodeRequirement> Compile(std::string_view text, std::string_view anchor_pem);

  CodeRequirement(CodeRequirement&&) noexcept;
  CodeRequirement& operator=(CodeRequirement&&) noexcept;
  ~CodeRequirement();

  struct State;
  const State& state() const { return *state_; }

 private:
  explicit CodeRequirement(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The information property list a signature covers: key to string value.
using InfoPlist = std::map<std::string, std::string>;

// A component file on disk.
class StaticCode {
 public:
  // Nothing when `path` cannot be opened as a regular file. The file is
  // read once, here, a piece at a time; every answer below is about those
  // bytes.
  static std::optional<StaticCode> Open(const std::string& path);

  StaticCode(StaticCode&&) noexcept;
  StaticCode& operator=(StaticCode&&) noexcept;
  ~StaticCode();

  // True when the file carries an intact signature over every byte before
  // it, made by a certificate chain that meets every clause of `requirement`.
  bool Satisfies(const CodeRequirement& requirement) const;

  // The property list of a file whose signature is intact (checked again
  // here); an empty list when the file carries none; nothing when the
  // signature is missing or broken.
  std::optional<InfoPlist> SignedInfoPlist() const;

  // The signing identifier of an intact signature; nothing when the
  // signature is missing or broken. Says nothing about trust.
  std::optional<std::string> SigningIdentifier() const;

  struct State;

 private:
  explicit StaticCode(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The code of one running process, pinned by a process descriptor so that a
// reused process id never passes for the process it names.
class RunningCode {
 public:
  // The process on the other end of a connected Unix-domain socket.
  static std::optional<RunningCode> ForPeer(int socket);
  // The process that now has `pid`.
  static std::optional<RunningCode> ForPid(pid_t pid);

  RunningCode(RunningCode&&) noexcept;
  RunningCode& operator=(RunningCode&&) noexcept;
  ~RunningCode();

  pid_t pid() const;

  // Dynamic validity: the running image (not whatever file now has its
  // path) meets `requirement`, and the process is still the pinned one after
  // the image was opened. The signature is judged before the image is read,
  // so code signed by nobody we trust costs only its last few bytes.
  bool Satisfies(const CodeRequirement& requirement) const;

  // True while the pinned process still has its id and still runs the image
  // that last met a requirement here (it has not executed another program
  // since). False before any requirement was met.
  bool StillRunsCheckedImage() const;

  struct State;

 private:
  explicit RunningCode(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillpost::platform
