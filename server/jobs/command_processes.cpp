#include "command_processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "child_processes.h"
#include "server_log.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

std::atomic<bool> g_adopting{false};

// Guards g_live_commands, and is held while a command starts and while
// leftovers are looked for, signalled and reaped: a command half started
// is never taken for a leftover, and a leftover's id cannot pass to
// another process before it is reaped here.
std::mutex g_commands_mutex;
std::vector<pid_t> g_live_commands;  // started and not yet reaped

// A leftover that orphans something when it ends leaves that for the next
// round; what remains after the last one waits for the next call.
constexpr int kRounds = 8;

using Leftovers = std::vector<platform::ChildProcess>;

Leftovers find_leftovers_locked() {
  const pid_t own_group = getpgrp();
  Leftovers leftovers = platform::ListChildProcesses();
  std::erase_if(leftovers, [own_group](const platform::ChildProcess& child) {
    return child.process_group == own_group ||
           std::find(g_live_commands.begin(), g_live_commands.end(), child.pid) !=
               g_live_commands.end();
  });
  return leftovers;
}

// A leftover that leads a group of its own (a daemon after setsid) takes
// its group with it: no other process can start that group while its
// leader is unreaped.
void signal_leftover(const platform::ChildProcess& child, int signal) {
  if (child.process_group == child.pid) kill(-child.pid, signal);
  kill(child.pid, signal);
}

// True once `pid` has been reaped; ECHILD (it is no child of the server
// any more) counts as reaped too.
bool reaped(pid_t pid, int options) {
  int status;
  pid_t done;
  while ((done = waitpid(pid, &status, options)) < 0 && errno == EINTR) {
  }
  return done == pid || (done < 0 && errno == ECHILD);
}

// SIGTERM, a grace period ended early when all have exited, SIGKILL for
// the rest; every one reaped.
void end_leftovers_locked(Leftovers leftovers) {
  for (const platform::ChildProcess& child : leftovers) signal_leftover(child, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CommandStopGraceMs);
  for (;;) {
    std::erase_if(leftovers,
                  [](const platform::ChildProcess& child) { return reaped(child.pid, WNOHANG); });
    if (leftovers.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const platform::ChildProcess& child : leftovers) {
    signal_leftover(child, SIGKILL);
    reaped(child.pid, 0);
  }
}

}  // namespace

bool adopt_command_orphans(bool adopt) {
  if (int error = platform::AdoptOrphanedDescendants(adopt)) {
    log_printf("Unable to adopt what print commands leave running: %s\n", strerror(error));
    g_adopting = false;
    return false;
  }
  g_adopting = adopt;
  return true;
}

int start_command(const std::vector<std::string>& arguments,
                  const std::vector<std::string>* environment, const platform::SpawnSetup& setup,
                  pid_t* pid) {
  std::lock_guard guard(g_commands_mutex);
  int error = platform::SpawnProcess(arguments, environment, setup, pid);
  if (error == 0) g_live_commands.push_back(*pid);
  return error;
}

void command_reaped(pid_t pid) {
  std::lock_guard guard(g_commands_mutex);
  std::erase(g_live_commands, pid);
}

int end_command_leftovers() {
  if (!g_adopting) return 0;
  std::lock_guard guard(g_commands_mutex);
  int ended = 0;
  for (int round = 0; round < kRounds; ++round) {
    Leftovers leftovers = find_leftovers_locked();
    if (leftovers.empty()) break;
    ended += static_cast<int>(leftovers.size());
    end_leftovers_locked(std::move(leftovers));
  }
  return ended;
}

}  // namespace quillpost
