// The verdicts and ratios the benchmark table prints, and the percentile
// they rest on.
#include "report_table.h"

#include <gtest/gtest.h>

#include "latency_stats.h"

namespace quillpost::bench {
namespace {

// One row and the verdict it must get. An empty `ours` or `peer` leaves that side of the row
// unmeasured. `name` becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct VerdictCase {
  const char* name;
  std::optional<double> ours;
  std::optional<double> peer;
  Target target;
  Verdict expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VerdictCase; without it a failure would print the struct's raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class VerdictTest : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, JudgesTheRowAgainstItsTarget) {
  const VerdictCase& c = GetParam();
  Row row;
  // Unit and decimals are fillers, as VerdictOf looks only at the values.
  if (c.ours) row.ours = Figure{*c.ours, "x", 1};
  if (c.peer) row.peer = Figure{*c.peer, "x", 1};
  row.target = c.target;
  EXPECT_EQ(VerdictOf(row), c.expected);
}

using K = Target::Kind;
// Each kind gets a case that meets its bound and one that narrowly misses. Equality passes for all
// but kBelow: 2000 / 1000 meets 2.0 and 36 - 20 meets 16, but 1.0 is not below 1.0. The last two
// cases drop one figure each and expect kNotMeasured.
INSTANTIATE_TEST_SUITE_P(
    Targets, VerdictTest,
    testing::Values(
        VerdictCase{"twice_the_peer_met", 2000, 1000, {K::kRatioAtLeast, 2.0, ""}, Verdict::kMet},
        VerdictCase{
            "just_under_twice_missed", 1999, 1000, {K::kRatioAtLeast, 2.0, ""}, Verdict::kMissed},
        VerdictCase{"half_the_latency_met", 1.0, 2.0, {K::kRatioAtMost, 0.5, ""}, Verdict::kMet},
        VerdictCase{
            "more_than_half_missed", 1.1, 2.0, {K::kRatioAtMost, 0.5, ""}, Verdict::kMissed},
        VerdictCase{"below_one_ms_met", 0.9, std::nullopt, {K::kBelow, 1.0, ""}, Verdict::kMet},
        VerdictCase{
            "one_ms_is_not_below", 1.0, std::nullopt, {K::kBelow, 1.0, ""}, Verdict::kMissed},
        VerdictCase{"sixteen_mib_above_idle_met", 36, 20, {K::kAtMostAbove, 16, ""}, Verdict::kMet},
        VerdictCase{
            "seventeen_mib_above_missed", 37, 20, {K::kAtMostAbove, 16, ""}, Verdict::kMissed},
        VerdictCase{"all_held_met", 1000, 1000, {K::kAtLeast, 1000, ""}, Verdict::kMet},
        VerdictCase{"one_dropped_missed", 999, 1000, {K::kAtLeast, 1000, ""}, Verdict::kMissed},
        VerdictCase{"no_figure_not_measured",
                    std::nullopt,
                    1000,
                    {K::kRatioAtLeast, 1, ""},
                    Verdict::kNotMeasured},
        VerdictCase{"no_peer_not_measured",
                    1000,
                    std::nullopt,
                    {K::kRatioAtLeast, 1, ""},
                    Verdict::kNotMeasured}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportTable, ShowsWhyAFigureIsMissingAndKeepsThePeerFigure) {
  // The '|' in the reason would open a new cell. Escape turns it into a space, hence the three
  // spaces expected below. 812.4 with no decimals prints as 812.
  Row row{"Print-Job of 256 MiB",
          {},
          "not measured: Print-Job not supported | really",
          "loopback sink",
          Figure{812.4, "MB/s", 0},
          {},
          Target{K::kRatioAtLeast, 0.7, ">= 70% of limit"}};
  std::string table = RenderTable({row});
  EXPECT_NE(table.find("| Print-Job of 256 MiB | not measured: Print-Job not supported   really "
                       "| loopback sink | 812 MB/s | - | >= 70% of limit | not measured |"),
            std::string::npos)
      << table;
}

TEST(ReportTable, PrintsTheRatioOfOursToThePeer) {
  // Without a target both the Target and the Result cell show "-", while the ratio 3000 / 1000 is
  // still printed.
  Row row{"rate", Figure{3000, "req/s", 0}, {}, "cupsd", Figure{1000, "req/s", 0}, {}, {}};
  EXPECT_NE(RenderTable({row}).find("| 3000 req/s | cupsd | 1000 req/s | 3.00 | - | - |"),
            std::string::npos);
}

TEST(LatencyStats, NearestRankPercentiles) {
  std::vector<double> hundred;
  // Filled in descending order, so the percentiles come out right only if the samples get sorted.
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  LatencySummary s = Summarise(hundred, 2.0);
  EXPECT_EQ(s.requests, 100);
  EXPECT_DOUBLE_EQ(s.per_second, 50.0);
  // Rank ceil(0.5 * 100) = 50 picks the value 50, not the 50.5 an averaging median would give; for
  // p99 the rank is 99.
  EXPECT_DOUBLE_EQ(s.median_ms, 50.0);
  EXPECT_DOUBLE_EQ(s.p99_ms, 99.0);
  std::vector<double> one{7.5};
  // Rank ceil(0.99 * 1) = 1, the only sample there is.
  EXPECT_DOUBLE_EQ(Percentile(one, 0.99), 7.5);
  std::vector<double> none;
  EXPECT_DOUBLE_EQ(Percentile(none, 0.5), 0.0);
}

}  // namespace
}  // namespace quillpost::bench
