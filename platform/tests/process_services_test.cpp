// The process services every component starts, watches and reads through:
// whole-file reads, starting a program, process descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "process_snapshot.h"
#include "process_spawn.h"
#include "read_all.h"
#include "unique_fd.h"

namespace quillpost::platform {
namespace {

// A file of `size` bytes in a fresh temporary, opened for reading.
UniqueFd FileOf(size_t size) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/qp-read-all-XXXXXX";
  UniqueFd fd(::mkstemp(name));
  ::unlink(name);
  std::string data(size, 'x');
  // The letters run a to z and start over, so the last byte of n is 'a' + (n - 1) % 26. For 200000
  // bytes that is 199999 % 26 = 7, an 'h'.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  // The write leaves the offset at the end, so the file has to be rewound before a reader can see
  // any data.
  EXPECT_EQ(::write(fd.get(), data.data(), data.size()), static_cast<ssize_t>(size));
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

TEST(ReadAllTest, ReadsToTheEndWithinTheLimit) {
  // The limit is inclusive: 200000 bytes pass a limit of 200000, and one byte more fails with
  // EFBIG.
  struct Case {
    size_t size;
    size_t limit;
    bool read;
  } cases[] = {
      {0, SIZE_MAX, true},    {1, SIZE_MAX, true},     {200000, SIZE_MAX, true},
      {200000, 200000, true}, {200001, 200000, false}, {70000, 65536, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    UniqueFd fd = FileOf(c.size);
    errno = 0;
    auto data = ReadAll(fd.get(), c.limit);
    // This has to be an ASSERT, because the lines below dereference the result.
    ASSERT_EQ(data.has_value(), c.read);
    if (c.read) {
      ASSERT_EQ(data->size(), c.size);
      if (c.size > 0) {
        EXPECT_EQ(data->back(), static_cast<char>('a' + (c.size - 1) % 26));
      }
    } else {
      EXPECT_EQ(errno, EFBIG);
    }
  }
}

TEST(ReadAllTest, FailsWithTheReadsError) {
  errno = 0;
  EXPECT_FALSE(ReadAll(-1).has_value());
  EXPECT_EQ(errno, EBADF);
}

// Runs `script` under /bin/sh with `setup`; its exit status and output.
struct Ran {
  int status = -1;
  std::string output;
};
// The order matters: spawn, close our write end, read to the end, then reap.
Ran RunShell(const std::string& script, SpawnSetup setup,
             const std::vector<std::string>* environment) {
  int ends[2];
  // With close-on-exec the child keeps only the copy made its output, so the pipe ends when that
  // copy closes.
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  setup.output = write_end.get();
  pid_t pid = 0;
  EXPECT_EQ(SpawnProcess({"/bin/sh", "-c", script}, environment, setup, &pid), 0);
  // While the parent holds a write end the pipe never reports its end, and ReadAll below would
  // wait forever.
  write_end.Reset();
  Ran ran;
  // Reading comes before waitpid, since a child that fills the pipe blocks until someone drains
  // it.
  ran.output = ReadAll(read_end.get()).value_or("");
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// Field 5 of /proc/PID/stat is the process group.
constexpr char kOwnGroup[] = "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$";

TEST(SpawnProcessTest, GivesTheChildWhatTheSetupSays) {
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "QP_MARK=here"};
  // A given environment replaces ours and adds nothing to it: HOME is unset, so only the space is
  // left after "here".
  EXPECT_EQ(RunShell("echo \"$QP_MARK $HOME\"", {}, &environment).output, "here \n");

  // A descriptor without close-on-exec reaches the child unless the setup
  // closes the others.
  UniqueFd open_fd(::open("/dev/null", O_RDONLY));
  // The shell exits with the status of test, which is 0 when that descriptor number is open in the
  // child.
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(open_fd.get());
  EXPECT_EQ(RunShell(probe, {}, nullptr).status, 0);
  SpawnSetup closing;
  closing.close_other_descriptors = true;
  EXPECT_NE(RunShell(probe, closing, nullptr).status, 0);

  SpawnSetup grouped;
  grouped.own_process_group = true;
  EXPECT_EQ(RunShell(kOwnGroup, grouped, nullptr).status, 0);
  EXPECT_NE(RunShell(kOwnGroup, {}, nullptr).status, 0);

  SpawnSetup quiet;
  quiet.input_from_null_device = true;
  // The null device ends at once, so cat exits without output and does not wait on the test's own
  // input.
  EXPECT_EQ(RunShell("cat", quiet, nullptr).output, "");

  // SIGPIPE ignored here stays ignored in a child unless the setup resets it.
  struct sigaction ignore {
  }, before{};
  // Signal actions belong to the whole process, so the old one is saved here and put back at the
  // end for the tests that follow.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13, so its bit is 1
  // << 12 = 0x1000.
  const std::string sigpipe =
      "mask=$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status); test $((0x$mask & 0x1000)) -ne 0";
  EXPECT_EQ(RunShell(sigpipe, {}, nullptr).status, 0);
  SpawnSetup defaults;
  defaults.default_signals = true;
  EXPECT_NE(RunShell(sigpipe, defaults, nullptr).status, 0);
  ::sigaction(SIGPIPE, &before, nullptr);
}

TEST(SpawnProcessTest, ReportsAProgramThatCannotStart) {
  pid_t pid = 0;
  // A failed exec comes back as the errno value of SpawnProcess itself, not as the exit status of
  // a child.
  EXPECT_EQ(SpawnProcess({"/nonexistent/program"}, nullptr, {}, &pid), ENOENT);
}

TEST(ProcessHandleTest, WatchesAndSignalsItsChild) {
  pid_t pid = 0;
  ASSERT_EQ(SpawnProcess({"/bin/sleep", "30"}, nullptr, {}, &pid), 0);
  UniqueFd handle = OpenChildHandle(pid);
  ASSERT_TRUE(handle);
  EXPECT_EQ(ProcessHandlePid(handle.get()), pid);
  EXPECT_TRUE(SignalProcessHandle(handle.get(), SIGTERM));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // Once waitpid has reaped the child, the handle names no process: the pid reads as 0 and
  // signalling fails with ESRCH.
  EXPECT_EQ(ProcessHandlePid(handle.get()), 0);
  errno = 0;
  EXPECT_FALSE(SignalProcessHandle(handle.get(), SIGTERM));
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(OpenChildHandle(0));
}

TEST(ProcessHandleTest, KnowsItsOwnExecutable) {
  char link[4096];
  const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link);  // the oracle
  ASSERT_GT(n, 0);
  // readlink adds no terminating zero, so the string is built from the length it returned.
  EXPECT_EQ(OwnExecutablePath(), std::string(link, static_cast<size_t>(n)));
}

}  // namespace
}  // namespace quillpost::platform
