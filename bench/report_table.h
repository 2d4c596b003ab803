// One results table: each figure of the print server beside the peer's or
// the limit's figure from the same run, their ratio, and the target verdict.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillpost::bench {

struct Figure {
  double value = 0;
  std::string unit;  // "req/s", "ms", "MB/s", "MiB", ...
  int decimals = 1;
};

// What a row must show to meet its target.
struct Target {
  enum class Kind {
    kRatioAtLeast,  // ours / peer >= bound
    kRatioAtMost,   // ours / peer <= bound
    kBelow,         // ours < bound (in ours' unit)
    kAtMostAbove,   // ours - peer <= bound (same unit)
    kAtLeast,       // ours >= bound
  };
  Kind kind;
  double bound;
  std::string text;  // as written in the table, e.g. ">= 2x cupsd"
};

struct Row {
  std::string benchmark;
  std::optional<Figure> ours;
  std::string ours_missing;  // why `ours` is absent ("not measured: ...")
  std::string peer_label;    // "cupsd", "loopback sink", "idle", ...
  std::optional<Figure> peer;
  std::string peer_missing;
  std::optional<Target> target;
};

enum class Verdict { kNone, kMet, kMissed, kNotMeasured };

// ours / peer, when both exist and the peer is not zero.
std::optional<double> RatioOf(const Row& row);
Verdict VerdictOf(const Row& row);
const char* VerdictText(Verdict verdict);

// Markdown table of all rows, one line each, with a header.
std::string RenderTable(const std::vector<Row>& rows);

}  // namespace quillpost::bench
