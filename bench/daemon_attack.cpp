/*
 * Measures one helper daemon before and during a flood of connections from an unprivileged
 * program. The run pads a copy of the peer binary, starts the daemon, waits until a probe is
 * answered and reads its idle memory. It then runs the flood while a second thread keeps probing.
 * Both rows are returned on every path, with a reason in place of figures where something could
 * not be measured.
 */
#include "daemon_attack.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "process.h"
#include "process_memory.h"

namespace quillpost::bench {
namespace {

constexpr char kGeneration[] = "bench";
constexpr char kProbe[] = "{\"operation\":\"installation-health\"}\n";
constexpr char kAnswer[] = "{\"generation\":\"bench\",\"ok\":true,\"version\":1}";

// Returns a connected descriptor that the caller must close, or -1.
int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// Root's installation-health probe, with the installer's own time limit of
// 0.25 seconds for the answer.
bool ProbeAnswered(const std::string& socket_path) {
  const int fd = Connect(socket_path);
  if (fd < 0) return false;
  timeval limit{0, 250000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string line;
  if (write(fd, kProbe, sizeof kProbe - 1) == static_cast<ssize_t>(sizeof kProbe - 1)) {
    char byte;
    while (read(fd, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
  }
  close(fd);
  // A timeout, an early close or a failed write leaves the line short or empty, so only the full
  // expected text counts as an answer.
  return line == kAnswer;
}

Row MemoryRow(const DaemonAttackSettings& s) {
  return Row{"Helper daemon: peak resident size (VmHWM), " + std::to_string(s.peers) +
                 " unsigned peers with " + std::to_string(s.tail_bytes >> 20) + " MiB tails for " +
                 std::to_string(s.seconds) + " s",
             {},
             {},
             "idle resident size (VmRSS)",
             {},
             {},
             Target{Target::Kind::kAtMostAbove, 32.0, "<= idle + 32 MiB"}};
}

Row ProbeRow() {
  return Row{"Helper daemon: root's health probes answered within 0.25 s during that attack",
             {},
             {},
             "probes sent",
             {},
             {},
             Target{Target::Kind::kRatioAtLeast, 1.0, "every one"}};
}

}  // namespace

std::vector<Row> MeasureDaemonUnderUnsignedPeers(const DaemonAttackSettings& s,
                                                 std::vector<std::string>* harness_errors) {
  Row memory = MemoryRow(s);
  Row probes = ProbeRow();
  // Gives both rows the same reason on both sides. A daemon that is not built or a run without
  // root is only noted this way; where the run itself went wrong, `harness_errors` gets an entry
  // first.
  auto missing = [&](const std::string& why) {
    memory.ours_missing = memory.peer_missing = probes.ours_missing = probes.peer_missing = why;
    return std::vector<Row>{memory, probes};
  };
  if (s.daemon_binary.empty() || access(s.daemon_binary.c_str(), X_OK) != 0 ||
      access(s.peer_binary.c_str(), X_OK) != 0) {
    return missing("not measured: the helper's test variant is not built in this tree");
  }
  if (geteuid() != 0) return missing("not measured: the daemon runs as root");

  // The peer: an unsigned program with junk after its ELF image, which
  // nobody may run.
  const std::string dir = s.work_dir + "/daemon-attack";
  std::filesystem::create_directories(dir);
  // The flood runs as uid 65534, which needs search permission on both directories and execute
  // permission on the copy. chmod sets these modes whatever the umask is.
  chmod(s.work_dir.c_str(), 0755);
  chmod(dir.c_str(), 0755);
  const std::string peer = dir + "/hostile-peer";
  {
    std::ofstream out(peer, std::ios::binary);
    out << test::ReadFile(s.peer_binary);
    const std::string junk(1 << 20, '\x5a');
    // Writes the tail in pieces of up to 1 MiB: 64 MiB takes 64 writes, and a size that is no
    // multiple ends with a shorter one.
    for (size_t left = s.tail_bytes; left > 0; left -= std::min(left, junk.size())) {
      out.write(junk.data(), static_cast<std::streamsize>(std::min(left, junk.size())));
    }
  }
  chmod(peer.c_str(), 0755);
  std::filesystem::create_directories(std::filesystem::path(s.socket).parent_path());

  test::BackgroundProcess daemon;
  test::RunOptions options;
  options.env["QUILLPOST_HELPER_GENERATION"] = kGeneration;
  if (!daemon.Start({s.daemon_binary, "--daemon"}, options)) {
    harness_errors->push_back("the helper daemon did not start");
    return missing("not measured: the daemon did not start");
  }
  bool up = false;
  // Up to 500 tries, 10 ms apart, give the daemon about five seconds when connections are refused
  // at once.
  for (int i = 0; i < 500 && !up; ++i) {
    up = ProbeAnswered(s.socket);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!up) {
    harness_errors->push_back("the helper daemon did not answer: " + daemon.Stderr());
    return missing("not measured: the daemon did not answer");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto idle = ReadVmKib(daemon.pid(), "VmRSS");

  std::atomic<bool> done{false};
  std::atomic<int> sent{0}, answered{0};
  std::thread prober([&] {
    while (!done) {
      ++sent;
      if (ProbeAnswered(s.socket)) ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  test::RunOptions bounded;
  // The flood is told to last s.seconds; the extra 30 leave room to start and finish, so 15 gives
  // a limit of 45 s.
  bounded.timeout = std::chrono::seconds(s.seconds + 30);
  auto attack = test::RunProcess(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", peer, "flood",
       s.socket, std::to_string(s.peers), std::to_string(s.seconds)},
      bounded);
  // The flag must be set before the join, since the prober leaves its loop only when it sees it.
  done = true;
  prober.join();
  // VmHWM is the highest resident size the daemon has reached, and /proc shows it only while the
  // process lives, so it is read before the kill.
  const auto peak = ReadVmKib(daemon.pid(), "VmHWM");
  daemon.Stop(SIGKILL);
  std::filesystem::remove_all(dir);

  if (attack.exit_status != 0) {
    harness_errors->push_back("the hostile peer failed: " + attack.err);
    return missing("not measured: the hostile peer failed");
  }
  if (idle && peak) {
    memory.peer = Figure{*idle / 1024.0, "MiB", 1};
    memory.ours = Figure{*peak / 1024.0, "MiB", 1};
  } else {
    memory.ours_missing = memory.peer_missing = "not measured: the daemon's /proc status is gone";
  }
  probes.ours = Figure{static_cast<double>(answered), "probes", 0};
  // The number sent stands on the peer side as the base of the ratio: 149 answered of 150 gives
  // 0.993, under the target of 1.0.
  probes.peer = Figure{static_cast<double>(sent), "probes", 0};
  return {memory, probes};
}

}  // namespace quillpost::bench
