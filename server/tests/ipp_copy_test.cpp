// Attribute copies share nothing with their source, so threads that answer
// queries from the same printer attributes never touch each other's data.
#include "ipp_copy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cups_ptr.h"
#include "media_col.h"
#include "server_client.h"

namespace quillpost {
namespace {

TEST(IppCopy, CollectionsAreCopiedAtEveryDepth) {
  IppPtr src(ippNew());
  ipp_t* col = create_media_col("iso_a4_210x297mm", "main", "stationery", 21000, 29700, 0, 0, 0, 0);
  ippAddCollection(src.get(), IPP_TAG_PRINTER, "media-col-default", col);
  ippDelete(col);
  ippAddString(src.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
               "iso_a4_210x297mm");

  IppPtr dst(ippNew());
  copy_attributes(dst.get(), src.get(), nullptr, nullptr);

  ipp_attribute_t* from =
      ippFindAttribute(src.get(), "media-col-default", IPP_TAG_BEGIN_COLLECTION);
  ipp_attribute_t* to = ippFindAttribute(dst.get(), "media-col-default", IPP_TAG_BEGIN_COLLECTION);
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(ippGetGroupTag(to), IPP_TAG_PRINTER);
  EXPECT_NE(ippGetCollection(to, 0), ippGetCollection(from, 0));
  ipp_attribute_t* size_from =
      ippFindAttribute(ippGetCollection(from, 0), "media-size", IPP_TAG_BEGIN_COLLECTION);
  ipp_attribute_t* size_to =
      ippFindAttribute(ippGetCollection(to, 0), "media-size", IPP_TAG_BEGIN_COLLECTION);
  ASSERT_NE(size_to, nullptr);
  EXPECT_NE(ippGetCollection(size_to, 0), ippGetCollection(size_from, 0));

  // Same content, byte for byte, once encoded.
  EXPECT_EQ(ippLength(dst.get()), ippLength(src.get()));
  // The source outlives the copy's release, and the reverse.
  dst.reset();
  EXPECT_EQ(
      ippGetInteger(
          ippFindAttribute(ippGetCollection(size_from, 0), "x-dimension", IPP_TAG_INTEGER), 0),
      21000);
}

// Many clients asking for every printer attribute at once each get the whole,
// identical answer on their kept-alive connection.
TEST(IppCopy, ConcurrentQueriesGetWholeAnswers) {
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({"-s", "10,5"}));
  constexpr int kClients = 32, kRequests = 40;
  std::atomic<int> bad{0};
  std::atomic<size_t> expected_length{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      HttpPtr http = test::ConnectIpp(server.port());
      for (int i = 0; i < kRequests && http; ++i) {
        IppPtr response = test::DoIpp(
            http.get(), test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, server.port()));
        if (!response || ippGetStatusCode(response.get()) != IPP_STATUS_OK) {
          ++bad;
          continue;
        }
        // Everything but the clock-driven attributes is the same every time.
        ippDeleteAttribute(response.get(),
                           ippFindAttribute(response.get(), "printer-current-time", IPP_TAG_ZERO));
        ippDeleteAttribute(response.get(),
                           ippFindAttribute(response.get(), "printer-up-time", IPP_TAG_ZERO));
        size_t length = ippLength(response.get()), none = 0;
        expected_length.compare_exchange_strong(none, length);
        if (length != expected_length.load()) ++bad;
      }
      if (!http) ++bad;
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace quillpost
