#include "ipp_message_reader.h"

#include <cups/cups.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "client.h"

namespace quillpost {
namespace {

constexpr uint8_t kEndOfAttributes = 0x03;
constexpr uint8_t kFirstValueTag = 0x10;
constexpr uint8_t kBeginCollection = 0x34;
constexpr uint8_t kEndCollection = 0x37;
constexpr uint8_t kMemberName = 0x4A;

// Follows the encoding byte by byte, in whatever pieces arrive:
// the 8-byte header, then per attribute a tag, a 2-byte name length, the
// name, a 2-byte value length and the value, until the end-of-attributes
// tag. Like libcups, it reads the old extension tag 0x7F as an ordinary
// value tag without the 4-byte long form.
class MessageScanner {
 public:
  // Feeds bytes up to the end of the message and returns how many belong to
  // it: fewer than `length` after the end tag, or when the message is
  // refused (result() then says why).
  size_t take(const unsigned char* data, size_t length) {
    size_t i = 0;
    while (i < length && step_ != Step::kDone)
      if (!feed(data[i++])) break;
    return i;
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
    if (++values_ > kMaxIppValues) return refuse(IppReadResult::kTooManyValues);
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
  size_t values_ = 0;
  IppReadResult result_ = IppReadResult::kOk;
};

struct ReadContext {
  Client* client;
  MessageScanner scanner;
  IppReadResult failure = IppReadResult::kOk;
  // Message bytes taken off the connection that libcups has not asked for
  // yet, from `used` on.
  std::string taken;
  size_t used = 0;
};

void note_end_of_input(ReadContext& read) {
  read.failure = read.client->read_timed_out || read.client->request_deadline.expired()
                     ? IppReadResult::kTimedOut
                     : IppReadResult::kClosed;
}

// Takes the next piece of the message off the connection: looks at what
// has arrived (up to 4 KiB), lets the scanner say how much of it is message
// (the document may follow at once), and consumes just that. libcups asks
// for a few bytes at a time; read from the connection one by one, each
// field would cost a wait and a receive, or, from its buffer, a move of
// what the buffer holds. False at the end of input or when the message is
// refused.
bool take_more(ReadContext& read) {
  http_t* http = read.client->conn.get();
  unsigned char look[4096];
  ssize_t seen = httpPeek(http, reinterpret_cast<char*>(look), sizeof(look));
  if (seen <= 0) {
    note_end_of_input(read);
    return false;
  }
  size_t mine = read.scanner.take(look, static_cast<size_t>(seen));
  if (read.scanner.result() != IppReadResult::kOk) {
    read.failure = read.scanner.result();
    return false;
  }
  if (mine == 0) {
    // libcups wants more than the message holds.
    read.failure = IppReadResult::kInvalid;
    return false;
  }
  if (read.used == read.taken.size()) {
    read.taken.clear();
    read.used = 0;
  }
  size_t at = read.taken.size();
  read.taken.resize(at + mine);
  for (size_t got = 0; got < mine;) {
    ssize_t n = httpRead2(http, read.taken.data() + at + got, mine - got);
    if (n <= 0) {
      note_end_of_input(read);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// libcups asks for exactly the bytes of the next field; anything short of
// that is the end of the message.
ssize_t read_message_bytes(void* context, ipp_uchar_t* buffer, size_t length) {
  ReadContext& read = *static_cast<ReadContext*>(context);
  while (read.taken.size() - read.used < length)
    if (!take_more(read)) return -1;
  memcpy(buffer, read.taken.data() + read.used, length);
  read.used += length;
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
  ReadContext context{&client, {}, IppReadResult::kOk, {}, 0};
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
    case IppReadResult::kTooManyValues:
      return "too many values";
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
