// quillpost-bench: measures the print server beside cupsd and beside the
// machine's own limits in one run, and prints one table of the figures.
//
//   quillpost-bench [--server PATH] [--sink PATH] [--canned PATH] [--queue NAME]
//                   [--smoke] [--helper-daemon-only] [--table-out FILE]
//
// Without --server (or with an empty PATH) the server's rows say it is not
// built and only the peer and limit figures are taken. With
// --helper-daemon-only only the helper daemon's rows are taken.
// Exit status 0 when the run itself worked (missed targets and rows the
// server build cannot serve are results, not failures); 1 when the harness
// failed or was misused.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "bench_processes.h"
#include "bench_suite.h"
#include "cups_peer.h"
#include "process_snapshot.h"
#include "work_directory.h"

namespace {

using quillpost::bench::BenchSettings;

int Usage() {
  std::fprintf(
      stderr,
      "Usage: quillpost-bench [--server PATH] [--sink PATH] [--canned PATH] [--queue NAME] "
      "[--smoke] [--helper-daemon-only] [--table-out FILE]\n");
  return 1;
}

std::string OwnDirectory() {
  std::string path = quillpost::platform::OwnExecutablePath();
  if (path.empty()) return ".";
  return path.substr(0, path.rfind('/'));
}

// The idle connections need a descriptor each, on both ends of the loopback.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t want = 8192;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < want) want = limit.rlim_max;
  if (limit.rlim_cur < want) {
    limit.rlim_cur = want;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string RunHeader(bool smoke) {
  char date[64];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::string load = "?";
  if (double average; getloadavg(&average, 1) == 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", average);
    load = text;
  }
  return std::string("Run of ") + date + " on " +
         std::to_string(std::thread::hardware_concurrency()) + " cores, load average " + load +
         " at start" + (smoke ? " (smoke sizes, not a result)" : "") + ".\n";
}

// An interrupted run takes its servers and sinks with it.
void OnInterrupt(int sig) {
  quillpost::bench::KillListeningProcesses();
  quillpost::bench::StopPeerNow();
  quillpost::bench::RemoveWorkDirectoryNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false, helper_daemon_only = false;
  std::string server, sink = OwnDirectory() + "/quillpost-bench-sink",
                      canned = OwnDirectory() + "/quillpost-bench-canned", queue, table_out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--smoke") {
      smoke = true;
    } else if (arg == "--helper-daemon-only") {
      helper_daemon_only = true;
    } else if ((arg == "--server" && value(server)) || (arg == "--sink" && value(sink)) ||
               (arg == "--canned" && value(canned)) || (arg == "--queue" && value(queue)) ||
               (arg == "--table-out" && value(table_out))) {
    } else {
      return Usage();
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);
  RaiseDescriptorLimit();

  BenchSettings settings = smoke ? quillpost::bench::SmokeScale() : quillpost::bench::FullScale();
  settings.server_binary = server;
  settings.sink_binary = sink;
  settings.canned_binary = canned;
  settings.helper_daemon_only = helper_daemon_only;
#ifdef QP_BENCH_HELPER_DAEMON
  settings.helper_daemon_binary = QP_BENCH_HELPER_DAEMON;
  settings.hostile_peer_binary = QP_BENCH_HOSTILE_PEER;
  settings.helper_socket = QP_BENCH_HELPER_SOCKET;
#endif
  settings.cups_queue = queue.empty() ? "quillpost-bench-" + std::to_string(getpid()) : queue;

  std::string header = RunHeader(smoke);
  quillpost::bench::SuiteResult result = quillpost::bench::RunSuite(settings);
  std::string table = header + "\n" + quillpost::bench::RenderTable(result.rows);
  std::fputs(table.c_str(), stdout);
  if (!table_out.empty()) std::ofstream(table_out) << table;
  for (const auto& error : result.harness_errors) {
    std::fprintf(stderr, "quillpost-bench: %s\n", error.c_str());
  }
  return result.harness_errors.empty() ? 0 : 1;
}
