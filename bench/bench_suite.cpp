/*
 * Runs the benchmarks one after another and turns each into table rows that pair the server's
 * figure with a peer or limit figure. Run prepares a working directory and a cupsd queue; the
 * benchmarks then start their own servers and sinks and append to the shared result_. A server
 * that cannot be measured leaves its reason in the row, while a failing sink, canned answer or
 * required peer goes to harness_errors, which makes the whole run count as failed. The peer queue
 * is released right after the one benchmark that loads it, so the later ones run without it.
 */
#include "bench_suite.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "bench_processes.h"
#include "canned_answer.h"
#include "cups_peer.h"
#include "gpa_load.h"
#include "idle_connections.h"
#include "latency_stats.h"
#include "process.h"
#include "process_memory.h"
#include "upload_timing.h"
#include "user_road.h"
#include "work_directory.h"

namespace quillpost::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kProbeBytes = 4096;
// Has to stay the same program that ServerCommand passes with -c, or the spawn floor in JobCycles
// would time a different command from the one the server runs.
constexpr char kPrintCommand[] = "/bin/true";

// Picks the largest unit that divides the size exactly, so no label is rounded up: 1 << 30 gives
// "1 GiB", while one and a half times that gives "1536 MiB". The last case drops any remainder, so
// 4096 gives "4 KiB" and anything under 1024 gives "0 KiB".
std::string SizeText(size_t bytes) {
  if (bytes >= (size_t{1} << 30) && bytes % (size_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes >> 10) + " KiB";
}

Figure Fig(double value, const char* unit, int decimals = 1) { return {value, unit, decimals}; }

double Median(std::vector<double> values) { return Percentile(values, 0.5); }

// One print server started for one benchmark, in a spool directory of its
// own that goes with it.
class ServerRun {
 public:
  static std::unique_ptr<ServerRun> Start(const std::string& binary, const std::string& root,
                                          std::string* why,
                                          const std::vector<std::string>& extra = {}) {
    auto run = std::unique_ptr<ServerRun>(new ServerRun());
    // The counter is shared by all runs in the process, so each server gets a directory name of
    // its own (spool-1, spool-2 and so on). mkdir fails on an existing directory, which means a
    // server starts with an empty spool.
    run->spool_ = root + "/spool-" + std::to_string(++counter_);
    if (mkdir(run->spool_.c_str(), 0700) != 0) {
      *why = "cannot create " + run->spool_;
      return nullptr;
    }
    int port = test::FreeTcpPort();
    run->process_ =
        ListeningProcess::Start(ServerCommand(binary, port, run->spool_, extra), port, why);
    // Returning here destroys the half-built run, and its destructor removes the spool directory
    // created above.
    if (!run->process_) return nullptr;
    run->target_ = ServerTarget(port);
    return run;
  }
  ~ServerRun() {
    // The server is killed before its spool is removed, so it cannot add files to a tree that is
    // being deleted. process_ may be null here when the start failed.
    process_.reset();
    if (!spool_.empty()) test::RemoveTree(spool_);
  }

  const IppTarget& target() const { return target_; }
  pid_t pid() const { return process_->pid(); }
  const std::string& spool() const { return spool_; }
  double startup_ms() const { return process_->startup_ms(); }

 private:
  ServerRun() = default;
  static inline int counter_ = 0;
  std::string spool_;
  std::unique_ptr<ListeningProcess> process_;
  IppTarget target_;
};

// Why rows of the server have no figure, when the server cannot run at all.
std::string ServerUnavailable(const BenchSettings& s) {
  // An empty path is what main passes without --server. An empty return value means the server may
  // be started; any other text becomes the reason shown in its rows.
  if (s.server_binary.empty() || access(s.server_binary.c_str(), X_OK) != 0) {
    return "not measured: quillpost-ipp-server is not built in this tree";
  }
  return {};
}

bool HasFileOfSize(const std::string& dir, size_t size) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return false;
  while (dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    // The sink writes its uploads into this same directory at the same size as the print jobs, so
    // counting its files would make a missing spool file look present.
    if (name.rfind("sink-", 0) == 0) continue;
    struct stat st {};
    if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<size_t>(st.st_size) == size) {
      return true;
    }
  }
  return false;
}

// Deletes by name prefix only, which leaves the server's own spool files alone for HasFileOfSize
// to find.
void RemoveSinkFiles(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  while (dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (name.rfind("sink-", 0) == 0) unlink((dir + "/" + name).c_str());
  }
}

// Waits until the job has left the printer's way, so the next job is not
// refused as busy. A server without Get-Job-Attributes gets a short pause.
void WaitForJob(const IppTarget& target, int job_id) {
  // Without a positive job id there is nothing to ask about. The wait ends after 20 seconds at the
  // latest, and apart from an unsupported operation its outcome is ignored, so a job that is still
  // running then does not fail the benchmark.
  if (job_id <= 0) return;
  HttpPtr http = ConnectTo(target);
  if (!http) return;
  IppOutcome end =
      WaitForJobEnd(http.get(), target, job_id, Clock::now() + std::chrono::seconds(20));
  if (end.unsupported()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

class Suite {
 public:
  explicit Suite(const BenchSettings& settings) : s_(settings) {}

  SuiteResult Run() {
    work_ = WorkDirectory::Create();
    // Everything else is created below this directory, so its failure ends the run with a harness
    // error and no rows. Returning moves result_ out, so a Suite can be run once only.
    if (!work_) {
      result_.harness_errors.push_back("cannot create a working directory");
      return std::move(result_);
    }
    root_ = work_->path();
    if (s_.helper_daemon_only) {
      // This path skips the server check and the cupsd queue, so neither needs to be present for
      // the helper daemon's rows.
      HelperDaemon();
      work_.reset();
      return std::move(result_);
    }
    server_missing_ = ServerUnavailable(s_);
    std::string why;
    Step("adding the cupsd peer queue " + s_.cups_queue);
    peer_ = CupsPeerQueue::Create(s_.cups_queue, &why);
    // Without cupsd only the peer column of the Get-Printer-Attributes rows is lost. With
    // require_peer set, as in SmokeScale, the same condition also becomes a harness error and so a
    // failing exit status.
    if (!peer_) {
      peer_missing_ = "not measured: cupsd unavailable (" + why + ")";
      if (s_.require_peer) result_.harness_errors.push_back(peer_missing_);
    }
    work_->AdoptTemporaryFiles();
    GetPrinterAttributesLoad();
    peer_.reset();  // its cupsd stops as soon as it has served
    Streaming();
    Memory();
    IdleConnections();
    JobCycles();
    UsersRoad();
    Startup();
    HelperDaemon();
    // Servers and sinks are local to their benchmark methods, so they have been stopped before the
    // working directory is released.
    work_.reset();
    Step("done");
    return std::move(result_);
  }

 private:
  // One progress line on standard error, so a long run shows where it is.
  void Step(const std::string& what) {
    double at = std::chrono::duration<double>(Clock::now() - started_).count();
    std::fprintf(stderr, "quillpost-bench: [%6.1f s] %s\n", at, what.c_str());
  }

  // Starts a server for one benchmark; null with `missing` set when it
  // cannot run.
  std::unique_ptr<ServerRun> StartServer(std::string* missing,
                                         const std::vector<std::string>& extra = {}) {
    // A server that is known to be missing is reported with the same reason in every benchmark,
    // without trying to start it again.
    if (!server_missing_.empty()) {
      *missing = server_missing_;
      return nullptr;
    }
    std::string why;
    auto run = ServerRun::Start(s_.server_binary, root_, &why, extra);
    if (!run) *missing = "not measured: the server did not start (" + why + ")";
    return run;
  }

  // Unlike a server that fails to start, a missing sink counts as a harness error, because the
  // sink belongs to the benchmark itself. Callers must still handle the null result.
  std::unique_ptr<ListeningProcess> StartSink(const std::string& dir) {
    std::string why;
    int port = test::FreeTcpPort();
    auto sink = ListeningProcess::Start(SinkCommand(s_.sink_binary, port, dir), port, &why);
    if (!sink) result_.harness_errors.push_back("the loopback sink did not start: " + why);
    return sink;
  }

  // The canned-answer server, answering with what `server` answered for
  // "all"; null with `missing` set when that cannot be had.
  std::unique_ptr<ListeningProcess> StartCanned(const ServerRun* server, std::string* missing) {
    if (!server) {
      *missing = "not measured: no answer of the server to record";
      return nullptr;
    }
    std::string answer, why;
    // The bytes come from the server under test, so both sides later send the same answer and the
    // difference left is the work of producing it. Without a running server there is nothing to
    // record, and that is no harness error.
    if (!RecordPrinterAttributesAnswer(server->target(), &answer, &why)) {
      *missing = "not measured: the server's answer could not be recorded (" + why + ")";
      return nullptr;
    }
    std::string file = root_ + "/canned-answer.ipp";
    test::WriteFile(file, answer, 0600);
    int port = test::FreeTcpPort();
    auto canned = ListeningProcess::Start(CannedCommand(s_.canned_binary, port, file), port, &why);
    if (!canned) {
      *missing = "not measured: the canned-answer server did not start (" + why + ")";
      result_.harness_errors.push_back(*missing);
    }
    return canned;
  }

  // 1. Get-Printer-Attributes at 1, 8 and 64 clients: server, cupsd and the
  // canned answer in turn.
  void GetPrinterAttributesLoad() {
    std::string missing;
    auto server = StartServer(&missing);
    if (server) {
      HttpPtr http = ConnectTo(server->target());
      IppOutcome first;
      first.text = "cannot connect";
      // One request is made before any load. If it fails, its reason goes into missing and the
      // server is dropped, so all server cells share that reason and StartCanned below has no
      // server to record from.
      if (http) first = GetPrinterAttributes(http.get(), server->target());
      if (!first.ok()) {
        missing = "not measured: " + first.Failure("Get-Printer-Attributes");
        server.reset();
      }
    }
    std::string canned_missing;
    auto canned = StartCanned(server.get(), &canned_missing);
    // Port 0 only fills the target when there is no canned server; the loads below use this target
    // only when canned is set.
    IppTarget canned_target = MakeTarget(canned ? canned->port() : 0, "/ipp/print");
    const std::string canned_label = "canned answer, same bytes, same client";
    std::vector<Row> throughput, p99, against_canned;
    Row canned_median{"Get-Printer-Attributes, 1 client: median latency against the limit",
                      {},
                      missing,
                      canned_label,
                      {},
                      canned_missing,
                      Target{Target::Kind::kRatioAtMost, 1.25, "<= 1.25x canned"}};
    Row median{
        "Get-Printer-Attributes, 1 client: median latency", {}, missing, "cupsd", {}, peer_missing_,
        Target{Target::Kind::kBelow, 1.0, "< 1 ms"}};
    // For each client count the server, the canned answer and cupsd are loaded in turn with the
    // same options. The rows start out with the reasons known so far, and a load that fails
    // replaces the reason in its own rows only.
    for (int clients : s_.client_counts) {
      GpaLoadOptions options{clients, s_.requests_per_client, s_.seconds_per_load};
      std::string label = std::to_string(clients) + (clients == 1 ? " client" : " clients");
      Row rate{"Get-Printer-Attributes, " + label + ": throughput",
               {},
               missing,
               "cupsd",
               {},
               peer_missing_,
               {}};
      // The bar depends on the load: with 1 client the server must match cupsd, and with more it
      // must reach twice cupsd's rate. If cupsd served 500 req/s, that means 500 for one client
      // and 1000 for eight.
      rate.target = clients == 1 ? Target{Target::Kind::kRatioAtLeast, 1.0, ">= cupsd"}
                                 : Target{Target::Kind::kRatioAtLeast, 2.0, ">= 2x cupsd"};
      Row tail{"Get-Printer-Attributes, " + label + ": p99 latency",
               {},
               missing,
               "cupsd",
               {},
               peer_missing_,
               {}};
      if (clients == 64) tail.target = Target{Target::Kind::kRatioAtMost, 0.5, "<= 1/2 cupsd"};
      Row limit{"Get-Printer-Attributes, " + label + ": throughput against the limit",
                {},
                missing,
                canned_label,
                {},
                canned_missing,
                Target{Target::Kind::kRatioAtLeast, 0.8, ">= 0.8x canned"}};
      Step("Get-Printer-Attributes, " + label);
      if (server) {
        GpaLoadResult r = RunGpaLoad(server->target(), options);
        if (r.ok) {
          // One load fills several rows: its rate is set against both cupsd and the canned answer,
          // and with a single client its median goes into both median rows as well.
          rate.ours = limit.ours = Fig(r.summary.per_second, "req/s", 0);
          tail.ours = Fig(r.summary.p99_ms, "ms", 3);
          if (clients == 1) median.ours = canned_median.ours = Fig(r.summary.median_ms, "ms", 3);
        } else {
          // A failing server is a result, so it is noted only in the rows. The canned answer and
          // cupsd below also report to harness_errors, since without them there is no comparison.
          rate.ours_missing = tail.ours_missing = limit.ours_missing = "not measured: " + r.error;
          if (clients == 1) median.ours_missing = canned_median.ours_missing = rate.ours_missing;
        }
      }
      if (canned) {
        GpaLoadResult r = RunGpaLoad(canned_target, options);
        if (r.ok) {
          limit.peer = Fig(r.summary.per_second, "req/s", 0);
          if (clients == 1) canned_median.peer = Fig(r.summary.median_ms, "ms", 3);
        } else {
          limit.peer_missing = "not measured: the canned answer failed: " + r.error;
          if (clients == 1) canned_median.peer_missing = limit.peer_missing;
          result_.harness_errors.push_back(limit.peer_missing);
        }
      }
      against_canned.push_back(limit);
      if (peer_) {
        GpaLoadResult r = RunGpaLoad(peer_->target(), options);
        if (r.ok) {
          rate.peer = Fig(r.summary.per_second, "req/s", 0);
          tail.peer = Fig(r.summary.p99_ms, "ms", 3);
          if (clients == 1) median.peer = Fig(r.summary.median_ms, "ms", 3);
        } else {
          rate.peer_missing = tail.peer_missing = "not measured: cupsd failed: " + r.error;
          if (clients == 1) median.peer_missing = rate.peer_missing;
          result_.harness_errors.push_back(rate.peer_missing);
        }
      }
      throughput.push_back(rate);
      p99.push_back(tail);
    }
    // Rows were gathered by kind so the table groups them that way: all throughput rows, then all
    // p99 rows, then the comparisons with the canned answer.
    for (auto& r : throughput) result_.rows.push_back(r);
    for (auto& r : p99) result_.rows.push_back(r);
    // The two median rows are filled only by the load with one client, so without that count they
    // would be empty and are left out.
    bool one_client =
        std::find(s_.client_counts.begin(), s_.client_counts.end(), 1) != s_.client_counts.end();
    if (one_client) result_.rows.push_back(median);
    for (auto& r : against_canned) result_.rows.push_back(r);
    if (one_client) result_.rows.push_back(canned_median);
  }

  // Sends a small Print-Job first: a server build without job submission
  // says so here, before any large document is sent. Empty when it works.
  std::string ProbePrintJob(const IppTarget& target) {
    UploadResult probe = TimePrintJob(target, kProbeBytes);
    if (!probe.ok) return "not measured: " + probe.error;
    // Waits for the probe job to finish so that the measured job after it is not turned away as
    // busy.
    WaitForJob(target, probe.job_id);
    return {};
  }

  // 2. Print-Job streaming against the same bytes posted to the sink.
  void Streaming() {
    Row row{"Print-Job of " + SizeText(s_.stream_bytes) + " into the spool directory",
            {},
            {},
            "loopback sink, same client and directory",
            {},
            {},
            Target{Target::Kind::kRatioAtLeast, 0.70, ">= 70% of limit"}};
    Step("Print-Job streaming of " + SizeText(s_.stream_bytes));
    std::string missing;
    auto server = StartServer(&missing);
    // The sink writes into the server's own spool directory, so both figures include the same file
    // system. Without a server it gets a directory of its own, and the limit is still measured.
    std::string dir = server ? server->spool() : root_ + "/sink-only";
    if (!server) mkdir(dir.c_str(), 0700);
    if (server) missing = ProbePrintJob(server->target());
    auto sink = StartSink(dir);
    std::vector<double> ours, limit;
    // Sink and server take turns within each repeat, so a slow change in the machine's load
    // touches both medians. Once missing is set the server's turns are skipped, but the sink goes
    // on.
    for (int i = 0; i < s_.stream_repeats; ++i) {
      if (sink) {
        UploadResult r = TimeSinkPost(sink->port(), s_.stream_bytes);
        if (r.ok) {
          limit.push_back(r.megabytes_per_second);
        } else {
          result_.harness_errors.push_back("loopback sink: " + r.error);
        }
        // Done after failed posts too, so the sink's copy does not take up disk space while the
        // server receives a document of the same size.
        RemoveSinkFiles(dir);
      }
      if (server && missing.empty()) {
        // A successful reply alone does not earn a figure: the spool must also hold a file of
        // exactly the size sent.
        UploadResult r = TimePrintJob(server->target(), s_.stream_bytes);
        if (!r.ok) {
          missing = "not measured: " + r.error;
        } else if (!HasFileOfSize(dir, s_.stream_bytes)) {
          missing = "not measured: no spool file holds the " + SizeText(s_.stream_bytes) + " sent";
        } else {
          ours.push_back(r.megabytes_per_second);
          WaitForJob(server->target(), r.job_id);
        }
      }
    }
    // A failure in any repeat withholds the figure, even if earlier repeats succeeded, and the row
    // shows the reason instead.
    if (missing.empty() && !ours.empty()) row.ours = Fig(Median(ours), "MB/s", 0);
    row.ours_missing = missing;
    if (!limit.empty())
      row.peer = Fig(Median(limit), "MB/s", 0);
    else
      row.peer_missing = "not measured: the sink failed";
    result_.rows.push_back(row);
    if (!server) test::RemoveTree(dir);
  }

  // 3. Peak resident size while a large document arrives, against idle.
  void Memory() {
    Row row{"Peak resident size (VmHWM) receiving " + SizeText(s_.memory_bytes),
            {},
            {},
            "idle resident size (VmRSS)",
            {},
            {},
            Target{Target::Kind::kAtMostAbove, 16.0, "<= idle + 16 MiB"}};
    Step("peak resident size receiving " + SizeText(s_.memory_bytes));
    std::string missing;
    auto server = StartServer(&missing);
    if (server) {
      // One request and one small job go through before the idle size is read, so memory the
      // server takes on first use counts as idle and not as a cost of the large document.
      HttpPtr http = ConnectTo(server->target());
      if (http) GetPrinterAttributes(http.get(), server->target());
      http.reset();
      missing = ProbePrintJob(server->target());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (auto idle = ReadVmKib(server->pid(), "VmRSS")) {
        row.peer = Fig(*idle / 1024.0, "MiB", 1);
      } else {
        row.peer_missing = "not measured: the server's /proc status is unreadable";
      }
      if (missing.empty()) {
        UploadResult r = TimePrintJob(server->target(), s_.memory_bytes);
        // VmHWM is the highest resident size in the life of the process, so it can be read after
        // the upload. This server was started for this benchmark alone, so no earlier benchmark's
        // peak is in it. The kernel reports KiB: 20480 becomes 20.0 MiB, which passes when idle
        // was 4.0 MiB or more.
        auto peak = ReadVmKib(server->pid(), "VmHWM");
        if (!r.ok)
          missing = "not measured: " + r.error;
        else if (!peak)
          missing = "not measured: the server's /proc status is unreadable";
        else
          row.ours = Fig(*peak / 1024.0, "MiB", 1);
      }
    } else {
      row.peer_missing = missing;
    }
    row.ours_missing = missing;
    result_.rows.push_back(row);
  }

  // 4. Many idle keep-alive connections, and an answer under them.
  void IdleConnections() {
    std::string n = std::to_string(s_.idle_connections);
    Row held{n + " idle keep-alive connections held",
             {},
             {},
             "connections opened",
             {},
             {},
             Target{Target::Kind::kAtLeast, static_cast<double>(s_.idle_connections),
                    "all " + n + " held"}};
    Row rss{"Resident size (VmRSS) with " + n + " idle connections",
            {},
            {},
            "idle resident size (VmRSS)",
            {},
            {},
            Target{Target::Kind::kAtMostAbove, 40.0, "<= idle + 40 MiB"}};
    Row latency{"Get-Printer-Attributes under " + n + " idle connections: median latency",
                {},
                {},
                "same answer with no other connection",
                {},
                {},
                Target{Target::Kind::kRatioAtMost, 2.0, "<= 2x idle answer"}};
    Step(n + " idle connections");
    std::string missing;
    auto server = StartServer(&missing);
    if (server) {
      IdleConnectionsResult r = RunIdleConnections(server->target(), server->pid(),
                                                   {s_.idle_connections, s_.latency_samples});
      // These baseline figures are kept even when the run fails later, so the table can still show
      // what was reached. The server's column is filled only on success.
      if (r.idle_median_ms > 0) latency.peer = Fig(r.idle_median_ms, "ms", 3);
      if (r.idle_rss_kib > 0) rss.peer = Fig(r.idle_rss_kib / 1024.0, "MiB", 1);
      if (r.opened > 0) held.peer = Fig(r.opened, "", 0);
      if (r.ok) {
        held.ours = Fig(r.held, "", 0);
        rss.ours = Fig(r.loaded_rss_kib / 1024.0, "MiB", 1);
        latency.ours = Fig(r.loaded_median_ms, "ms", 3);
      } else {
        missing = "not measured: " + r.error;
      }
    }
    for (Row* row : {&held, &rss, &latency}) {
      row->ours_missing = missing;
      // The server's reason is copied to the peer column only where no baseline figure was
      // obtained.
      if (!row->peer) row->peer_missing = missing;
      result_.rows.push_back(*row);
    }
  }

  // 5. Create-Job, Send-Document of 4 KiB, and the print command's run.
  void JobCycles() {
    Row row{"Job cycle: Create-Job, Send-Document " + SizeText(s_.jobs.document_bytes) +
                ", print command done",
            {},
            {},
            "spawning the print command alone",
            {},
            {},
            Target{Target::Kind::kRatioAtLeast, 0.7, ">= 70% of spawn floor"}};
    Step("job cycles");
    std::string missing;
    auto server = StartServer(&missing);
    if (server) {
      JobCycleResult r = RunJobCycles(server->target(), s_.jobs);
      if (r.ok) {
        row.ours = Fig(r.jobs_per_second, "jobs/s", 1);
      } else {
        missing = "not measured: " + r.error;
      }
    }
    row.ours_missing = missing;
    // The floor needs no server, so it is measured even when the server's side has no figure. It
    // gets the same job limits as the cycles above.
    JobCycleResult limit = RunSpawnLimit(kPrintCommand, s_.jobs);
    if (limit.ok)
      row.peer = Fig(limit.jobs_per_second, "jobs/s", 1);
    else
      row.peer_missing = "not measured: " + limit.error;
    result_.rows.push_back(row);
  }

  // 6. `lp` to the complete file, through cupsd to the server and to a
  // plain file device, in turn, for a small and a large PDF.
  void UsersRoad() {
    struct Document {
      std::string label;
      std::string path;
      size_t size;
    };
    // WritePdf's result is kept as the size that the arrival of the file is checked against; 0
    // means the file could not be written, and that document is skipped below.
    std::vector<Document> documents{
        {"1-page PDF", root_ + "/road-page.pdf", WritePdf(root_ + "/road-page.pdf", 0)},
        {SizeText(s_.road_large_bytes) + " PDF", root_ + "/road-large.pdf",
         WritePdf(root_ + "/road-large.pdf", s_.road_large_bytes)}};
    std::vector<Row> rows;
    for (const auto& d : documents) {
      rows.push_back({"User's road: lp of a " + d.label + " to the complete spool file",
                      {},
                      {},
                      "same cupsd to a file: device (floor)",
                      {},
                      {},
                      Target{Target::Kind::kRatioAtMost, 1.25, "<= 1.25x floor"}});
    }
    Step("the user's road through cupsd");
    std::string missing, floor_missing;
    // The application's choice for a PDF printer: PDF among the formats.
    auto server = StartServer(&missing, {"-f", "application/pdf,image/pwg-raster,image/urf"});
    std::unique_ptr<UserRoad> road;
    if (server) {
      std::string why;
      // Keeps the trailing slash, so "/opt/b/quillpost-bench-sink" gives "/opt/b/". A path without
      // a slash gives an empty directory, because npos + 1 wraps to 0, and the filter is then
      // named without one.
      std::string sink_dir = s_.sink_binary.substr(0, s_.sink_binary.rfind('/') + 1);
      road = UserRoad::Create(root_, server->target().port,
                              sink_dir + "quillpost-bench-copy-filter", &why);
      // Both columns go through the same cupsd, so when it cannot be set up neither has a figure.
      if (!road) missing = floor_missing = "not measured: " + why;
    } else {
      floor_missing = missing;
    }
    for (size_t i = 0; i < documents.size() && road; ++i) {
      const Document& d = documents[i];
      if (d.size == 0) {
        rows[i].ours_missing = rows[i].peer_missing = "not measured: cannot write " + d.path;
        continue;
      }
      std::vector<double> ours, floor;
      std::string why;
      for (int n = 0; n < s_.road_repeats; ++n) {
        // Each side stops at its own first failure while the other goes on, so a broken server
        // does not cost the floor its figure.
        if (rows[i].peer_missing.empty()) {
          if (auto ms = road->TimeToFloor(d.path, d.size, &why))
            floor.push_back(*ms);
          else
            rows[i].peer_missing = "not measured: " + why;
        }
        if (rows[i].ours_missing.empty()) {
          if (auto ms = road->TimeToServer(d.path, d.size, server->spool(), &why))
            ours.push_back(*ms);
          else
            rows[i].ours_missing = "not measured: " + why;
        }
      }
      if (rows[i].ours_missing.empty()) rows[i].ours = Fig(Median(ours), "ms", 1);
      if (rows[i].peer_missing.empty()) rows[i].peer = Fig(Median(floor), "ms", 1);
    }
    road.reset();
    for (size_t i = 0; i < documents.size(); ++i) {
      // Rows the road never reached say why.
      if (!rows[i].ours && rows[i].ours_missing.empty()) rows[i].ours_missing = missing;
      if (!rows[i].peer && rows[i].peer_missing.empty()) rows[i].peer_missing = floor_missing;
      // The documents are removed whether or not they were sent, after the road that read them has
      // been torn down.
      unlink(documents[i].path.c_str());
      result_.rows.push_back(rows[i]);
    }
  }

  // 7. From exec to the first accepted connection.
  void Startup() {
    Row row{
        "Start-up: exec to listener accepting", {}, {}, "trivial listener (the sink)", {}, {}, {}};
    Step("start-up");
    std::vector<double> ours, limit;
    std::string missing = server_missing_;
    std::string dir = root_ + "/startup";
    mkdir(dir.c_str(), 0700);
    // A process can be timed starting only once, so each repeat starts a new server and a new
    // sink. Each is destroyed before the next one starts, so they do not compete with each other.
    for (int i = 0; i < s_.startup_repeats; ++i) {
      if (missing.empty()) {
        auto server = StartServer(&missing);
        if (server) ours.push_back(server->startup_ms());
      }
      if (auto sink = StartSink(dir)) limit.push_back(sink->startup_ms());
    }
    // If a start fails, missing is set, later repeats leave the server out and the figures already
    // taken are not shown.
    if (!ours.empty() && missing.empty()) row.ours = Fig(Median(ours), "ms", 2);
    row.ours_missing = missing;
    if (!limit.empty())
      row.peer = Fig(Median(limit), "ms", 2);
    else
      row.peer_missing = "not measured: the sink did not start";
    result_.rows.push_back(row);
  }

  // 9. The helper daemon against unsigned peers with large tails.
  void HelperDaemon() {
    Step("helper daemon under " + std::to_string(s_.daemon_peers) + " unsigned peers");
    // The values are matched to the fields by position, so their order must follow the declaration
    // of DaemonAttackSettings.
    DaemonAttackSettings settings{
        s_.helper_daemon_binary, s_.hostile_peer_binary, s_.helper_socket, root_,
        s_.daemon_peers,         s_.daemon_tail_bytes,   s_.daemon_seconds};
    for (Row& row : MeasureDaemonUnderUnsignedPeers(settings, &result_.harness_errors)) {
      result_.rows.push_back(std::move(row));
    }
  }

  // Held by reference, so the settings must outlive the Suite; in RunSuite they do, since the
  // Suite is a temporary there.
  const BenchSettings& s_;
  SuiteResult result_;
  std::unique_ptr<WorkDirectory> work_;
  std::string root_;
  std::string server_missing_;
  std::unique_ptr<CupsPeerQueue> peer_;
  std::string peer_missing_;
  Clock::time_point started_ = Clock::now();
};

}  // namespace

BenchSettings FullScale() { return BenchSettings{}; }

// Shrinks the run to a quick check that the harness works. Fields not set here keep their
// full-scale defaults. The single count of 1 client keeps the median rows in the table, and with
// one repeat a median is just that one measurement.
BenchSettings SmokeScale() {
  BenchSettings s;
  s.require_peer = true;
  s.client_counts = {1};
  s.requests_per_client = 20;
  s.seconds_per_load = 1.0;
  s.stream_bytes = size_t{1} << 20;
  s.stream_repeats = 1;
  s.memory_bytes = size_t{1} << 20;
  s.idle_connections = 10;
  s.latency_samples = 3;
  s.jobs.max_jobs = 2;
  s.jobs.max_seconds = 1.0;
  s.startup_repeats = 1;
  s.road_repeats = 1;
  s.road_large_bytes = size_t{1} << 20;
  s.daemon_peers = 4;
  s.daemon_tail_bytes = size_t{1} << 20;
  s.daemon_seconds = 1;
  return s;
}

SuiteResult RunSuite(const BenchSettings& settings) { return Suite(settings).Run(); }

}  // namespace quillpost::bench
