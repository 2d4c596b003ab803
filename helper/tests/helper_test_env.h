// What the helper tests share: the test variant's binary, a clean test root,
// and peers that the tests run on the helper socket themselves.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "message_channel.h"
#include "process.h"
#include "unique_fd.h"

namespace quillpost::helper::test {

// The helper built with the test root's paths.
inline const char kHelperBinary[] = QP_HELPER_TEST_BINARY;

// Empties the test root and makes its support directory and the socket's
// directory again, as an installation would leave them.
void ResetTestRoot();

// Removes the directories an installation fills (the tools, the PAM
// configuration's and the launch daemon definitions'), only ever below the
// test root, whatever the settings say.
void RemoveInstallation();

// Runs the test helper with `arguments` and `input` on standard input.
quillpost::test::RunResult RunHelper(const std::vector<std::string>& arguments,
                                     const std::string& input = "",
                                     const quillpost::test::RunOptions& base = {});

// A program whose standard input the test keeps open as long as it likes,
// as the application does for a session relay.
class PipedProcess {
 public:
  // argv[0] is a path.
  explicit PipedProcess(const std::vector<std::string>& argv);
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  void Write(const std::string& data);
  void CloseInput();
  // Waits for the program itself to exit while whatever it started may still
  // hold its output open; false when it did not exit within `limit`.
  bool WaitForExit(std::chrono::milliseconds limit);
  // Waits until the program has written a whole line to its standard output
  // (kept for Finish); false when none came within `limit`.
  bool WaitForOutputLine(std::chrono::milliseconds limit);
  // Waits for the exit (killing the program after `limit`) and collects all
  // output until every writer has closed it.
  quillpost::test::RunResult Finish(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  platform::UniqueFd in_, out_, err_;
  std::string out_so_far_;  // read by WaitForOutputLine
};

// The test helper run with `arguments`.
class HelperProcess : public PipedProcess {
 public:
  explicit HelperProcess(const std::vector<std::string>& arguments);
};

// The message of the helper error `action` raises; empty when it raises none.
std::string FailureOf(const std::function<void()>& action);

// Parses every line of `out` as a message.
std::vector<Json> Lines(const std::string& out);

// A stand-in for the daemon on the helper socket. Each accepted connection
// is handed to `script` on the peer's thread, one after the other. The
// listening socket is made while the thread's effective user is `euid`, so
// the kernel reports that user as the peer.
class ScriptedPeer {
 public:
  using Script = std::function<void(int connection)>;
  ScriptedPeer(Script script, uid_t euid = 0);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

 private:
  platform::UniqueFd listener_;
  std::thread thread_;
};

// Starts the test helper's daemon with "QUILLPOST_HELPER_GENERATION" set to
// `generation` and waits until it accepts connections; false if it does not.
bool StartDaemon(quillpost::test::BackgroundProcess& daemon, const std::string& generation);

// Runs `argv` as the user `uid` (group `gid`, no supplementary groups), as a
// signed-in user would start it.
quillpost::test::RunResult RunAsUser(uid_t uid, gid_t gid, const std::vector<std::string>& argv,
                                     const std::string& input);
// The same prefix for programs the test starts in other ways.
std::vector<std::string> AsUser(uid_t uid, gid_t gid, const std::vector<std::string>& argv);

// A plain client connection to the helper socket (no peer check).
platform::UniqueFd ConnectRaw();

}  // namespace quillpost::helper::test
