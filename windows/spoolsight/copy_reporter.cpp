#include "copy_reporter.h"

#include <memory>

namespace quillpost::wintools {

DWORD WINAPI ReportCopy(LPVOID parameter) {
  const std::unique_ptr<CopyReport> report(static_cast<CopyReport*>(parameter));
  const WatchApi& api = report->api;

  HANDLE file = api.CreateFileW(report->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A copy that cannot be opened is left where it is.
  if (file == INVALID_HANDLE_VALUE) return api.GetLastError();

  LARGE_INTEGER size = {};
  if (!api.GetFileSizeEx(file, &size)) {
    const DWORD code = api.GetLastError();
    api.CloseHandle(file);
    api.DeleteFileW(report->path.c_str());
    return code;
  }
  if (size.QuadPart == 0) {
    // Nothing was printed into the file: no job to hand over.
    api.CloseHandle(file);
    api.DeleteFileW(report->path.c_str());
    return 0;
  }
  // From here on the copy belongs to the application.
  report->output.WriteOut(report->path);
  if (!api.CloseHandle(file)) return api.GetLastError();
  return 0;
}

}  // namespace quillpost::wintools
