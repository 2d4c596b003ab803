// The helper daemon under a hostile local user: unsigned programs with large
// tails after their ELF image, run by nobody, keep connections asking for
// status. Measured: the daemon's peak resident size against its idle size,
// and how many of root's installation-health probes, sent meanwhile, were
// answered.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report_table.h"

namespace quillpost::bench {

struct DaemonAttackSettings {
  std::string daemon_binary;  // the helper's test variant; empty: not built
  std::string peer_binary;    // the hostile peer the tail is appended to
  std::string socket;         // where that daemon listens
  std::string work_dir;       // for the peer's copy
  int peers = 32;
  size_t tail_bytes = size_t{64} << 20;
  int seconds = 15;
};

// Two rows: the peak resident size, and the share of probes answered.
// Faults of the harness itself go to `harness_errors`.
std::vector<Row> MeasureDaemonUnderUnsignedPeers(const DaemonAttackSettings& settings,
                                                 std::vector<std::string>* harness_errors);

}  // namespace quillpost::bench
