/*
 * Runs a separate cupsd for a test out of a temporary directory and points this process's libcups
 * at it. The first Start() writes the configuration, then launches the daemon, polls its socket
 * and only then changes the environment. Stop() leaves the directory, port and socket path alone,
 * so a later Start() finds the same queues; the destructor removes them. Environment() is the one
 * source of the libcups settings, used for this process, for client programs and for the cleanup.
 */
#include "private_cupsd.h"

#include <cups/cups.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace quillpost::test {
namespace {

constexpr char kCupsd[] = "/usr/sbin/cupsd";

// Tests for a listener, not just a file: connecting to a socket file that nobody serves is
// refused. If socket() fails, connect() gets -1 and fails too, so the answer is false.
bool SocketAnswers(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and the last byte is never written, which keeps the path
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

// The limits of the scheduler's own default policies, so that queues made
// with "printer-op-policy=authenticated" behave as they do on a host.
constexpr char kPolicies[] = R"(<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Get-Document>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
<Policy authenticated>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    AuthType Default
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Cancel-Job CUPS-Authenticate-Job>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)";

// Desktop programs hand CUPS a PDF, and this project installs no PDF filter.
// Where the host has no PDF rule of its own, the pass-through rule in this
// cupsd's own configuration directory lets it send a PDF to an "everywhere"
// queue as it is, as scripts/run does for the system's cupsd.
constexpr char kMimeDir[] = "/usr/share/cups/mime";
// HostConvertsPdf() skips this name, WriteConfiguration() writes it and PassesPdfThrough() looks
// for it, so all three must agree.
constexpr char kPdfRuleFile[] = "quillpost-pdf.convs";
// The fields are source type, destination type, cost and filter; "-" means that no filter program
// runs.
constexpr char kPdfPassThrough[] =
    "# Quillpost: PDF goes to driverless queues as it is (no PDF filter here).\n"
    "application/pdf application/vnd.cups-pdf 0 -\n";

// True when a rule of the host's MIME directory converts PDF; a pass-through
// rule that an earlier setup script left there (under our file name) counts
// as ours.
bool HostConvertsPdf() {
  // With the error code passed in, a missing directory gives an empty loop, and so false, instead
  // of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kMimeDir, error)) {
    if (entry.path().extension() != ".convs" || entry.path().filename() == kPdfRuleFile) continue;
    std::ifstream rules(entry.path());
    for (std::string line; std::getline(rules, line);) {
      // "application/pdf" is 15 characters long, so line[15] is the one after it. Requiring a
      // blank there rejects longer type names, and the size test keeps the index in range.
      if (line.rfind("application/pdf", 0) == 0 && line.size() > 15 &&
          (line[15] == ' ' || line[15] == '\t')) {
        return true;
      }
    }
  }
  return false;
}

// unique_ptr does not call its deleter for null, so a failed connection never reaches httpClose().
struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};

}  // namespace

PrivateCupsd::PrivateCupsd(std::string socket_path) : socket_path_(std::move(socket_path)) {}

// cupsd is stopped before its tree is removed, since it works in there. The socket is unlinked
// separately because a fixed path may lie outside that tree.
PrivateCupsd::~PrivateCupsd() {
  Stop();
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (!dir_.empty()) RemoveTree(dir_);
  // An object that never started successfully has not touched the process's settings, so it must
  // not clear those of another one.
  if (running_once_) {
    for (const auto& [name, value] : Environment()) ::unsetenv(name.c_str());
    cupsSetServer(nullptr);
  }
}

// Start() calls this only while dir_ is empty, so the port and paths chosen here stay the same
// across restarts.
bool PrivateCupsd::WriteConfiguration(std::string* why) {
  dir_ = MakeTempDir("qp-cupsd");
  // Backends and filters run as lp and must reach the spool below this.
  if (dir_.empty() || ::chmod(dir_.c_str(), 0755) != 0) {
    *why = "cannot make the private cupsd's directory";
    return false;
  }
  root_ = dir_ + "/root";
  for (const char* sub : {"/root", "/spool", "/state", "/cache", "/tmp", "/log"}) {
    ::mkdir((dir_ + sub).c_str(), 0755);
  }
  if (socket_path_.empty()) socket_path_ = dir_ + "/cups.sock";
  port_ = FreeTcpPort();
  if (port_ == 0) {
    *why = "no free loopback port for the private cupsd";
    return false;
  }
  // FileDevice and ServerBin get a line only if their setters were called by now. The file is not
  // written again on a restart, which is why those calls must precede the first Start().
  WriteFile(root_ + "/cups-files.conf",
            "ServerRoot " + root_ + "\nRequestRoot " + dir_ + "/spool\nStateDir " + dir_ +
                "/state\nCacheDir " + dir_ + "/cache\nTempDir " + dir_ + "/tmp\nAccessLog " + dir_ +
                "/log/access_log\nErrorLog " + dir_ + "/log/error_log\nPageLog " + dir_ +
                "/log/page_log\nPrintcap " + dir_ +
                "/printcap\nUser lp\nGroup lp\n"
                "SystemGroup root\nPeerCred on\nSandboxing Relaxed\n" +
                (file_device_ ? "FileDevice Yes\n" : "") +
                (server_bin_.empty() ? "" : "ServerBin " + server_bin_ + "\n"),
            0644);
  // Added only where the host has no rule, because a zero-cost rule beside a real PDF filter could
  // be chosen in its place.
  if (!HostConvertsPdf()) WriteFile(root_ + "/" + kPdfRuleFile, kPdfPassThrough, 0644);
  // MaxLogSize 0 turns log rotation off, so ErrorLog() finds everything in one file.
  WriteFile(root_ + "/cupsd.conf",
            "LogLevel info\nMaxLogSize 0\nListen " + socket_path_ +
                "\nListen 127.0.0.1:" + std::to_string(port_) +
                "\nBrowsing No\nWebInterface No\nDefaultAuthType Basic\n"
                "<Location />\n  Order allow,deny\n</Location>\n" +
                kPolicies,
            0644);
  return true;
}

bool PrivateCupsd::Start(std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (::geteuid() != 0) {
    *why = "cupsd needs root";
    return false;
  }
  if (::access(kCupsd, X_OK) != 0) {
    *why = "cupsd is not installed";
    return false;
  }
  // An existing directory means a restart, which must keep the configuration and the queues saved
  // beside it.
  if (dir_.empty() && !WriteConfiguration(why)) return false;
  if (running_) return true;
  // A socket left by an earlier run at a fixed path would answer for a
  // cupsd that is gone.
  ::unlink(socket_path_.c_str());
  cupsd_ = std::make_unique<BackgroundProcess>();
  // "-f" keeps cupsd in the foreground, so the process started here is the daemon itself and
  // Poll(), pid() and Stop() act on it.
  if (!cupsd_->Start(
          {kCupsd, "-f", "-c", root_ + "/cupsd.conf", "-s", root_ + "/cups-files.conf"})) {
    *why = "cannot start cupsd";
    return false;
  }
  // Set before the wait, because Stop() does nothing while this is false and the failure path
  // below relies on it.
  running_ = true;
  // Sleeps at most 500 times 10 ms, about five seconds, and gives up early once Poll() reports a
  // result.
  for (int i = 0; i < 500 && !SocketAnswers(socket_path_); ++i) {
    if (cupsd_->Poll().has_value()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop can end by an answer, an early exit or a timeout, so the socket is asked once more.
  // The message is built before Stop(), which discards the process object and its captured output.
  if (!SocketAnswers(socket_path_)) {
    *why = "the private cupsd did not come up:\n" + cupsd_->Stderr() + ErrorLog();
    Stop();
    return false;
  }
  // libcups reads these on every thread that has not chosen a server; the
  // other two make it read this cupsd's PPDs and certificates, not the
  // host's, where it takes the local shortcut.
  for (const auto& [name, value] : Environment()) ::setenv(name.c_str(), value.c_str(), 1);
  // This sets the calling thread's server, which the environment alone would not change if the
  // thread had already picked one.
  cupsSetServer(socket_path_.c_str());
  running_once_ = true;
  return true;
}

// Does nothing when cupsd is not running, so the destructor can call it in any state. The
// environment still names the stopped cupsd's socket afterwards.
void PrivateCupsd::Stop() {
  if (!running_) return;
  cupsd_->Stop(SIGTERM);
  cupsd_.reset();
  running_ = false;
}

// The rule file itself is the record: either our own copy or one that a setup script left in the
// host's directory counts.
bool PrivateCupsd::PassesPdfThrough() const {
  return ::access((root_ + "/" + kPdfRuleFile).c_str(), F_OK) == 0 ||
         ::access((std::string(kMimeDir) + "/" + kPdfRuleFile).c_str(), F_OK) == 0;
}

std::map<std::string, std::string> PrivateCupsd::Environment() const {
  return {{"CUPS_SERVER", socket_path_},
          {"CUPS_SERVERROOT", root_},
          {"CUPS_STATEDIR", dir_ + "/state"}};
}

std::string PrivateCupsd::ErrorLog() const { return ReadFile(dir_ + "/log/error_log"); }

// The options are a copy, so the caller's stay unchanged. The three CUPS variables are set last
// and replace any values the caller gave for them.
RunResult PrivateCupsd::Command(const std::string& program,
                                const std::vector<std::string>& arguments,
                                RunOptions options) const {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  for (const auto& [name, value] : Environment()) options.env[name] = value;
  return RunProcess(argv, options);
}

// Connects to this object's own socket instead of libcups' current server. With two objects in one
// process, the shared settings name the one started last, yet each still answers for itself. A
// stopped cupsd gives false.
bool PrivateCupsd::HasQueue(const std::string& name) const {
  // libcups takes a host that starts with a slash as a local socket path, so the port is left at
  // 0. The attempt is limited to 3000 ms.
  std::unique_ptr<http_t, HttpCloser> http(httpConnect2(
      socket_path_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 3000, nullptr));
  if (!http) return false;
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(http.get(), &dests);
  // cupsGetDest() returns a pointer into the array, so it is reduced to a bool before the array is
  // freed.
  bool found = cupsGetDest(name.c_str(), nullptr, count, dests) != nullptr;
  cupsFreeDests(count, dests);
  return found;
}

}  // namespace quillpost::test
