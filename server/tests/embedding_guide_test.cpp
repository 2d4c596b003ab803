// The worked example of docs/embedding.md: the guide shows the very print
// command the tests and scripts/run use, and that command, run by the real
// server, hands each document to the application's folder with the user's
// choices beside it, never replaces a file there, and says why it could not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "server_client.h"

namespace quillpost {
namespace {

// Ties the script printed in the embedding guide to what it does in practice. One test compares
// the guide's text with the script, and the other runs the script as the print command of a real
// server, once for each state of the application's folder. There a PDF and its print options go in
// over IPP, and the results are read from the finished job's attributes, the folder and the spool
// directory. Each case has its own folder and server, so nothing carries over between cases.
TEST(EmbeddingGuide, ShowsThePrintCommandItsExampleRuns) {
  const std::string command = test::ReadFile(QP_EXAMPLE_PRINT_COMMAND);
  ASSERT_FALSE(command.empty());
  // The closing fence is joined directly to the script's text, so the match needs a script that
  // ends in a newline.
  EXPECT_NE(test::ReadFile(QP_EMBEDDING_GUIDE).find("```sh\n" + command + "```\n"),
            std::string::npos)
      << "docs/embedding.md must show docs/examples/move-to-inbox.sh as it is";
  // All three execute bits must be set: 0755 passes, while 0744 leaves only 0100 and fails.
  EXPECT_EQ(test::ModeOf(QP_EXAMPLE_PRINT_COMMAND) & 0111, 0111u);
}

// Names in `dir`, hidden ones included.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted to compare with a sorted list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EmbeddingGuide, ExampleHandsEachDocumentToTheApplicationsFolder) {
  // Under this umask a file created with the usual 0666 would end up as 0644, so the 0600 checks
  // below cannot pass through the umask alone.
  test::ScopedUmask umask(022);
  struct Case {
    const char* label;
    bool inbox_exists;
    std::vector<std::string> before;  // names already in the folder
    std::vector<std::string> after;   // names in it afterwards
    std::string handed;               // the document's name there, "" for none
    int state;                        // the job's end
    std::string message;              // its "job-state-message"
  };
  // The name is built from the job name "Quarterly Report", not from the submitted file, which is
  // called report.pdf.
  const std::string landed = "1-quarterly_report.pdf";
  const Case cases[] = {
      {"an empty folder",
       true,
       {},
       {landed, landed + ".choices"},
       landed,
       IPP_JSTATE_COMPLETED,
       " Handed to the application as 1-quarterly_report.pdf."},
      {"a name already taken",
       true,
       {landed, landed + ".choices"},
       {landed, "1-quarterly_report-2.pdf", "1-quarterly_report-2.pdf.choices",
        landed + ".choices"},
       "1-quarterly_report-2.pdf",
       IPP_JSTATE_COMPLETED,
       " Handed to the application as 1-quarterly_report-2.pdf."},
      {"no folder",
       false,
       {},
       {},
       "",
       IPP_JSTATE_ABORTED,
       " The folder INBOX cannot take the document."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = test::MakeTempDir("qp-guide");
    const std::string inbox = dir + "/inbox", document = dir + "/report.pdf";
    const std::string bytes = "%PDF-1.4\n% the quarterly report\n%%EOF\n";
    test::WriteFile(document, bytes);
    if (c.inbox_exists) {
      ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
    }
    // The old contents differ from the document's bytes, so an overwritten file shows up in the
    // comparison below.
    for (const std::string& name : c.before) test::WriteFile(inbox + "/" + name, "earlier");

    // As the application starts it (docs/embedding.md).
    test::RunOptions options;
    options.env["APPLICATION_INBOX"] = inbox;
    test::BinaryServer server;
    ASSERT_TRUE(server.Start({"-k", "-2", "-s", "10,10", "-f", "application/pdf", "-c",
                              QP_EXAMPLE_PRINT_COMMAND, "-D", "file:///dev/null"},
                             options))
        << server.Stderr();
    IppPtr job = test::PrintAndWait(server.port(), document, [](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                   "Quarterly Report");
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   "application/pdf");
      // Job attributes follow the operation attributes because an IPP message carries its groups
      // in the order they were added.
      ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "two-sided-long-edge");
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, "color");
    });
    ASSERT_TRUE(job) << server.Stderr();
    // A missing attribute reads as 0, which is no job state, so it fails the comparison.
    EXPECT_EQ(ippGetInteger(ippFindAttribute(job.get(), "job-state", IPP_TAG_ENUM), 0), c.state);
    std::string message = c.message;
    // The folder's path is known only at run time, so the table writes INBOX in its place.
    if (size_t at = message.find("INBOX"); at != std::string::npos) message.replace(at, 5, inbox);
    ipp_attribute_t* said = ippFindAttribute(job.get(), "job-state-message", IPP_TAG_TEXT);
    EXPECT_EQ(said ? ippGetString(said, 0, nullptr) : "", message);

    if (c.inbox_exists) {
      // Nothing hidden is left behind, and what was there stays.
      std::vector<std::string> after = c.after;
      // The table is not in byte order: '-' sorts before '.', so "1-quarterly_report-2.pdf" comes
      // ahead of "1-quarterly_report.pdf".
      std::sort(after.begin(), after.end());
      EXPECT_EQ(Names(inbox), after);
      for (const std::string& name : c.before)
        EXPECT_EQ(test::ReadFile(inbox + "/" + name), "earlier") << name;
      EXPECT_EQ(test::ReadFile(inbox + "/" + c.handed), bytes);
      EXPECT_EQ(test::ModeOf(inbox + "/" + c.handed), 0600u);
      EXPECT_EQ(test::ModeOf(inbox + "/" + c.handed + ".choices"), 0600u);
      const std::string choices = test::ReadFile(inbox + "/" + c.handed + ".choices");
      // Each line is searched for with its newline, so "copies=2" cannot match "copies=25", while
      // further lines and their order stay free.
      for (const char* line :
           {"document-format=application/pdf\n", "job-name=Quarterly Report\n", "copies=2\n",
            "sides=two-sided-long-edge\n", "print-color-mode=color\n", "media=na_letter_8.5x11in\n",
            "job-originating-user-name=tester\n"}) {
        EXPECT_NE(choices.find(line), std::string::npos) << line << " in\n" << choices;
      }
      EXPECT_TRUE(Names(server.spool_dir()).empty()) << "the document was moved, not copied";
    } else {
      // The document waits in the spool directory.
      EXPECT_EQ(test::ReadFile(server.spool_dir() + "/" + landed), bytes);
    }
    test::RemoveTree(dir);
  }
}

}  // namespace
}  // namespace quillpost
