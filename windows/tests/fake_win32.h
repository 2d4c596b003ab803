// A scripted stand-in for the Win32 calls of the Windows tools. It models
// just enough of the spooler (printers, ports, driver store) and of the
// kernel (files, temporary files, change notifications, threads) for the
// tools' logic to run, and logs every call with its arguments and outcome
// in one readable line, so a test can compare the exact sequence.
//
// One instance at a time is current; the call tables route to it. Threads
// that the logic starts run inline or when the test says so, never
// concurrently, so the log order is fixed.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "printer_install_api.h"
#include "printer_remove_api.h"
#include "tool_output.h"
#include "watch_api.h"

namespace quillpost::wintools::test {

// UTF-16 to UTF-8 and back, for readable expectations.
std::string Narrow(const WString& text);
WString Wide(const std::string& text);

// A tool's wide argument vector, from the program name and UTF-8 arguments;
// argv() points into the object, so it stays put.
class WideArgs {
 public:
  WideArgs(const std::string& program, const std::vector<std::string>& args);
  WideArgs(const WideArgs&) = delete;
  WideArgs& operator=(const WideArgs&) = delete;
  int argc() const { return static_cast<int>(pointers_.size()); }
  const WCHAR* const* argv() const { return pointers_.data(); }

 private:
  std::vector<WString> strings_;
  std::vector<const WCHAR*> pointers_;
};

class FakeWin32 {
 public:
  // A scripted outcome: nullopt lets the call behave normally; a value makes
  // it fail with that error code.
  using Outcome = std::optional<DWORD>;
  static constexpr Outcome kNormal = std::nullopt;

  FakeWin32();
  ~FakeWin32();
  FakeWin32(const FakeWin32&) = delete;
  FakeWin32& operator=(const FakeWin32&) = delete;

  static const PrinterInstallApi& InstallApi();
  static const PrinterRemoveApi& RemoveApi();
  static const WatchApi& WatchCalls();
  ToolOutput& output() { return output_; }

  // The next calls of `function` take these outcomes in turn; later calls
  // behave normally.
  void Script(const std::string& function, std::vector<Outcome> outcomes);

  // Every call and every write to the output, in order.
  const std::vector<std::string>& log() const { return log_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  std::vector<std::string> OpenHandles() const;

  // Spooler model.
  std::map<std::string, std::string> printers;  // name -> driver
  std::set<std::string> ports;
  std::set<std::string> driver_store;     // installable from the store
  std::set<std::string> sticky_printers;  // deletion accepted, printer stays

  // Kernel model.
  std::map<std::string, std::string> files;  // path -> content
  std::string temp_directory = "C:\\Temp\\";
  // One entry per wait that reports a change; it runs first (e.g. to write
  // the watched file). Once they are used up, a wait fails with
  // `wait_end_error`.
  std::deque<std::function<void(FakeWin32&)>> changes;
  DWORD wait_end_error = ERROR_INVALID_HANDLE;
  bool defer_threads = false;  // true: threads run only in RunThreads()
  void RunThreads();

  // The entries behind the tables.
  BOOL OpenPrinter(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults);
  BOOL XcvData(HANDLE handle, PCWSTR command, PBYTE input, DWORD input_size, PBYTE output,
               DWORD output_size, PDWORD needed, PDWORD status);
  BOOL ClosePrinter(HANDLE handle);
  HRESULT InstallFromPackage(LPCWSTR server, LPCWSTR inf, LPCWSTR driver, LPCWSTR environment,
                             DWORD flags);
  BOOL DeletePrinter(HANDLE handle);
  HANDLE AddPrinter(LPWSTR server, DWORD level, LPBYTE info);
  BOOL GetPrinter(HANDLE handle, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
  DWORD GetLastError() const { return last_error_; }
  DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD code, DWORD language, LPWSTR buffer,
                      DWORD size, va_list* arguments);
  HANDLE FindFirstChange(LPCWSTR path, BOOL subtree, DWORD filter);
  BOOL FindNextChange(HANDLE handle);
  BOOL FindCloseChange(HANDLE handle);
  DWORD WaitForObject(HANDLE handle, DWORD milliseconds, BOOL alertable);
  DWORD GetTempPath(DWORD size, LPWSTR buffer);
  UINT GetTempFileName(LPCWSTR directory, LPCWSTR prefix, UINT unique, LPWSTR result);
  BOOL CopyFile(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists);
  HANDLE CreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                    DWORD disposition, DWORD attributes, HANDLE template_file);
  BOOL GetFileSize(HANDLE handle, PLARGE_INTEGER size);
  BOOL DeleteFile(LPCWSTR path);
  BOOL CloseHandle(HANDLE handle);
  HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE routine,
                      LPVOID parameter, DWORD flags, LPDWORD thread_id);

 private:
  class Output final : public ToolOutput {
   public:
    explicit Output(FakeWin32& fake) : fake_(fake) {}
    void WriteOut(const WString& text) override;
    void WriteErr(const WString& text) override;

   private:
    FakeWin32& fake_;
  };

  struct Handle {
    std::string name;    // "h1", "f2", ...
    std::string kind;    // "monitor", "printer", "file", "change", "thread"
    std::string target;  // printer name or file path
  };
  struct PendingThread {
    std::string name;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
  };

  // Pops the scripted outcome of `function`; true when the call must fail
  // (last error set).
  bool ScriptedFailure(const std::string& function);
  HANDLE NewHandle(const std::string& prefix, const std::string& kind, const std::string& target);
  Handle* Find(HANDLE handle);
  // ClosePrinter and CloseHandle: forget a known handle, logged as `function`.
  BOOL CloseKnown(const std::string& function, HANDLE handle);
  std::string Name(HANDLE handle);
  void Fail(DWORD error) { last_error_ = error; }
  void Log(std::string line) { log_.push_back(std::move(line)); }
  void RunThread(const PendingThread& thread);

  Output output_{*this};
  std::map<std::string, std::deque<Outcome>> script_;
  std::map<std::uintptr_t, Handle> handles_;
  std::map<std::string, int> counters_;
  std::uintptr_t next_handle_value_ = 0x1000;
  std::deque<PendingThread> pending_threads_;
  std::vector<std::string> log_;
  std::string out_;
  std::string err_;
  DWORD last_error_ = 0;
  unsigned next_temp_number_ = 1;
};

}  // namespace quillpost::wintools::test
