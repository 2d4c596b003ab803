/*
 * Turns directory change notifications into handler calls. RunSpoolSight builds a Watch from the
 * arguments and gives it to RunWatchLoop, which waits, calls OnChange and re-arms the notification
 * until a step fails. A non-zero code from the loop is written as one error line, and the code is
 * the exit code.
 */
#include "spoolsight.h"

#include "system_message.h"

namespace quillpost::wintools {

namespace {

WString UsageText(const WCHAR* program) {
  return QP_W("Usage: ") + WString(program) + QP_W(" DIRNAME FILENAME\n");
}

// "Error Code %d: %s" with the code and the system's text for it.
WString ErrorLine(const WatchApi& api, DWORD code) {
  // The cast matches %d: a code above 0x7FFFFFFF prints as a negative number.
  return QP_W("Error Code ") + DecimalText(static_cast<int>(code)) + QP_W(": ") +
         SystemMessage(api.FormatMessageW, code);
}

}  // namespace

DWORD RunWatchLoop(const WatchApi& api, WatchInterface& watch) {
  HANDLE change = api.FindFirstChangeNotificationW(watch.dirname().c_str(), FALSE,
                                                   FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (change == INVALID_HANDLE_VALUE) return api.GetLastError();
  if (api.WaitForSingleObjectEx(change, INFINITE, FALSE) != WAIT_OBJECT_0) {
    return api.GetLastError();
  }
  for (;;) {
    // The notification says only that something in the directory was written, not what, so the
    // same file name is passed each time.
    const DWORD handler_code = watch.OnChange(watch.filename());
    if (handler_code != 0) {
      api.FindCloseChangeNotification(change);
      return handler_code;
    }
    if (!api.FindNextChangeNotification(change)) {
      // Saved before the close, which could overwrite it.
      const DWORD code = api.GetLastError();
      api.FindCloseChangeNotification(change);
      return code;
    }
    if (api.WaitForSingleObjectEx(change, INFINITE, FALSE) != WAIT_OBJECT_0) {
      return api.GetLastError();
    }
  }
}

int RunSpoolSight(const WatchApi& api, ToolOutput& output, int argc, const WCHAR* const* argv) {
  if (argc < 3) {
    output.WriteOut(UsageText(argc > 0 ? argv[0] : QP_W("spoolsight")));
    return 1;
  }
  Watch watch(api, output, argv[1], argv[2]);
  const DWORD code = RunWatchLoop(api, watch);
  if (code != 0) output.WriteErr(ErrorLine(api, code));
  return static_cast<int>(code);
}

}  // namespace quillpost::wintools
