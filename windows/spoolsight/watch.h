// The change handler of spoolsight's watch loop and its one implementation,
// which copies the watched file for the application.
#pragma once

#include "tool_output.h"
#include "watch_api.h"
#include "wide_text.h"

namespace quillpost::wintools {

// Holds the watched directory and file and reacts to each change in the
// directory. Owners keep the concrete type; the destructor is protected so
// no one deletes a handler through this interface.
class WatchInterface {
 public:
  WatchInterface(WString dirname, WString filename)
      : dirname_(std::move(dirname)), filename_(std::move(filename)) {}
  WatchInterface(const WatchInterface&) = delete;
  WatchInterface& operator=(const WatchInterface&) = delete;

  const WString& dirname() const { return dirname_; }
  const WString& filename() const { return filename_; }

  // Handles one change notification for the file `path`. Returns 0 to keep
  // watching, or the Windows error code that stops the watch.
  virtual DWORD OnChange(const WString& path) = 0;

 protected:
  ~WatchInterface() = default;

 private:
  WString dirname_;
  WString filename_;
};

// Copies the file to a new temporary file ("m7r" prefix) on each change and
// hands the copy to a reporter thread of its own, which prints the copy's
// path or deletes it when empty. `api` and `output` must outlive every
// reporter thread (in the program they live until the process ends).
class Watch final : public WatchInterface {
 public:
  Watch(const WatchApi& api, ToolOutput& output, WString dirname, WString filename)
      : WatchInterface(std::move(dirname), std::move(filename)), api_(api), output_(output) {}
  ~Watch() = default;

  DWORD OnChange(const WString& path) override;

 private:
  const WatchApi& api_;
  ToolOutput& output_;
};

}  // namespace quillpost::wintools
