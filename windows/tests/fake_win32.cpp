/*
 * Plays the spooler, file, notification and thread calls in memory, so that the tools can run in
 * tests without touching the system. A table entry forwards to the fake in `current`, whose method
 * typically asks the script for a forced failure first and otherwise works on the fake's printers,
 * ports, files and handles. The methods here and the tool's output write to one log in the order
 * things happen, which lets a test check cleanup and ordering. A fake must be alive whenever a
 * table is used, and only one at a time, because the entries share `current`.
 */
#include "fake_win32.h"

#include <cstdio>
#include <cstring>

#include "copy_reporter.h"

namespace quillpost::wintools::test {

namespace {

// The fake that the entry functions forward to. The constructor sets it and the destructor clears
// it, so a second fake made while one is alive takes over the calls, and destroying either leaves
// none.
FakeWin32* current = nullptr;

// Dereferences without a check, so a table may be called only while a fake is alive.
FakeWin32& Current() { return *current; }

// Must equal the name queuemake opens for the local port monitor; otherwise OpenPrinter would look
// it up as a printer and fail.
const char* kMonitorName = ", XcvMonitor Local Port";
// The top bit makes FAILED true, so TryDriver reports an unknown driver and queuemake goes on to
// the next one in its list.
constexpr HRESULT kDriverNotInStore = static_cast<HRESULT>(0x80070002u);
// The last error FormatMessage sets for a code that has no text in MessageTable.
constexpr DWORD kMrMidNotFound = 317;

// The texts end in a carriage return and line feed, as the system's do. A code that is not listed
// makes FormatMessage return 0, which is how a test gets an error without a message.
const std::map<DWORD, std::string>& MessageTable() {
  static const std::map<DWORD, std::string> table = {
      {2, "The system cannot find the file specified.\r\n"},
      {3, "The system cannot find the path specified.\r\n"},
      {5, "Access is denied.\r\n"},
      {6, "The handle is invalid.\r\n"},
      {8, "Not enough memory resources are available to process this command.\r\n"},
      {32, "The process cannot access the file because it is being used by another process.\r\n"},
      {1797, "The printer driver is unknown.\r\n"},
      {1801, "The printer name is invalid.\r\n"},
      {1802, "The printer already exists.\r\n"},
  };
  return table;
}

// Quotes real strings but not null, so a null pointer and the string "null" look different in the
// log.
std::string Text(LPCWSTR text) { return text == nullptr ? "null" : "\"" + Narrow(text) + "\""; }

std::string Hex(DWORD value) {
  char buffer[16];
  // The longest result is "0x", eight digits and the terminator, 11 bytes, so 16 are enough. For
  // example, 255 gives "0xFF".
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
  return buffer;
}

// Keeps one logged call or write on one line, even when the text contains line ends.
std::string Escaped(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else {
      result += c;
    }
  }
  return result;
}

// The overloads return either nothing or the member followed by ", ", so Describe can simply join
// them and unset members vanish.
std::string Field(const char* name, LPCWSTR value) {
  return value == nullptr ? "" : std::string(name) + "=" + Text(value) + ", ";
}

// Shows only that the pointer is set: an address would differ from run to run and could not be
// compared with an expected log.
std::string Field(const char* name, const void* value) {
  return value == nullptr ? "" : std::string(name) + "=set, ";
}

std::string Field(const char* name, DWORD value) {
  return value == 0 ? "" : std::string(name) + "=" + std::to_string(value) + ", ";
}

// Every member that is not zero or null, by name.
std::string Describe(const PRINTER_INFO_2W& info) {
  std::string text =
      Field("pServerName", info.pServerName) + Field("pPrinterName", info.pPrinterName) +
      Field("pShareName", info.pShareName) + Field("pPortName", info.pPortName) +
      Field("pDriverName", info.pDriverName) + Field("pComment", info.pComment) +
      Field("pLocation", info.pLocation) +
      Field("pDevMode", static_cast<const void*>(info.pDevMode)) +
      Field("pSepFile", info.pSepFile) + Field("pPrintProcessor", info.pPrintProcessor) +
      Field("pDatatype", info.pDatatype) + Field("pParameters", info.pParameters) +
      Field("pSecurityDescriptor", info.pSecurityDescriptor) +
      Field("Attributes", info.Attributes) + Field("Priority", info.Priority) +
      Field("DefaultPriority", info.DefaultPriority) + Field("StartTime", info.StartTime) +
      Field("UntilTime", info.UntilTime) + Field("Status", info.Status) +
      Field("cJobs", info.cJobs) + Field("AveragePPM", info.AveragePPM);
  // Drops the ", " after the last member. With only a printer name A and a port B set, the result
  // is {pPrinterName="A", pPortName="B"}; with nothing set there is nothing to cut and the result
  // is {}.
  if (!text.empty()) text.resize(text.size() - 2);
  return "{" + text + "}";
}

// Lists the three members by position: data type, device mode and requested access. The access is
// in hex so that the rights a tool asks for can be read from the log.
std::string Describe(const PRINTER_DEFAULTSW* defaults) {
  if (defaults == nullptr) return "null";
  return std::string("{") + (defaults->pDatatype ? Text(defaults->pDatatype) : "null") + ", " +
         (defaults->pDevMode ? "set" : "null") + ", " + Hex(defaults->DesiredAccess) + "}";
}

// The input bytes of an XcvData call read as UTF-16, embedded nulls shown.
std::string DescribeWideBytes(const BYTE* bytes, DWORD size) {
  if (bytes == nullptr) return "null";
  std::string text = "\"";
  // Takes two bytes at a time and copies them out, since a byte buffer need not be aligned for
  // char16_t. The four bytes of "C" with its terminator come out as "C\0", which shows that the
  // terminator was counted in the size.
  for (DWORD i = 0; i + 1 < size; i += 2) {
    char16_t unit;
    std::memcpy(&unit, bytes + i, sizeof unit);
    text += unit == 0 ? std::string("\\0") : Narrow(WString(1, unit));
  }
  // The loop skips a last single byte; the mark makes a wrong byte count visible.
  if (size % 2 != 0) text += "<odd byte>";
  return text + "\"";
}

// The tables hold plain function pointers, which cannot point to member functions. The entries
// from here on are therefore free WINAPI functions that pass their arguments unchanged to the
// current fake.
BOOL WINAPI OpenPrinterEntry(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults) {
  return Current().OpenPrinter(name, handle, defaults);
}
BOOL WINAPI XcvDataEntry(HANDLE handle, PCWSTR command, PBYTE input, DWORD input_size, PBYTE output,
                         DWORD output_size, PDWORD needed, PDWORD status) {
  return Current().XcvData(handle, command, input, input_size, output, output_size, needed, status);
}
BOOL WINAPI ClosePrinterEntry(HANDLE handle) { return Current().ClosePrinter(handle); }
HRESULT WINAPI InstallEntry(LPCWSTR server, LPCWSTR inf, LPCWSTR driver, LPCWSTR environment,
                            DWORD flags) {
  return Current().InstallFromPackage(server, inf, driver, environment, flags);
}
BOOL WINAPI DeletePrinterEntry(HANDLE handle) { return Current().DeletePrinter(handle); }
HANDLE WINAPI AddPrinterEntry(LPWSTR server, DWORD level, LPBYTE info) {
  return Current().AddPrinter(server, level, info);
}
BOOL WINAPI GetPrinterEntry(HANDLE handle, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  return Current().GetPrinter(handle, level, buffer, size, needed);
}
DWORD WINAPI GetLastErrorEntry() { return Current().GetLastError(); }
DWORD WINAPI FormatMessageEntry(DWORD flags, LPCVOID source, DWORD code, DWORD language,
                                LPWSTR buffer, DWORD size, va_list* arguments) {
  return Current().FormatMessage(flags, source, code, language, buffer, size, arguments);
}
HANDLE WINAPI FindFirstEntry(LPCWSTR path, BOOL subtree, DWORD filter) {
  return Current().FindFirstChange(path, subtree, filter);
}
BOOL WINAPI FindNextEntry(HANDLE handle) { return Current().FindNextChange(handle); }
BOOL WINAPI FindCloseEntry(HANDLE handle) { return Current().FindCloseChange(handle); }
DWORD WINAPI WaitEntry(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return Current().WaitForObject(handle, milliseconds, alertable);
}
DWORD WINAPI GetTempPathEntry(DWORD size, LPWSTR buffer) {
  return Current().GetTempPath(size, buffer);
}
UINT WINAPI GetTempFileNameEntry(LPCWSTR directory, LPCWSTR prefix, UINT unique, LPWSTR result) {
  return Current().GetTempFileName(directory, prefix, unique, result);
}
BOOL WINAPI CopyFileEntry(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
  return Current().CopyFile(from, to, fail_if_exists);
}
HANDLE WINAPI CreateFileEntry(LPCWSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD attributes,
                              HANDLE template_file) {
  return Current().CreateFile(path, access, share, security, disposition, attributes,
                              template_file);
}
BOOL WINAPI GetFileSizeEntry(HANDLE handle, PLARGE_INTEGER size) {
  return Current().GetFileSize(handle, size);
}
BOOL WINAPI DeleteFileEntry(LPCWSTR path) { return Current().DeleteFile(path); }
BOOL WINAPI CloseHandleEntry(HANDLE handle) { return Current().CloseHandle(handle); }
HANDLE WINAPI CreateThreadEntry(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                                LPDWORD thread_id) {
  return Current().CreateThread(security, stack, routine, parameter, flags, thread_id);
}

}  // namespace

// Converts UTF-16 to UTF-8, the form used for the log, the captured output and the keys of the
// fake's printers, ports and files.
std::string Narrow(const WString& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = static_cast<char16_t>(text[i]);
    // Joins a surrogate pair into one code point and skips its second unit: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the very end has no partner
    // and goes on as it is.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(text[++i]) - 0xDC00);
    }
    if (code < 0x80) {
      result += static_cast<char>(code);
    } else if (code < 0x800) {
      // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
      result += static_cast<char>(0xC0 | (code >> 6));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      result += static_cast<char>(0xE0 | (code >> 12));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
      result += static_cast<char>(0xF0 | (code >> 18));
      result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return result;
}

WideArgs::WideArgs(const std::string& program, const std::vector<std::string>& args) {
  strings_.push_back(Wide(program));
  for (const auto& arg : args) strings_.push_back(Wide(arg));
  // The pointers are taken only once all strings are in place. Growing strings_ could move the
  // strings, and a short string keeps its characters inside the object, so a pointer taken earlier
  // could dangle. The pointers last only as long as strings_ does.
  for (const auto& text : strings_) pointers_.push_back(text.c_str());
}

// The reverse of Narrow: decodes UTF-8 into UTF-16 units. The input is expected to be well formed,
// as continuation bytes are not checked.
WString Wide(const std::string& text) {
  WString result;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t code = lead;
    // The lead byte tells how many bytes follow, and the mask keeps its payload bits. For E2 82
    // AC, two follow and the mask is 0x3F >> 2 = 0x0F, leaving 2; the loop below then gives 0x82
    // and 0x20AC.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra > 0) code = lead & (0x3F >> extra);
    ++i;
    // The size check stops a sequence that is cut off at the end of the text from being read past
    // it.
    for (; extra > 0 && i < text.size(); --extra, ++i) {
      code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    if (code >= 0x10000) {
      // Splits a code point above the 16-bit range into a surrogate pair: 0x1F600 less 0x10000 is
      // 0xF600, which gives D83D and DE00.
      code -= 0x10000;
      result += static_cast<WCHAR>(0xD800 + (code >> 10));
      result += static_cast<WCHAR>(0xDC00 + (code & 0x3FF));
    } else {
      result += static_cast<WCHAR>(code);
    }
  }
  return result;
}

FakeWin32::FakeWin32() { current = this; }

FakeWin32::~FakeWin32() {
  // Reporter threads own their parameters: let any that never ran free them.
  while (!pending_threads_.empty()) RunThreads();
  // Cleared only after the loop, because the thread routines still call into the fake through the
  // table entries.
  current = nullptr;
}

// The table holds no state of its own, so one static copy serves every fake. The order must follow
// the members of PrinterInstallApi: ClosePrinter and DeletePrinter have the same type, so swapping
// them would still compile.
const PrinterInstallApi& FakeWin32::InstallApi() {
  static const PrinterInstallApi api = {
      &OpenPrinterEntry, &XcvDataEntry,       &ClosePrinterEntry,
      &InstallEntry,     &DeletePrinterEntry, &AddPrinterEntry,
      &GetPrinterEntry,  &GetLastErrorEntry,  &FormatMessageEntry,
  };
  return api;
}

// Here DeletePrinter comes before ClosePrinter, the other way round from the install table.
const PrinterRemoveApi& FakeWin32::RemoveApi() {
  static const PrinterRemoveApi api = {&OpenPrinterEntry, &DeletePrinterEntry, &ClosePrinterEntry,
                                       &GetLastErrorEntry};
  return api;
}

// FindNextChangeNotification, FindCloseChangeNotification and CloseHandle share one type, so only
// their position here keeps them apart.
const WatchApi& FakeWin32::WatchCalls() {
  static const WatchApi api = {
      &FindFirstEntry,    &FindNextEntry,        &FindCloseEntry,   &WaitEntry,
      &GetTempPathEntry,  &GetTempFileNameEntry, &CopyFileEntry,    &CreateFileEntry,
      &GetFileSizeEntry,  &DeleteFileEntry,      &CloseHandleEntry, &CreateThreadEntry,
      &GetLastErrorEntry, &FormatMessageEntry,
  };
  return api;
}

// Appends to what is already queued for the function, so several calls build one sequence. The
// name must be spelled exactly as the method passes it to ScriptedFailure, such as "OpenPrinterW",
// or the outcomes are never used.
void FakeWin32::Script(const std::string& function, std::vector<Outcome> outcomes) {
  auto& queue = script_[function];
  queue.insert(queue.end(), outcomes.begin(), outcomes.end());
}

// Names the handles that were opened and not yet closed; an empty result after a run means that
// the tool released everything it opened.
std::vector<std::string> FakeWin32::OpenHandles() const {
  std::vector<std::string> names;
  for (const auto& [value, handle] : handles_) names.push_back(handle.name);
  return names;
}

// Uses up one queued outcome per call and returns true when the call must fail. An empty outcome
// also takes its turn but lets the call proceed, so an empty one followed by code 5 makes the
// second call fail with 5. With no outcomes left, calls behave normally.
bool FakeWin32::ScriptedFailure(const std::string& function) {
  auto found = script_.find(function);
  if (found == script_.end() || found->second.empty()) return false;
  const Outcome outcome = found->second.front();
  found->second.pop_front();
  if (!outcome) return false;
  Fail(*outcome);
  return true;
}

// Registers a new handle and returns its value. Names count up separately for each prefix, so
// opening a printer does not change the number of the next file handle, and expected logs stay
// stable.
HANDLE FakeWin32::NewHandle(const std::string& prefix, const std::string& kind,
                            const std::string& target) {
  const std::uintptr_t value = next_handle_value_;
  // Values are not reused after a close, so a stale handle stays unknown instead of matching a
  // newer one.
  next_handle_value_ += 0x10;
  handles_[value] = Handle{prefix + std::to_string(++counters_[prefix]), kind, target};
  return reinterpret_cast<HANDLE>(value);
}

// Returns null for a handle that was never issued or is already closed. The pointer leads into
// handles_ and must not be used after that entry is erased.
FakeWin32::Handle* FakeWin32::Find(HANDLE handle) {
  auto found = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == handles_.end() ? nullptr : &found->second;
}

// Gives the log a stable name in place of the raw value. A closed handle shows as "unknown", so
// methods that close one must build their log text first.
std::string FakeWin32::Name(HANDLE handle) {
  if (handle == nullptr) return "null";
  if (handle == INVALID_HANDLE_VALUE) return "INVALID_HANDLE_VALUE";
  const Handle* known = Find(handle);
  return known != nullptr ? known->name : "unknown";
}

// Keeps the text twice: unescaped in out_ for comparing the whole output, and escaped in the log
// to show between which calls it was written.
void FakeWin32::Output::WriteOut(const WString& text) {
  fake_.out_ += Narrow(text);
  fake_.Log("stdout \"" + Escaped(Narrow(text)) + "\"");
}

void FakeWin32::Output::WriteErr(const WString& text) {
  fake_.err_ += Narrow(text);
  fake_.Log("stderr \"" + Escaped(Narrow(text)) + "\"");
}

// Opens the port monitor or a printer that exists at this moment. Any other name fails as invalid,
// and a failure leaves *handle untouched.
BOOL FakeWin32::OpenPrinter(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults) {
  std::string line = "OpenPrinterW(" + Text(name) + ", " + Describe(defaults) + ") -> ";
  const std::string printer = name == nullptr ? "" : Narrow(name);
  if (ScriptedFailure("OpenPrinterW")) {
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  // The kind recorded with the handle matters later: DeletePrinter and GetPrinter refuse a handle
  // to the monitor.
  if (printer == kMonitorName) {
    *handle = NewHandle("h", "monitor", printer);
  } else if (printers.count(printer) != 0) {
    *handle = NewHandle("h", "printer", printer);
  } else {
    Fail(ERROR_INVALID_PRINTER_NAME);
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  Log(line + Name(*handle));
  return TRUE;
}

BOOL FakeWin32::XcvData(HANDLE handle, PCWSTR command, PBYTE input, DWORD input_size, PBYTE output,
                        DWORD output_size, PDWORD needed, PDWORD status) {
  // The end of the line shows whether the caller passed the same variable for the needed size and
  // the status, as queuemake does.
  std::string line = "XcvDataW(" + Name(handle) + ", " + Text(command) + ", " +
                     DescribeWideBytes(input, input_size) + ", " + std::to_string(input_size) +
                     ", " + (output ? "buffer" : "null") + ", " + std::to_string(output_size) +
                     ", " + (needed == status ? "&v, &v" : "&a, &b") + ") -> ";
  if (ScriptedFailure("XcvDataW")) {
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  // Like the local port monitor: the call succeeds and the monitor's verdict
  // goes into the status.
  std::string port;
  // The port name ends at the first null, so the terminator that the caller counts in the size
  // does not become part of the name.
  for (DWORD i = 0; i + 1 < input_size; i += 2) {
    char16_t unit;
    std::memcpy(&unit, input + i, sizeof unit);
    if (unit == 0) break;
    port += Narrow(WString(1, unit));
  }
  *needed = 0;
  *status = ports.insert(port).second ? 0 : ERROR_ALREADY_EXISTS;
  // *status was written after *needed. When both point to one variable, the status therefore
  // survives rather than the zero size.
  Log(line + "ok, status " + std::to_string(*status));
  return TRUE;
}

// Shared by ClosePrinter and CloseHandle, which differ here only in the name used for the log and
// the script. The line is built before the handle is erased, while its name can still be found.
BOOL FakeWin32::CloseKnown(const std::string& function, HANDLE handle) {
  std::string line = function + "(" + Name(handle) + ") -> ";
  Handle* known = Find(handle);
  // The script is asked first, so its outcome is used up even when the handle is unknown; in that
  // case the invalid handle error replaces the scripted one.
  if (ScriptedFailure(function) || known == nullptr) {
    if (known == nullptr) Fail(ERROR_INVALID_HANDLE);
    Log(line + "error " + std::to_string(last_error_));
    // A scripted failure still forgets the handle, so OpenHandles does not count it as left open
    // when the tool did try to close it.
    if (known != nullptr) handles_.erase(reinterpret_cast<std::uintptr_t>(handle));
    return FALSE;
  }
  handles_.erase(reinterpret_cast<std::uintptr_t>(handle));
  Log(line + "ok");
  return TRUE;
}

BOOL FakeWin32::ClosePrinter(HANDLE handle) { return CloseKnown("ClosePrinter", handle); }

HRESULT FakeWin32::InstallFromPackage(LPCWSTR server, LPCWSTR inf, LPCWSTR driver,
                                      LPCWSTR environment, DWORD flags) {
  // Success depends only on whether the driver's name is in driver_store. The script is not asked,
  // so a test chooses the outcome by filling the store.
  const HRESULT result =
      driver != nullptr && driver_store.count(Narrow(driver)) != 0 ? 0 : kDriverNotInStore;
  Log("InstallPrinterDriverFromPackageW(" + Text(server) + ", " + Text(inf) + ", " + Text(driver) +
      ", " + Text(environment) + ", " + std::to_string(flags) + ") -> " +
      Hex(static_cast<DWORD>(result)));
  return result;
}

// Removes the printer but not the handle, which the caller must still pass to ClosePrinter.
BOOL FakeWin32::DeletePrinter(HANDLE handle) {
  std::string line = "DeletePrinter(" + Name(handle) + ") -> ";
  Handle* known = Find(handle);
  if (ScriptedFailure("DeletePrinter")) {
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  if (known == nullptr || known->kind != "printer") {
    Fail(ERROR_INVALID_HANDLE);
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  // A sticky printer reports success yet stays, so a later AddPrinter with that name fails with
  // ERROR_PRINTER_ALREADY_EXISTS. This lets a test reach queuemake's branch that reports the
  // existing driver.
  if (sticky_printers.count(known->target) == 0) printers.erase(known->target);
  Log(line + "ok");
  return TRUE;
}

HANDLE FakeWin32::AddPrinter(LPWSTR server, DWORD level, LPBYTE info) {
  const auto* printer = reinterpret_cast<const PRINTER_INFO_2W*>(info);
  std::string line = "AddPrinterW(" + Text(server) + ", " + std::to_string(level) + ", " +
                     (level == 2 && printer != nullptr ? Describe(*printer) : "?") + ") -> ";
  if (ScriptedFailure("AddPrinterW")) {
    Log(line + "error " + std::to_string(last_error_));
    return nullptr;
  }
  // From here on `info` must point to a level 2 structure; only the log line above allows for null
  // or another level.
  const std::string name = printer->pPrinterName ? Narrow(printer->pPrinterName) : "";
  if (printers.count(name) != 0) {
    Fail(ERROR_PRINTER_ALREADY_EXISTS);
    Log(line + "error " + std::to_string(last_error_));
    return nullptr;
  }
  // Stored before the handle is returned, so OpenPrinter finds the new printer at once and
  // GetPrinter can report its driver.
  printers[name] = printer->pDriverName ? Narrow(printer->pDriverName) : "";
  HANDLE handle = NewHandle("h", "printer", name);
  Log(line + Name(handle));
  return handle;
}

// Follows the two-call pattern: a call without a buffer fails but sets *needed, and a second call
// with that many bytes gets the structure and the driver name.
BOOL FakeWin32::GetPrinter(HANDLE handle, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  Handle* known = Find(handle);
  const WString driver =
      Wide(known != nullptr && printers.count(known->target) != 0 ? printers[known->target]
                                                                  : std::string());
  // The structure is followed by the driver name and its terminator: a name of 3 characters adds 4
  // * 2 = 8 bytes.
  const DWORD required =
      static_cast<DWORD>(sizeof(PRINTER_INFO_2W) + (driver.size() + 1) * sizeof(WCHAR));
  // Logs the word "needed" for an exact size, since the size of the structure depends on the
  // pointer width and the number would differ between builds.
  std::string line = "GetPrinterW(" + Name(handle) + ", " + std::to_string(level) + ", " +
                     (buffer ? "buffer" : "null") + ", " +
                     (size == required ? std::string("needed") : std::to_string(size)) + ") -> ";
  // Returns before *needed is set. A caller that started with zero, like ReportExistingDriver,
  // then makes no second call.
  if (ScriptedFailure("GetPrinterW")) {
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  if (known == nullptr || known->kind != "printer" || level != 2) {
    Fail(ERROR_INVALID_HANDLE);
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  *needed = required;
  if (buffer == nullptr || size < required) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  PRINTER_INFO_2W info = {};
  // The name lies behind the structure in the caller's buffer, so pDriverName is valid only as
  // long as that buffer.
  auto* text = reinterpret_cast<WCHAR*>(buffer + sizeof(PRINTER_INFO_2W));
  std::memcpy(text, driver.c_str(), (driver.size() + 1) * sizeof(WCHAR));
  info.pDriverName = text;
  std::memcpy(buffer, &info, sizeof info);
  Log(line + "ok");
  return TRUE;
}

// Looks up the code in MessageTable and copies the text into the caller's buffer. It returns the
// length without the terminator, or 0 with the last error set.
DWORD FakeWin32::FormatMessage(DWORD flags, LPCVOID source, DWORD code, DWORD language,
                               LPWSTR buffer, DWORD size, va_list* arguments) {
  Log("FormatMessageW(" + Hex(flags) + ", " + (source ? "set" : "null") + ", " +
      std::to_string(code) + ", " + Hex(language) + ", " + (buffer ? "buffer" : "null") + ", " +
      std::to_string(size) + ", " + (arguments ? "set" : "null") + ")");
  auto found = MessageTable().find(code);
  if (found == MessageTable().end()) {
    Fail(kMrMidNotFound);
    return 0;
  }
  const WString text = Wide(found->second);
  // The terminator needs room too: a text of 20 characters fits only if `size` is at least 21.
  if (text.size() + 1 > size) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(text.size());
}

// Hands out a change handle without looking at whether the directory exists; a test that wants
// this call to fail must script it.
HANDLE FakeWin32::FindFirstChange(LPCWSTR path, BOOL subtree, DWORD filter) {
  std::string line = "FindFirstChangeNotificationW(" + Text(path) + ", " + std::to_string(subtree) +
                     ", " + Hex(filter) + ") -> ";
  if (ScriptedFailure("FindFirstChangeNotificationW")) {
    Log(line + "error " + std::to_string(last_error_));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = NewHandle("n", "change", Narrow(path));
  Log(line + Name(handle));
  return handle;
}

// Only logs the re-arming. What the next wait does is decided by `changes`, not by this call.
BOOL FakeWin32::FindNextChange(HANDLE handle) {
  std::string line = "FindNextChangeNotification(" + Name(handle) + ") -> ";
  if (ScriptedFailure("FindNextChangeNotification")) {
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  Log(line + "ok");
  return TRUE;
}

// Logged before the erase, or the handle would show as "unknown".
BOOL FakeWin32::FindCloseChange(HANDLE handle) {
  Log("FindCloseChangeNotification(" + Name(handle) + ") -> ok");
  handles_.erase(reinterpret_cast<std::uintptr_t>(handle));
  return TRUE;
}

// Each queued change stands for one signalled wait. The wait returns at once, whatever the
// timeout, because the change is applied right here.
DWORD FakeWin32::WaitForObject(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  std::string line =
      "WaitForSingleObjectEx(" + Name(handle) + ", " +
      (milliseconds == INFINITE ? std::string("INFINITE") : std::to_string(milliseconds)) + ", " +
      std::to_string(alertable) + ") -> ";
  // A scripted failure leaves the queue alone, so the next change is still there for a later wait.
  if (ScriptedFailure("WaitForSingleObjectEx")) {
    Log(line + "failed, error " + std::to_string(last_error_));
    return WAIT_FAILED;
  }
  // With no changes left the wait fails with wait_end_error. This is what ends the otherwise
  // endless watch loop in a test.
  if (changes.empty()) {
    Fail(wait_end_error);
    Log(line + "failed, error " + std::to_string(last_error_));
    return WAIT_FAILED;
  }
  // Taken off the queue before it runs, so the change itself may add further changes.
  auto change = std::move(changes.front());
  changes.pop_front();
  // Runs before the wait is logged as signalled, so whatever the change does to the fake is in
  // place when the tool wakes up.
  change(*this);
  Log(line + "signalled");
  return WAIT_OBJECT_0;
}

DWORD FakeWin32::GetTempPath(DWORD size, LPWSTR buffer) {
  std::string line = "GetTempPathW(" + std::to_string(size) + ") -> ";
  if (ScriptedFailure("GetTempPathW")) {
    Log(line + "error " + std::to_string(last_error_));
    return 0;
  }
  const WString path = Wide(temp_directory);
  // Writes nothing and returns the size needed, terminator included: a path of 260 characters
  // gives 261 for a buffer of 260. The last error stays as it was.
  if (path.size() + 1 > size) {
    Log(line + "needs " + std::to_string(path.size() + 1));
    return static_cast<DWORD>(path.size() + 1);
  }
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  Log(line + Text(buffer));
  // On success the terminator is not counted, so a result larger than the buffer size can only
  // mean that the path did not fit.
  return static_cast<DWORD>(path.size());
}

UINT FakeWin32::GetTempFileName(LPCWSTR directory, LPCWSTR prefix, UINT unique, LPWSTR result) {
  std::string line = "GetTempFileNameW(" + Text(directory) + ", " + Text(prefix) + ", " +
                     std::to_string(unique) + ") -> ";
  if (ScriptedFailure("GetTempFileNameW")) {
    Log(line + "error " + std::to_string(last_error_));
    return 0;
  }
  const unsigned number = next_temp_number_++;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", number);
  // Joined without a separator, so temp_directory must end in one. With prefix m7r, number 26
  // gives m7r1A.tmp; the counter moves on with each file, so names do not repeat.
  const std::string path = Narrow(directory) + Narrow(prefix) + hex + ".tmp";
  files[path] = "";  // the system creates the file, empty
  const WString wide = Wide(path);
  std::memcpy(result, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  Log(line + Text(result));
  return number;
}

// A missing source fails with ERROR_FILE_NOT_FOUND and leaves the destination as it was, so the
// empty temporary file remains in `files`.
BOOL FakeWin32::CopyFile(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
  std::string line =
      "CopyFileW(" + Text(from) + ", " + Text(to) + ", " + std::to_string(fail_if_exists) + ") -> ";
  if (ScriptedFailure("CopyFileW")) {
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  auto source = files.find(Narrow(from));
  if (source == files.end()) {
    Fail(ERROR_FILE_NOT_FOUND);
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  // Copies the content as it is now. Later changes to the source do not reach the copy, even when
  // its reporter thread runs much later.
  files[Narrow(to)] = source->second;
  Log(line + "ok");
  return TRUE;
}

// Opens only a path that is already in `files`. The access, share mode and disposition appear in
// the log but do not affect the result.
HANDLE FakeWin32::CreateFile(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD attributes,
                             HANDLE template_file) {
  std::string line = "CreateFileW(" + Text(path) + ", " + Hex(access) + ", " + Hex(share) + ", " +
                     (security ? "set" : "null") + ", " + std::to_string(disposition) + ", " +
                     Hex(attributes) + ", " + Name(template_file) + ") -> ";
  if (ScriptedFailure("CreateFileW")) {
    Log(line + "error " + std::to_string(last_error_));
    return INVALID_HANDLE_VALUE;
  }
  if (files.count(Narrow(path)) == 0) {
    Fail(ERROR_FILE_NOT_FOUND);
    Log(line + "error " + std::to_string(last_error_));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = NewHandle("f", "file", Narrow(path));
  Log(line + Name(handle));
  return handle;
}

// Reads the current size in bytes through the path stored with the handle, so it fails if the file
// was deleted after the open.
BOOL FakeWin32::GetFileSize(HANDLE handle, PLARGE_INTEGER size) {
  std::string line = "GetFileSizeEx(" + Name(handle) + ") -> ";
  if (ScriptedFailure("GetFileSizeEx")) {
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  Handle* known = Find(handle);
  if (known == nullptr || known->kind != "file" || files.count(known->target) == 0) {
    Fail(ERROR_INVALID_HANDLE);
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  size->QuadPart = static_cast<long long>(files[known->target].size());
  Log(line + std::to_string(size->QuadPart));
  return TRUE;
}

// Open handles do not block the deletion here, while Windows would refuse it for a file opened as
// ReportCopy does. A delete before the close therefore shows only in the order of the log.
BOOL FakeWin32::DeleteFile(LPCWSTR path) {
  std::string line = "DeleteFileW(" + Text(path) + ") -> ";
  if (ScriptedFailure("DeleteFileW")) {
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  if (files.erase(Narrow(path)) == 0) {
    Fail(ERROR_FILE_NOT_FOUND);
    Log(line + "error " + std::to_string(last_error_));
    return FALSE;
  }
  Log(line + "ok");
  return TRUE;
}

BOOL FakeWin32::CloseHandle(HANDLE handle) { return CloseKnown("CloseHandle", handle); }

HANDLE FakeWin32::CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                               LPDWORD thread_id) {
  std::string line = std::string("CreateThread(") + (security ? "set" : "null") + ", " +
                     std::to_string(stack) + ", " +
                     (routine == &ReportCopy ? "ReportCopy" : "other") + ", " +
                     (parameter ? "param" : "null") + ", " + std::to_string(flags) + ", " +
                     (thread_id ? "set" : "null") + ") -> ";
  // After this failure the routine never runs, so the caller still owns the parameter and must
  // free it.
  if (ScriptedFailure("CreateThread")) {
    Log(line + "error " + std::to_string(last_error_));
    return nullptr;
  }
  HANDLE handle = NewHandle("t", "thread", "");
  Log(line + Name(handle));
  PendingThread thread{Name(handle), routine, parameter};
  // Deferred threads wait for RunThreads, which lets a test have several changes handled before
  // any reporter runs.
  if (defer_threads) {
    pending_threads_.push_back(thread);
  } else {
    // Runs the routine to its end before CreateThread returns. ReportCopy has then already freed
    // its parameter, so the caller must not touch it afterwards.
    RunThread(thread);
  }
  return handle;
}

void FakeWin32::RunThreads() {
  std::deque<PendingThread> threads;
  // Swapped out first, so a routine that starts another thread adds to the emptied queue and not
  // to the one being walked. Such new threads wait for the next call.
  threads.swap(pending_threads_);
  for (const auto& thread : threads) RunThread(thread);
}

// Runs the routine on the calling thread between two log lines, so its calls appear as one block.
// The thread's handle stays open until the tool closes it.
void FakeWin32::RunThread(const PendingThread& thread) {
  Log(thread.name + " runs");
  const DWORD result = thread.routine(thread.parameter);
  Log(thread.name + " returns " + std::to_string(result));
}

}  // namespace quillpost::wintools::test
