/*
 * Sets up what the helper tests run against: it clears the installed tree, runs the helper as a
 * command, a piped program or a daemon, and can take the daemon's place on the helper socket.
 * Daemon, peer and clients meet at the one path from paths::HelperSocket(), so either a daemon or
 * a ScriptedPeer should hold it at a time. A PipedProcess goes from construction through optional
 * writes and waits to Finish, which reaps the program and returns its output; the destructor kills
 * a program that was not reaped.
 */
#include "helper_test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <stdexcept>

#include "helper_directory.h"
#include "helper_error.h"
#include "helper_paths.h"
#include "unix_address.h"

namespace quillpost::helper::test {
namespace {

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Per-thread effective user: the raw system call changes only this thread,
// unlike the C library's, which changes every thread of the process.
void SetThreadEuid(uid_t euid) {
  // The -1 arguments leave the real and saved user IDs alone. A thread that began as root keeps a
  // saved ID of 0, which is what lets it return to root afterwards.
  if (::syscall(SYS_setresuid, -1, euid, -1) != 0) throw std::runtime_error("setresuid");
}

}  // namespace

void RemoveInstallation() {
  // The slash at the end makes the prefix test match whole path components. With support at
  // "/r/support" the root is "/r/", so "/r/etc" is removed but "/r2/etc" and "/etc" stay.
  const std::string root = Parent(paths::SupportDirectory()) + "/";
  for (const std::string& path :
       {Parent(paths::ToolsDirectory()), Parent(paths::PamConfiguration()),
        Parent(paths::LaunchDaemonDefinition())}) {
    if (path.rfind(root, 0) == 0) quillpost::test::RemoveTree(path);
  }
}

void ResetTestRoot() {
  quillpost::test::RemoveTree(paths::SupportDirectory());
  Directory(paths::SupportDirectory());
  Directory(Parent(paths::HelperSocket()));
  ::unlink(paths::HelperSocket().c_str());
}

quillpost::test::RunResult RunHelper(const std::vector<std::string>& arguments,
                                     const std::string& input,
                                     const quillpost::test::RunOptions& base) {
  std::vector<std::string> argv{kHelperBinary};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  quillpost::test::RunOptions options = base;
  options.stdin_data = input;
  return quillpost::test::RunProcess(argv, options);
}

std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const HelperError& error) {
    return error.message();
  }
  return "";
}

std::vector<Json> Lines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(Json::parse(line));
  return lines;
}

ScriptedPeer::ScriptedPeer(Script script, uid_t euid) {
  const std::string path = paths::HelperSocket();
  ::unlink(path.c_str());
  listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = UnixAddress(path);
  // Connecting to a Unix socket needs write permission on its file, so the mode is opened for
  // clients running as other users, whatever the umask left.
  if (!listener_ || !address ||
      ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(path.c_str(), 0666) != 0) {
    throw std::runtime_error("cannot bind the helper socket");
  }
  // The kernel records the listener's credentials at listen(), so that one
  // call runs on a thread with the wanted effective user.
  std::promise<bool> listening;
  // The future is taken before the promise moves into the thread. Waiting on it below means that a
  // constructed peer is already listening and a client can connect at once.
  auto listened = listening.get_future();
  const int listener = listener_.get();
  thread_ = std::thread([listener, euid, script, promise = std::move(listening)]() mutable {
    bool ok = true;
    if (euid != 0) SetThreadEuid(euid);
    ok = ::listen(listener, 16) == 0;
    if (euid != 0) SetThreadEuid(0);
    promise.set_value(ok);
    if (!ok) return;
    for (;;) {
      int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;  // the listener was shut down
      script(connection);
      ::close(connection);
    }
  });
  if (!listened.get()) throw std::runtime_error("cannot listen on the helper socket");
}

// shutdown() wakes the blocked accept call, which closing the descriptor would not do on Linux.
// The join then waits for a running script to return, so listener_ is closed only after the thread
// has stopped using it.
ScriptedPeer::~ScriptedPeer() {
  ::shutdown(listener_.get(), SHUT_RDWR);
  thread_.join();
  ::unlink(paths::HelperSocket().c_str());
}

PipedProcess::PipedProcess(const std::vector<std::string>& argv_text) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these pipe ends out of other programs the test starts; a stray copy of the
  // write end would stop CloseInput from giving end of file. dup2() clears the flag on its copies,
  // so descriptors 0, 1 and 2 survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> copy = argv_text;
  std::vector<char*> argv;
  for (auto& argument : copy) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_.Reset(in[1]);
  out_.Reset(out[0]);
  err_.Reset(err[0]);
}

PipedProcess::~PipedProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void PipedProcess::Write(const std::string& data) {
  if (::write(in_.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    throw std::runtime_error("cannot write to the program");
  }
}

void PipedProcess::CloseInput() { in_.Reset(); }

bool PipedProcess::WaitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exited_) {
    // The status is kept for Finish, as a process can be reaped only once. Checking before the
    // deadline means that even a limit of 0 looks once.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool PipedProcess::WaitForOutputLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The text read stays in out_so_far_, so once a first line has come, further calls return true
  // at once.
  while (out_so_far_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{out_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    out_so_far_.append(buffer, n);
  }
  return true;
}

quillpost::test::RunResult PipedProcess::Finish(std::chrono::milliseconds limit) {
  quillpost::test::RunResult result;
  if (!WaitForExit(limit)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    exited_ = true;
    result.timed_out = true;
  }
  // Programs started by this one may still be reading the input; end of file there lets them
  // finish and close the output that drain waits for.
  in_.Reset();
  auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  };
  result.out = out_so_far_ + drain(out_.get());
  result.err = drain(err_.get());
  if (WIFEXITED(status_)) result.exit_status = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.term_signal = WTERMSIG(status_);
  return result;
}

namespace {

std::vector<std::string> HelperArgv(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{kHelperBinary};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace

HelperProcess::HelperProcess(const std::vector<std::string>& arguments)
    : PipedProcess(HelperArgv(arguments)) {}

bool StartDaemon(quillpost::test::BackgroundProcess& daemon, const std::string& generation) {
  quillpost::test::RunOptions options;
  options.env["QUILLPOST_HELPER_GENERATION"] = generation;
  if (!daemon.Start({kHelperBinary, "--daemon"}, options)) return false;
  // Up to 500 tries 10 ms apart give the daemon about five seconds. The successful probe is
  // dropped at once, so the daemon sees a client that sends nothing.
  for (int i = 0; i < 500; ++i) {
    if (ConnectRaw()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> AsUser(uid_t uid, gid_t gid, const std::vector<std::string>& argv) {
  // setpriv replaces itself with the program, so the process ID and exit status are the program's
  // own. Clearing the groups drops those inherited from the test.
  std::vector<std::string> full{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid), "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

quillpost::test::RunResult RunAsUser(uid_t uid, gid_t gid, const std::vector<std::string>& argv,
                                     const std::string& input) {
  quillpost::test::RunOptions options;
  options.stdin_data = input;
  return quillpost::test::RunProcess(AsUser(uid, gid, argv), options);
}

platform::UniqueFd ConnectRaw() {
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = UnixAddress(paths::HelperSocket());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return {};
  }
  return socket;
}

}  // namespace quillpost::helper::test
