// The run's working directory. Spool directories, sink files and the logs of
// the programs the run starts all live under it, so one removal clears the
// run, an interrupted one included.
#pragma once

#include <memory>
#include <string>

namespace quillpost::bench {

class WorkDirectory {
 public:
  // A fresh directory under TMPDIR (or /tmp); null when it cannot be made.
  static std::unique_ptr<WorkDirectory> Create();
  ~WorkDirectory();  // restores TMPDIR and removes the directory
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  const std::string& path() const { return path_; }

  // Points TMPDIR at the directory, so the temporary files of the programs
  // started from now on land inside it. Call it only after cupsd is up: a
  // cupsd started later would keep a TMPDIR that goes away with the run.
  void AdoptTemporaryFiles();

 private:
  explicit WorkDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
  bool adopted_ = false;
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

// Removes the live WorkDirectory, if any. Safe to call from a signal handler.
void RemoveWorkDirectoryNow();

}  // namespace quillpost::bench
