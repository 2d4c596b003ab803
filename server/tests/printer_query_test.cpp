// Get-Printer-Attributes for the whole set: the answer sent from the set's
// stored encoding must be the very bytes a copy of the set would give, and
// must carry every change of the set at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "everywhere_sources.h"
#include "process.h"
#include "server_client.h"

namespace quillpost {
namespace {

// Write callback for ippWriteIO(). It reports the full count as written, since a smaller or
// negative result would be taken as a failed write.
ssize_t Append(void* context, ipp_uchar_t* data, size_t bytes) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), bytes);
  return static_cast<ssize_t>(bytes);
}

// The answer as bytes, without the request id and the two clocks, which
// differ between any two answers.
std::string Wire(ipp_t* response) {
  // The response is changed in place: its request id is set to 1 and the clocks are removed, so
  // use it for nothing else afterwards.
  ippSetRequestId(response, 1);
  for (const char* name : {"printer-current-time", "printer-up-time"})
    if (ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO))
      ippDeleteAttribute(response, attr);
  std::string bytes;
  // A response read from the network is in its finished state, and ippWriteIO() would write
  // nothing for it. Idle makes it start again from the header.
  ippSetState(response, IPP_STATE_IDLE);
  // The 1 asks for blocking mode, which writes the whole message in a single call.
  ippWriteIO(&bytes, Append, 1, nullptr, response);
  return bytes;
}

// Opens a new connection per query, so an answer does not depend on what was asked before.
// `values` only points into `names`, which outlives the call. Callers must check the result for
// null.
IppPtr Get(int port, const std::vector<std::string>& names) {
  HttpPtr http = test::ConnectIpp(port);
  IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, port);
  std::vector<const char*> values;
  for (const std::string& name : names) values.push_back(name.c_str());
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(values.size()), nullptr, values.data());
  return test::DoIpp(http.get(), std::move(request));
}

// "all", and the same attributes asked for by name, which the server
// answers from a copy of its set.
void ExpectAllEqualsNamedInFull(int port) {
  IppPtr all = Get(port, {"all"});
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(ippGetStatusCode(all.get()), IPP_STATUS_OK);
  // The names are taken in the order of the "all" answer and before Wire() removes the clocks from
  // it, so the second request asks for the full set.
  std::vector<std::string> names;
  for (ipp_attribute_t* attr = ippFirstAttribute(all.get()); attr;
       attr = ippNextAttribute(all.get()))
    if (ippGetGroupTag(attr) == IPP_TAG_PRINTER) names.push_back(ippGetName(attr));
  // Guards the comparison: two nearly empty answers would also be equal.
  ASSERT_GT(names.size(), 50u);
  IppPtr named = Get(port, names);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(Wire(all.get()), Wire(named.get()));
}

// Returns an empty string both when the query fails and when the attribute is absent. The value is
// an octet string, which need not end in a zero byte, so the text is built from its length.
std::string Supply(int port) {
  IppPtr answer = Get(port, {"all"});
  ipp_attribute_t* attr =
      answer ? ippFindAttribute(answer.get(), "printer-supply", IPP_TAG_STRING) : nullptr;
  if (!attr) return "";
  int length = 0;
  const void* value = ippGetOctetString(attr, 0, &length);
  return std::string(static_cast<const char*>(value), static_cast<size_t>(length));
}

// Starts a separate server per capability source. SCOPED_TRACE adds the source's name to failures
// inside the shared helper, which would otherwise look the same for every source.
TEST(PrinterQuery, AllIsTheSetNamedInFullForEverySource) {
  for (const test::CapabilitySource& source : test::CapabilitySources()) {
    SCOPED_TRACE(source.name);
    test::BinaryServer server;
    ASSERT_TRUE(server.Start(source.args)) << server.Stderr();
    ExpectAllEqualsNamedInFull(server.port());
  }
}

TEST(PrinterQuery, AllCarriesEveryChangeOfTheSet) {
  std::string dir = test::MakeTempDir("qp-query");
  std::string command = dir + "/levels";
  // The print command writes its ATTR: line to standard error, and mode 0755 is needed for the
  // server to run it.
  test::WriteFile(command, "#!/bin/sh\necho 'ATTR: marker-levels=33,44' >&2\n", 0755);
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({"-c", command})) << server.Stderr();
  int port = server.port();
  // Asking before any change gives the server a chance to store its encoding, so an outdated one
  // would show in the checks below.
  ExpectAllEqualsNamedInFull(port);

  // The supplies form changes "printer-supply".
  test::RawConnection conn(port);
  conn.Send("GET /supplies?supply0=7 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // Waiting for the page ensures that the form has been handled before the set is queried.
  ASSERT_TRUE(conn.Read());
  EXPECT_NE(Supply(port).find("level=7;"), std::string::npos) << Supply(port);
  ExpectAllEqualsNamedInFull(port);

  // A print command's ATTR: line changes "marker-levels".
  HttpPtr http = test::ConnectIpp(port);
  IppPtr request = test::NewIppRequest(IPP_OP_PRINT_JOB, port);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "tester");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "image/pwg-raster");
  // The raster signature followed by 1796 zero bytes, 1800 in all. The command never reads its
  // input, so the content only has to suit the declared format.
  std::string document = "RaS2" + std::string(1796, '\0');
  // The total size is sent as the request's length. HTTP_STATUS_CONTINUE means that the server is
  // ready for the document data.
  ASSERT_EQ(cupsSendRequest(http.get(), request.get(), "/ipp/print", document.size()),
            HTTP_STATUS_CONTINUE);
  ASSERT_EQ(cupsWriteRequestData(http.get(), document.data(), document.size()),
            HTTP_STATUS_CONTINUE);
  IppPtr created(cupsGetResponse(http.get(), "/ipp/print"));
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(ippGetStatusCode(created.get()), IPP_STATUS_OK) << test::StatusMessage(created.get());
  std::string levels;
  // The print command runs apart from the answer to Print-Job, so the new levels may come later.
  // The loop asks up to 500 times with 10 ms pauses, about five seconds plus query time, and stops
  // at the first match.
  for (int i = 0; i < 500 && levels != "33,44"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    IppPtr all = Get(port, {"all"});
    ipp_attribute_t* attr =
        all ? ippFindAttribute(all.get(), "marker-levels", IPP_TAG_INTEGER) : nullptr;
    // Anything but exactly two values gives an empty string, so a missing or default attribute
    // keeps the loop going and ippGetInteger() is not asked for an index that is not there.
    levels = attr && ippGetCount(attr) == 2 ? std::to_string(ippGetInteger(attr, 0)) + "," +
                                                  std::to_string(ippGetInteger(attr, 1))
                                            : "";
  }
  EXPECT_EQ(levels, "33,44");
  // Repeated after the change made by the job, which reaches the set by another path than the
  // supplies form.
  ExpectAllEqualsNamedInFull(port);
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace quillpost
