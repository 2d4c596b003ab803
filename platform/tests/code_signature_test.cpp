// The code-signature layer against real signed files and real processes:
// copies of a small fixture program signed by the signing tool with the
// test PKI's identities, checked statically and while they run.
#include "code_signature.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "build_settings.h"
#include "byte_source.h"
#include "process.h"
#include "signed_image.h"

namespace quillpost::platform {
namespace {

using test::ReadFile;
using test::RunProcess;
using test::WriteFile;

// Signs copies of a small program with several identities and checks what the signature layer
// concludes about the files and about processes running them. SetUpTestSuite builds the files once
// in a shared directory, and the tests reach them through Path. Sign runs the signing tool,
// FlipByte damages a finished file, and Compiled turns requirement text into the object that
// StaticCode and RunningCode are judged against. Because the files are shared, a test that needs a
// changed one writes it under a new name.
constexpr char kFixtureIdentifier[] = "app.quillpost.test.fixture";
constexpr auto kReadyLimit = std::chrono::seconds(10);

// Joins five clauses with "and", so one that fails is enough to refuse the code. Both arguments go
// between quotes unescaped and must not contain a quote themselves.
std::string Requirement(const std::string& team, const std::string& identifier) {
  return "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
         "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and "
         "certificate leaf[subject.OU] = \"" +
         team + "\" and identifier \"" + identifier + "\"";
}

// The build's own team with the fixture's identifier: the requirement that the file signed as
// "good" is meant to meet.
std::string ProductRequirement() {
  return Requirement(build::kSigningTeamIdentifier, kFixtureIdentifier);
}

std::string Anchor() { return ReadFile(std::string(QP_TEST_PKI_DIR) + "/anchor.pem"); }

// For text that is expected to compile; the tests of refused text call CodeRequirement::Compile
// directly.
CodeRequirement Compiled(const std::string& text) {
  auto requirement = CodeRequirement::Compile(text, Anchor());
  EXPECT_TRUE(requirement) << text;
  return std::move(*requirement);
}

// Signs the file in place. The identity is the name of a directory in the test PKI that holds
// key.pem, cert.pem and chain.pem.
void Sign(const std::string& path, const std::string& identity, const std::string& identifier) {
  const std::string dir = std::string(QP_TEST_PKI_DIR) + "/" + identity;
  auto result =
      RunProcess({QP_CODESIGN_TOOL, "--key", dir + "/key.pem", "--cert", dir + "/cert.pem",
                  "--chain", dir + "/chain.pem", "--identifier", identifier, path});
  // A failure here returns from Sign alone; the caller goes on, with the failure recorded.
  ASSERT_EQ(result.exit_status, 0) << result.err;
}

// The offset counts back from the last byte, which is offset 0. One bit changes and the length
// stays the same, and the file is written back executable.
void FlipByte(const std::string& path, size_t offset_from_end) {
  std::string bytes = ReadFile(path);
  ASSERT_GT(bytes.size(), offset_from_end);
  bytes[bytes.size() - 1 - offset_from_end] ^= 0x01;
  WriteFile(path, bytes, 0755);
}

class CodeSignatureTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The damaged variants are made from the bytes of
  // "good", so that file has to be signed before they are written.
  static void SetUpTestSuite() {
    dir_ = new std::string(test::MakeTempDir("qp-codesign"));
    // Makes an unsigned copy and returns its path, which lets the call sit inside Sign.
    auto copy = [](const char* from, const std::string& name) {
      WriteFile(Path(name), ReadFile(from), 0755);
      return Path(name);
    };
    Sign(copy(QP_FIXTURE, "good"), "team", kFixtureIdentifier);
    Sign(copy(QP_FIXTURE, "other-team"), "other-team", kFixtureIdentifier);
    Sign(copy(QP_FIXTURE, "wrong-identifier"), "team", "app.quillpost.test.other");
    Sign(copy(QP_FIXTURE, "no-marker"), "no-marker", kFixtureIdentifier);
    Sign(copy(QP_FIXTURE, "unknown-anchor"), "unknown-anchor", kFixtureIdentifier);
    copy(QP_FIXTURE, "unsigned");
    // Signed twice, with another team and identifier first, so the tests can tell that the second
    // signature takes the place of the first.
    Sign(copy(QP_FIXTURE, "resigned"), "other-team", "app.quillpost.test.other");
    Sign(Path("resigned"), "team", kFixtureIdentifier);
    Sign(copy(QP_FIXTURE_BARE, "no-plist"), "team", kFixtureIdentifier);

    const std::string good = ReadFile(Path("good"));
    WriteFile(Path("trailing-junk"), good + "\n", 0755);
    WriteFile(Path("tampered-code"), good, 0755);
    // The middle of the file: with 1000 bytes the offset is 500 and the byte at index 499 changes.
    // That is code as long as the signature takes up less than half of the file.
    FlipByte(Path("tampered-code"), good.size() / 2);
    // Near the end of the CMS: inside the signature value itself.
    WriteFile(Path("tampered-signature"), good, 0755);
    // Passes over the 16-byte trailer and then 8 bytes more, so the flipped byte is the ninth
    // before the trailer, and the trailer's lengths stay readable.
    FlipByte(Path("tampered-signature"), 16 + 8);
  }
  static void TearDownTestSuite() {
    // The directory goes first, since its name is in the string deleted next.
    test::RemoveTree(*dir_);
    delete dir_;
  }
  // Usable only between SetUpTestSuite and TearDownTestSuite, while dir_ points to a string.
  static std::string Path(const std::string& name) { return *dir_ + "/" + name; }

  static std::string* dir_;
};
std::string* CodeSignatureTest::dir_ = nullptr;

TEST(CodeRequirementCompile, AcceptsTheClauseFormsAndNothingElse) {
  const std::string anchor = Anchor();
  struct Case {
    std::string text;
    bool compiles;
  };
  // The refused texts mostly sit one step from an accepted one: "or" for "and", a missing quote or
  // equals sign, certificate 99 where 2 is accepted. A field needs more than one number, so 1.2.3
  // passes while 1 and "1.2." do not.
  const std::vector<Case> cases = {
      {ProductRequirement(), true},
      {"anchor apple generic", true},
      {"identifier \"a.b\"", true},
      {"certificate 2[field.1.2.3] exists", true},
      {"certificate leaf[subject.OU] = \"with \\\"quote\\\"\"", true},
      {"  identifier \"a\"\n\tand  anchor apple generic ", true},
      {"", false},
      {"and", false},
      {"anchor apple", false},
      {"anchor apple generic and", false},
      {"anchor apple generic or identifier \"a\"", false},
      {"identifier a", false},
      {"identifier \"unterminated", false},
      {"certificate leaf[field.abc] exists", false},
      {"certificate leaf[field.1.2.] exists", false},
      {"certificate leaf[field.1] exists", false},
      {"certificate root[subject.OU] = \"X\"", false},
      {"certificate 99[subject.OU] = \"X\"", false},
      {"certificate leaf[subject.CN] = \"X\"", false},
      {"certificate leaf[subject.OU] \"X\"", false},
      {"certificate leaf[subject.OU] = \"X\" exists", false},
      {"info[CFBundleVersion] = \"4\"", false},
      {"identifier \"a\" ; identifier \"b\"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CodeRequirement::Compile(c.text, anchor).has_value(), c.compiles) << c.text;

  // The text alone would compile, as the table shows, so the refusal comes from the anchor.
  EXPECT_FALSE(CodeRequirement::Compile("anchor apple generic", "not a certificate"));
  EXPECT_TRUE(CodeRequirement::Compile("anchor apple generic", ""));
}

TEST_F(CodeSignatureTest, StaticValidityAndSignedInfoPlist) {
  // Has to match the values that code_signature_fixture.cpp embeds: identifier, name and version
  // "4".
  const InfoPlist fixture_plist = {{"CFBundleIdentifier", kFixtureIdentifier},
                                   {"CFBundleName", "Quillpost Test Fixture"},
                                   {"CFBundleVersion", "4"}};
  const std::string team = build::kSigningTeamIdentifier;
  // Without the anchor clause only the carried chain is judged: that is what
  // lets the unknown anchor's signature through, and why we always ask.
  const std::string unanchored = "certificate leaf[subject.OU] = \"" + team +
                                 "\" and identifier \"" + kFixtureIdentifier + "\"";
  struct Case {
    std::string file;
    std::string requirement;
    bool satisfies;
    // Tells two absences apart: nullopt when the file has no intact signature, an empty InfoPlist
    // when the signature holds but the program carries no plist.
    std::optional<InfoPlist> plist;
  };
  // The plist depends on the signature being intact, not on the requirement: "other-team" fails
  // the product requirement and still yields it. That file and "unknown-anchor" appear twice,
  // passing under a second requirement, which shows that their signatures are whole and the first
  // requirement is what refuses them.
  const std::vector<Case> cases = {
      {"good", ProductRequirement(), true, fixture_plist},
      {"resigned", ProductRequirement(), true, fixture_plist},
      {"no-plist", ProductRequirement(), true, InfoPlist{}},
      {"other-team", ProductRequirement(), false, fixture_plist},
      {"other-team", Requirement(QP_OTHER_TEAM, kFixtureIdentifier), true, fixture_plist},
      {"wrong-identifier", ProductRequirement(), false, fixture_plist},
      {"no-marker", ProductRequirement(), false, fixture_plist},
      {"unknown-anchor", ProductRequirement(), false, fixture_plist},
      {"unknown-anchor", unanchored, true, fixture_plist},
      {"unsigned", ProductRequirement(), false, std::nullopt},
      {"unsigned", "identifier \"" + std::string(kFixtureIdentifier) + "\"", false, std::nullopt},
      {"tampered-code", ProductRequirement(), false, std::nullopt},
      {"tampered-signature", ProductRequirement(), false, std::nullopt},
      {"trailing-junk", ProductRequirement(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " / " + c.requirement);
    auto code = StaticCode::Open(Path(c.file));
    // Opening works for unsigned and damaged files as well; they are refused only when asked about
    // a requirement or a plist.
    ASSERT_TRUE(code);
    EXPECT_EQ(code->Satisfies(Compiled(c.requirement)), c.satisfies);
    EXPECT_EQ(code->SignedInfoPlist(), c.plist);
  }

  auto resigned = StaticCode::Open(Path("resigned"));
  ASSERT_TRUE(resigned);
  // The identifier of the second signing; the first one used app.quillpost.test.other.
  EXPECT_EQ(resigned->SigningIdentifier(), kFixtureIdentifier);

  // A build configured without an anchor trusts nothing.
  auto no_anchor = CodeRequirement::Compile(ProductRequirement(), "");
  ASSERT_TRUE(no_anchor);
  EXPECT_FALSE(StaticCode::Open(Path("good"))->Satisfies(*no_anchor));

  // Open itself gives nothing for a path that does not exist and for a directory.
  EXPECT_FALSE(StaticCode::Open(Path("missing")));
  EXPECT_FALSE(StaticCode::Open(*dir_));
}

TEST_F(CodeSignatureTest, SigningToolRefusesWhatItCannotSignSafely) {
  const std::string dir = std::string(QP_TEST_PKI_DIR) + "/team";
  // Ends with the --identifier option, so each case has to append its identifier first and the
  // file path second.
  const std::vector<std::string> sign = {QP_CODESIGN_TOOL,   "--key",           dir + "/key.pem",
                                         "--cert",           dir + "/cert.pem", "--chain",
                                         dir + "/chain.pem", "--identifier"};
  struct Case {
    std::string name;
    std::string contents;
    std::string identifier;
    std::string error;
  };
  const std::string good = ReadFile(Path("good"));
  // Each case has one thing wrong. The contents of "bad-identifier" are already signed, which is
  // no obstacle, as "resigned" shows, so only the identifier can be the cause.
  const std::vector<Case> cases = {
      {"script", "#!/bin/sh\nexit 0\n", kFixtureIdentifier, "not a 64-bit little-endian ELF"},
      {"appended", good + "x", kFixtureIdentifier, "data after its ELF image"},
      {"bad-identifier", good, "has space", "the identifier must be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.name), c.contents, 0755);
    auto argv = sign;
    argv.push_back(c.identifier);
    argv.push_back(Path(c.name));
    auto result = RunProcess(argv);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    // The file is left exactly as it was.
    EXPECT_EQ(ReadFile(Path(c.name)), c.contents);
  }
  // A key that does not belong to the certificate.
  auto result = RunProcess({QP_CODESIGN_TOOL, "--key", std::string(QP_TEST_PKI_DIR) + "/anchor.key",
                            "--cert", dir + "/cert.pem", "--chain", dir + "/chain.pem",
                            "--identifier", kFixtureIdentifier, Path("unsigned")});
  // Key and certificate are each readable but come from different identities: the anchor's key
  // with the team's certificate.
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("does not belong"), std::string::npos) << result.err;
}

// What a verifier reads of a file whose bytes are `head`, then zeros, then
// `tail`, `size` in all; made up as it is read, so a large file costs no
// memory here either.
class CountingSource final : public ByteSource {
 public:
  // The size must be at least the length of the tail, or the subtraction that places the tail
  // would wrap. Head and tail may overlap.
  CountingSource(std::string head, uint64_t size, std::string tail)
      : head_(std::move(head)), tail_(std::move(tail)), size_(size) {}
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint64_t length, std::string& out) const override {
    // Compares by subtraction so that a huge offset plus length cannot overflow: with size 64,
    // offset 60 and length 10, 10 is more than the 4 bytes left. A refused read is not counted.
    if (offset > size_ || length > size_ - offset) return false;
    read_ += length;
    largest_ = std::max(largest_, length);
    out.assign(length, '\0');
    for (uint64_t i = 0; i < length; ++i) {
      const uint64_t at = offset + i;
      if (at < head_.size()) out[i] = head_[at];
      // Comes after the head, so the tail wins where they overlap. With size 64 and a 16-byte
      // tail, offset 50 takes tail byte 2.
      if (at >= size_ - tail_.size()) out[i] = tail_[at - (size_ - tail_.size())];
    }
    return true;
  }
  uint64_t read() const { return read_; }
  uint64_t largest() const { return largest_; }

 private:
  std::string head_, tail_;
  uint64_t size_;
  // Mutable because ReadAt is const in the interface and still has to count.
  mutable uint64_t read_ = 0, largest_ = 0;
};

TEST_F(CodeSignatureTest, WhatCannotBeOurSignatureCostsOnlyItsLastBytes) {
  const std::string unsigned_image = ReadFile(Path("unsigned"));
  const std::string good = ReadFile(Path("good"));
  const auto parts = SplitSignedFile(good);
  ASSERT_TRUE(parts);
  // Everything from the end of the code to the end of the file, trailer included.
  const std::string signature = good.substr(parts->code_length);
  std::string junk_cms = signature;
  // Goes past the length of the code directory and 40 bytes more. The total length is unchanged,
  // so the trailer still describes the signature correctly and it has to be refused by verifying
  // it.
  junk_cms[parts->code_directory.size() + 40] ^= 0x55;
  constexpr uint64_t kTail = uint64_t{64} << 20;
  struct Case {
    const char* name;
    CountingSource file;
    // The upper limit for the sum of all read lengths, not for a single read.
    uint64_t most_read;
  };
  // The trailer is 16 bytes: 8 for lengths, 6 for QPSIGN and 2 more. The first two cases must be
  // refused on that alone. The third leaves room for the trailer and then the whole signature, but
  // not for the 64 MiB before it, so the signature must be judged before any code is digested.
  Case cases[] = {
      {"64 MiB of junk after the image",
       CountingSource(unsigned_image, unsigned_image.size() + kTail, "junk"), 16},
      {"a trailer whose lengths reach past the file",
       CountingSource("", 64, std::string(8, '\xff') + "QPSIGN" + std::string("\0\1", 2)), 16},
      {"a signature that does not verify, after 64 MiB",
       CountingSource(unsigned_image, unsigned_image.size() + kTail, junk_cms),
       16 + junk_cms.size()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadSignedImage(c.file));
    EXPECT_LE(c.file.read(), c.most_read);
  }
  // A signed file is read whole, but never more than a piece at a time.
  CountingSource signed_file(good, good.size(), good);
  auto image = ReadSignedImage(signed_file);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->directory.identifier, kFixtureIdentifier);
  // Bounds the largest single read, since the total has to cover the whole file.
  EXPECT_LE(signed_file.largest(), kDigestPieceSize);
}

// A fixture started from `path`, once it has said it is ready.
class RunningFixture {
 public:
  explicit RunningFixture(const std::vector<std::string>& argv) {
    // Waits only if the process started. The program prints "ready" itself, so from then on the id
    // belongs to a process that runs the fixture and has made its connection, if it was given a
    // socket.
    started_ = process_.Start(argv) && process_.WaitForStderr("ready", kReadyLimit);
  }
  bool started() const { return started_; }
  pid_t pid() const { return process_.pid(); }
  // Signal 9, because the fixture pauses forever and does not end by itself.
  void Stop() { process_.Stop(9); }

 private:
  test::BackgroundProcess process_;
  bool started_ = false;
};

TEST_F(CodeSignatureTest, DynamicValidityChecksTheRunningImage) {
  const CodeRequirement requirement = Compiled(ProductRequirement());
  // Each fixture runs from its own copy; after start the path is replaced
  // by the other kind of file, which must not change the answer.
  struct Case {
    std::string runs;
    std::string replaced_by;  // empty: left in place
    bool satisfies;
  };
  // The last two rows swap in opposite directions, so judging the file now at the path would give
  // the wrong answer in both.
  const std::vector<Case> cases = {
      {"good", "", true},         {"unsigned", "", false},     {"other-team", "", false},
      {"good", "unsigned", true}, {"unsigned", "good", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runs + " replaced by " + c.replaced_by);
    // The number gives each run its own file, as "good" and "unsigned" are used in two cases each.
    const std::string path = Path("run-" + std::to_string(n++));
    WriteFile(path, ReadFile(Path(c.runs)), 0755);
    RunningFixture fixture({path});
    ASSERT_TRUE(fixture.started());
    if (!c.replaced_by.empty()) {
      const std::string staged = path + ".new";
      WriteFile(staged, ReadFile(Path(c.replaced_by)), 0755);
      // Renaming points the path at a new file and leaves the running one untouched; Linux refuses
      // to open a running program's file for writing.
      ASSERT_EQ(std::rename(staged.c_str(), path.c_str()), 0);
    }
    auto code = RunningCode::ForPid(fixture.pid());
    ASSERT_TRUE(code);
    EXPECT_EQ(code->pid(), fixture.pid());
    EXPECT_EQ(code->Satisfies(requirement), c.satisfies);
  }
}

TEST_F(CodeSignatureTest, PeerOfASocketAndAProcessThatIsGone) {
  const CodeRequirement requirement = Compiled(ProductRequirement());
  const std::string socket_path = Path("peer.sock");
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Owns the descriptor from here on; the plain number stays in use below for bind, listen and
  // accept4.
  UniqueFd listening(listener);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, which leaves room for the terminating null byte.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Must come before the fixture starts, because the fixture exits with 1 if its connection is
  // refused.
  ASSERT_EQ(::listen(listener, 1), 0);

  RunningFixture fixture({Path("good"), socket_path});
  ASSERT_TRUE(fixture.started());
  // Does not block: the fixture reports ready only after connecting, so the connection is already
  // queued.
  UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(connection);
  auto peer = RunningCode::ForPeer(connection.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid(), fixture.pid());
  EXPECT_TRUE(peer->Satisfies(requirement));

  // Once the pinned process is gone, its code no longer passes, whatever
  // now holds its id; and a gone process yields no code at all.
  const pid_t pid = fixture.pid();
  fixture.Stop();
  // Asks the object obtained while the process was alive, which gave true for the same requirement
  // a moment ago.
  EXPECT_FALSE(peer->Satisfies(requirement));
  EXPECT_FALSE(RunningCode::ForPid(pid));
  // Our end of the connection is still open, but that is not enough once the process at the other
  // end is gone.
  EXPECT_FALSE(RunningCode::ForPeer(connection.get()));
}

}  // namespace
}  // namespace quillpost::platform
