// The Windows calls spoolsight makes, as a table: the real kernel
// functions on Windows, a recording fake in the tests.
#pragma once

#include "win32_api.h"

namespace quillpost::wintools {

struct WatchApi {
  decltype(&::FindFirstChangeNotificationW) FindFirstChangeNotificationW;
  decltype(&::FindNextChangeNotification) FindNextChangeNotification;
  decltype(&::FindCloseChangeNotification) FindCloseChangeNotification;
  decltype(&::WaitForSingleObjectEx) WaitForSingleObjectEx;
  decltype(&::GetTempPathW) GetTempPathW;
  decltype(&::GetTempFileNameW) GetTempFileNameW;
  decltype(&::CopyFileW) CopyFileW;
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::GetFileSizeEx) GetFileSizeEx;
  decltype(&::DeleteFileW) DeleteFileW;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::CreateThread) CreateThread;
  decltype(&::GetLastError) GetLastError;
  decltype(&::FormatMessageW) FormatMessageW;
};

#if defined(_WIN32)
// The system's functions.
const WatchApi& SystemWatchApi();
#endif

}  // namespace quillpost::wintools
