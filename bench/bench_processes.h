// The programs a benchmark runs against: the print server and the loopback
// sink, each started on a free loopback port and stopped when its handle goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ipp_requests.h"
#include "process.h"

namespace quillpost::bench {

// A started program that accepts TCP connections on 127.0.0.1:port.
class ListeningProcess {
 public:
  // Starts `argv` (which must make the program listen on `port`) and waits
  // until a connection to the port is accepted. Null, with `why`, when the
  // program exits first or does not listen within the time limit.
  static std::unique_ptr<ListeningProcess> Start(const std::vector<std::string>& argv, int port,
                                                 std::string* why);
  ~ListeningProcess();  // kills the program
  ListeningProcess(const ListeningProcess&) = delete;
  ListeningProcess& operator=(const ListeningProcess&) = delete;

  pid_t pid() const { return process_.pid(); }
  int port() const { return port_; }
  // Milliseconds from just before the fork to the first accepted connection.
  double startup_ms() const { return startup_ms_; }
  // The last line the program wrote to standard error.
  std::string LastErrorLine() const;

 private:
  ListeningProcess() = default;
  test::BackgroundProcess process_;
  int port_ = 0;
  double startup_ms_ = 0;
};

// Kills every program started by ListeningProcess that still runs. Safe to
// call from a signal handler: the programs run in process groups of their
// own, so an interrupted run must not leave them behind.
void KillListeningProcesses();

// Command line for the print server under test: loopback only, the given
// spool directory, and a print command that exits at once; `extra` options
// go before the printer name.
std::vector<std::string> ServerCommand(const std::string& binary, int port,
                                       const std::string& spool_dir,
                                       const std::vector<std::string>& extra = {});

// Command line for the canned-answer server answering with `answer_file`.
std::vector<std::string> CannedCommand(const std::string& binary, int port,
                                       const std::string& answer_file);

// Command line for the sink writing into `directory`.
std::vector<std::string> SinkCommand(const std::string& binary, int port,
                                     const std::string& directory);

// The IPP target of a print server started with ServerCommand.
IppTarget ServerTarget(int port);

}  // namespace quillpost::bench
