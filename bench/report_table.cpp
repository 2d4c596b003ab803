/*
 * Renders measured rows as a Markdown table and judges each against its target. RenderTable asks
 * RatioOf for the ratio column and VerdictOf for the result, and VerdictOf uses the same RatioOf
 * for its ratio targets. Absent figures travel as empty optionals: they show their reason in the
 * cell and give "not measured" where the target needs them.
 */
#include "report_table.h"

#include <cstdio>

namespace quillpost::bench {
namespace {

std::string Format(const Figure& f) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", f.decimals, f.value);
  return f.unit.empty() ? text : std::string(text) + " " + f.unit;
}

std::string Cell(const std::optional<Figure>& figure, const std::string& missing) {
  if (figure) return Format(*figure);
  return missing.empty() ? "not measured" : missing;
}

// Table cells must not break the row.
std::string Escape(std::string text) {
  for (char& c : text) {
    if (c == '|' || c == '\n') c = ' ';
  }
  return text;
}

// Lists the kinds that compare with the peer. A new kind that reads row.peer belongs here, since
// VerdictOf dereferences it without another check.
bool NeedsPeer(Target::Kind kind) {
  return kind == Target::Kind::kRatioAtLeast || kind == Target::Kind::kRatioAtMost ||
         kind == Target::Kind::kAtMostAbove;
}

}  // namespace

std::optional<double> RatioOf(const Row& row) {
  if (!row.ours || !row.peer || row.peer->value == 0) return std::nullopt;
  return row.ours->value / row.peer->value;
}

Verdict VerdictOf(const Row& row) {
  if (!row.target) return Verdict::kNone;
  if (!row.ours) return Verdict::kNotMeasured;
  const Target& t = *row.target;
  if (NeedsPeer(t.kind) && !row.peer) return Verdict::kNotMeasured;
  // Stays false when both figures exist but the peer is 0: there is no ratio then, and a ratio
  // target counts as missed.
  bool met = false;
  switch (t.kind) {
    case Target::Kind::kRatioAtLeast: {
      auto ratio = RatioOf(row);
      met = ratio && *ratio >= t.bound;
      break;
    }
    case Target::Kind::kRatioAtMost: {
      auto ratio = RatioOf(row);
      met = ratio && *ratio <= t.bound;
      break;
    }
    case Target::Kind::kBelow:
      met = row.ours->value < t.bound;
      break;
    case Target::Kind::kAtMostAbove:
      met = row.ours->value - row.peer->value <= t.bound;
      break;
    case Target::Kind::kAtLeast:
      met = row.ours->value >= t.bound;
      break;
  }
  return met ? Verdict::kMet : Verdict::kMissed;
}

const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kMet:
      return "met";
    case Verdict::kMissed:
      return "MISSED";
    case Verdict::kNotMeasured:
      return "not measured";
    case Verdict::kNone:
      break;
  }
  return "-";
}

std::string RenderTable(const std::vector<Row>& rows) {
  std::string out =
      "| Benchmark | Quillpost | Peer or limit | Peer/limit figure | Ratio | Target | Result |\n"
      "|---|---|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    auto ratio = RatioOf(row);
    char ratio_text[32] = "-";
    // Rounded for display only. A ratio of 1.999 prints as 2.00 and still misses a bound of 2,
    // because VerdictOf compares the full value.
    if (ratio) std::snprintf(ratio_text, sizeof ratio_text, "%.2f", *ratio);
    out += "| " + Escape(row.benchmark) + " | " + Escape(Cell(row.ours, row.ours_missing)) + " | " +
           Escape(row.peer_label) + " | " + Escape(Cell(row.peer, row.peer_missing)) + " | " +
           ratio_text + " | " + Escape(row.target ? row.target->text : "-") + " | " +
           VerdictText(VerdictOf(row)) + " |\n";
  }
  return out;
}

}  // namespace quillpost::bench
