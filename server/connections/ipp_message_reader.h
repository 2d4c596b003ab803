// Reads the IPP message at the start of a request body. Every byte passes a
// check of the message's structure before libcups decodes it, so a message
// nested too deeply, too large or with a malformed collection is refused
// before libcups recurses into it or keeps an attribute it cannot write back.
#pragma once

#include <cstddef>

namespace quillpost {

struct Client;

// Collections nested deeper than this are refused; real ones ("media-col"
// with its "media-size") are two or three deep.
constexpr int kMaxCollectionDepth = 32;
// The largest IPP message accepted, without the document that follows it.
constexpr size_t kMaxIppMessageSize = 1024 * 1024;
// The most values one message may hold, every value of every attribute
// counted (collection delimiters and member names too). Real requests hold
// a few hundred; libcups keeps each distinct text in a sorted pool, so what
// a message costs it to read grows with the square of its values.
constexpr size_t kMaxIppValues = 4096;

enum class IppReadResult {
  kOk,
  kClosed,         // the body or the connection ended inside the message
  kTimedOut,       // the client stopped sending
  kTooLarge,       // more than kMaxIppMessageSize bytes
  kTooManyValues,  // more than kMaxIppValues values
  kTooDeep,        // collections nested more than kMaxCollectionDepth
  kMalformed,      // a collection libcups would keep but could not write back
  kUnencodable,    // decoded, but libcups cannot encode it again
  kInvalid,        // refused by libcups itself
};

// Reads one IPP message from the client's connection into a new
// `client.request`; the document, if any, stays unread.
IppReadResult read_ipp_message(Client& client);

// Text for the log line of a refused message.
const char* ipp_read_error_text(IppReadResult result);

}  // namespace quillpost
