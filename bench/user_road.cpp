#include "user_road.h"

#include <cups/cups.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "cups_peer.h"
#include "text_pdf.h"

namespace quillpost::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLpadmin[] = "/usr/sbin/lpadmin";
constexpr char kLp[] = "/usr/bin/lp";
constexpr char kServerQueue[] = "quillpost-road";
constexpr char kFloorQueue[] = "quillpost-road-floor";
constexpr char kHostServerBin[] = "/usr/lib/cups";
constexpr char kCopyFilter[] = "quillpost-bench-copy-filter";
// How long one document may take to arrive before the row gives up.
constexpr int kArrivalSeconds = 10;

void RemoveFiles(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  while (dirent* e = readdir(d.get())) {
    std::string path = dir + "/" + e->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
}

bool HasFileOfSize(const std::string& dir, size_t size) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return false;
  while (dirent* e = readdir(d.get())) {
    struct stat st {};
    if (stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<size_t>(st.st_size) == size)
      return true;
  }
  return false;
}

// A ServerBin of the host's backends and helpers plus the copying filter, owned by root
// and closed to others as cupsd demands of what it runs.
bool MakeServerBin(const std::string& dir, const std::string& copy_filter, std::string* why) {
  for (const std::string& sub : {dir, dir + "/backend", dir + "/filter"}) {
    if (mkdir(sub.c_str(), 0755) != 0) {
      *why = "cannot create " + sub;
      return false;
    }
  }
  // cupsd starts every filter and backend through daemon/cups-exec.
  for (const char* program : {"backend/ipp", "backend/http", "daemon"}) {
    std::string from = std::string(kHostServerBin) + "/" + program;
    if (symlink(from.c_str(), (dir + "/" + program).c_str()) != 0) {
      *why = "cannot link " + from;
      return false;
    }
  }
  std::error_code error;
  std::string filter = dir + "/filter/" + kCopyFilter;
  if (!std::filesystem::copy_file(copy_filter, filter, error) || chmod(filter.c_str(), 0755) != 0) {
    *why = "cannot copy " + copy_filter;
    return false;
  }
  return true;
}

// The floor queue's PPD: the driverless one with the copying filter where
// it passes the document on as it is.
bool WriteFloorPpd(const std::string& from, const std::string& to, std::string* why) {
  // cupsd may still be writing the queue's PPD when lpadmin returns.
  std::string ppd;
  for (int tries = 0; tries < 200 && ppd.find("*End") == std::string::npos; ++tries) {
    if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ppd = test::ReadFile(from);
  }
  const std::string pass_on = "application/pdf 10 -\"";
  size_t at = ppd.find(pass_on);
  if (at == std::string::npos) {
    *why = "the driverless PPD has no PDF pass-through line";
    return false;
  }
  ppd.replace(at, pass_on.size(), std::string("application/pdf 10 ") + kCopyFilter + "\"");
  test::WriteFile(to, ppd, 0644);
  return true;
}

}  // namespace

std::unique_ptr<UserRoad> UserRoad::Create(const std::string& root, int server_port,
                                           const std::string& copy_filter, std::string* why) {
  auto road = std::unique_ptr<UserRoad>(new UserRoad());
  // cupsd's directory lands below the run's; its backends and filters run
  // as another user and must pass through.
  chmod(root.c_str(), 0711);
  std::string server_bin = root + "/road-bin";
  if (!MakeServerBin(server_bin, copy_filter, why)) return nullptr;
  road->cupsd_.SetServerBin(server_bin);
  road->cupsd_.AllowFileDevice();
  if (!road->cupsd_.Start(why)) return nullptr;
  StopCupsdOnInterrupt(road->cupsd_.pid());
  // cupsd writes the device file as its own user.
  road->floor_dir_ = root + "/road-floor";
  if (mkdir(road->floor_dir_.c_str(), 0777) != 0 || chmod(road->floor_dir_.c_str(), 0777) != 0) {
    *why = "cannot create " + road->floor_dir_;
    return nullptr;
  }
  test::RunResult added = road->cupsd_.Command(
      kLpadmin, {"-p", kServerQueue, "-E", "-v",
                 "ipp://localhost:" + std::to_string(server_port) + "/ipp/print", "-m",
                 "everywhere", "-o", "printer-is-shared=false"});
  if (added.exit_status != 0) {
    *why = "lpadmin could not add the queue to the print server: " + added.err;
    return nullptr;
  }
  std::string ppd = root + "/road-floor.ppd";
  if (!WriteFloorPpd(road->cupsd_.PpdDirectory() + "/" + kServerQueue + ".ppd", ppd, why))
    return nullptr;
  added = road->cupsd_.Command(
      kLpadmin, {"-p", kFloorQueue, "-E", "-v", "file://" + road->floor_dir_ + "/delivered.pdf",
                 "-P", ppd, "-o", "printer-is-shared=false"});
  if (added.exit_status != 0) {
    *why = "lpadmin could not add the floor queue: " + added.err;
    return nullptr;
  }
  return road;
}

UserRoad::~UserRoad() { StopCupsdOnInterrupt(0); }

std::optional<double> UserRoad::TimeToServer(const std::string& pdf, size_t size,
                                             const std::string& spool, std::string* why) {
  return Time(kServerQueue, pdf, size, spool, why);
}

std::optional<double> UserRoad::TimeToFloor(const std::string& pdf, size_t size, std::string* why) {
  return Time(kFloorQueue, pdf, size, floor_dir_, why);
}

bool UserRoad::WaitUntilIdle(const std::string& queue, std::string* why) {
  auto limit = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    cups_job_t* jobs = nullptr;
    int active = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(active, jobs);
    if (active == 0) return true;
    if (Clock::now() > limit) {
      *why = "cupsd still has an active job for " + queue + " after 60 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<double> UserRoad::Time(const std::string& queue, const std::string& pdf, size_t size,
                                     const std::string& directory, std::string* why) {
  // The previous job has left cupsd entirely, so this one waits for nothing.
  if (!WaitUntilIdle(queue, why)) return std::nullopt;
  RemoveFiles(directory);
  auto start = Clock::now();
  test::RunResult printed = cupsd_.Command(kLp, {"-d", queue, pdf});
  if (printed.exit_status != 0) {
    *why = "lp failed: " + printed.err;
    return std::nullopt;
  }
  auto limit = start + std::chrono::seconds(kArrivalSeconds);
  // Checked every half millisecond: fine enough beside a road of tens of
  // milliseconds, coarse enough to leave the cores to cupsd and the server.
  while (!HasFileOfSize(directory, size)) {
    if (Clock::now() > limit) {
      *why = "no complete file of " + std::to_string(size) + " bytes arrived within " +
             std::to_string(kArrivalSeconds) + " s";
      std::string log = cupsd_.ErrorLog();
      while (!log.empty() && log.back() == '\n') log.pop_back();
      size_t line = log.rfind('\n');
      if (!log.empty())
        *why += " (cupsd: " + log.substr(line == std::string::npos ? 0 : line + 1) + ")";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

size_t WritePdf(const std::string& path, size_t size) {
  // A page whose content stream draws nothing but is as long as needed.
  std::string padding;
  constexpr size_t kFrame = 1024;
  if (size > kFrame) padding.assign(size - kFrame, ' ');
  const std::string out = test::TextPdf({"BT /F1 12 Tf 72 720 Td (Quillpost) Tj ET\n" + padding});
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  return file ? out.size() : 0;
}

}  // namespace quillpost::bench
