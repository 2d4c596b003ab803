#include "ipp_message_reader.h"

#include <cups/cups.h>

#include <cstdint>

#include "client.h"

namespace quillpost {
namespace {

constexpr uint8_t kEndOfAttributes = 0x03;
constexpr uint8_t kFirstValueTag = 0x10;
constexpr uint8_t kBeginCollection = 0x34;
constexpr uint8_t kEndCollection = 0x37;
constexpr uint8_t kMemberName = 0x4A;

// Follows the encoding byte by byte, in whatever pieces libcups asks for:
// the 8-byte header, then per attribute a tag, a 2-byte name length, the
// name, a 2-byte value length and the value, until the end-of-attributes
// tag. Like libcups, it reads the old extension tag 0x7F as an ordinary
// value tag without the 4-byte long form.
class MessageScanner {
 public:
  // False once the message is refused; result() says why.
  bool feed(const unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; ++i)
      if (!feed(data[i])) return false;
    return true;
  }
  IppReadResult result() const { return result_; }

 private:
  enum class Step { kHeader, kTag, kNameLength, kName, kValueLength, kValue, kDone };

  bool refuse(IppReadResult why) {
    result_ = why;
    return false;
  }

  bool feed(unsigned char byte) {
    if (++size_ > kMaxIppMessageSize) return refuse(IppReadResult::kTooLarge);
    switch (step_) {
      case Step::kHeader:
        if (++count_ == 8) begin(Step::kTag, 0);
        return true;
      case Step::kTag:
        return tag(byte);
      case Step::kNameLength:
        number_ = number_ << 8 | byte;
        if (--count_ == 0) {
          name_length_ = number_;
          if (number_)
            begin(Step::kName, number_);
          else
            begin(Step::kValueLength, 2);
        }
        return true;
      case Step::kName:
        if (--count_ == 0) begin(Step::kValueLength, 2);
        return true;
      case Step::kValueLength:
        number_ = number_ << 8 | byte;
        if (--count_ == 0) {
          if (!value_header(number_)) return false;
          if (number_)
            begin(Step::kValue, number_);
          else
            begin(Step::kTag, 0);
        }
        return true;
      case Step::kValue:
        if (--count_ == 0) begin(Step::kTag, 0);
        return true;
      case Step::kDone:
        return true;
    }
    return true;
  }

  void begin(Step step, unsigned count) {
    step_ = step;
    count_ = count;
    number_ = 0;
  }

  bool tag(unsigned char byte) {
    if (byte < kFirstValueTag) {
      // A group delimiter may not cut into a collection or a member.
      if (depth_ > 0 || member_pending_) return refuse(IppReadResult::kMalformed);
      if (byte == kEndOfAttributes) begin(Step::kDone, 0);
      return true;
    }
    tag_ = byte;
    begin(Step::kNameLength, 2);
    return true;
  }

  // The rules for collections, checked once tag, name and value length are
  // known and before libcups acts on the value.
  bool value_header(unsigned value_length) {
    if (member_pending_) {
      // A member name must be followed by the member's value: neither the
      // end of the collection nor another name.
      member_pending_ = false;
      if (tag_ == kEndCollection || tag_ == kMemberName || name_length_ != 0)
        return refuse(IppReadResult::kMalformed);
    }
    switch (tag_) {
      // Both delimiters carry an empty value; libcups would read one that
      // did not differently from this scan.
      case kBeginCollection:
        if (value_length != 0) return refuse(IppReadResult::kMalformed);
        if (++depth_ > kMaxCollectionDepth) return refuse(IppReadResult::kTooDeep);
        break;
      case kEndCollection:
        if (depth_ == 0 || value_length != 0) return refuse(IppReadResult::kMalformed);
        --depth_;
        break;
      case kMemberName:
        if (depth_ == 0 || name_length_ != 0 || value_length == 0)
          return refuse(IppReadResult::kMalformed);
        member_pending_ = true;
        break;
      default:
        break;
    }
    return true;
  }

  Step step_ = Step::kHeader;
  unsigned count_ = 0;
  unsigned number_ = 0;
  unsigned name_length_ = 0;
  unsigned char tag_ = 0;
  int depth_ = 0;
  bool member_pending_ = false;
  size_t size_ = 0;
  IppReadResult result_ = IppReadResult::kOk;
};

struct ReadContext {
  Client* client;
  MessageScanner scanner;
  IppReadResult failure = IppReadResult::kOk;
};

// libcups asks for exactly the bytes of the next field; anything short of
// that is the end of the message.
ssize_t read_message_bytes(void* context, ipp_uchar_t* buffer, size_t length) {
  ReadContext& read = *static_cast<ReadContext*>(context);
  http_t* http = read.client->conn.get();
  size_t done = 0;
  while (done < length) {
    // libcups reads a field straight from the socket when its buffer is
    // empty: a wait and a receive for every few bytes. A peek fills the
    // buffer with what has arrived (up to 32 KiB), and the fields of a
    // message of many attributes come from there.
    if (!httpGetReady(http)) {
      char first;
      httpPeek(http, &first, 1);
    }
    ssize_t n = httpRead2(http, reinterpret_cast<char*>(buffer) + done, length - done);
    if (n <= 0) {
      read.failure = read.client->read_timed_out || read.client->request_deadline.expired()
                         ? IppReadResult::kTimedOut
                         : IppReadResult::kClosed;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (!read.scanner.feed(buffer, length)) {
    read.failure = read.scanner.result();
    return -1;
  }
  return static_cast<ssize_t>(length);
}

// Keeps nothing but the count; lets libcups encode a message to see that it
// can.
ssize_t count_bytes(void* context, ipp_uchar_t*, size_t length) {
  *static_cast<size_t*>(context) += length;
  return static_cast<ssize_t>(length);
}

}  // namespace

IppReadResult read_ipp_message(Client& client) {
  client.request.reset(ippNew());
  ReadContext context{&client, {}};
  ipp_state_t state;
  do {
    state = ippReadIO(&context, read_message_bytes, 1, nullptr, client.request.get());
  } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
  if (state == IPP_STATE_ERROR)
    return context.failure != IppReadResult::kOk ? context.failure : IppReadResult::kInvalid;

  // Whatever is answered or stored goes back out through libcups, so a
  // message it could not encode again is refused here.
  ippSetState(client.request.get(), IPP_STATE_IDLE);
  size_t encoded = 0;  // libcups wants a destination, though nothing is kept
  state = ippWriteIO(&encoded, count_bytes, 1, nullptr, client.request.get());
  ippSetState(client.request.get(), IPP_STATE_DATA);
  return state == IPP_STATE_DATA ? IppReadResult::kOk : IppReadResult::kUnencodable;
}

const char* ipp_read_error_text(IppReadResult result) {
  switch (result) {
    case IppReadResult::kOk:
      return "no error";
    case IppReadResult::kClosed:
      return "message cut short";
    case IppReadResult::kTimedOut:
      return "timed out";
    case IppReadResult::kTooLarge:
      return "message too large";
    case IppReadResult::kTooDeep:
      return "collections nested too deeply";
    case IppReadResult::kMalformed:
      return "malformed collection or tag";
    case IppReadResult::kUnencodable:
      return "attribute that cannot be encoded";
    case IppReadResult::kInvalid:
      break;
  }
  const char* text = cupsLastErrorString();
  return text && *text ? text : "invalid message";
}

}  // namespace quillpost
