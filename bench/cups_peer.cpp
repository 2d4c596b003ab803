#include "cups_peer.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace quillpost::bench {
namespace {

constexpr char kLpadmin[] = "/usr/sbin/lpadmin";

// The live peer's cupsd for StopPeerNow; 0 when there is none.
volatile pid_t g_live_cupsd = 0;
// The user's road's cupsd, likewise.
volatile pid_t g_road_cupsd = 0;

}  // namespace

std::unique_ptr<CupsPeerQueue> CupsPeerQueue::Create(const std::string& name, std::string* why) {
  auto queue = std::unique_ptr<CupsPeerQueue>(new CupsPeerQueue());
  if (!queue->cupsd_.Start(why)) return nullptr;
  g_live_cupsd = queue->cupsd_.pid();
  // The discard port on loopback: nothing is ever printed, the queue only
  // answers. The ipp backend ships with cupsd itself, where the socket
  // backend needs the full cups package.
  test::RunResult added =
      queue->cupsd_.Command(kLpadmin, {"-p", name, "-E", "-v", "ipp://127.0.0.1:9/ipp/print"});
  if (added.exit_status != 0) {
    *why = "lpadmin could not add the queue: " + added.err;
    return nullptr;
  }
  queue->target_ = MakeTarget(queue->cupsd_.port(), "/printers/" + name);
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    HttpPtr http = ConnectTo(queue->target_);
    IppOutcome outcome;
    outcome.text = "cannot connect";
    if (http) outcome = GetPrinterAttributes(http.get(), queue->target_);
    if (outcome.ok()) return queue;
    if (std::chrono::steady_clock::now() > limit) {
      *why = "cupsd does not answer on 127.0.0.1:" + std::to_string(queue->cupsd_.port()) +
             " for the queue: " + outcome.text;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

CupsPeerQueue::~CupsPeerQueue() { g_live_cupsd = 0; }

void StopPeerNow() {
  if (g_live_cupsd > 0) kill(g_live_cupsd, SIGTERM);
  if (g_road_cupsd > 0) kill(g_road_cupsd, SIGTERM);
}

void StopCupsdOnInterrupt(pid_t pid) { g_road_cupsd = pid; }

}  // namespace quillpost::bench
