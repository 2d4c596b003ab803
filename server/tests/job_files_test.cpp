// The files the real server makes for jobs, under the umask a desktop
// session has (022): a name already taken (by an earlier run, whose job ids
// also started at 1, or by a link planted there) is never replaced, and
// every file is its user's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "server_client.h"

namespace quillpost {
namespace {

TEST(JobFiles, ATakenNameIsNeverReplacedAndEveryNewFileIsPrivate) {
  test::ScopedUmask umask(022);
  const std::string earlier = "%PDF-1.4\n% an earlier run's report, three pages\n%%EOF\n";
  const std::string kPrinted = "PRINTED";  // stands for the document printed now
  struct Case {
    const char* label;
    std::string device;  // "-D" value, "" for none; "OUT" stands for the output directory
    // Files there before the print, under "spool/" or "out/"; a value
    // starting with "->" makes a symbolic link to the rest.
    std::map<std::string, std::string> before;
    // Files there after it, with their content; kPrinted for the document.
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {"a document an earlier run left",
       "",
       {{"spool/1-report.pdf", earlier}},
       {{"spool/1-report.pdf", earlier},
        {"spool/1-report-2.pdf", kPrinted},
        {"spool/1-report.prn", kPrinted}}},
      {"two earlier documents",
       "",
       {{"spool/1-report.pdf", earlier}, {"spool/1-report-2.pdf", earlier}},
       {{"spool/1-report.pdf", earlier},
        {"spool/1-report-2.pdf", earlier},
        {"spool/1-report-3.pdf", kPrinted}}},
      {"the command output an earlier run left",
       "",
       {{"spool/1-report.prn", earlier}},
       {{"spool/1-report.prn", earlier},
        {"spool/1-report-2.prn", kPrinted},
        {"spool/1-report.pdf", kPrinted}}},
      {"a link planted where the document goes",
       "",
       {{"out/elsewhere.pdf", earlier}, {"spool/1-report.pdf", "->OUT/elsewhere.pdf"}},
       {{"out/elsewhere.pdf", earlier}, {"spool/1-report-2.pdf", kPrinted}}},
      {"an output directory's earlier file",
       "file://OUT",
       {{"out/1-report.prn", earlier}},
       {{"out/1-report.prn", earlier}, {"out/1-report-2.prn", kPrinted}}},
      {"an output file the server makes", "file://OUT/new.prn", {}, {{"out/new.prn", kPrinted}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = test::MakeTempDir("qp-job-files");
    const std::string out = dir + "/out", document = dir + "/document.pdf";
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    // The print command copies the document to its standard output.
    test::WriteFile(dir + "/copy", "#!/bin/sh\nexec cat \"$1\"\n", 0755);
    test::WriteFile(document, "%PDF-1.4\n% printed now\n%%EOF\n");
    auto expand = [&](std::string text) {
      if (size_t at = text.find("OUT"); at != std::string::npos) text.replace(at, 3, out);
      return text;
    };
    std::vector<std::string> args = {"-k", "-c", dir + "/copy", "-f", "application/pdf"};
    if (!c.device.empty()) args.insert(args.end(), {"-D", expand(c.device)});
    test::BinaryServer server;
    ASSERT_TRUE(server.Start(args)) << server.Stderr();
    auto path_of = [&](const std::string& name) {
      return name.rfind("spool/", 0) == 0 ? server.spool_dir() + name.substr(5) : dir + "/" + name;
    };
    for (const auto& [name, content] : c.before) {
      if (content.rfind("->", 0) == 0)
        ASSERT_EQ(::symlink(expand(content.substr(2)).c_str(), path_of(name).c_str()), 0);
      else
        test::WriteFile(path_of(name), content);
    }

    IppPtr job = test::PrintAndWait(server.port(), document, [](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Report");
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   "application/pdf");
    });
    EXPECT_EQ(ippGetInteger(ippFindAttribute(job.get(), "job-state", IPP_TAG_ENUM), 0),
              IPP_JSTATE_COMPLETED)
        << server.Stderr();
    for (const auto& [name, content] : c.after) {
      EXPECT_EQ(test::ReadFile(path_of(name)),
                content == kPrinted ? test::ReadFile(document) : content)
          << name;
      if (content == kPrinted) {
        EXPECT_EQ(test::ModeOf(path_of(name)), 0600u) << name;
      }
    }
    test::RemoveTree(dir);
  }
}

}  // namespace
}  // namespace quillpost
