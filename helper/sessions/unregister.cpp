#include "unregister.h"

#include <cups/cups.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "daemon_log.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "hex_text.h"
#include "printing_system.h"
#include "process_lookup.h"
#include "queue_journal.h"

namespace quillpost::helper {
namespace {

constexpr size_t kLegacyUserLimit = 48;
constexpr size_t kLegacyKeyDigits = 8;
constexpr size_t kLegacySuffixDigits = 5;
constexpr char kLegacyInfix[] = "_Quillpost_";
constexpr std::string_view kLegacyUserCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

bool AllOf(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}
bool Digit(char c) { return c >= '0' && c <= '9'; }

// A legacy queue is deleted only while it points at a print server on this
// machine, as the old releases made them.
bool LegacyDevice(const char* device_uri) {
  const std::optional<DeviceAddress> address = ParseDeviceUri(device_uri);
  return address && address->scheme == "ipp" && address->OnThisMachine() &&
         address->resource == "/ipp/print" && address->port >= 1024;
}

void RemoveLegacyQueues(const std::string& user) {
  DestinationList list;
  {
    HttpPtr http = ConnectCups();
    list.count = cupsGetDests2(http.get(), &list.dests);
  }
  for (int i = 0; i < list.count; ++i) {
    const cups_dest_t& dest = list.dests[i];
    if (dest.instance || !dest.name || !LegacyQueue(dest.name, user)) continue;
    if (!LegacyDevice(cupsGetOption("device-uri", dest.num_options, dest.options))) continue;
    if (!DeletionSucceeded(SendAdminRequest(Request(kDeletePrinter, dest.name)))) {
      Fail(messages::kCannotRemoveLegacy);
    }
    Log(LogLevel::kInfo, std::string("Removed legacy queue ") + dest.name + ".");
  }
}

}  // namespace

// Older releases named queues after the account; only names that cannot
// mean anything else in a pattern are looked for.
bool LegacyUserName(const std::string& user) {
  return user.size() <= kLegacyUserLimit &&
         user.find_first_not_of(kLegacyUserCharacters) == std::string::npos;
}

bool LegacyQueue(const std::string& name, const std::string& user) {
  const std::string prefix = user + kLegacyInfix;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view rest = std::string_view(name).substr(prefix.size());
  if (rest.size() < kLegacyKeyDigits || !AllOf(rest.substr(0, kLegacyKeyDigits), LowerHexDigit)) {
    return false;
  }
  const std::string_view suffix = rest.substr(kLegacyKeyDigits);
  if (suffix.empty()) return true;
  const std::string_view digits = suffix.substr(1);
  return suffix[0] == '_' && !digits.empty() && digits.size() <= kLegacySuffixDigits &&
         AllOf(digits, Digit);
}

void UnregisterUser(uid_t uid) {
  for (const std::string& name : JournaledQueues(uid)) {
    if (!RemoveQueue(name, std::nullopt)) Fail(messages::kPrinterNotRemoved);
  }
  RemoveUnjournaledQueues(uid);
  const std::string user = Username(uid);
  if (LegacyUserName(user)) RemoveLegacyQueues(user);
}

}  // namespace quillpost::helper
