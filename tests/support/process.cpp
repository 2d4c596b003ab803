/*
 * Starts child programs and observes them from a test. Both ways of running one fork, set up
 * descriptors 0 to 2 and meet in ExecChild: RunProcess feeds and drains pipes until the program
 * ends, while BackgroundProcess sends output to files in its own temporary directory and keeps the
 * pid for later. A child can be collected by waitpid only once, so reaped_ and status_ hold on to
 * that result. The remaining helpers read /proc, handle small files and poll for TCP ports.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quillpost::test {
namespace {

// Later assignments win, so options.env overrides inherited names. Only the first '=' splits an
// entry: "A=b=c" gives the name A and the value "b=c".
std::vector<std::string> BuildEnv(const RunOptions& options) {
  std::map<std::string, std::string> env;
  if (!options.clear_env) {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Runs between fork and exec and never returns: status 126 means a setup step failed, 127 that
// execve did. _exit, unlike exit, does not flush stdio buffers copied from the parent or run its
// exit handlers.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const RunOptions& options) {
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  for (const auto& [resource, value] : options.limits) {
    rlimit limit;
    getrlimit(resource, &limit);
    limit.rlim_cur = value;
    // The soft limit may not exceed the hard one. With a hard limit of 1024, asking for 4096
    // raises both, which needs privilege and so must come before the uid changes; asking for 512
    // leaves the hard limit alone.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < value) limit.rlim_max = value;
    if (setrlimit(resource, &limit) != 0) _exit(126);
  }
  // Groups change before the user, because after setuid to an ordinary account the process may no
  // longer change them.
  if (options.gid != static_cast<gid_t>(-1) &&
      (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0))
    _exit(126);
  if (options.uid != static_cast<uid_t>(-1) && setuid(options.uid) != 0) _exit(126);
  std::vector<std::string> env = BuildEnv(options);
  // These arrays only point into argv and env, so both must stay unchanged until execve, which
  // also needs the closing null pointers.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  // RunProcess ignores SIGPIPE in the parent, and an ignored signal stays ignored across execve.
  signal(SIGPIPE, SIG_DFL);
  execve(cargv[0], cargv.data(), cenv.data());
  _exit(127);
}

// In the forked child: standard input from `in` (or /dev/null), output and
// error to the pipes, then the program.
[[noreturn]] void RedirectAndExec(const std::vector<std::string>& argv, const RunOptions& options,
                                  int in, int out, int err) {
  if (options.close_stdin) {
    dup2(in, 0);
  } else {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
  }
  dup2(out, 1);
  dup2(err, 2);
  ExecChild(argv, options);
}

// Appends what one read gives; false at end of file or on an error.
bool ReadSome(int fd, std::string& into) {
  char buf[65536];
  ssize_t r = read(fd, buf, sizeof buf);
  if (r <= 0) return false;
  into.append(buf, static_cast<size_t>(r));
  return true;
}

}  // namespace

RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of the program; the copies dup2 makes lack the flag. If the
  // program held in[1] itself, it would never see end of file on its input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
  pid_t pid = fork();
  if (pid == 0) RedirectAndExec(argv, options, in[0], out[1], err[1]);
  // The parent drops the child's ends, since out[0] and err[0] report end of file only once no
  // writer is left.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A program may exit without reading its input; the write then fails with EPIPE instead of
  // killing the test. The setting outlasts this call.
  signal(SIGPIPE, SIG_IGN);
  const std::string& data = options.stdin_data;
  size_t written = 0;
  // Closing now gives an empty input its end of file at once; -1 marks the pipe as closed and
  // keeps it out of the poll set.
  if (data.empty() || !options.close_stdin) {
    close(in[1]);
    in[1] = -1;
  }
  // A blocking write larger than the room in the pipe could stall here while the program stalls on
  // output that nobody is reading.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      fds[n] = {out[0], POLLIN, 0};
      out_i = n++;
    }
    if (err_open) {
      fds[n] = {err[0], POLLIN, 0};
      err_i = n++;
    }
    if (in[1] >= 0) {
      fds[n] = {in[1], POLLOUT, 0};
      in_i = n++;
    }
    // Recomputed each round, so steady output cannot push the deadline back. The cast truncates:
    // less than a millisecond left counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    // After EINTR every revents is still 0, so the round falls through and the loop polls again.
    if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    // Any event bit counts, because end of file can arrive as POLLHUP without POLLIN and only the
    // read turns it into false.
    if (out_i >= 0 && fds[out_i].revents) out_open = ReadSome(out[0], result.out);
    if (err_i >= 0 && fds[err_i].revents) err_open = ReadSome(err[0], result.err);
    if (in_i >= 0 && fds[in_i].revents) {
      ssize_t w = write(in[1], data.data() + written, data.size() - written);
      if (w > 0) written += w;
      // A partial write leaves the rest for a later round; closing after the last byte gives the
      // program its end of file.
      if (w < 0 || written == data.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

// Stopping comes first, so the program itself no longer uses the directory when it is removed.
BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && !reaped_) Stop(SIGKILL);
  if (!dir_.empty()) RemoveTree(dir_);
}

// False means that fork failed. A failed exec still returns true and shows up later as status 127
// from Poll.
bool BackgroundProcess::Start(const std::vector<std::string>& argv, const RunOptions& options) {
  dir_ = MakeTempDir("qp-proc");
  int out = open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // A process group of its own keeps signals sent to the test's group, such as Ctrl-C at a
    // terminal, from reaching the program.
    setpgid(0, 0);
    ExecChild(argv, options);
  }
  close(out);
  close(err);
  return pid_ > 0;
}

std::string BackgroundProcess::Stdout() const { return ReadFile(dir_ + "/out"); }
std::string BackgroundProcess::Stderr() const { return ReadFile(dir_ + "/err"); }

bool BackgroundProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stderr().find(text) != std::string::npos) return true;
    // Read again after the exit: the text may have been written between the first read and the
    // program's end.
    if (Poll().has_value()) return Stderr().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Never blocks. Gives -1 both when nothing was started and when a signal ended the program.
std::optional<int> BackgroundProcess::Poll() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) reaped_ = true;
  }
  if (!reaped_) return std::nullopt;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Once reaped, the pid may belong to another process, so a second call sends nothing and returns
// the stored status. That is the raw wait status: exit code 1 reads as 256.
int BackgroundProcess::Stop(int sig) {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    kill(pid_, sig);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status_;
}

// A program that was never started gives -1 from Stop, which WIFEXITED rejects, so the result is
// false.
bool BackgroundProcess::StopCleanly(int sig) {
  int status = Stop(sig);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MakeTempDir(const std::string& prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy. On failure
  // the caller gets an empty string.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  return buf.data();
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports file system errors in ec instead of throwing, which matters
  // because a destructor calls this.
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened reads as empty text, which the /proc helpers rely on when a process
// has gone.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) ? 0u : static_cast<unsigned>(info.st_mode & 07777);
}

void WriteFile(const std::string& path, const std::string& data, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w <= 0) break;
    done += w;
  }
  // The mode given to open is cut by the umask and ignored for an existing file. With umask 077,
  // 0644 would create 0600; this sets 0644.
  fchmod(fd, mode);
  close(fd);
}

// The colon makes the match cover the whole field name; strtol then skips the blanks and stops
// before a unit such as "kB".
long ProcessStatusNumber(pid_t pid, const std::string& field) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

int OpenDescriptorCount(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// The command name may itself contain ")" or spaces, so the last ")" is the reliable mark; the
// state letter stands two characters after it.
bool ProcessAlive(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

double ProcessCpuSeconds(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command name, which ends at the last ")": state is
  // the 3rd field, utime the 14th and stime the 15th.
  size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Both times are in clock ticks: at 100 ticks a second, utime 150 and stime 50 give 2.0 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int FreeTcpPort() {
  // Ask the kernel for an ephemeral port on IPv6 any (dual stack), then check
  // that IPv4 loopback is free as well.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int s6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    // The port is still 0 here, so the kernel picks one on ::1; getsockname then tells which.
    if (bind(s6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0) {
      close(s6);
      continue;
    }
    socklen_t len = sizeof a6;
    getsockname(s6, reinterpret_cast<sockaddr*>(&a6), &len);
    int port = ntohs(a6.sin6_port);
    int s4 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The IPv6 socket stays open during this check. Both are closed before returning, so the port
    // is not reserved for the caller.
    bool ok = bind(s4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) == 0;
    close(s4);
    close(s6);
    if (ok) return port;
  }
  return 0;
}

bool WaitForListener(int port, std::chrono::milliseconds limit) {
  // In /proc/net/tcp and tcp6 a socket's local address ends in ":PORT" (four
  // hexadecimal digits), and state 0A is LISTEN.
  char local_port[16];
  // Port 8080 becomes ":1F90 ". The colon and the padding match the table's format, so only a
  // whole port number fits.
  snprintf(local_port, sizeof(local_port), ":%04X ", port);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::istringstream lines(ReadFile(table));
      std::string line;
      while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if ((local + " ").ends_with(local_port) && state == "0A") return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// No name lookup happens: a ':' selects IPv6, and apart from "localhost" the host must be a
// numeric address. Each attempt uses a new socket, as one whose connect failed is not portably
// reusable.
bool WaitForTcp(const std::string& host, int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool v6 = host.find(':') != std::string::npos;
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
      rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &a.sin_addr);
      rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    close(s);
    if (rc == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace quillpost::test
