// The message framing: limits, malformed lines, back-to-back messages, the
// encoder's escaping and lenient integer fields.
#include "message_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "helper_error.h"
#include "unique_fd.h"

namespace quillpost::helper {
namespace {

using platform::UniqueFd;

// Both ends of a local stream connection.
struct Pair {
  UniqueFd writer, reader;
  Pair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    writer.Reset(ends[0]);
    reader.Reset(ends[1]);
    // Room for the largest message at once.
    int size = 1 << 20;
    ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(::write(writer.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string Rest() {
    writer.Reset();
    std::string rest;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) rest.append(buffer, n);
    return rest;
  }
};

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const HelperError& error) {
    return error.message();
  }
  return "";
}

// {"k":"xxx..."} padded to exactly `size` bytes.
std::string ObjectOfSize(size_t size) {
  const std::string frame = R"({"k":""})";
  return R"({"k":")" + std::string(size - frame.size(), 'x') + R"("})";
}

TEST(HelperChannel, LargestMessageIsAccepted) {
  Pair pair;
  pair.Write(ObjectOfSize(kMaxMessageBytes) + "\n");
  auto message = Receive(pair.reader.get());
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["k"].get<std::string>().size(), kMaxMessageBytes - 8);
}

TEST(HelperChannel, OversizedMessageIsRefusedBeforeReadingFurther) {
  Pair pair;
  // 16384 bytes without a newline, then a byte that must stay unread.
  pair.Write(std::string(kMaxMessageBytes + 1, 'x') + "Z");
  EXPECT_EQ(ErrorOf([&] { Receive(pair.reader.get()); }), "Helper request is too large.");
  EXPECT_EQ(pair.Rest(), "Z");
}

TEST(HelperChannel, LinesThatAreNotObjectsAreInvalid) {
  for (const std::string line :
       {"", "[]", "[1,2]", R"("text")", "42", "null", "{", "{\"a\":1}x", "\xff\xfe"}) {
    Pair pair;
    pair.Write(line + "\n");
    EXPECT_EQ(ErrorOf([&] { Receive(pair.reader.get()); }), "Invalid helper request.")
        << "line: " << line;
  }
}

TEST(HelperChannel, StreamEndingMidLineGivesNothing) {
  for (const std::string partial : {"", "{\"operation\":", "{}"}) {
    Pair pair;
    pair.Write(partial);
    pair.writer.Reset();
    EXPECT_EQ(Receive(pair.reader.get()), std::nullopt) << partial;
  }
}

TEST(HelperChannel, ReadTimeOutGivesNothing) {
  Pair pair;
  pair.Write("{\"a\"");
  timeval timeout{0, 20000};
  ::setsockopt(pair.reader.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  EXPECT_EQ(Receive(pair.reader.get()), std::nullopt);
}

TEST(HelperChannel, DeadlineBoundsTheWholeMessageHoweverSlowlyItComes) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds pause;  // between two bytes
    bool arrives;
  };
  const Case cases[] = {
      {"a byte every 40 ms, slower than 300 ms allow", 40ms, false},
      {"all at once", 0ms, true},
  };
  const std::string message = "{\"operation\":\"status\"}\n";
  for (const auto& c : cases) {
    Pair pair;
    std::thread writer([&] {
      for (char byte : message) {
        std::this_thread::sleep_for(c.pause);
        if (::write(pair.writer.get(), &byte, 1) != 1) return;
      }
    });
    const auto started = std::chrono::steady_clock::now();
    auto received = Receive(pair.reader.get(), started + 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(received.has_value(), c.arrives) << c.name;
    // Never much past the deadline, although no single read waited long.
    EXPECT_LT(took, 600ms) << c.name;
    writer.join();
  }
}

TEST(HelperChannel, BackToBackMessagesAreReadOneAtATime) {
  Pair pair;
  pair.Write("{\"n\":1}\n{\"n\":2}\nstop\n");
  EXPECT_EQ((*Receive(pair.reader.get()))["n"], 1);
  EXPECT_EQ((*Receive(pair.reader.get()))["n"], 2);
  EXPECT_EQ(pair.Rest(), "stop\n");
}

TEST(HelperChannel, StringsRoundTripThroughTheEncoder) {
  Pair pair;
  const Json sent = {{"text", "line one\nline two\r\n/path/with/slashes\\ and \"quotes\" \t"},
                     {"unicode", "Grüße ✓"},
                     {"ok", true}};
  ASSERT_TRUE(Send(pair.writer.get(), sent));
  const std::string encoded = JSON(sent);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(Receive(pair.reader.get()), sent);
}

TEST(HelperChannel, EncodingIsCompact) {
  EXPECT_EQ(JSON(Json{{"a", 1}, {"b", Json::array({1, 2})}, {"c", Json::object()}}),
            R"({"a":1,"b":[1,2],"c":{}})");
}

TEST(HelperChannel, UnencodableObjectFails) {
  EXPECT_EQ(ErrorOf([] { JSON(Json{{"text", "\xff"}}); }), "Cannot encode helper message.");
}

TEST(HelperChannel, SendToClosedPeerReturnsFalse) {
  ::signal(SIGPIPE, SIG_IGN);
  Pair pair;
  pair.reader.Reset();
  EXPECT_FALSE(Send(pair.writer.get(), Json{{"ok", true}}));
}

TEST(HelperChannel, OkIsTrueOnlyForBooleanTrue) {
  EXPECT_TRUE(IsOk(Json{{"ok", true}}));
  for (const Json& reply :
       {Json::object(), Json{{"ok", false}}, Json{{"ok", 1}}, Json{{"ok", "true"}}}) {
    EXPECT_FALSE(IsOk(reply)) << reply;
  }
}

struct IntegerCase {
  const char* json;
  long long expected;
};

TEST(HelperChannel, IntegerFieldsAreReadLeniently) {
  const IntegerCase cases[] = {
      {R"({"port":631})", 631},
      {R"({"port":"631"})", 631},
      {R"({"port":631.9})", 631},
      {R"({"port":-5})", -5},
      {R"({"port":"  42abc"})", 42},
      {R"({"port":"abc"})", 0},
      {R"({"port":""})", 0},
      {R"({})", 0},
      {R"({"port":"99999999999999999999"})", LLONG_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadInteger(Json::parse(c.json), "port"), c.expected) << c.json;
  }
}

TEST(HelperChannel, WrongTypedIntegerFieldsFail) {
  for (const char* json :
       {R"({"port":[1]})", R"({"port":{"a":1}})", R"({"port":null})", R"({"port":true})",
        R"({"port":1e300})", R"({"port":18446744073709551615})"}) {
    EXPECT_EQ(ErrorOf([&] { ReadInteger(Json::parse(json), "port"); }), "Invalid helper request.")
        << json;
  }
}

TEST(HelperChannel, StringFieldsMustBeStrings) {
  const Json message = Json::parse(R"({"a":"x","b":1,"c":null})");
  EXPECT_EQ(ReadString(message, "a"), "x");
  EXPECT_EQ(ReadString(message, "b"), std::nullopt);
  EXPECT_EQ(ReadString(message, "c"), std::nullopt);
  EXPECT_EQ(ReadString(message, "d"), std::nullopt);
}

}  // namespace
}  // namespace quillpost::helper
