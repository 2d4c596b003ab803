// The user's road: from `lp -d QUEUE doc.pdf` to the complete file on disk,
// through a real cupsd of the run's own. One queue leads to the print
// server, made as the helper makes it (driverless PPD read from the server);
// the other has the same PPD and a plain "file:" device, which is the floor
// CUPS itself sets for delivering a job. Where the first queue hands the PDF
// to the ipp backend as it is, the floor queue has cupsd write it into the
// file through a filter that only copies (cupsd writes a "file:" device only
// from a filter's output).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "private_cupsd.h"

namespace quillpost::bench {

class UserRoad {
 public:
  // Starts the cupsd (root only) and adds both queues; the print server must
  // already answer on `server_port`. Null, with `why`, when that fails.
  // `copy_filter` is quillpost-bench-copy-filter.
  static std::unique_ptr<UserRoad> Create(const std::string& root, int server_port,
                                          const std::string& copy_filter, std::string* why);
  ~UserRoad();  // stops the cupsd, queues and all
  UserRoad(const UserRoad&) = delete;
  UserRoad& operator=(const UserRoad&) = delete;

  // Milliseconds from starting lp to a regular file of exactly `size` bytes
  // in the print server's spool directory `spool`; nothing, with `why`,
  // when lp fails or no such file appears within 60 s.
  std::optional<double> TimeToServer(const std::string& pdf, size_t size, const std::string& spool,
                                     std::string* why);
  // The same through the floor queue, to its device file.
  std::optional<double> TimeToFloor(const std::string& pdf, size_t size, std::string* why);

 private:
  UserRoad() = default;
  std::optional<double> Time(const std::string& queue, const std::string& pdf, size_t size,
                             const std::string& directory, std::string* why);
  bool WaitUntilIdle(const std::string& queue, std::string* why);

  test::PrivateCupsd cupsd_;
  std::string floor_dir_;
};

// Writes a PDF of one page to `path`, padded with a content stream to about
// `size` bytes; returns its exact size, 0 when it cannot be written.
size_t WritePdf(const std::string& path, size_t size);

}  // namespace quillpost::bench
