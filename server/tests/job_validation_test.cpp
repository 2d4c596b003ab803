// Job template and document attribute rules, one row per rule, against the
// built-in two-sided printer; and the signatures of automatic typing.
#include "job_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "attribute_text.h"
#include "builtin_capabilities.h"
#include "client.h"
#include "document_attributes.h"
#include "printer_fixture.h"

namespace quillpost {
namespace {

using AddAttributes = std::function<void(ipp_t*)>;

// A row drives one request: `op` and `add` build it, and `valid` gives both the expected return
// value and the expected status code. The list is compared whole, so a missing, extra, repeated or
// reordered name fails the row. Rows with `valid` true leave it empty.
struct ValidationCase {
  const char* label;
  ipp_op_t op;
  AddAttributes add;
  bool valid;
  std::vector<std::string> unsupported;  // names in the unsupported group, in order
};

// Builds a "media-col" value that states its size in one of two ways: by name if `size_name` is
// given, else by a nested "media-size" from the dimensions, which are ignored when a name is
// present. Dimensions are in hundredths of a millimetre, so 21000 by 29700 is A4. The caller owns
// the result and must ippDelete() it.
ipp_t* MediaCol(const char* size_name, int width, int height) {
  ipp_t* col = ippNew();
  if (size_name) {
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, size_name);
  } else {
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", width);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", height);
    // Adding a collection takes a reference to it, so the ippDelete() below drops only this
    // function's own hold and the nested size lives on inside `col`.
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    ippDelete(size);
  }
  return col;
}

// Returns a closure that adds the attribute later, when Validate() has a request to add it to. The
// name is captured as a pointer, so it must outlive the closure, as string literals do. Passing
// IPP_TAG_ENUM turns the same helper to enum attributes such as "print-quality".
AddAttributes Integer(const char* name, int value, ipp_tag_t tag = IPP_TAG_INTEGER) {
  return [=](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, tag, name, value); };
}
// The group parameter matters as much as the value: "document-format" and "compression" go in the
// operation group, and the compression_in_job_group row leaves the default to show that a good
// value in the job group is refused.
AddAttributes Keyword(const char* name, const char* value, ipp_tag_t tag = IPP_TAG_KEYWORD,
                      ipp_tag_t group = IPP_TAG_JOB) {
  return [=](ipp_t* r) { ippAddString(r, group, tag, name, nullptr, value); };
}
// The collection is built inside the closure, not when the table is made, so a run creates and
// frees its own and the table holds no IPP memory.
AddAttributes Col(const char* size_name, int width = 0, int height = 0) {
  return [=](ipp_t* r) {
    ipp_t* col = MediaCol(size_name, width, height);
    ippAddCollection(r, IPP_TAG_JOB, "media-col", col);
    ippDelete(col);
  };
}
// The arguments are taken as x, y, units so that units can default to dots per inch, while
// ippAddResolution() wants the units first.
AddAttributes Resolution(int x, int y, ipp_res_t units = IPP_RES_PER_INCH) {
  return [=](ipp_t* r) { ippAddResolution(r, IPP_TAG_JOB, "printer-resolution", units, x, y); };
}
// Runs `a` before `b`, so their attributes enter the request in argument order. Both closures are
// copied into the new one, which may therefore outlive the arguments.
AddAttributes Both(AddAttributes a, AddAttributes b) {
  return [=](ipp_t* r) {
    a(r);
    b(r);
  };
}

// Shared by the table and the detail tests. Validate() replaces the request and response held in
// `client_`, so a test may call it several times, but Unsupported() and direct reads of `client_`
// see only the latest call, and attribute pointers from an earlier request are no longer valid.
class JobValidation : public test::PrinterFixture,
                      public ::testing::WithParamInterface<ValidationCase> {
 protected:
  // The base SetUp() has to run first because it makes the spool directory that MakePrinter()
  // copies into the settings.
  void SetUp() override {
    PrinterFixture::SetUp();
    // Built-in defaults, two-sided, with PDF so automatic typing has a target.
    StringSet formats = SplitToStringSet("application/pdf,image/pwg-raster,image/urf");
    // The format list is given twice, once to the capability loader and once to the printer, and
    // the two must agree. The loaded set becomes the printer's property, so it is not deleted
    // here.
    MakePrinter("application/pdf,image/pwg-raster,image/urf",
                load_builtin_capabilities("Example", "Printer", 10, 0, true, formats));
  }

  // Runs validation on a request made by `add`.
  bool Validate(ipp_op_t op, const AddAttributes& add) {
    // The validator takes its input from the client object alone, so printer, operation and
    // request are all in place before the call. The operation is stored in the client as well as
    // in the request, and the two must match.
    client_.printer = printer_.get();
    client_.operation_id = op;
    client_.request.reset(ippNewRequest(op));
    // ippNewRequest() has already added the charset and language, which IPP requires to come
    // first, so the URI follows them and the row's own attributes come after it.
    ippAddString(client_.request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printer_->printer_uri.c_str());
    // A null `add` becomes an empty std::function, which tests false, so the request then carries
    // just the standard operation attributes. The default name and default format tests use this.
    if (add) add(client_.request.get());
    // Made after the request is complete and new for this call, so no unsupported attributes are
    // left from the call before. A new response starts with status zero, which is IPP_STATUS_OK,
    // the value that accepted rows expect.
    client_.response.reset(ippNewResponse(client_.request.get()));
    return valid_job_attributes(client_);
  }

  // Walks the response in stored order and keeps duplicates, so an attribute reported twice shows
  // up twice. The group test comes before ippGetName() because separators between groups have no
  // name, and they do not carry the unsupported group's tag.
  std::vector<std::string> Unsupported() {
    std::vector<std::string> names;
    for (ipp_attribute_t* a = ippFirstAttribute(client_.response.get()); a;
         a = ippNextAttribute(client_.response.get()))
      if (ippGetGroupTag(a) == IPP_TAG_UNSUPPORTED_GROUP) names.push_back(ippGetName(a));
    return names;
  }

  Client client_;
};

// Checks the three results of validation against one row: return value, reported names and status
// code. For copies_1000 they are false, {"copies"} and client-error-attributes-or-values.
TEST_P(JobValidation, Rule) {
  const ValidationCase& c = GetParam();
  bool valid = Validate(c.op, c.add);
  EXPECT_EQ(valid, c.valid);
  EXPECT_EQ(Unsupported(), c.unsupported);
  EXPECT_EQ(ippGetStatusCode(client_.response.get()),
            c.valid ? IPP_STATUS_OK : IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
}

// Most ranges are probed on both sides of a limit: copies 999 passes and 1000 fails, priority 1
// and 100 pass while 0 and 101 fail. Other rows keep a plausible value but change its type, as
// name_keyword does. Labels become test names, so they must be unique and hold only letters,
// digits and underscores.
const ValidationCase kCases[] = {
    {"copies_999", IPP_OP_VALIDATE_JOB, Integer("copies", 999), true, {}},
    {"copies_1000", IPP_OP_VALIDATE_JOB, Integer("copies", 1000), false, {"copies"}},
    {"copies_0", IPP_OP_VALIDATE_JOB, Integer("copies", 0), false, {"copies"}},
    {"fidelity_boolean",
     IPP_OP_VALIDATE_JOB,
     [](ipp_t* r) { ippAddBoolean(r, IPP_TAG_OPERATION, "ipp-attribute-fidelity", 1); },
     true,
     {}},
    {"fidelity_integer",
     IPP_OP_VALIDATE_JOB,
     Integer("ipp-attribute-fidelity", 1),
     false,
     {"ipp-attribute-fidelity"}},
    {"hold_no_hold", IPP_OP_VALIDATE_JOB, Keyword("job-hold-until", "no-hold"), true, {}},
    {"hold_indefinite",
     IPP_OP_VALIDATE_JOB,
     Keyword("job-hold-until", "indefinite"),
     false,
     {"job-hold-until"}},
    {"impressions_0", IPP_OP_VALIDATE_JOB, Integer("job-impressions", 0), true, {}},
    {"impressions_negative",
     IPP_OP_VALIDATE_JOB,
     Integer("job-impressions", -1),
     false,
     {"job-impressions"}},
    {"name_name", IPP_OP_VALIDATE_JOB, Keyword("job-name", "Report", IPP_TAG_NAME), true, {}},
    {"name_keyword", IPP_OP_VALIDATE_JOB, Keyword("job-name", "report"), false, {"job-name"}},
    {"priority_1", IPP_OP_VALIDATE_JOB, Integer("job-priority", 1), true, {}},
    {"priority_100", IPP_OP_VALIDATE_JOB, Integer("job-priority", 100), true, {}},
    {"priority_0", IPP_OP_VALIDATE_JOB, Integer("job-priority", 0), false, {"job-priority"}},
    {"priority_101", IPP_OP_VALIDATE_JOB, Integer("job-priority", 101), false, {"job-priority"}},
    {"sheets_none", IPP_OP_VALIDATE_JOB, Keyword("job-sheets", "none", IPP_TAG_NAME), true, {}},
    {"sheets_standard",
     IPP_OP_VALIDATE_JOB,
     Keyword("job-sheets", "standard"),
     false,
     {"job-sheets"}},
    {"media_pwg", IPP_OP_VALIDATE_JOB, Keyword("media", "iso_a4_210x297mm"), true, {}},
    {"media_ppd_name", IPP_OP_VALIDATE_JOB, Keyword("media", "A4"), true, {}},
    {"media_unknown", IPP_OP_VALIDATE_JOB, Keyword("media", "iso_a0_841x1189mm"), false, {"media"}},
    {"media_integer", IPP_OP_VALIDATE_JOB, Integer("media", 4), false, {"media"}},
    {"media_col_name", IPP_OP_VALIDATE_JOB, Col("na_letter_8.5x11in"), true, {}},
    {"media_col_bad_name", IPP_OP_VALIDATE_JOB, Col("A4"), false, {"media-col"}},
    {"media_col_size", IPP_OP_VALIDATE_JOB, Col(nullptr, 21000, 29700), true, {}},
    {"media_col_no_size", IPP_OP_VALIDATE_JOB, Col(nullptr, 21000, 21000), false, {"media-col"}},
    {"media_col_empty",
     IPP_OP_VALIDATE_JOB,
     [](ipp_t* r) {
       // This collection gives a type but neither form of size. It is accepted, unlike one whose
       // size is given but matches nothing, as in media_col_no_size.
       ipp_t* col = ippNew();
       ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "stationery");
       ippAddCollection(r, IPP_TAG_JOB, "media-col", col);
       ippDelete(col);
     },
     true,
     {}},
    {"handling_collated",
     IPP_OP_VALIDATE_JOB,
     Keyword("multiple-document-handling", "separate-documents-collated-copies"),
     true,
     {}},
    {"handling_single",
     IPP_OP_VALIDATE_JOB,
     Keyword("multiple-document-handling", "single-document"),
     false,
     {"multiple-document-handling"}},
    {"orientation_6",
     IPP_OP_VALIDATE_JOB,
     Integer("orientation-requested", 6, IPP_TAG_ENUM),
     true,
     {}},
    {"orientation_7",
     IPP_OP_VALIDATE_JOB,
     Integer("orientation-requested", 7, IPP_TAG_ENUM),
     false,
     {"orientation-requested"}},
    {"page_ranges_ranges",
     IPP_OP_VALIDATE_JOB,
     [](ipp_t* r) {
       // One attribute with two ranges, 1-3 and 9-20000. The arrays are paired by index, so
       // lower[1] goes with upper[1].
       const int lower[] = {1, 9}, upper[] = {3, 20000};
       ippAddRanges(r, IPP_TAG_JOB, "page-ranges", 2, lower, upper);
     },
     true,
     {}},
    {"page_ranges_integers",
     IPP_OP_VALIDATE_JOB,
     Integer("page-ranges", 1),
     false,
     {"page-ranges"}},
    {"quality_high", IPP_OP_VALIDATE_JOB, Integer("print-quality", 5, IPP_TAG_ENUM), true, {}},
    {"quality_2",
     IPP_OP_VALIDATE_JOB,
     Integer("print-quality", 2, IPP_TAG_ENUM),
     false,
     {"print-quality"}},
    {"resolution_600", IPP_OP_VALIDATE_JOB, Resolution(600, 600), true, {}},
    {"resolution_300", IPP_OP_VALIDATE_JOB, Resolution(300, 300), false, {"printer-resolution"}},
    {"resolution_per_cm",
     IPP_OP_VALIDATE_JOB,
     Resolution(600, 600, IPP_RES_PER_CM),
     false,
     {"printer-resolution"}},
    {"sides_two_sided", IPP_OP_VALIDATE_JOB, Keyword("sides", "two-sided-long-edge"), true, {}},
    {"sides_unknown", IPP_OP_VALIDATE_JOB, Keyword("sides", "three-sided"), false, {"sides"}},
    {"format_supported",
     IPP_OP_VALIDATE_JOB,
     Keyword("document-format", "image/urf", IPP_TAG_MIMETYPE, IPP_TAG_OPERATION),
     true,
     {}},
    {"format_unsupported",
     IPP_OP_VALIDATE_JOB,
     Keyword("document-format", "text/plain", IPP_TAG_MIMETYPE, IPP_TAG_OPERATION),
     false,
     {"document-format"}},
    {"format_two_values",
     IPP_OP_VALIDATE_JOB,
     [](ipp_t* r) {
       // Both formats are supported by the fixture's printer, so the refusal comes from there
       // being two values and not from either one.
       const char* values[] = {"image/urf", "application/pdf"};
       ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", 2, nullptr, values);
     },
     false,
     {"document-format"}},
    {"format_unsupported_on_create_job",
     IPP_OP_CREATE_JOB,
     Keyword("document-format", "text/plain", IPP_TAG_MIMETYPE, IPP_TAG_OPERATION),
     true,
     {}},
    {"compression_gzip",
     IPP_OP_VALIDATE_JOB,
     Keyword("compression", "gzip", IPP_TAG_KEYWORD, IPP_TAG_OPERATION),
     true,
     {}},
    {"compression_on_print_uri",
     IPP_OP_PRINT_URI,
     Both(Keyword("compression", "gzip", IPP_TAG_KEYWORD, IPP_TAG_OPERATION),
          [](ipp_t* r) {
            // The URI makes this a request with a document to fetch. Only "compression" may be
            // reported, so the URI must not appear in the unsupported group, and gzip, accepted
            // for Validate-Job, is refused because of the operation.
            ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "document-uri", nullptr,
                         "file:///etc/hostname");
          }),
     false,
     {"compression"}},
    {"compression_on_create_job",
     IPP_OP_CREATE_JOB,
     Keyword("compression", "gzip", IPP_TAG_KEYWORD, IPP_TAG_OPERATION),
     false,
     {"compression"}},
    {"compression_unknown",
     IPP_OP_VALIDATE_JOB,
     Keyword("compression", "compress", IPP_TAG_KEYWORD, IPP_TAG_OPERATION),
     false,
     {"compression"}},
    {"compression_in_job_group",
     IPP_OP_VALIDATE_JOB,
     Keyword("compression", "gzip"),
     false,
     {"compression"}},
    {"several_bad",
     IPP_OP_VALIDATE_JOB,
     Both(Integer("copies", 0), Integer("job-priority", 200)),
     false,
     {"copies", "job-priority"}},
};

// The label is used as the test name suffix, so a failing rule can be picked out or run alone by
// name.
INSTANTIATE_TEST_SUITE_P(Rules, JobValidation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A suite name cannot mix TEST_P and TEST_F, so the hand-written tests get their own class. They
// inherit the parameter interface but have no parameter, so GetParam() must not be called in them.
class JobValidationDetails : public JobValidation {};

// Each reported attribute overwrites "status-message". With copies 0 and job-priority 200 both
// names are in the unsupported group, but the message speaks only of job-priority, the later one.
TEST_F(JobValidationDetails, MessagesNameTheLastReportedAttribute) {
  EXPECT_FALSE(Validate(IPP_OP_VALIDATE_JOB, Integer("copies", 1000)));
  EXPECT_EQ(test::FindLine(client_.response.get(), "status-message"),
            "status-message (textWithoutLanguage) Unsupported copies integer value.");

  EXPECT_FALSE(
      Validate(IPP_OP_VALIDATE_JOB, Both(Integer("copies", 0), Integer("job-priority", 200))));
  EXPECT_EQ(test::FindLine(client_.response.get(), "status-message"),
            "status-message (textWithoutLanguage) Unsupported job-priority integer value.");
}

// Validation edits the request itself: it adds "Untitled" when no name was sent and moves a name
// sent in the operation group to the job group. Code that runs afterwards can then look for it in
// one place.
TEST_F(JobValidationDetails, JobNameIsAlwaysInTheJobGroup) {
  ASSERT_TRUE(Validate(IPP_OP_PRINT_URI, nullptr));
  ipp_attribute_t* name = ippFindAttribute(client_.request.get(), "job-name", IPP_TAG_NAME);
  ASSERT_TRUE(name);
  EXPECT_EQ(ippGetGroupTag(name), IPP_TAG_JOB);
  EXPECT_STREQ(ippGetString(name, 0, nullptr), "Untitled");

  ASSERT_TRUE(
      Validate(IPP_OP_VALIDATE_JOB, Keyword("job-name", "Mine", IPP_TAG_NAME, IPP_TAG_OPERATION)));
  // Looked up again because the second Validate() replaced the request that the first `name`
  // pointed into.
  name = ippFindAttribute(client_.request.get(), "job-name", IPP_TAG_NAME);
  EXPECT_EQ(ippGetGroupTag(name), IPP_TAG_JOB);
  EXPECT_STREQ(ippGetString(name, 0, nullptr), "Mine");
}

// What the client sent is recorded under "-supplied" names in the request, with type and value
// kept, so "image/urf" stays a mimeMediaType.
TEST_F(JobValidationDetails, DocumentAttributesAddedForTheJob) {
  ASSERT_TRUE(Validate(IPP_OP_VALIDATE_JOB, [](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "compression", nullptr, "none");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/urf");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, "scan.urf");
  }));
  // A plain pointer into `client_`, good only until the next Validate() below replaces the
  // request.
  ipp_t* r = client_.request.get();
  EXPECT_EQ(test::FindLine(r, "compression-supplied"), "compression-supplied (keyword) none");
  EXPECT_EQ(test::FindLine(r, "document-format-supplied"),
            "document-format-supplied (mimeMediaType) image/urf");
  EXPECT_EQ(test::FindLine(r, "document-name-supplied"),
            "document-name-supplied (nameWithoutLanguage) scan.urf");

  // Without a format, the printer's default is added for the operation.
  ASSERT_TRUE(Validate(IPP_OP_VALIDATE_JOB, nullptr));
  // The search is by type as well as name, so a default added as something other than a
  // mimeMediaType would not be found and the assertion after it would fail.
  ipp_attribute_t* format =
      ippFindAttribute(client_.request.get(), "document-format", IPP_TAG_MIMETYPE);
  ASSERT_TRUE(format);
  EXPECT_EQ(ippGetGroupTag(format), IPP_TAG_OPERATION);
  EXPECT_STREQ(ippGetString(format, 0, nullptr), "application/octet-stream");
}

// Feeds the detector the first eight bytes of sample documents. Near misses sit beside the matches
// to fix where a signature ends.
TEST(AutoTyping, Signatures) {
  struct Case {
    std::string bytes;
    const char* format;  // null: no format
  };
  using namespace std::string_literals;
  // The `s` suffix builds a std::string with the literal's full length. Without it "UNIRAST\0"
  // would stop at the zero byte and become the seven-byte case further down.
  for (const Case& c : {
           // The JPEG rows pin the range of the fourth byte: 0xE0 and 0xEF match and 0xF0 does
           // not. Raster is accepted as both "RaS2" and "RAS2".
           Case{"%PDF-1.7\n", "application/pdf"},
           Case{"%!PS-Adobe-3.0", "application/postscript"},
           Case{"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
           Case{"\xFF\xD8\xFF\xEF"s, "image/jpeg"},
           Case{"\xFF\xD8\xFF\xF0"s, nullptr},
           Case{"\x89PNG\r\n\x1a\n"s, "image/png"},
           Case{"RaS2PwgRaster", "image/pwg-raster"},
           Case{"RAS2", "image/pwg-raster"},
           Case{"UNIRAST\0"s, "image/urf"},
           Case{"UNIRASTX", nullptr},
           Case{"UNIRAST", "image/urf"},  // seven bytes: the eighth counts as zero
           Case{"Hello, world", nullptr},
           Case{"", nullptr},
       }) {
    // Zero-filled, so a sample shorter than eight bytes is padded and the detector can read the
    // whole array.
    unsigned char header[8] = {};
    // Copies at most eight bytes: "%PDF-1.7\n" has nine and loses its newline, "UNIRAST" has seven
    // and keeps a zero at the end, and the empty sample copies nothing.
    memcpy(header, c.bytes.data(), std::min<size_t>(8, c.bytes.size()));
    const char* found = detect_document_format(header);
    // EXPECT_STREQ accepts null on either side and treats two nulls as equal, so rows without a
    // format need no branch.
    EXPECT_STREQ(found, c.format) << c.bytes;
  }
}

}  // namespace
}  // namespace quillpost
