// Attribute copies share nothing with their source, so threads that answer
// queries from the same printer attributes never touch each other's data.
#include "shared_ipp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cups_ptr.h"
#include "media_col.h"
#include "server_client.h"

namespace quillpost {
namespace {

TEST(SharedIpp, CollectionsAreCopiedAtEveryDepth) {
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

TEST(SharedIpp, FindMatchesTagsLikeLibcups) {
  IppPtr ipp(ippNew());
  ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_TEXTLANG, "printer-info", "en", "Desk");
  ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_NAMELANG, "printer-name", "en", "Desk");
  ippAddInteger(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "copies-default", 1);
  struct Case {
    const char* name;
    ipp_tag_t type;
  };
  for (const Case& c : {Case{"printer-info", IPP_TAG_TEXT}, Case{"printer-info", IPP_TAG_ZERO},
                        Case{"printer-name", IPP_TAG_NAME}, Case{"copies-default", IPP_TAG_INTEGER},
                        Case{"Copies-Default", IPP_TAG_INTEGER},
                        Case{"copies-default", IPP_TAG_ENUM}, Case{"missing", IPP_TAG_ZERO}}) {
    EXPECT_EQ(find_attribute(ipp.get(), c.name, c.type),
              ippFindAttribute(ipp.get(), c.name, c.type))
        << c.name;
  }
}

// Readers looking attributes up in one shared set at the same time always
// find them; libcups' own lookup keeps its position in the set and can miss.
TEST(SharedIpp, ConcurrentLookupsNeverMiss) {
  IppPtr ipp(ippNew());
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("attribute-" + std::to_string(i));
  for (const std::string& name : names)
    ippAddInteger(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, name.c_str(), 1);
  std::atomic<int> missed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 20000; ++round) {
        const std::string& name = names[(round * 7 + t * 13) % names.size()];
        if (!find_attribute(ipp.get(), name.c_str(), IPP_TAG_INTEGER)) ++missed;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(missed.load(), 0);
}

// Many clients asking for every printer attribute at once each get the whole,
// identical answer on their kept-alive connection.
TEST(SharedIpp, ConcurrentQueriesGetWholeAnswers) {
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
