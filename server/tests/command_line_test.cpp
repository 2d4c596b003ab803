// The command line of the real binary: arguments in; standard output,
// standard error and exit status out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "process.h"
#include "server_options.h"

namespace quillpost {
namespace {

// Compared as a whole, so an option that is added, dropped or moved in the help text needs the
// same change here. The options stand in ASCII order: long ones, the digit, capitals, then small
// letters.
const std::vector<std::string> kUsage = {
    "Usage: spoolhost [options] \"name\"",
    "Options:",
    "--help                  Show program help",
    "--max-job-size kbytes   Set the largest document in kilobytes (default=2097152)",
    "--no-web-forms          Disable web forms for media and supplies",
    "--pam-service service   Use the named PAM service",
    "--version               Show program version",
    "-2                      Set 2-sided printing support (default=1-sided)",
    "-A                      Enable authentication",
    "-D device-uri           Set the device URI for the printer",
    "-F output-type/subtype  Set the output format for the printer",
    "-M manufacturer         Set manufacturer name (default=Test)",
    "-P filename.ppd         Load printer attributes from PPD file",
    "-V version              Set default IPP version",
    "-a filename.conf        Load printer attributes from conf file",
    "-c command              Set print command",
    "-d spool-directory      Set spool directory",
    "-f type/subtype[,...]   Set supported file types",
    "-i iconfile.png         Set icon file",
    "-k                      Keep job spool files",
    "-l location             Set location of printer",
    "-m model                Set model name (default=Printer)",
    "-n hostname             Set hostname for printer",
    "-p port                 Set port number for printer",
    "-r subtype,[subtype]    Set DNS-SD service subtype",
    "-s speed[,color-speed]  Set speed in pages per minute",
    "-v                      Be verbose",
};

// Line ends are dropped, and a final newline does not produce an extra empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the server to its end, for command lines that are expected to stop by themselves; those
// that keep running go through BackgroundProcess instead. The binary is put in front of `args`, so
// callers list just the options.
test::RunResult RunServer(std::vector<std::string> args,
                          std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), QP_SERVER_BINARY);
  test::RunOptions options;
  options.env = std::move(env);
  options.timeout = std::chrono::milliseconds(10000);
  return test::RunProcess(args, options);
}

struct ExitCase {
  const char* title;
  std::vector<std::string> args;
  bool usage;       // standard output is the usage text
  std::string err;  // exact standard error ("%s" stands for the binary)
  int status;
};

// Replaces the first "%s" only. With it, "%s: Unknown option \"b\".\n" becomes the message as the
// server prints it, with its own path in front.
std::string Expand(std::string text) {
  auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, QP_SERVER_BINARY);
  return text;
}

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.title; }

class CommandLineExit : public ::testing::TestWithParam<ExitCase> {};

// Standard error must match to the last byte, and is empty for most usage cases. Standard output
// is compared only where the usage text is expected.
TEST_P(CommandLineExit, PrintsAndExits) {
  const ExitCase& c = GetParam();
  test::RunResult r = RunServer(c.args);
  EXPECT_EQ(r.exit_status, c.status);
  if (c.usage) {
    EXPECT_EQ(Lines(r.out), kUsage);
  }
  EXPECT_EQ(r.err, Expand(c.err));
}

// The two help cases end with 0, the others with 1. In "-vp" the p is last in its cluster and has
// no following argument; in "-vx" the message names "-x", not the cluster. The -P and -a conflicts
// are refused with an empty standard error, so nothing is said about the files named.
// MissingCommand alone passes the option stage: it gives no -p, so the line with the derived port
// comes before the failure.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineExit,
    ::testing::Values(
        ExitCase{"Help", {"--help"}, true, "", 0},
        ExitCase{"HelpAfterName", {"name", "--help"}, true, "", 0},
        ExitCase{"NoArguments", {}, true, "", 1}, ExitCase{"NoPrinterName", {"-v"}, true, "", 1},
        ExitCase{"PortNotANumber", {"-p", "x12", "name"}, true, "", 1},
        ExitCase{"PortMissing", {"name", "-p"}, true, "", 1},
        ExitCase{"ClusterArgumentMissing", {"name", "-vp"}, true, "", 1},
        ExitCase{"PamServiceMissing", {"name", "--pam-service"}, true, "", 1},
        ExitCase{"BadVersion", {"-V", "3.0", "name"}, true, "", 1},
        ExitCase{"SpeedWithoutNumber", {"-s", "fast", "name"}, true, "", 1},
        ExitCase{"PpdAndSpeed", {"-P", "x.ppd", "-s", "10", "name"}, true, "", 1},
        ExitCase{"PpdAndAttributeFile", {"-P", "x.ppd", "-a", "x.conf", "name"}, true, "", 1},
        ExitCase{"AttributeFileAndTwoSided", {"-a", "x.conf", "-2", "name"}, true, "", 1},
        ExitCase{"SecondName", {"a", "b"}, true, "%s: Unknown option \"b\".\n", 1},
        ExitCase{"LongOption", {"--bogus", "name"}, true, "%s: Unknown option \"--bogus\".\n", 1},
        ExitCase{"Letter", {"-vx", "name"}, true, "%s: Unknown option \"-x\".\n", 1},
        // Texts the printer reports may not carry a line of their own.
        ExitCase{"NewlineInName",
                 {"a\n*cupsFilter2: \"x\""},
                 true,
                 "%s: Control characters are not allowed in the printer name.\n",
                 1},
        ExitCase{"NewlineInMake",
                 {"-M", "Example\n*Foo: bar", "name"},
                 true,
                 "%s: Control characters are not allowed in -M.\n",
                 1},
        ExitCase{"CarriageReturnInModel",
                 {"-m", "Printer\r", "name"},
                 true,
                 "%s: Control characters are not allowed in -m.\n",
                 1},
        ExitCase{"TabInLocation",
                 {"-l", "Desk\t2", "name"},
                 true,
                 "%s: Control characters are not allowed in -l.\n",
                 1},
        ExitCase{"DeleteInHostName",
                 {"-n", "local\x7fhost", "name"},
                 true,
                 "%s: Control characters are not allowed in -n.\n",
                 1},
        ExitCase{"MissingCommand",
                 {"-c", "/nonexistent/cmd", "name"},
                 false,
                 "Listening on port " + std::to_string(getuid() % 1000 + 8000) +
                     ".\nUnable to execute command \"/nonexistent/cmd\": No such file or "
                     "directory\n",
                 1}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(CommandLine, VersionIsOneLine) {
  test::RunResult r = RunServer({"--version"});
  EXPECT_EQ(r.exit_status, 0);
  // Adjacent string literals are joined, so QP_VERSION has to be a quoted string.
  EXPECT_EQ(r.out, "quillpost-ipp-server " QP_VERSION "\n");
}

// The spool directory name has room for 1023 characters; a longer -d is cut
// there rather than overflowing or being refused.
TEST(CommandLine, LongSpoolDirectoryIsCut) {
  // The lengths lie on both sides of the limit: 1022 and 1023 stay whole, 1024 loses one character
  // and 4000 comes out as 1023.
  for (size_t length : {1022u, 1023u, 1024u, 4000u}) {
    // The slash takes one character, hence length - 1.
    std::string dir = "/" + std::string(length - 1, 'd');
    std::vector<std::string> args = {"quillpost-ipp-server", "-d", dir, "name"};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change while `argv` is in use.
    for (std::string& a : args) argv.push_back(a.data());
    ServerOptions options;
    // A path that is cut must give the same result as one that fits; the parser is called
    // directly, so no server or directory is needed.
    EXPECT_EQ(parse_command_line(static_cast<int>(argv.size()), argv.data(), options),
              std::nullopt);
    EXPECT_EQ(options.spool_dir, dir.substr(0, 1023)) << length;
  }
}

TEST(CommandLine, SpoolDirectoryThatCannotBeMade) {
  // There is no -d, so the server tries to make a directory under TMPDIR, whose parent does not
  // exist.
  test::RunResult r = RunServer({"-p", "1", "name"}, {{"TMPDIR", "/nonexistent/tmp"}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(Lines(r.out), kUsage);
  // rfind(text, 0) == 0 means "starts with". The directory name ends in the process ID, which is
  // not known here, so the message is checked in two pieces around it.
  EXPECT_EQ(r.err.rfind("Unable to create spool directory \"/nonexistent/tmp/spoolhost.", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("\": No such file or directory\n"), std::string::npos);
}

// Servers that start: read their start-up lines, then stop them.
class RunningServer : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a server left running by a broken test is still stopped.
  // The directory goes last because the server may be using it until then.
  void TearDown() override {
    if (server_.pid() > 0) {
      EXPECT_TRUE(server_.StopCleanly()) << "the server ends with status 0 on SIGTERM\n"
                                         << server_.Stderr();
    }
    test::RemoveTree(dir_);
  }
  // Starts the server and waits for `line` on standard error.
  bool Start(std::vector<std::string> args, const std::string& line,
             std::map<std::string, std::string> env = {}) {
    // A failed launch is recorded with EXPECT_TRUE, since GoogleTest's ASSERT_ macros cannot be
    // used in a function that returns a value. Callers wrap the result in ASSERT_TRUE to end the
    // test when the line does not appear within five seconds.
    args.insert(args.begin(), QP_SERVER_BINARY);
    test::RunOptions options;
    options.env = std::move(env);
    EXPECT_TRUE(server_.Start(args, options));
    return server_.WaitForStderr(line, std::chrono::milliseconds(5000));
  }
  // GoogleTest makes a new fixture object for each test, so directory and port are not shared
  // between tests.
  std::string dir_ = test::MakeTempDir("qp-cli");
  int port_ = test::FreeTcpPort();
  test::BackgroundProcess server_;
};

TEST_F(RunningServer, ListensOnLoopbackForBothFamilies) {
  ASSERT_TRUE(Start({"-n", "localhost", "-p", std::to_string(port_), "-d", dir_, "-v", "P"},
                    "printer-uri="));
  EXPECT_TRUE(test::WaitForTcp("127.0.0.1", port_, std::chrono::milliseconds(3000)));
  EXPECT_TRUE(test::WaitForTcp("::1", port_, std::chrono::milliseconds(3000)));
  // Connection lines of the probes above may follow.
  std::string expected =
      "printer-more-info=\"http://localhost:" + std::to_string(port_) +
      "/\"\nprinter-supply-info-uri=\"http://localhost:" + std::to_string(port_) +
      "/supplies\"\nprinter-uri=\"ipp://localhost:" + std::to_string(port_) + "/ipp/print\"\n";
  // Just the beginning is compared, and it must hold these three lines with nothing before them.
  EXPECT_EQ(server_.Stderr().substr(0, expected.size()), expected);
}

TEST_F(RunningServer, PortZeroIsDerivedFromTheUser) {
  // The port falls in 8000 to 8999: user 1000 gets 8000, user 501 gets 8501.
  std::string line = "Listening on port " + std::to_string(getuid() % 1000 + 8000) + ".\n";
  ASSERT_TRUE(Start({"-n", "localhost", "-p", "0", "-d", dir_, "P"}, line));
  // The line must also come first in the log.
  EXPECT_EQ(server_.Stderr().rfind(line, 0), 0u);
}

TEST_F(RunningServer, NewSpoolDirectoryUnderTmpdir) {
  // No -d is given, so the server makes its own directory; it lies inside `dir_` and is removed
  // along with it.
  ASSERT_TRUE(Start({"-v", "-n", "localhost", "-p", std::to_string(port_), "P"},
                    "printer-uri=", {{"TMPDIR", dir_}}));
  std::string spool = dir_ + "/spoolhost." + std::to_string(server_.pid());
  EXPECT_NE(server_.Stderr().find("Using spool directory \"" + spool + "\".\n"), std::string::npos);
  struct stat info;
  ASSERT_EQ(stat(spool.c_str(), &info), 0);
  // The mask leaves out the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// What is printed is its user's alone: under the umask a desktop session
// has (022) the server makes its spool directory private, and one given
// with -d that others may list or change is said in the log.
TEST(SpoolDirectory, PrivateWhenMadeAndSaidWhenOthersMayUseIt) {
  // The server process inherits this umask, under which a directory requested with mode 0777 would
  // come out as 0755.
  test::ScopedUmask umask(022);
  struct Case {
    const char* label;
    int mode;          // of the directory given with -d; -1: none given, the server makes one
    const char* line;  // what the log says about it, "" for nothing
  };
  // The 5s in 0755 include read and the 3 in 0730 includes write, so both are reported. The 1s in
  // 0711 only let others pass through, without listing or changing the directory, so the log stays
  // silent.
  const Case cases[] = {
      {"made by the server", -1, ""},
      {"readable by all", 0755, "can be read or written by other users (mode 755).\n"},
      {"writable by the group", 0730, "can be read or written by other users (mode 730).\n"},
      {"passable by others, no more", 0711, ""},
      {"private", 0700, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = test::MakeTempDir("qp-spool-mode");
    std::vector<std::string> args = {QP_SERVER_BINARY, "-v", "-n",
                                     "localhost",      "-p", std::to_string(test::FreeTcpPort())};
    test::RunOptions options;
    std::string spool = dir + "/spool";
    if (c.mode < 0) {
      options.env["TMPDIR"] = dir;
    } else {
      ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
      // mkdir() applies the umask and chmod() does not: made directly with 0730 under 022, the
      // directory would end up as 0710 and lose the write bit under test.
      ASSERT_EQ(chmod(spool.c_str(), static_cast<mode_t>(c.mode)), 0);
      args.insert(args.end(), {"-d", spool});
    }
    args.push_back("P");
    test::BackgroundProcess server;
    ASSERT_TRUE(server.Start(args, options));
    // The listeners open after every start-up line.
    ASSERT_TRUE(server.WaitForStderr("printer-uri=", std::chrono::milliseconds(5000)))
        << server.Stderr();
    if (c.mode < 0) {
      // The name holds the process ID, so it can be formed only after the start.
      spool = dir + "/spoolhost." + std::to_string(server.pid());
      EXPECT_EQ(test::ModeOf(spool), 0700u);
    }
    // The capital S matters: with -v the server may also log "Using spool directory", which this
    // search must not match.
    const std::string said = "Spool directory \"" + spool + "\" ";
    if (*c.line)
      EXPECT_NE(server.Stderr().find(said + c.line), std::string::npos) << server.Stderr();
    else
      EXPECT_EQ(server.Stderr().find(said), std::string::npos) << server.Stderr();
    EXPECT_TRUE(server.StopCleanly()) << server.Stderr();
    test::RemoveTree(dir);
  }
}

TEST_F(RunningServer, ClusteredVerbosityDumpsTheAttributes) {
  // Standard error is read as soon as this attribute appears, so the lines checked below have to
  // come before it in the dump.
  ASSERT_TRUE(Start(
      {"-vvk", "-V", "1.1", "-A", "-n", "localhost", "-p", std::to_string(port_), "-d", dir_, "P"},
      "which-jobs-supported"));
  std::string err = server_.Stderr();
  // That line belongs to a directory the server makes itself; here -d names one.
  EXPECT_EQ(err.find("Using spool directory"), std::string::npos);
  EXPECT_NE(err.find("Printer:\n  version=2.0\n  request-id=0\n\n  printer-attributes-tag\n"),
            std::string::npos);
  // The 1.1 comes from -V, whereas the version=2.0 above is that of the message holding the
  // attributes.
  EXPECT_NE(err.find("    ipp-versions-supported (keyword) 1.1\n"), std::string::npos);
  EXPECT_NE(err.find("    uri-authentication-supported (keyword) basic\n"), std::string::npos);
}

// `dir_` serves as both the server-binaries directory and the spool directory. The same bare name
// is then tried with CUPS_SERVERBIN pointing nowhere, which shows that the variable decides where
// it is looked up.
TEST_F(RunningServer, BareCommandResolvesInServerBinaries) {
  mkdir((dir_ + "/command").c_str(), 0755);
  test::WriteFile(dir_ + "/command/mycmd", "#!/bin/sh\nexit 0\n", 0755);
  ASSERT_TRUE(
      Start({"-v", "-c", "mycmd", "-n", "localhost", "-p", std::to_string(port_), "-d", dir_, "P"},
            "printer-uri=", {{"CUPS_SERVERBIN", dir_}}));
  server_.Stop();
  test::RunResult r = RunServer({"-c", "mycmd", "-n", "localhost", "-p", "1", "-d", dir_, "P"},
                                {{"CUPS_SERVERBIN", "/nonexistent"}});
  EXPECT_EQ(r.exit_status, 1);
  // The message carries the name as it was given, not the resolved path. The port is set with -p,
  // so no "Listening on port" line precedes it, unlike in MissingCommand.
  EXPECT_EQ(r.err, "Unable to execute command \"mycmd\": No such file or directory\n");
}

// `message` is the fixed start of the expected error; the system's reason follows it.
struct ListenerCase {
  const char* host;
  const char* message;
};

class MissingFamily : public ::testing::TestWithParam<ListenerCase> {};

// One missing address family is enough to end start-up with status 1. Only the beginning of the
// message is compared, because the reason after the colon depends on the system.
TEST_P(MissingFamily, StartUpFailsWithTheFamilyMessage) {
  std::string dir = test::MakeTempDir("qp-cli");
  test::RunResult r =
      RunServer({"-n", GetParam().host, "-p", std::to_string(test::FreeTcpPort()), "-d", dir, "P"});
  test::RemoveTree(dir);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err.rfind(GetParam().message, 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, MissingFamily,
    ::testing::Values(ListenerCase{"127.0.0.1", "Unable to create IPv6 listener: "},
                      ListenerCase{"::1", "Unable to create IPv4 listener: "}));

}  // namespace
}  // namespace quillpost
