// The helper's message framing: one compact JSON object per line, at most
// kMaxMessageBytes before the newline. Used on the helper socket and on the
// relay's standard input and output. The functions keep no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillpost::helper {

using Json = nlohmann::json;

inline constexpr size_t kMaxMessageBytes = 16383;

// The encoded object without the newline; raises "Cannot encode helper
// message." when it cannot be encoded (for example a string that is not UTF-8).
std::string JSON(const Json& object);

// Writes the encoded object, then the newline in a second write. False when
// either write failed or wrote nothing; raises only for encoding.
bool Send(int descriptor, const Json& object);

// Reads one message a byte at a time, never past its newline. Nothing when the
// stream ends, fails or times out first, or when `deadline` passes before the
// newline: the deadline bounds the whole message, however slowly its bytes
// come; a descriptor read with a deadline must be a socket. Raises "Invalid
// helper request." for a line that is not a JSON object, "Helper request is
// too large." once 16384 bytes arrived without a newline (before reading any
// more).
std::optional<Json> Receive(
    int descriptor, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// "ok" is true only when present and the boolean true.
bool IsOk(const Json& message);

// The string at `key`, or nothing when absent or not a string.
std::optional<std::string> ReadString(const Json& message, const char* key);

// An integer field read leniently: a number by its integer value, a string
// by its leading decimal digits (0 when there are none), a missing field as
// 0. Any other type, or a number out of range, raises "Invalid helper request.".
long long ReadInteger(const Json& message, const char* key);

}  // namespace quillpost::helper
