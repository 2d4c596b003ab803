// A cupsd of the test's own. Its configuration, queues, spool, logs, cache,
// state and local socket live in a temporary directory, it listens on a
// loopback port of its own, and it is stopped and removed with this object.
// Tests that need CUPS use it, so they never see or change the host's queues
// and two test runs never meet.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace quillpost::test {

class PrivateCupsd {
 public:
  // `socket_path` names the local socket when a build setting fixes it (the
  // helper's test build); empty puts it in the temporary directory.
  explicit PrivateCupsd(std::string socket_path = "");
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Starts cupsd (as root, which it needs) and waits until it answers on
  // its socket. Points this process's libcups at it. False with a reason
  // when that is not possible here.
  bool Start(std::string* why);
  // Lets queues have a "file:" device URI (cupsd writes the job into that
  // file itself). Call before the first Start.
  void AllowFileDevice() { file_device_ = true; }
  // Where cupsd looks for its backends and filters instead of the host's
  // (ServerBin). Call before the first Start.
  void SetServerBin(std::string dir) { server_bin_ = std::move(dir); }
  // Stops cupsd with SIGTERM, so it saves its queues; Start brings it back
  // with the same queues.
  void Stop();

  const std::string& socket_path() const { return socket_path_; }
  int port() const { return port_; }
  // The running cupsd's process id, 0 when it is not running.
  pid_t pid() const { return running_ ? cupsd_->pid() : 0; }
  // Where cupsd keeps the PPDs of its queues.
  std::string PpdDirectory() const { return root_ + "/ppd"; }
  std::string ErrorLog() const;
  // True when this cupsd sends a PDF to an "everywhere" queue as it is: the
  // host has no PDF filter, so its configuration holds the pass-through
  // rule. Valid once started.
  bool PassesPdfThrough() const;

  // What points libcups at this cupsd: CUPS_SERVER (its socket),
  // CUPS_SERVERROOT and CUPS_STATEDIR.
  std::map<std::string, std::string> Environment() const;
  // Runs a CUPS client program (lpadmin, lpoptions, lp, ...) against this
  // cupsd, with Environment() added to its environment.
  RunResult Command(const std::string& program, const std::vector<std::string>& arguments,
                    RunOptions options = {}) const;
  // True while a queue of that name exists.
  bool HasQueue(const std::string& name) const;

 private:
  bool WriteConfiguration(std::string* why);

  std::string dir_;
  std::string root_;
  std::string socket_path_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> cupsd_;
  bool running_ = false;
  bool running_once_ = false;  // CUPS_SERVER was pointed here
  bool file_device_ = false;
  std::string server_bin_;
};

}  // namespace quillpost::test
