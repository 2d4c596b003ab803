// posix_spawn rather than fork: it shares the address space until the exec,
// where fork copies the page tables of the whole parent and makes every
// thread pay copy-on-write faults afterwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "process_spawn.h"

extern char** environ;

namespace quillpost::platform {
namespace {

// The file actions and attributes of one spawn, released on every path.
class SpawnPlan {
 public:
  explicit SpawnPlan(const SpawnSetup& setup) {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    actions_ready_ = true;
    error_ = posix_spawnattr_init(&attributes_);
    if (error_ != 0) return;
    attributes_ready_ = true;
    error_ = AddFileActions(setup);
    if (error_ == 0) error_ = SetAttributes(setup);
  }
  ~SpawnPlan() {
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // 0, or the error of the first step that failed.
  int error() const { return error_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  int AddFileActions(const SpawnSetup& setup) {
    int error = 0;
    if (setup.input_from_null_device)
      error = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0 && setup.output >= 0)
      error = posix_spawn_file_actions_adddup2(&actions_, setup.output, 1);
    if (error == 0 && setup.error >= 0)
      error = posix_spawn_file_actions_adddup2(&actions_, setup.error, 2);
    if (error == 0 && setup.close_other_descriptors)
      error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return error;
  }

  int SetAttributes(const SpawnSetup& setup) {
    short flags = 0;
    int error = 0;
    if (setup.own_process_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      error = posix_spawnattr_setpgroup(&attributes_, 0);
    }
    if (error == 0 && setup.default_signals) {
      sigset_t defaults, empty;
      sigemptyset(&empty);
      sigemptyset(&defaults);
      sigaddset(&defaults, SIGPIPE);
      flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
      error = posix_spawnattr_setsigdefault(&attributes_, &defaults);
      if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &empty);
    }
    if (error == 0) error = posix_spawnattr_setflags(&attributes_, flags);
    return error;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
  int error_ = 0;
};

// Pointers into `texts`, ended by a null pointer, as exec wants them.
std::vector<char*> PointerVector(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

int SpawnProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>* environment, const SpawnSetup& setup, pid_t* pid) {
  SpawnPlan plan(setup);
  if (plan.error() != 0) return plan.error();
  std::vector<char*> argv = PointerVector(arguments);
  std::vector<char*> envp;
  if (environment) envp = PointerVector(*environment);
  return posix_spawn(pid, argv[0], plan.actions(), plan.attributes(), argv.data(),
                     environment ? envp.data() : environ);
}

}  // namespace quillpost::platform
