// Processing with a real print command (small shell scripts): arguments and
// environment, the status-line protocol, exit statuses, output routing to
// the spool, files, directories and a socket, and the media wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "attribute_text.h"
#include "job_environment.h"
#include "job_fixture.h"
#include "job_output.h"
#include "job_status_lines.h"
#include "printer.h"

namespace quillpost {
namespace {

using test::IntegerOf;

// Starts with the PWG raster signature and is 5004 bytes long before the tail, so Send needs
// several pieces for it. A script can read the tail's last byte to choose what it does.
std::string Raster(const std::string& tail = "") { return "RAS2" + std::string(5000, 'r') + tail; }

class JobProcessing : public test::JobServer {
 protected:
  // Prints `doc` as PWG raster with `copies` and returns the job's final state.
  int Print(const std::string& doc, int copies = 1) {
    IppPtr request = Request(IPP_OP_PRINT_JOB);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "image/pwg-raster");
    ippAddInteger(request.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", copies);
    IppPtr response = Send(std::move(request), doc);
    int id = IntegerOf(response.get(), "job-id");
    EXPECT_GT(id, 0) << test::StatusMessage(response.get());
    last_id_ = id;
    // A refused request has no job id and gives 0, which equals no job state, so the caller's
    // state check fails as well.
    return id > 0 ? WaitForJob(id) : 0;
  }
  // Print, with what the server logged meanwhile in `log`.
  int PrintLogged(const std::string& doc, std::string& log, int copies = 1) {
    // The server runs in this process, so capturing standard error here catches its log. Capture
    // has to begin before the request is sent and end after the job has settled.
    testing::internal::CaptureStderr();
    int state = Print(doc, copies);
    log = testing::internal::GetCapturedStderr();
    return state;
  }
  int last_id_ = 0;
};

TEST_F(JobProcessing, CommandEnvironmentAndStatusLines) {
  // The script's $1 is the spooled document, so the .env and .args files land beside it in the
  // spool directory.
  settings_.print_command = WriteCommand("report", R"(
env > "$1.env"
echo "$0 $1" > "$1.args"
cat "$1"
echo "DEBUG: starting" >&2
echo "ATTR: marker-levels=50,40 copies=5 job-impressions-completed=3" >&2
echo "STATE: +media-low-warning,paused" >&2
echo "ERROR: out of paper" >&2
echo "INFO: printing page 2" >&2
)");
  Serve();
  std::string doc = Raster();
  std::string log;
  int state = PrintLogged(doc, log, 3);
  ASSERT_EQ(state, IPP_JSTATE_COMPLETED) << log;

  // The request carries no job-name, so the job is called "Untitled" and its file name is built
  // from that in lower case.
  std::string spool = spool_dir_ + "/1-untitled.pwg";
  EXPECT_EQ(test::ReadFile(spool + ".args"), settings_.print_command + " " + spool + "\n");
  std::string env = test::ReadFile(spool + ".env");
  // The newlines around the expected text make it match a whole variable. Only the raster type
  // entry is left open at its end, as its value is not checked.
  for (const char* expected :
       {"\nCONTENT_TYPE=image/pwg-raster\n", "\nIPP_COPIES=3\n", "\nIPP_JOB_NAME=Untitled\n",
        "\nIPP_JOB_ORIGINATING_USER_NAME=tester\n", "\nIPP_PRINT_QUALITY_DEFAULT=normal\n",
        "\nIPP_PWG_RASTER_DOCUMENT_TYPE_SUPPORTED=", "\nIPP_SIDES_DEFAULT=one-sided\n"})
    EXPECT_NE(env.find(expected), std::string::npos) << expected << " in\n" << env;
  // These two must be absent: the long media list is kept out of the environment, and no device
  // URI is configured in this test.
  EXPECT_EQ(env.find("IPP_MEDIA_SUPPORTED="), std::string::npos);
  EXPECT_EQ(env.find("DEVICE_URI="), std::string::npos);

  // Standard output went to the spool directory's .prn file.
  EXPECT_EQ(test::ReadFile(spool_dir_ + "/1-untitled.prn"), doc);

  std::shared_lock guard(printer_->lock);
  Job* job = JobById(1);
  // The text after the colon is kept as it stands, including its leading blank. The later INFO:
  // line must not hide the error from the user.
  EXPECT_EQ(job->message.value_or(""), " out of paper") << "INFO: does not replace ERROR:";
  EXPECT_EQ(job->impressions_completed, 3);
  EXPECT_EQ(test::FindLine(printer_->attributes.get(), "marker-levels"),
            "marker-levels (1setOf integer) 50,40");
  // "media-low-warning" counts as media-low, so its severity suffix is dropped: bits 9 and 12 give
  // 512 + 4096 = 4608.
  EXPECT_EQ(printer_->reason_bits.load(), (1u << 9) | (1u << 12)) << "media-low and paused";
  // One ATTR: line may mix names: marker-levels and the impression count above were taken, while
  // copies is refused and logged.
  EXPECT_NE(log.find("[Job 1] Ignoring update of attribute \"copies\" with value \"5\".\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Job 1] Command - ERROR: out of paper\n"), std::string::npos);
  EXPECT_EQ(log.find("Command - INFO:"), std::string::npos) << "INFO: lines need -v";
  EXPECT_NE(log.find("[Job 1] Processing time was "), std::string::npos);
}

TEST_F(JobProcessing, TheDocumentsOwnFormatWins) {
  settings_.print_command = WriteCommand("type", "echo \"$CONTENT_TYPE\" > \"$1.type\"\n");
  Serve("application/pdf,image/pwg-raster,image/urf");
  struct Case {
    const char* created;  // "document-format" of Create-Job; null: none
    const char* sent;     // of Send-Document
    std::string document;
    const char* stored;  // spool file name after "<id>-untitled."
    const char* content_type;
  };
  // In the first case the format sent with the document overrides the one given at Create-Job. In
  // the second, "application/octet-stream" makes the server look at the content, and "%PDF"
  // decides, even against the raster type given earlier. In the third only Send-Document names a
  // format.
  for (const Case& c : {
           Case{"application/pdf", "image/pwg-raster", Raster(), "pwg", "image/pwg-raster"},
           Case{"image/pwg-raster", "application/octet-stream", "%PDF-1.4 typed\n", "pdf",
                "application/pdf"},
           Case{nullptr, "image/urf", "UNIRAST" + std::string(1, '\0') + "u", "urf", "image/urf"},
       }) {
    IppPtr create = Request(IPP_OP_CREATE_JOB);
    if (c.created)
      ippAddString(create.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   c.created);
    int id = IntegerOf(Send(std::move(create)).get(), "job-id");
    ASSERT_GT(id, 0);
    IppPtr send = JobRequest(IPP_OP_SEND_DOCUMENT, id);
    // Without this the job would stay open for further documents and the wait below would not see
    // it complete.
    ippAddBoolean(send.get(), IPP_TAG_OPERATION, "last-document", 1);
    ippAddString(send.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 c.sent);
    IppPtr sent = Send(std::move(send), c.document);
    ASSERT_EQ(ippGetStatusCode(sent.get()), IPP_STATUS_OK) << test::StatusMessage(sent.get());
    ASSERT_EQ(WaitForJob(id), IPP_JSTATE_COMPLETED) << c.sent;

    std::string spool = spool_dir_ + "/" + std::to_string(id) + "-untitled." + c.stored;
    EXPECT_EQ(test::ReadFile(spool), c.document) << c.sent;
    EXPECT_EQ(test::ReadFile(spool + ".type"), std::string(c.content_type) + "\n") << c.sent;
    IppPtr attrs = Send(JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, id));
    ipp_attribute_t* supplied =
        ippFindAttribute(attrs.get(), "document-format-supplied", IPP_TAG_MIMETYPE);
    ASSERT_TRUE(supplied) << c.sent;
    EXPECT_EQ(ippGetCount(supplied), 1);
    // This reports what the client sent, not what was detected: the PDF of the second case is
    // stored and printed as application/pdf, yet still shows "application/octet-stream" here.
    EXPECT_STREQ(ippGetString(supplied, 0, nullptr), c.sent);
    EXPECT_EQ(ippFindNextAttribute(attrs.get(), "document-format-supplied", IPP_TAG_ZERO), nullptr)
        << "one document-format-supplied, the document's";
  }
}

TEST_F(JobProcessing, StatusLinesAreCleanedAndCountsClamped) {
  // Both counts exceed INT_MAX, 2147483647. The second is 2^32 + 1, which would turn into 1 if it
  // were cut to 32 bits, so it tells clamping from wrapping.
  settings_.print_command = WriteCommand("noisy", R"(
cat "$1" > /dev/null
printf 'ATTR: job-impressions=99999999999 job-impressions-completed=4294967297\n' >&2
printf 'ERROR: bad\001\033[31mred \377\376 caf\303\251\t\302\233x \355\240\200 \300\257\n' >&2
)");
  Serve();
  std::string log;
  int state = PrintLogged(Raster(), log);
  ASSERT_EQ(state, IPP_JSTATE_COMPLETED) << log;

  // Every control character and every byte outside a well-formed sequence
  // (the lone bytes, the encoded surrogate, the overlong slash) is U+FFFD;
  // the tab is a blank.
  const std::string bad = "\xEF\xBF\xBD";
  // Malformed bytes are replaced one by one: the surrogate's three bytes give three marks and the
  // overlong slash's two give two. \302\233 is well-formed UTF-8 for a single control character,
  // so those two bytes give one mark.
  std::string expected = " bad" + bad + bad + "[31mred " + bad + bad + " caf\xC3\xA9 " + bad +
                         "x " + bad + bad + bad + " " + bad + bad;
  IppPtr attrs = Send(JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, last_id_));
  EXPECT_EQ(test::TextOf(attrs.get(), "job-state-message"), expected);
  EXPECT_EQ(IntegerOf(attrs.get(), "job-impressions"), INT_MAX);
  EXPECT_EQ(IntegerOf(attrs.get(), "job-impressions-completed"), INT_MAX);
  // The log must carry the same cleaned text as the attribute, since a raw escape sequence could
  // act on the terminal that shows it.
  EXPECT_NE(log.find("[Job 1] Command - ERROR:" + expected + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\033'), std::string::npos) << "no raw escape in the log";
}

TEST_F(JobProcessing, ExitStatusDecidesTheFinalState) {
  // The document's last byte picks the ending: "1" exits with status 1, "s" makes the shell kill
  // itself with SIGTERM (15), and "0" matches no branch and falls through to exit 0.
  settings_.print_command = WriteCommand("exits", R"(
case $(tail -c 1 "$1") in
  1) exit 1 ;;
  s) kill -TERM $$ ;;
  m) echo missing >&2; exit 0 ;;
esac
exit 0
)");
  Serve();
  struct Case {
    const char* tail;
    int state;
    std::string log;
  };
  std::string command = settings_.print_command;
  // Follows the server's numbering: the cases share one printer, so their jobs are 1, 2 and 3.
  int id = 0;
  for (const Case& c : {Case{"0", IPP_JSTATE_COMPLETED, "completed successfully."},
                        Case{"1", IPP_JSTATE_ABORTED, "exited with status 1."},
                        Case{"s", IPP_JSTATE_ABORTED, "terminated with signal 15."}}) {
    ++id;
    std::string log;
    int state = PrintLogged(Raster(c.tail), log);
    EXPECT_EQ(state, c.state) << c.tail;
    EXPECT_NE(log.find("[Job " + std::to_string(id) + "] Command \"" + command + "\" " + c.log),
              std::string::npos)
        << log;
  }
}

// Every status line counts, however the command ends: more than a pipe's
// worth written before it exits, and a line from a process it left behind
// that still holds its standard error.
TEST_F(JobProcessing, StatusLinesAreReadUntilThePipeCloses) {
  // The 3000 lines make about 206,000 bytes, over three times the 65,536 a Linux pipe holds by
  // default, so the server must read while the command runs. The background shell inherits
  // standard error and writes 0.1 seconds later, after the command itself has exited.
  settings_.print_command = WriteCommand("lingering", R"(
cat "$1" > /dev/null
i=1
while [ $i -le 3000 ]; do
  echo "ATTR: job-impressions-completed=$i padding-to-fill-the-pipe-sooner" >&2
  i=$((i + 1))
done
(sleep 0.1; echo "ERROR: written after the command ended" >&2) &
exit 0
)");
  Serve();
  std::string log;
  int state = PrintLogged(Raster(), log);
  ASSERT_EQ(state, IPP_JSTATE_COMPLETED) << log;

  std::shared_lock guard(printer_->lock);
  Job* job = JobById(1);
  // The last count proves that no line at the end was lost; stopping at the command's exit instead
  // of at end of file would miss the message checked next.
  EXPECT_EQ(job->impressions_completed, 3000);
  EXPECT_EQ(job->message.value_or(""), " written after the command ended");
}

// The command is started without the server's descriptors, and one that
// can no longer be started aborts its job with the reason in the log.
TEST_F(JobProcessing, CommandStartsAloneOrAbortsTheJob) {
  // A descriptor from 3 to 9 still open in the shell makes it exit with 1, which would abort the
  // job and fail the first check.
  settings_.print_command = WriteCommand("alone", R"(
for fd in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$fd ] && exit 1; done
exit 0
)");
  Serve();
  EXPECT_EQ(Print(Raster("0")), IPP_JSTATE_COMPLETED);

  // With no execute bit left, starting the script fails with "Permission denied", even for root.
  // The server is already running, so it meets the change at its second job.
  ASSERT_EQ(chmod(settings_.print_command.c_str(), 0644), 0);
  std::string log;
  int state = PrintLogged(Raster("0"), log);
  EXPECT_EQ(state, IPP_JSTATE_ABORTED);
  EXPECT_NE(log.find("[Job 2] Unable to start job processing command: Permission denied"),
            std::string::npos)
      << log;
}

TEST_F(JobProcessing, TooManyEnvironmentVariablesAbortTheJob) {
  settings_.print_command = WriteCommand("never", "exit 0\n");
  // The server's environment is this process's own, so the fillers start from the number of
  // variables already there.
  int inherited = 0;
  while (environ[inherited]) ++inherited;
  std::vector<std::string> added;
  // The bound is inclusive, so the total ends one above the limit: with 40 variables inherited and
  // a limit of 100, indexes 40 to 100 add 61 and make 101.
  for (int i = inherited; i <= kMaxInheritedVariables; ++i) {
    added.push_back("QP_FILLER_" + std::to_string(i));
    setenv(added.back().c_str(), "x", 1);
  }
  Serve();
  std::string log;
  int state = PrintLogged(Raster(), log);
  // Removed before the checks, so the variables are gone whatever the outcome and later tests in
  // this process do not inherit them.
  for (const std::string& name : added) unsetenv(name.c_str());
  EXPECT_EQ(state, IPP_JSTATE_ABORTED);
  EXPECT_NE(log.find("[Job 1] Too many environment variables to process job.\n"), std::string::npos)
      << log;
  // The job is given up before its command starts, so no processing time is logged.
  EXPECT_EQ(log.find("Processing time"), std::string::npos);
}

TEST_F(JobProcessing, WaitsWhileMediaIsEmpty) {
  Serve();
  // Set before the job is sent, so that processing finds the tray empty from its start.
  printer_->reason_bits = 1u << 7;  // media-empty
  IppPtr request = Request(IPP_OP_PRINT_JOB);
  IppPtr response = Send(std::move(request), Raster());
  ASSERT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
  // The processing thread sets bit 10 (media-needed) when it begins to wait. Polling for it, up to
  // about 3 seconds, shows that the job has reached the wait and is not merely slow to start.
  for (int i = 0; i < 300 && !(printer_->reason_bits.load() & (1u << 10)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(JobState(1), IPP_JSTATE_PROCESSING);
  EXPECT_TRUE(printer_->reason_bits.load() & (1u << 10)) << "media-needed";
  {
    std::unique_lock guard(printer_->lock);
    // Clears only media-empty. The final check for 0 therefore also proves that the server took
    // media-needed away by itself.
    printer_->reason_bits = printer_->reason_bits.load() & ~(1u << 7);
  }
  EXPECT_EQ(WaitForJob(1), IPP_JSTATE_COMPLETED);
  EXPECT_EQ(printer_->reason_bits.load(), 0u);
}

// A cancel ends the wait at once: the job ends canceled, the printer takes
// the next job, and media is still reported empty.
TEST_F(JobProcessing, CancelEndsTheMediaWait) {
  // The script's only effect is the .ran file, whose absence at the end shows that the command was
  // never started.
  settings_.print_command = WriteCommand("ran", "touch \"$1.ran\"\n");
  Serve();
  printer_->reason_bits = 1u << 7;  // media-empty
  IppPtr response = Send(Request(IPP_OP_PRINT_JOB), Raster());
  ASSERT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
  for (int i = 0; i < 300 && !(printer_->reason_bits.load() & (1u << 10)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(JobState(1), IPP_JSTATE_PROCESSING);
  EXPECT_EQ(ippGetStatusCode(Send(JobRequest(IPP_OP_CANCEL_JOB, 1)).get()), IPP_STATUS_OK);
  // The short limit of 500 ms is the point here: media stays empty, so only the cancel can end the
  // wait this soon.
  EXPECT_EQ(WaitForJob(1, IPP_JSTATE_CANCELED, 500), IPP_JSTATE_CANCELED);
  EXPECT_EQ(printer_->reason_bits.load(), 1u << 7) << "media-empty stays, media-needed goes";
  struct stat info;
  EXPECT_NE(stat((spool_dir_ + "/1-untitled.pwg.ran").c_str(), &info), 0) << "nothing ran";
}

struct OutputCase {
  const char* label;
  // Makes the device URI in `dir` (the listener's port for sockets); "" for none.
  std::function<std::string(const std::string& dir, int port)> device;
  // Where the output should be, relative to `dir`; "" for the socket.
  std::string expected_file;
  bool to_socket = false;
};

class OutputRouting : public JobProcessing, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputRouting, CommandOutputLands) {
  const OutputCase& c = GetParam();
  std::string dir = test::MakeTempDir("qp-device");
  // Created in every case because the device function takes a port. Where nothing connects to it,
  // its destructor wakes the waiting thread.
  test::LoopbackListener listener;
  settings_.device_uri = c.device(dir, listener.port());
  settings_.print_command = WriteCommand("copy", "cat \"$1\"\necho \"URI $DEVICE_URI\" >&2\n");
  // The document is 5004 bytes, so 3996 of these 9000 must survive behind it; a server that
  // emptied the file first would leave none.
  if (!strcmp(c.label, "existing_file")) test::WriteFile(dir + "/out", std::string(9000, 'x'));
  std::string doc = Raster();
  Serve();
  // Holds for the refused socket and the unsupported scheme as well: a device that cannot be
  // opened does not fail the job, its output just goes nowhere.
  EXPECT_EQ(Print(doc), IPP_JSTATE_COMPLETED);
  if (c.to_socket) {
    EXPECT_EQ(listener.Received(), doc);
  } else if (!strcmp(c.label, "existing_file")) {
    // Written over the start, the old tail stays.
    EXPECT_EQ(test::ReadFile(dir + "/out"), doc + std::string(9000 - doc.size(), 'x'));
  } else if (c.expected_file.empty()) {
    EXPECT_EQ(test::ReadFile(dir + "/1-untitled.prn"), "");
  } else {
    std::string base = c.expected_file[0] == '/' ? "" : dir + "/";
    // "SPOOL" stands for the .prn file in the spool directory, whose path is known only at run
    // time.
    std::string path =
        c.expected_file == "SPOOL" ? spool_dir_ + "/1-untitled.prn" : base + c.expected_file;
    EXPECT_EQ(test::ReadFile(path), doc) << path;
  }
  test::RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OutputRouting,
    ::testing::Values(
        OutputCase{"no_device", [](const std::string&, int) { return std::string(); }, "SPOOL"},
        OutputCase{"directory", [](const std::string& d, int) { return "file://" + d; },
                   "1-untitled.prn"},
        OutputCase{"missing_file", [](const std::string& d, int) { return "file://" + d + "/new"; },
                   "new"},
        OutputCase{"existing_file",
                   [](const std::string& d, int) { return "file://" + d + "/out"; }, "out"},
        OutputCase{"socket",
                   [](const std::string&, int port) {
                     return "socket://127.0.0.1:" + std::to_string(port);
                   },
                   "", true},
        OutputCase{"socket_refused",
                   [](const std::string&, int) { return std::string("socket://127.0.0.1:1"); }, "",
                   false},
        OutputCase{"other_scheme",
                   [](const std::string&, int) { return std::string("lpd://127.0.0.1/q"); }, "",
                   false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StatusLineReader, OverLongLineIsDroppedAndReadingGoesOn) {
  Printer printer;
  printer.attributes.reset(ippNew());
  Job job;
  job.printer = &printer;
  StatusLineReader reader(job);
  // Twice the buffer's size, so the line cannot fit however the pieces fall.
  std::string long_line = "ERROR: " + std::string(StatusLineReader::kBufferSize * 2, 'x');
  // In pieces, as a pipe delivers them.
  for (size_t at = 0; at < long_line.size(); at += 700)
    reader.feed(long_line.data() + at, std::min<size_t>(700, long_line.size() - at));
  // The first newline ends the over-long line, and reading resumes right after it. The last line
  // has no newline and so stays pending until finish.
  std::string rest = "\nINFO: after\nSTATE: +toner-low-report\nINFO: no newline";
  reader.feed(rest.data(), rest.size());
  // This also shows that no part of the long ERROR: line was taken, since an INFO: message does
  // not replace an error.
  EXPECT_EQ(job.message.value_or(""), " after");
  EXPECT_EQ(printer.reason_bits.load(), 1u << 15);
  reader.finish();
  EXPECT_EQ(job.message.value_or(""), " no newline");

  // "INFO: " is 6 bytes, so with the filler the line is kBufferSize - 1 bytes before its newline,
  // the longest that fits. The message is the blank plus the filler, hence the size checked below.
  // The reader accepts more input even after finish.
  const std::string exact = "INFO: " + std::string(StatusLineReader::kBufferSize - 7, 'y') + "\n";
  reader.feed(exact.data(), exact.size());
  EXPECT_EQ(job.message->size(), StatusLineReader::kBufferSize - 7 + 1) << "2047 bytes fit";
}

TEST(StatusLineReader, StateLines) {
  Printer printer;
  Job job;
  job.printer = &printer;
  struct Case {
    uint32_t before;
    const char* line;
    uint32_t after;
  };
  // A plus adds reasons, a minus removes them, and no sign replaces the whole set: bits 9 and 0
  // become bit 12 alone. Severity suffixes are dropped and unknown names skipped, so
  // "+media-empty-error,cover-open,unknown-thing" sets bits 7 and 1, which is 0x82.
  for (const Case& c :
       {Case{0, "STATE: +media-low-warning", 1u << 9}, Case{1u << 9, "STATE: -media-low", 0},
        Case{(1u << 9) | 1u, "STATE: paused", 1u << 12},
        Case{0, "STATE:\t+media-empty-error,cover-open,unknown-thing", 0x82},
        Case{0x82, "STATE: -cover-open,media-empty", 0}}) {
    printer.reason_bits = c.before;
    handle_status_line(job, c.line);
    EXPECT_EQ(printer.reason_bits.load(), c.after) << c.line;
  }
}

TEST(CommandEnvironment, AttributeVariables) {
  IppPtr ipp(ippNew());
  ippAddInteger(ipp.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
  const char* sides[] = {"one-sided", "two-sided-long-edge"};
  ippAddStrings(ipp.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides-supported", 2, nullptr, sides);
  // An equals sign in the name would end the variable's name too early, so it becomes an
  // underscore, as hyphens do.
  ippAddString(ipp.get(), IPP_TAG_JOB, IPP_TAG_NAME, "odd=name", nullptr, "v");
  std::string long_value(3000, 'v');
  ippAddString(ipp.get(), IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, long_value.c_str());
  // ippNextAttribute moves on with each call, so the checks below have to follow the order in
  // which the attributes were added.
  ipp_attribute_t* a = ippFirstAttribute(ipp.get());
  EXPECT_EQ(attribute_variable(a), "IPP_COPIES=2");
  EXPECT_EQ(attribute_variable(ippNextAttribute(ipp.get())),
            "IPP_SIDES_SUPPORTED=one-sided,two-sided-long-edge");
  EXPECT_EQ(attribute_variable(ippNextAttribute(ipp.get())), "IPP_ODD_NAME=v");
  // "IPP_JOB_NAME=" and the value come to 3013 bytes; the result is cut to one below the limit
  // rather than dropped.
  EXPECT_EQ(attribute_variable(ippNextAttribute(ipp.get())).size(), kMaxVariableSize - 1);
}

}  // namespace
}  // namespace quillpost
