/*
 * Fills the watch table once with the system's functions. Initializers must follow WatchApi's
 * member order: FindNextChangeNotification and CloseHandle, for example, have the same type, so
 * swapping them would still compile.
 */
#include "watch_api.h"

namespace quillpost::wintools {

const WatchApi& SystemWatchApi() {
  static const WatchApi api = {
      &::FindFirstChangeNotificationW,
      &::FindNextChangeNotification,
      &::FindCloseChangeNotification,
      &::WaitForSingleObjectEx,
      &::GetTempPathW,
      &::GetTempFileNameW,
      &::CopyFileW,
      &::CreateFileW,
      &::GetFileSizeEx,
      &::DeleteFileW,
      &::CloseHandle,
      &::CreateThread,
      &::GetLastError,
      &::FormatMessageW,
  };
  return api;
}

}  // namespace quillpost::wintools
