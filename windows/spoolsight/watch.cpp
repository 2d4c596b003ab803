#include "watch.h"

#include <memory>

#include "copy_reporter.h"

namespace quillpost::wintools {

namespace {
constexpr const WCHAR* kCopyPrefix = QP_W("m7r");
}

DWORD Watch::OnChange(const WString& path) {
  // Zeroed so that a failed call that leaves no error code cannot pass an
  // unterminated buffer on.
  WCHAR temp_directory[MAX_PATH] = {};
  const DWORD directory_length = api_.GetTempPathW(MAX_PATH, temp_directory);
  if (directory_length == 0 || directory_length > MAX_PATH) {
    const DWORD code = api_.GetLastError();
    if (code != 0) return code;
  }
  WCHAR copy_path[MAX_PATH] = {};
  if (api_.GetTempFileNameW(temp_directory, kCopyPrefix, 0, copy_path) == 0) {
    const DWORD code = api_.GetLastError();
    if (code != 0) return code;
  }

  // The empty temporary file stays when the copy fails.
  if (!api_.CopyFileW(path.c_str(), copy_path, FALSE)) return api_.GetLastError();

  auto report = std::make_unique<CopyReport>(CopyReport{api_, output_, WString(copy_path)});
  HANDLE thread = api_.CreateThread(nullptr, 0, &ReportCopy, report.get(), 0, nullptr);
  if (thread == nullptr) return api_.GetLastError();
  report.release();  // the thread owns it now
  // Nobody waits for the reporter; keeping its handle would leak one per job.
  api_.CloseHandle(thread);
  return 0;
}

}  // namespace quillpost::wintools
