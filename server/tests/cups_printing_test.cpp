// Printing as users do: `lp` through a real cupsd of the test's own to an
// "everywhere" queue for the real server binary. Every document either lands
// in the spool directory as it was sent, with the options of a print dialog
// among the job's attributes, or the job ends visibly failed: never
// "completed" with nothing landed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "private_cupsd.h"
#include "server_client.h"
#include "text_pdf.h"

namespace quillpost {
namespace {

// The formats scripts/run gives the server, so the queue is the one users get.
constexpr char kFormats[] =
    "application/pdf,application/postscript,image/jpeg,image/png,image/pwg-raster,image/urf";
constexpr char kQueue[] = "quillpost";

std::string Sample(const std::string& name) { return test::ReadFile(QP_TEST_DATA "/" + name); }

// A PDF of `pages` pages of text, about `page_bytes` of content each, the
// same bytes on every run.
std::string MultiPagePdf(int pages, size_t page_bytes) {
  std::vector<std::string> contents;
  for (int p = 0; p < pages; ++p) {
    std::string content;
    for (int line = 0; content.size() < page_bytes; ++line) {
      content += "BT /F1 8 Tf 36 " + std::to_string(760 - (line % 90) * 8) + " Td (Page " +
                 std::to_string(p + 1) + ", line " + std::to_string(line) +
                 ": the quick brown fox jumps over the lazy dog) Tj ET\n";
    }
    contents.push_back(std::move(content));
  }
  return test::TextPdf(contents);
}

// The job id in lp's "request id is QUEUE-ID (1 file(s))", 0 when absent.
int CupsJobId(const std::string& lp_output, const std::string& queue = kQueue) {
  std::string marker = "request id is " + queue + "-";
  size_t at = lp_output.find(marker);
  return at == std::string::npos ? 0 : std::atoi(lp_output.c_str() + at + marker.size());
}

struct CupsJobEnd {
  int state = 0;        // 0 while still unfinished when the wait ended
  std::string message;  // "job-printer-state-message", what lpstat -l shows
};

// Waits until cupsd has finished the job.
CupsJobEnd WaitForCupsJob(const test::PrivateCupsd& cupsd, int id) {
  CupsJobEnd end;
  HttpPtr http(httpConnect2(cupsd.socket_path().c_str(), 0, nullptr, AF_UNSPEC,
                            HTTP_ENCRYPTION_IF_REQUESTED, 1, 3000, nullptr));
  std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
  for (int i = 0; http && i < 300; ++i) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    // The reason in English, whatever the test's own locale.
    ipp_attribute_t* language =
        ippFindAttribute(request, "attributes-natural-language", IPP_TAG_LANGUAGE);
    ippSetString(request, &language, 0, "en");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    IppPtr response(cupsDoRequest(http.get(), request, "/"));
    int state = ippGetInteger(ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM), 0);
    if (state >= IPP_JSTATE_CANCELED) {
      end.state = state;
      ipp_attribute_t* message =
          ippFindAttribute(response.get(), "job-printer-state-message", IPP_TAG_TEXT);
      if (message) end.message = ippGetString(message, 0, nullptr);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return end;
}

// Documents in the server's spool directory (its ".prn" files are the print
// command's output, not documents).
std::vector<std::string> LandedFiles(const std::string& spool) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(spool))
    if (entry.path().extension() != ".prn") files.push_back(entry.path().string());
  return files;
}

// A private cupsd with one "everywhere" queue for a server of its own.
class CupsPrinter {
 public:
  // A print command that ends at once keeps each job to a moment; -k keeps
  // the landed documents.
  static std::vector<std::string> DefaultServerArgs() {
    return {"-k", "-c", "/bin/true", "-f", kFormats};
  }
  // `server_options` (limits) are for the server.
  bool Start(std::string* why, std::vector<std::string> server_args = DefaultServerArgs(),
             const test::RunOptions& server_options = {}) {
    if (!cupsd_.Start(why)) return false;
    if (!server_.Start(server_args, server_options)) {
      *why = "the server did not start:\n" + server_.Stderr();
      return false;
    }
    return AddQueue(kQueue, "", why);
  }

  // Adds an "everywhere" queue `name` for the server, with `options` on its
  // device URI (the ipp backend's, such as compression).
  bool AddQueue(const std::string& name, const std::string& options, std::string* why) {
    test::RunOptions run;
    run.timeout = std::chrono::milliseconds(30000);
    std::string uri = "ipp://localhost:" + std::to_string(server_.port()) + "/ipp/print";
    if (!options.empty()) uri += "?" + options;
    test::RunResult added =
        cupsd_.Command("/usr/sbin/lpadmin", {"-p", name, "-E", "-v", uri, "-m", "everywhere"}, run);
    if (added.exit_status != 0) *why = "lpadmin failed: " + added.err;
    return added.exit_status == 0;
  }

  // Runs a CUPS client program against this cupsd, with its texts in
  // English whatever the test's locale.
  test::RunResult Cups(const std::string& program, const std::vector<std::string>& args) const {
    test::RunOptions english;
    english.env["LC_ALL"] = "C";
    return cupsd_.Command(program, args, english);
  }

  // Runs lp on `file` with `options`, as a user does.
  test::RunResult Lp(const std::string& file, const std::vector<std::string>& options,
                     const std::string& queue = kQueue) const {
    std::vector<std::string> args{"-d", queue};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    return Cups("/usr/bin/lp", args);
  }

  // The server's own attributes of the job whose document is `landed`.
  IppPtr ServerJob(const std::string& landed) const {
    int id = std::atoi(std::filesystem::path(landed).filename().c_str());
    HttpPtr http = test::ConnectIpp(server_.port());
    IppPtr request = test::NewIppRequest(IPP_OP_GET_JOB_ATTRIBUTES, server_.port());
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    return test::DoIpp(http.get(), std::move(request));
  }

  const test::PrivateCupsd& cupsd() const { return cupsd_; }
  const test::BinaryServer& server() const { return server_; }

 private:
  test::PrivateCupsd cupsd_;
  test::BinaryServer server_;
};

std::string AttributeText(ipp_t* attrs, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
  if (!attr) return "";
  char text[2048];
  ippAttributeString(attr, text, sizeof text);
  return text;
}

class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override { StartPrinter({}); }
  // Starts the printer, its server with `server_options` (limits).
  void StartPrinter(const test::RunOptions& server_options) {
    if (geteuid() != 0) GTEST_SKIP() << "the tests' own cupsd runs as root";
    std::string why;
    ASSERT_TRUE(printer_.Start(&why, CupsPrinter::DefaultServerArgs(), server_options)) << why;
    dir_ = test::MakeTempDir("qp-print-docs");
    // lp runs as root, but cupsd's filters run as lp and read the file.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) test::RemoveTree(dir_);
  }
  std::string Document(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    test::WriteFile(path, bytes);
    return path;
  }

  CupsPrinter printer_;
  std::string dir_;
};

// What desktop programs print lands byte for byte, and the print dialog's
// choices (copies, paper size, source, type, quality) reach the server's job.
TEST_F(CupsPrinting, DesktopDocumentsLandWithTheirOptions) {
  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::vector<std::string> options;
    const char* extension;
    std::vector<std::pair<const char*, std::string>> attributes;  // name, text contained
  };
  const std::string big_pdf = MultiPagePdf(12, 400 * 1024);
  ASSERT_GT(big_pdf.size(), 4u << 20);
  const Case cases[] = {
      {"Chromium PDF",
       "report.pdf",
       Sample("chromium-report.pdf"),
       {"-n", "2", "-o", "PageSize=A4", "-o", "InputSlot=Manual", "-o", "MediaType=Cardstock", "-o",
        "cupsPrintQuality=High"},
       ".pdf",
       {{"copies", "2"},
        {"media-col", "x-dimension=21000 y-dimension=29700"},
        {"media-col", "media-source=manual"},
        {"media-col", "media-type=cardstock"},
        {"print-quality", "high"},
        {"document-format-supplied", "application/pdf"}}},
      {"JPEG",
       "drawing.jpg",
       Sample("chromium-drawing.jpg"),
       {"-o", "PageSize=Letter", "-o", "InputSlot=Main", "-o", "MediaType=Stationery", "-o",
        "cupsPrintQuality=Draft"},
       ".jpg",
       {{"media-col", "x-dimension=21590 y-dimension=27940"},
        {"media-col", "media-source=main"},
        {"media-col", "media-type=stationery"},
        {"print-quality", "draft"},
        {"document-format-supplied", "image/jpeg"}}},
      {"PNG",
       "drawing.png",
       Sample("chromium-drawing.png"),
       {},
       ".png",
       {{"document-format-supplied", "image/png"}}},
      {"multi-page PDF of several MiB",
       "long.pdf",
       big_pdf,
       {"-n", "3"},
       ".pdf",
       {{"copies", "3"}}},
  };
  bool pdf_as_is = printer_.cupsd().PassesPdfThrough();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string spool = printer_.server().spool_dir();
    std::vector<std::string> before = LandedFiles(spool);
    test::RunResult lp = printer_.Lp(Document(c.name, c.bytes), c.options);
    ASSERT_EQ(lp.exit_status, 0) << lp.err;
    CupsJobEnd end = WaitForCupsJob(printer_.cupsd(), CupsJobId(lp.out));
    EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message;

    std::vector<std::string> after = LandedFiles(spool);
    ASSERT_EQ(after.size(), before.size() + 1) << printer_.server().Stderr();
    std::string landed;
    for (const std::string& file : after)
      if (std::find(before.begin(), before.end(), file) == before.end()) landed = file;
    EXPECT_EQ(std::filesystem::path(landed).extension(), c.extension);
    std::string bytes = test::ReadFile(landed);
    if (pdf_as_is || std::string(c.extension) != ".pdf") {
      EXPECT_TRUE(bytes == c.bytes)
          << "landed " << bytes.size() << " bytes, sent " << c.bytes.size();
    } else {
      EXPECT_EQ(bytes.rfind("%PDF", 0), 0u) << "a PDF filter of the system's own made it";
    }

    IppPtr job = printer_.ServerJob(landed);
    ASSERT_TRUE(job);
    for (const auto& [name, text] : c.attributes) {
      EXPECT_NE(AttributeText(job.get(), name).find(text), std::string::npos)
          << name << " = " << AttributeText(job.get(), name) << ", wanted " << text;
    }
  }
}

// A queue whose backend compresses documents sends them with the IPP
// "compression" attribute and no HTTP content coding (which the server
// refuses): the document lands as it was.
TEST_F(CupsPrinting, CompressedOnTheWayLandsAsItWas) {
  std::string why;
  ASSERT_TRUE(printer_.AddQueue("quillpost-gzip", "compression=gzip", &why)) << why;
  std::string png = Sample("chromium-drawing.png");
  test::RunResult lp = printer_.Lp(Document("drawing.png", png), {}, "quillpost-gzip");
  ASSERT_EQ(lp.exit_status, 0) << lp.err;
  CupsJobEnd end = WaitForCupsJob(printer_.cupsd(), CupsJobId(lp.out, "quillpost-gzip"));
  EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message;
  std::vector<std::string> landed = LandedFiles(printer_.server().spool_dir());
  ASSERT_EQ(landed.size(), 1u) << printer_.server().Stderr();
  EXPECT_TRUE(test::ReadFile(landed[0]) == png);
  IppPtr job = printer_.ServerJob(landed[0]);
  EXPECT_EQ(AttributeText(job.get(), "compression-supplied"), "gzip");
  EXPECT_EQ(printer_.server().Stderr().find("Unsupported Media Type"), std::string::npos);
}

// What the printer cannot take is refused where the user sees it: lp itself
// refuses a type CUPS has no filter for, and a raw job (which CUPS sends
// untyped) is refused before its data goes out, so cupsd ends the job
// canceled with the reason instead of calling it completed.
TEST_F(CupsPrinting, DocumentsThePrinterCannotTakeEndVisiblyFailed) {
  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::vector<std::string> options;
    bool lp_refuses;
  };
  const Case cases[] = {
      {"text", "notes.txt", "Shopping list\n- paper\n- toner\n", {}, true},
      {"raw text", "notes.txt", "Shopping list\n- paper\n- toner\n", {"-o", "raw"}, false},
      {"raw PDF", "report.pdf", Sample("chromium-report.pdf"), {"-o", "raw"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::RunResult lp = printer_.Lp(Document(c.name, c.bytes), c.options);
    if (c.lp_refuses) {
      EXPECT_NE(lp.exit_status, 0);
      EXPECT_NE(lp.err.find("Unsupported document-format"), std::string::npos) << lp.err;
    } else {
      ASSERT_EQ(lp.exit_status, 0) << lp.err;
      CupsJobEnd end = WaitForCupsJob(printer_.cupsd(), CupsJobId(lp.out));
      EXPECT_EQ(end.state, IPP_JSTATE_CANCELED);
      EXPECT_EQ(end.message, "Printer cannot print supplied content.");
    }
  }
  EXPECT_TRUE(LandedFiles(printer_.server().spool_dir()).empty());
  // The queue goes on taking jobs.
  test::RunResult state = printer_.Cups("/usr/bin/lpstat", {"-p", kQueue});
  EXPECT_NE(state.out.find("enabled"), std::string::npos) << state.out;
}

// While another process holds thousands of connections to the server (idle,
// as a local account can open them), the queue still prints: a new
// connection makes room by closing the one that has waited longest for a
// request. The server's threads stay within its connection limit and its
// memory with them. The limit is 256 connections, 128 from one address, or
// fewer when descriptors are scarce: 24 (12) with 64.
struct FloodCase {
  const char* title;
  rlim_t descriptors;  // the server's limit, 0 for the test's own
  int connections;
  int limit;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.title; }

class CupsPrintingUnderFlood : public CupsPrinting,
                               public ::testing::WithParamInterface<FloodCase> {
 protected:
  void SetUp() override {
    test::RunOptions server_options;
    if (GetParam().descriptors) server_options.limits[RLIMIT_NOFILE] = GetParam().descriptors;
    StartPrinter(server_options);
  }
};

TEST_P(CupsPrintingUnderFlood, QueueStillPrints) {
  const FloodCase& c = GetParam();
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(c.connections) + 200)
    GTEST_SKIP() << "this process may not open " << c.connections << " connections";
  pid_t server = printer_.server().pid();
  [[maybe_unused]] long memory_before = test::ProcessStatusNumber(server, "VmRSS");

  // Descriptors for the flood, as many as this process may have.
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  std::vector<int> flood;
  for (int i = 0; i < c.connections; ++i) {
    int fd = test::ConnectFrom("127.0.0.1", printer_.server().port());
    ASSERT_GE(fd, 0) << "connection " << i;
    flood.push_back(fd);
  }

  test::RunResult lp = printer_.Lp(Document("drawing.png", Sample("chromium-drawing.png")), {});
  ASSERT_EQ(lp.exit_status, 0) << lp.err;
  CupsJobEnd end = WaitForCupsJob(printer_.cupsd(), CupsJobId(lp.out));
  EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message << "\n" << printer_.server().Stderr();
  EXPECT_EQ(LandedFiles(printer_.server().spool_dir()).size(), 1u);

  // Connections being closed to make room still hold their threads for a
  // moment: at most an eighth of the limit; besides, the main thread, the
  // request time-limit watcher and a job's processing.
  EXPECT_LE(test::ProcessStatusNumber(server, "Threads"), c.limit + c.limit / 8 + 3);
#ifndef __SANITIZE_ADDRESS__
  // (AddressSanitizer holds freed memory back, up to 256 MiB.)
  long memory_growth = test::ProcessStatusNumber(server, "VmRSS") - memory_before;
  EXPECT_LT(memory_growth, 64 * 1024) << "KiB";
#endif
  for (int fd : flood) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

INSTANTIATE_TEST_SUITE_P(Floods, CupsPrintingUnderFlood,
                         ::testing::Values(FloodCase{"ThousandsOfIdleConnections", 0, 3000, 256},
                                           FloodCase{"FewDescriptors", 64, 200, 24}),
                         [](const auto& info) { return std::string(info.param.title); });

// Two runs at once, each with its own cupsd, port and queue of the same
// name: each document lands only with its own server.
TEST(CupsPrintingRuns, TwoAtOnceDoNotMeet) {
  if (geteuid() != 0) GTEST_SKIP() << "the tests' own cupsd runs as root";
  CupsPrinter first, second;
  std::string why;
  ASSERT_TRUE(first.Start(&why)) << why;
  ASSERT_TRUE(second.Start(&why)) << why;
  ASSERT_NE(first.cupsd().port(), second.cupsd().port());
  std::string dir = test::MakeTempDir("qp-print-docs");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  test::WriteFile(dir + "/first.jpg", Sample("chromium-drawing.jpg"));
  test::WriteFile(dir + "/second.png", Sample("chromium-drawing.png"));

  test::RunResult lp_first, lp_second;
  std::thread other([&] { lp_second = second.Lp(dir + "/second.png", {}); });
  lp_first = first.Lp(dir + "/first.jpg", {});
  other.join();
  ASSERT_EQ(lp_first.exit_status, 0) << lp_first.err;
  ASSERT_EQ(lp_second.exit_status, 0) << lp_second.err;
  EXPECT_EQ(WaitForCupsJob(first.cupsd(), CupsJobId(lp_first.out)).state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(WaitForCupsJob(second.cupsd(), CupsJobId(lp_second.out)).state, IPP_JSTATE_COMPLETED);

  std::vector<std::string> first_files = LandedFiles(first.server().spool_dir());
  std::vector<std::string> second_files = LandedFiles(second.server().spool_dir());
  ASSERT_EQ(first_files.size(), 1u);
  ASSERT_EQ(second_files.size(), 1u);
  EXPECT_EQ(std::filesystem::path(first_files[0]).extension(), ".jpg");
  EXPECT_EQ(std::filesystem::path(second_files[0]).extension(), ".png");
  test::RemoveTree(dir);
}

// The file printer as the application offers it (docs/embedding.md):
// two-sided, colour, and the guide's print command, which moves each
// document into the application's folder with the dialog's choices beside
// it. What a user picks in lp reaches that command; a document of the same
// name from an earlier session stays.
TEST(CupsFilePrinter, TheUsersChoicesReachTheApplication) {
  if (geteuid() != 0) GTEST_SKIP() << "the tests' own cupsd runs as root";
  const std::string dir = test::MakeTempDir("qp-file-printer");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // cupsd's filters read the document as lp
  const std::string inbox = dir + "/inbox", document = dir + "/report.pdf";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  const std::string bytes = Sample("chromium-report.pdf");
  test::WriteFile(document, bytes);
  // What the first job would be called, left by an earlier session.
  test::WriteFile(inbox + "/1-report_pdf.pdf", "an earlier session's report");

  CupsPrinter printer;
  std::string why;
  test::RunOptions server_env;
  server_env.env["APPLICATION_INBOX"] = inbox;
  ASSERT_TRUE(printer.Start(&why,
                            {"-k", "-2", "-s", "10,10", "-f", kFormats, "-c",
                             QP_EXAMPLE_PRINT_COMMAND, "-D", "file:///dev/null"},
                            server_env))
      << why;

  struct Case {
    const char* label;
    std::vector<std::string> options;
    // Lines of the choices file: a trailing "*" matches any rest, a leading
    // "!" says that no line starts so.
    std::vector<std::string> choices;
  };
  const Case cases[] = {
      {"two-sided", {"-o", "sides=two-sided-long-edge"}, {"sides=two-sided-long-edge"}},
      {"colour", {"-o", "print-color-mode=color"}, {"print-color-mode=color"}},
      {"one-sided monochrome",
       {"-o", "sides=one-sided", "-o", "print-color-mode=monochrome"},
       {"sides=one-sided", "print-color-mode=monochrome"}},
      {"copies", {"-n", "2"}, {"copies=2"}},
      {"title and paper",
       {"-t", "Quarterly report", "-o", "media=iso_a4_210x297mm"},
       {"job-name=Quarterly report", "media-col={media-size={x-dimension=21000 y-dimension=29700}*",
        "!media="}},
      // CUPS applies page ranges with a PDF filter where one is installed
      // and does not pass them on: the document lands whole.
      {"page range", {"-P", "1-2"}, {}},
  };
  bool pdf_as_is = printer.cupsd().PassesPdfThrough();
  std::vector<std::string> seen = {"1-report_pdf.pdf"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::RunResult lp = printer.Lp(document, c.options);
    ASSERT_EQ(lp.exit_status, 0) << lp.err;
    CupsJobEnd end = WaitForCupsJob(printer.cupsd(), CupsJobId(lp.out));
    EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message;

    std::vector<std::string> landed;
    for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
      const std::string name = entry.path().filename();
      if (name[0] != '.' && entry.path().extension() != ".choices" &&
          std::find(seen.begin(), seen.end(), name) == seen.end())
        landed.push_back(name);
    }
    ASSERT_EQ(landed.size(), 1u) << printer.server().Stderr();
    seen.push_back(landed[0]);
    const std::string path = inbox + "/" + landed[0];
    if (pdf_as_is) {
      EXPECT_TRUE(test::ReadFile(path) == bytes) << path;
    }
    EXPECT_EQ(test::ModeOf(path), 0600u);
    const std::string choices = "\n" + test::ReadFile(path + ".choices");
    for (std::string line : c.choices) {
      if (line[0] == '!') {
        EXPECT_EQ(choices.find("\n" + line.substr(1)), std::string::npos)
            << line << " in" << choices;
        continue;
      }
      if (line.back() == '*')
        line.pop_back();
      else
        line += "\n";
      EXPECT_NE(choices.find("\n" + line), std::string::npos) << line << " in" << choices;
    }
  }
  EXPECT_EQ(seen[1], "1-report_pdf-2.pdf");
  EXPECT_EQ(test::ReadFile(inbox + "/1-report_pdf.pdf"), "an earlier session's report");
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace quillpost
