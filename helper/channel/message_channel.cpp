#include "message_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>

#include "helper_error.h"
#include "helper_messages.h"
#include "write_all.h"

namespace quillpost::helper {
namespace {

// Like reading an integer out of text: optional blanks and sign, then the
// leading digits; no digits reads as 0 and overflow saturates.
long long LeadingInteger(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  unsigned long long value = 0;
  const unsigned long long limit =
      negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    unsigned digit = static_cast<unsigned>(text[at] - '0');
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  if (negative) return value == limit ? LLONG_MIN : -static_cast<long long>(value);
  return static_cast<long long>(value);
}

}  // namespace

std::string JSON(const Json& object) {
  // Named boundary: the JSON library's error becomes ours.
  try {
    // Compact, and every control character (newline included) escaped.
    return object.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    Fail(messages::kCannotEncode);
  }
}

bool Send(int descriptor, const Json& object) {
  const std::string encoded = JSON(object);
  if (!platform::WriteAll(descriptor, encoded)) return false;
  return platform::WriteAll(descriptor, "\n");
}

namespace {

// Waits until `descriptor` has something to read or `deadline` passes;
// false when it passed.
bool ReadableBefore(int descriptor, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{descriptor, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read reports the failure
  }
}

// Reads one byte: 1, 0 at the end of the stream, -1 on failure (errno set),
// -2 when `deadline` passed first. With a deadline the descriptor is a
// socket, looked at before any wait, since most bytes are there already.
ssize_t ReadByte(int descriptor, char& byte,
                 const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return ::read(descriptor, &byte, 1);
  for (;;) {
    const ssize_t n = ::recv(descriptor, &byte, 1, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    if (!ReadableBefore(descriptor, *deadline)) return -2;
  }
}

}  // namespace

std::optional<Json> Receive(int descriptor,
                            std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::string buffer;
  for (;;) {
    char byte = 0;
    const ssize_t n = ReadByte(descriptor, byte, deadline);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (byte == '\n') {
      Json parsed = Json::parse(buffer, nullptr, /*allow_exceptions=*/false);
      if (!parsed.is_object()) Fail(messages::kInvalidRequest);
      return parsed;
    }
    buffer.push_back(byte);
    if (buffer.size() > kMaxMessageBytes) Fail(messages::kRequestTooLarge);
  }
}

bool IsOk(const Json& message) {
  auto found = message.find("ok");
  return found != message.end() && found->is_boolean() && found->get<bool>();
}

std::optional<std::string> ReadString(const Json& message, const char* key) {
  if (!message.is_object()) return std::nullopt;
  auto found = message.find(key);
  if (found == message.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

long long ReadInteger(const Json& message, const char* key) {
  if (!message.is_object()) Fail(messages::kInvalidRequest);
  auto found = message.find(key);
  if (found == message.end()) return 0;
  // Unsigned first: the library counts unsigned numbers as integers too.
  if (found->is_number_unsigned()) {
    auto value = found->get<unsigned long long>();
    if (value > static_cast<unsigned long long>(LLONG_MAX)) Fail(messages::kInvalidRequest);
    return static_cast<long long>(value);
  }
  if (found->is_number_integer()) return found->get<long long>();
  if (found->is_number_float()) {
    double value = std::trunc(found->get<double>());
    // The range check is written so that NaN fails it too.
    if (!(value >= -9.2e18 && value <= 9.2e18)) Fail(messages::kInvalidRequest);
    return static_cast<long long>(value);
  }
  if (found->is_string()) return LeadingInteger(found->get<std::string>());
  Fail(messages::kInvalidRequest);
}

}  // namespace quillpost::helper
