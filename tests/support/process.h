// Runs programs the way their users do: arguments, environment and standard
// input in; standard output, standard error and exit status out.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillpost::test {

struct RunOptions {
  std::string stdin_data;                  // written, then standard input is closed
  bool close_stdin = true;                 // false: standard input is /dev/null
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  bool clear_env = false;                  // start from an empty environment
  std::string cwd;
  std::chrono::milliseconds timeout{30000};  // SIGKILL after this
  // Soft resource limits (setrlimit) the program starts with.
  std::map<int, rlim_t> limits;
  // The account it runs as (needs root); -1 keeps the caller's.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

struct RunResult {
  int exit_status = -1;  // -1 when killed by a signal
  int term_signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) to completion.
RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program left running in the background; its standard output and error
// go to files so a test can read them at any time. Killed on destruction.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();

  // Returns false when the program could not be started.
  bool Start(const std::vector<std::string>& argv, const RunOptions& options = {});
  pid_t pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard error contains `text`, or the time passes.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds limit);
  // Returns the exit status, or nullopt while it still runs.
  std::optional<int> Poll();
  // Sends `sig` and waits for the exit; returns the wait status.
  int Stop(int sig = 15);
  // Stops the program with `sig` (SIGTERM) and returns true when it then
  // exited with status 0 (under the sanitizers: without a leak or an error
  // report).
  bool StopCleanly(int sig = 15);

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string dir_;
};

// Sets the process's umask for the life of the object; programs started
// meanwhile inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// A fresh directory under TMPDIR (or /tmp), removed by the caller if wanted.
std::string MakeTempDir(const std::string& prefix = "qp-test");
void RemoveTree(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data, int mode = 0644);
// Permission bits of `path` itself (not of what a link names), 0 when absent.
unsigned ModeOf(const std::string& path);

// A number from /proc/PID/status ("Threads", "VmRSS" in KiB); -1 when
// absent.
long ProcessStatusNumber(pid_t pid, const std::string& field);
// How many descriptors the process has open.
int OpenDescriptorCount(pid_t pid);
// Whether the process still runs (a zombie does not count).
bool ProcessAlive(pid_t pid);
// The CPU time (user and system) the process has used, in seconds.
double ProcessCpuSeconds(pid_t pid);

// A TCP port that was free on 127.0.0.1 and ::1 a moment ago.
int FreeTcpPort();
// True once a socket of this host listens on TCP `port` (IPv4 or IPv6),
// within `limit`; unlike WaitForTcp it makes no connection.
bool WaitForListener(int port, std::chrono::milliseconds limit);
// True once a TCP connection to host:port succeeds within `limit`.
bool WaitForTcp(const std::string& host, int port, std::chrono::milliseconds limit);

}  // namespace quillpost::test
