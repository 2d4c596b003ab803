/*
 * Holds the directory's path in two places: in the object, whose destructor removes the tree, and
 * in a fixed global buffer that RemoveWorkDirectoryNow reads without needing the object. Create
 * fills the buffer and the destructor empties it.
 */
#include "work_directory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "process.h"

namespace quillpost::bench {
namespace {

// The live directory for RemoveWorkDirectoryNow; empty when there is none.
char g_live_path[1024];

}  // namespace

std::unique_ptr<WorkDirectory> WorkDirectory::Create() {
  std::string path = test::MakeTempDir("qp-bench");
  if (path.empty() || path.size() >= sizeof g_live_path) return nullptr;
  std::snprintf(g_live_path, sizeof g_live_path, "%s", path.c_str());
  return std::unique_ptr<WorkDirectory>(new WorkDirectory(path));
}

WorkDirectory::~WorkDirectory() {
  if (adopted_) {
    if (had_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  g_live_path[0] = '\0';
  test::RemoveTree(path_);
}

void WorkDirectory::AdoptTemporaryFiles() {
  // A second pass would save the run's own directory as the old TMPDIR, and the destructor would
  // then restore that.
  if (adopted_) return;
  const char* old = getenv("TMPDIR");
  had_tmpdir_ = old != nullptr;
  if (old) old_tmpdir_ = old;
  setenv("TMPDIR", path_.c_str(), 1);
  adopted_ = true;
}

void RemoveWorkDirectoryNow() {
  if (g_live_path[0] == '\0') return;
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/rm", "rm", "-rf", "--", g_live_path, static_cast<char*>(nullptr));
    // Reached when execl fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

}  // namespace quillpost::bench
