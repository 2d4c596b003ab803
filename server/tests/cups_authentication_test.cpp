// The private transport end to end: a queue on a real cupsd of the test's
// own whose device URI
// carries the server's user and the session secret delivers a job to the
// server, which checks the credentials through the real PAM module; the same
// queue with a wrong secret delivers nothing. The device URI is set with an
// IPP request through libcups, so the secret is on no command line.
#include <cups/cups.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "auth_fixture.h"
#include "private_cupsd.h"

namespace quillpost {
namespace {

// A queue on the cupsd that libcups talks to, deleted again on destruction.
class CupsQueue {
 public:
  explicit CupsQueue(const std::string& name) : name_(name) {}
  ~CupsQueue() {
    IppPtr request(ippNewRequest(IPP_OP_CUPS_DELETE_PRINTER));
    AddTarget(request.get());
    IppPtr(cupsDoRequest(CUPS_HTTP_DEFAULT, request.release(), "/admin/"));
  }
  CupsQueue(const CupsQueue&) = delete;
  CupsQueue& operator=(const CupsQueue&) = delete;

  // Creates or changes the queue: raw, enabled, accepting, with this device.
  ipp_status_t Configure(const std::string& device_uri) {
    IppPtr request(ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER));
    AddTarget(request.get());
    ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
                 device_uri.c_str());
    ippAddBoolean(request.get(), IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(request.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    IppPtr(cupsDoRequest(CUPS_HTTP_DEFAULT, request.release(), "/admin/"));
    return cupsLastError();
  }

  // Submits `document` as a raw job; returns the CUPS job id or 0.
  int Print(const std::string& path) {
    return cupsPrintFile2(CUPS_HTTP_DEFAULT, name_.c_str(), path.c_str(), "auth test", 0, nullptr);
  }

  // The job's state and reasons as cupsd reports them.
  std::pair<int, std::string> JobState(int job_id) {
    IppPtr request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    std::string uri = "ipp://localhost/jobs/" + std::to_string(job_id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request.release(), "/"));
    if (!response) return {0, ""};
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    std::string reasons;
    if (ipp_attribute_t* attr =
            ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD)) {
      for (int i = 0; i < ippGetCount(attr); ++i)
        reasons += std::string(ippGetString(attr, i, nullptr)) + " ";
    }
    return {state ? ippGetInteger(state, 0) : 0, reasons};
  }

  void Cancel(int job_id) { cupsCancelJob2(CUPS_HTTP_DEFAULT, name_.c_str(), job_id, 1); }

 private:
  void AddTarget(ipp_t* request) {
    std::string uri = "ipp://localhost/printers/" + name_;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
  }
  std::string name_;
};

// Names of the files in `dir` whose content holds `text`.
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (test::ReadFile(dir + "/" + name).find(text) != std::string::npos) found.push_back(name);
    }
    closedir(listing);
  }
  return found;
}

class CupsAuthentication : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write /etc/pam.d and switch users";
    std::string why;
    ASSERT_TRUE(cupsd_.Start(&why)) << why;
    account_ = test::UnprivilegedAccount();
    ASSERT_TRUE(account_) << "cannot create the test account";
    secret_ = test::RandomSecret();
    service_.emplace(test::BuildTreeServiceText());
    ASSERT_TRUE(server_.Start(service_->name(), &*account_, secret_, {"-k"}));
    queue_.emplace("qp-auth-" + std::to_string(getpid()) + "-" + std::to_string(server_.port()));
    dir_ = test::MakeTempDir("qp-auth-doc");
  }
  void TearDown() override {
    queue_.reset();
    if (!dir_.empty()) test::RemoveTree(dir_);
  }

  std::string DeviceUri(const std::string& password) {
    return "ipp://" + account_->name + ":" + password +
           "@localhost:" + std::to_string(server_.port()) + "/ipp/print";
  }

  // A document with a text no other job carries. It begins like an Apple
  // raster stream, so the server, which refuses untyped data, takes it.
  std::string MakeDocument(const std::string& marker) {
    std::string path = dir_ + "/" + marker + ".urf";
    test::WriteFile(path, std::string("UNIRAST\0", 8) + "Quillpost test " + marker + "\n", 0644);
    return path;
  }

  // Declared first, so it outlives the queue and the server.
  test::PrivateCupsd cupsd_;
  std::optional<test::Account> account_;
  std::string secret_;
  std::optional<test::PamServiceFile> service_;
  test::AuthServer server_;
  std::optional<CupsQueue> queue_;
  std::string dir_;
};

TEST_F(CupsAuthentication, QueueWithTheSecretDeliversAndWrongSecretDoesNot) {
  using namespace std::chrono_literals;
  const std::string wrong = test::RandomSecret();

  ASSERT_EQ(queue_->Configure(DeviceUri(secret_)), IPP_STATUS_OK) << cupsLastErrorString();
  const std::string marker = "delivered-" + std::to_string(getpid());
  int job = queue_->Print(MakeDocument(marker));
  ASSERT_GT(job, 0) << cupsLastErrorString();
  std::vector<std::string> stored;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       stored.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    stored = FilesHolding(server_.spool_dir(), marker);
  }
  EXPECT_EQ(stored.size(), 1u) << server_.Stderr();
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       queue_->JobState(job).first != IPP_JSTATE_COMPLETED &&
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
  }
  EXPECT_EQ(queue_->JobState(job).first, IPP_JSTATE_COMPLETED) << queue_->JobState(job).second;

  // The same queue with a wrong secret: cupsd holds the job for
  // authentication and the server stores nothing.
  ASSERT_EQ(queue_->Configure(DeviceUri(wrong)), IPP_STATUS_OK) << cupsLastErrorString();
  const std::string refused_marker = "refused-" + std::to_string(getpid());
  int refused = queue_->Print(MakeDocument(refused_marker));
  ASSERT_GT(refused, 0) << cupsLastErrorString();
  std::pair<int, std::string> state;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    state = queue_->JobState(refused);
    if (state.second.find("cups-held-for-authentication") != std::string::npos ||
        state.first >= IPP_JSTATE_STOPPED)
      break;
  }
  queue_->Cancel(refused);
  EXPECT_NE(state.second.find("cups-held-for-authentication"), std::string::npos)
      << state.first << " " << state.second;
  EXPECT_TRUE(FilesHolding(server_.spool_dir(), refused_marker).empty());
  EXPECT_TRUE(server_.WaitForLog("pam_authenticate() returned 7"));

  // Neither secret, nor credentials built from them, reach the server's log
  // at verbosity 2.
  std::string log = server_.Stderr();
  for (const std::string& password : {secret_, wrong}) {
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(test::Base64(account_->name + ":" + password)), std::string::npos);
  }
}

}  // namespace
}  // namespace quillpost
