// The cleanup journal without a printing system: queue names, loading (a
// damaged journal is preserved and never trusted), durable saving, and the
// retry pass's back-off on a clock the test steps. Nothing listens on the
// test build's printing-system socket here, so every removal fails with
// "Cannot connect to the CUPS printing service.".
#include "queue_journal.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "helper_error.h"
#include "helper_paths.h"
#include "helper_test_env.h"
#include "hex_text.h"

namespace quillpost::helper::test {
namespace {

using namespace std::chrono_literals;

// A valid account key is 64 lower-case hex digits, and a queue name ends in the first 16 of them.
// This key therefore belongs to names ending in sixteen a's.
const std::string kKey(64, 'a');
// The first 16 digits all differ, so the expected name in NameScheme shows which part of the key
// was taken and in what order.
const std::string kKey2 = "0123456789abcdef" + std::string(48, 'f');
constexpr char kLease[] = "1D2C3B4A-0000-4000-8000-000000000001";

// Takes Json for each field, not typed values, so that the damaged-journal cases can pass a text
// uid, a negative uid, a number as lease or null.
Json Record(Json uid, Json account_key, Json lease) {
  return {{"uid", uid}, {"accountKey", account_key}, {"lease", lease}};
}

// Files of the support directory whose names start with `prefix`.
std::vector<std::string> SupportFiles(const std::string& prefix) {
  // A directory that cannot be opened gives the same empty list as one without a match.
  std::vector<std::string> found;
  if (DIR* listing = ::opendir(paths::SupportDirectory().c_str())) {
    while (dirent* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    ::closedir(listing);
  }
  return found;
}

// The journal's records and its clock outlive a test within the process. Tests that use the
// journal call LoadJournal first, which replaces the records in memory, and TearDown puts the
// clock back even after a failed assertion.
class JournalFixture : public ::testing::Test {
 protected:
  void SetUp() override { ResetTestRoot(); }
  void TearDown() override {
    SetCleanupClock(nullptr);
    ResetTestRoot();
  }
};

TEST(QueueNames, NameScheme) {
  EXPECT_EQ(Queue(501, kKey2), "Quillpost_501_0123456789abcdef");
  // Each pair breaks one rule: uid 0, 63 digits, 65 digits, an upper-case digit, and a letter that
  // is not hex.
  for (const auto& [uid, key] :
       std::vector<std::pair<uid_t, std::string>>{{0, kKey},
                                                  {501, kKey.substr(1)},
                                                  {501, kKey + "a"},
                                                  {501, "A" + kKey.substr(1)},
                                                  {501, "g" + kKey.substr(1)}}) {
    try {
      Queue(uid, key);
      ADD_FAILURE() << uid << " " << key;
    } catch (const HelperError& error) {
      EXPECT_EQ(error.message(), "Invalid printer owner.");
    }
  }

  struct Case {
    const char* name;
    uid_t uid;
    bool owned;
  };
  // Each refused case differs from the first in one respect. Uid 50 is a prefix of 501, and 5011
  // begins with 501, so a comparison that stopped before the underscore would accept a neighbour's
  // queue.
  for (const Case& c : {Case{"Quillpost_501_0123456789abcdef", 501, true},
                        Case{"Quillpost_501_0123456789abcdef", 50, false},
                        Case{"Quillpost_5011_0123456789abcdef", 501, false},
                        Case{"Quillpost_501_0123456789abcde", 501, false},
                        Case{"Quillpost_501_0123456789abcdef0", 501, false},
                        Case{"Quillpost_501_0123456789ABCDEF", 501, false},
                        Case{"quillpost_501_0123456789abcdef", 501, false}}) {
    EXPECT_EQ(OwnedQueue(c.name, c.uid), c.owned) << c.name << " " << c.uid;
  }

  // The length must match exactly: "00ff" passes for 4 but not for 3.
  EXPECT_TRUE(LowerHexText("00ff", 4));
  EXPECT_FALSE(LowerHexText("00ff", 3));
  EXPECT_FALSE(LowerHexText("00FF", 4));
  EXPECT_FALSE(LowerHexText("12g4", 4));
}

TEST_F(JournalFixture, LoadingTrustsOnlyAWhollyValidJournal) {
  const std::string name = "Quillpost_501_aaaaaaaaaaaaaaaa";
  const Json good = {{name, Record(501, kKey, kLease)}};
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no journal file
    Json records;                     // what loading keeps
  };
  // One bad record discards the whole journal. In the last case the record for 501 is valid, yet
  // the null lease of 502 leaves nothing loaded.
  const Case cases[] = {
      {"good", good.dump(), good},
      {"empty object", "{}", Json::object()},
      {"missing", std::nullopt, Json::object()},
      {"unparsable", "{\"Quillpost_501_aaaa", Json::object()},
      {"empty file", "", Json::object()},
      {"array", "[]", Json::object()},
      {"record not an object", Json{{name, 501}}.dump(), Json::object()},
      {"uid 0", Json{{name, Record(0, kKey, kLease)}}.dump(), Json::object()},
      {"uid of another user", Json{{name, Record(502, kKey, kLease)}}.dump(), Json::object()},
      {"uid as text", Json{{name, Record("501", kKey, kLease)}}.dump(), Json::object()},
      {"negative uid", Json{{name, Record(-1, kKey, kLease)}}.dump(), Json::object()},
      {"name not 16 digits",
       Json{{"Quillpost_501_aaaaaaaaaaaaaaa", Record(501, kKey, kLease)}}.dump(), Json::object()},
      {"short account key", Json{{name, Record(501, kKey.substr(1), kLease)}}.dump(),
       Json::object()},
      {"upper-case account key", Json{{name, Record(501, std::string(64, 'A'), kLease)}}.dump(),
       Json::object()},
      {"lease not text", Json{{name, Record(501, kKey, 7)}}.dump(), Json::object()},
      {"no lease", Json{{name, {{"uid", 501}, {"accountKey", kKey}}}}.dump(), Json::object()},
      {"one bad among good",
       Json{{name, Record(501, kKey, kLease)},
            {"Quillpost_502_aaaaaaaaaaaaaaaa", Record(502, kKey, nullptr)}}
           .dump(),
       Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A preserved copy from the previous case would otherwise be counted in this one, where
    // exactly one or none is expected.
    ResetTestRoot();
    if (c.file) quillpost::test::WriteFile(paths::CleanupJournal(), *c.file, 0600);
    // `c.file` asks whether a file exists, not whether it has text, so the empty file counts as
    // damaged. The missing file and "{}" also load as no records but are ordinary states, so
    // nothing is preserved for them.
    const bool damaged = c.file && c.records != good && *c.file != "{}";

    ::testing::internal::CaptureStderr();
    LoadJournal();
    const std::string log = ::testing::internal::GetCapturedStderr();

    const JournalContents contents = JournalContentsForTesting();
    EXPECT_EQ(contents.records, c.records);
    EXPECT_TRUE(contents.live_leases.empty());
    const auto copies = SupportFiles("queues.json.invalid-");
    const bool preserved_line = log.find(
                                    "Quillpost preserved an unreadable cleanup journal; stale "
                                    "queues will be reconciled when their owners "
                                    "reconnect.\n") != std::string::npos;
    EXPECT_EQ(preserved_line, damaged) << log;
    if (damaged) {
      // Stops here on a wrong count, because the next checks index `copies[0]`.
      ASSERT_EQ(copies.size(), 1u);
      // ".invalid-" and an upper-case UUID.
      EXPECT_EQ(copies[0].size(), std::string("queues.json.invalid-").size() + 36) << copies[0];
      // The copy keeps the damaged bytes unchanged, and the journal's own path must then be free.
      EXPECT_EQ(quillpost::test::ReadFile(paths::SupportDirectory() + "/" + copies[0]), *c.file);
      EXPECT_NE(::access(paths::CleanupJournal().c_str(), F_OK), 0);
    } else {
      EXPECT_TRUE(copies.empty());
    }
    // The start-up pass tried the good record's queue and keeps it for the
    // next pass.
    if (c.records == good) {
      EXPECT_NE(log.find("Quillpost queue cleanup failed (attempt 1): Cannot connect to the CUPS "
                         "printing service. Queue Quillpost_501_"),
                std::string::npos)
          << log;
    }
  }
}

TEST_F(JournalFixture, SaveReplacesTheFileWholeWithMode0600) {
  LoadJournal();
  const std::string path = paths::CleanupJournal();
  // Written after loading, so memory knows nothing of it. The save writes what memory holds, and
  // "old" must vanish, not be merged. The 0644 mode shows that the new file does not inherit
  // permissions.
  quillpost::test::WriteFile(path, "{\"old\":true}", 0644);
  // A reader that opened the old file keeps reading the old file.
  const std::string old_link = paths::SupportDirectory() + "/reader";
  // The hard link holds on to the old inode. Writing in place would change what the link reads;
  // putting a new file at the path does not.
  ASSERT_EQ(::link(path.c_str(), old_link.c_str()), 0);

  // With no umask to remove bits, the 0600 found below must come from the save itself.
  const mode_t old_umask = ::umask(0);
  // The returned claim is a temporary and ends with this statement, while the record stays.
  ClaimQueue("Quillpost_501_aaaaaaaaaaaaaaaa", 501, kKey, kLease);
  ::umask(old_umask);

  // Compared byte for byte: the JSON object writes its keys in sorted order, so accountKey
  // precedes lease and uid whatever order they were set in.
  EXPECT_EQ(quillpost::test::ReadFile(path),
            R"({"Quillpost_501_aaaaaaaaaaaaaaaa":{"accountKey":")" + kKey + R"(","lease":")" +
                kLease + R"(","uid":501}})");
  EXPECT_EQ(quillpost::test::ReadFile(old_link), "{\"old\":true}");
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600);
  EXPECT_EQ(SupportFiles("queues.json.tmp").size(), 0u);

  // A path that cannot be replaced leaves no temporary file behind.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  // The entry inside keeps the directory from being empty, so neither a rename over it nor a plain
  // removal can clear the path.
  ASSERT_EQ(::mkdir((path + "/keep").c_str(), 0700), 0);
  try {
    ClaimQueue("Quillpost_501_bbbbbbbbbbbbbbbb", 501, kKey, kLease);
    ADD_FAILURE() << "the journal was written over a directory";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(), "Cannot persist printer cleanup state.");
  }
  EXPECT_EQ(SupportFiles("queues.json.tmp").size(), 0u);
}

TEST_F(JournalFixture, RemoveLeavesOtherSessionsAndRefusesForeignNames) {
  LoadJournal();
  PlaceRecordForTesting("Quillpost_501_aaaaaaaaaaaaaaaa", Record(501, kKey, kLease));
  // Loading never admits this record; RemoveQueue still refuses to delete a
  // queue outside its owner's names.
  PlaceRecordForTesting("Quillpost_502_aaaaaaaaaaaaaaaa", Record(501, kKey, kLease));

  // Both calls return true without reaching the printing system, which would have thrown here. A
  // name without a record has nothing to remove, and a different lease means the record belongs to
  // another session.
  EXPECT_TRUE(RemoveQueue("Quillpost_501_bbbbbbbbbbbbbbbb", std::nullopt));
  EXPECT_TRUE(RemoveQueue("Quillpost_501_aaaaaaaaaaaaaaaa", std::string("another lease")));
  EXPECT_TRUE(JournalContentsForTesting().records.contains("Quillpost_501_aaaaaaaaaaaaaaaa"));
  try {
    // No lease given means any lease matches, so the call gets as far as the name check. The
    // message shows that this check comes before connecting.
    RemoveQueue("Quillpost_502_aaaaaaaaaaaaaaaa", std::nullopt);
    ADD_FAILURE() << "a foreign name was sent for deletion";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(), "Invalid printer recovery record.");
  }
  try {
    // With the matching lease the deletion is really attempted. Its failure must leave the record,
    // or no later pass would know of the queue.
    RemoveQueue("Quillpost_501_aaaaaaaaaaaaaaaa", std::string(kLease));
    ADD_FAILURE() << "removal without a printing system succeeded";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(), "Cannot connect to the CUPS printing service.");
  }
  EXPECT_TRUE(JournalContentsForTesting().records.contains("Quillpost_501_aaaaaaaaaaaaaaaa"));
}

// A queue's name is claimed while its queue is made: a removal waits for
// the claim to end, and a second session then finds the first one's record.
TEST_F(JournalFixture, ClaimsTakeTurnsAndGuardTheRecord) {
  LoadJournal();
  const std::string name = "Quillpost_501_aaaaaaaaaaaaaaaa";
  // Held in an optional so that the test can end the claim at a chosen moment with reset().
  std::optional<QueueClaim> first(ClaimQueue(name, 501, kKey, "lease A"));
  std::atomic<bool> removal_done = false;
  std::thread removal([&] {
    // Lease B does not match the record's lease A, so once the wait is over the removal returns
    // true without needing a printing system.
    EXPECT_TRUE(RemoveQueue(name, std::string("lease B")));
    removal_done = true;
  });
  std::this_thread::sleep_for(50ms);
  // Must not be an ASSERT: returning early would destroy a thread that is still joinable, which
  // terminates the process. The claim must also end before join(), or both sides would wait for
  // each other.
  EXPECT_FALSE(removal_done) << "a removal went ahead while the queue was being made";
  first.reset();
  removal.join();

  auto claim_fails = [&](const std::string& key, const char* lease) {
    try {
      ClaimQueue(name, 501, key, lease);
      return std::string("claimed");
    } catch (const HelperError& error) {
      return error.message();
    }
  };
  // The claim has ended but lease A is still live, and that alone refuses even the same account.
  EXPECT_EQ(claim_fails(kKey, "lease C"), "This account already has an active printer session.");
  // The session ended and its queue could not be deleted: the record stays
  // for the retry pass, and only the same account may take it over.
  ::testing::internal::CaptureStderr();
  ReleaseQueue(name, "lease A");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(" is left for retry."),
            std::string::npos);
  // The key is compared before any deletion is tried, hence this message and not the connection
  // failure.
  EXPECT_EQ(claim_fails(kKey2, "lease C"), "Printer account identity conflict.");
  // The same account gets further: the leftover queue has to be deleted before the name is reused,
  // and that fails here. The record checked below still carries lease A, so a refused claim writes
  // nothing.
  EXPECT_EQ(claim_fails(kKey, "lease C"), "Cannot connect to the CUPS printing service.");
  const JournalContents contents = JournalContentsForTesting();
  EXPECT_EQ(contents.records, Json({{name, Record(501, kKey, "lease A")}}));
  EXPECT_TRUE(contents.live_leases.empty());
}

// TestNow is a plain function and captures nothing, so the time it returns is kept at namespace
// scope for the test to step.
std::chrono::steady_clock::time_point g_now;
std::chrono::steady_clock::time_point TestNow() { return g_now; }

std::string Pass() {
  ::testing::internal::CaptureStderr();
  RetryCleanup();
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(JournalFixture, RetryBacksOffAndSparesLiveSessions) {
  LoadJournal();
  PlaceRecordForTesting("Quillpost_501_aaaaaaaaaaaaaaaa", Record(501, kKey, kLease));
  // The claim ends at once but its lease stays live, so the passes must skip this record.
  // Comparing the whole output with one failure line proves that they do.
  ClaimQueue("Quillpost_501_bbbbbbbbbbbbbbbb", 501, kKey, "live lease");
  SetCleanupClock(&TestNow);
  g_now = std::chrono::steady_clock::time_point(1000h);

  auto failure = [](unsigned attempt) {
    return "Quillpost queue cleanup failed (attempt " + std::to_string(attempt) +
           "): Cannot connect to the CUPS printing service. Queue "
           "Quillpost_501_aaaaaaaaaaaaaaaa of uid 501 is left for retry.\n";
  };
  EXPECT_EQ(Pass(), failure(1));
  // 10, 20, 40, 80, 160 seconds, then never more than 300.
  unsigned attempt = 1;
  // The wait doubles from 10 seconds after each failure; the sixth would be 320 and is capped at
  // 300. For the first delay, the pass at 9 seconds is silent and the one at 10 is attempt 2. The
  // silent pass must not postpone the due time, or the next check would fail.
  for (int delay : {10, 20, 40, 80, 160, 300, 300, 300}) {
    SCOPED_TRACE(delay);
    g_now += std::chrono::seconds(delay) - 1s;
    EXPECT_EQ(Pass(), "") << "attempted before its time";
    g_now += 1s;
    EXPECT_EQ(Pass(), failure(++attempt));
  }
  EXPECT_EQ(JournalContentsForTesting().records.size(), 2u);
}

}  // namespace
}  // namespace quillpost::helper::test
