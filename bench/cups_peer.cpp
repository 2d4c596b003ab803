#include "cups_peer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "process.h"

namespace quillpost::bench {
namespace {

constexpr char kLpadmin[] = "/usr/sbin/lpadmin";
constexpr int kCupsPort = 631;

// The live queue's name for DeletePeerQueueNow; empty when there is none.
char g_live_queue[256];

}  // namespace

CupsPeerQueue::CupsPeerQueue(std::string name)
    : name_(std::move(name)), target_(MakeTarget(kCupsPort, "/printers/" + name_)) {}

std::unique_ptr<CupsPeerQueue> CupsPeerQueue::Create(const std::string& name, std::string* why) {
  if (!test::EnsureCupsd(why)) return nullptr;
  // The discard port on loopback: nothing is ever printed, the queue only
  // answers. The ipp backend ships with cupsd itself, where the socket
  // backend needs the full cups package.
  test::RunResult added =
      test::RunProcess({kLpadmin, "-p", name, "-E", "-v", "ipp://127.0.0.1:9/ipp/print"});
  if (added.exit_status != 0) {
    *why = "lpadmin could not add the queue: " + added.err;
    return nullptr;
  }
  auto queue = std::unique_ptr<CupsPeerQueue>(new CupsPeerQueue(name));
  std::snprintf(g_live_queue, sizeof g_live_queue, "%s", name.c_str());
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    HttpPtr http = ConnectTo(queue->target_);
    IppOutcome outcome;
    outcome.text = "cannot connect";
    if (http) outcome = GetPrinterAttributes(http.get(), queue->target_);
    if (outcome.ok()) return queue;
    if (std::chrono::steady_clock::now() > limit) {
      *why = "cupsd does not answer on 127.0.0.1:631 for the queue: " + outcome.text;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

CupsPeerQueue::~CupsPeerQueue() {
  g_live_queue[0] = '\0';
  test::RunProcess({kLpadmin, "-x", name_});
}

void DeletePeerQueueNow() {
  if (g_live_queue[0] == '\0') return;
  pid_t pid = fork();
  if (pid == 0) {
    execl(kLpadmin, kLpadmin, "-x", g_live_queue, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

}  // namespace quillpost::bench
