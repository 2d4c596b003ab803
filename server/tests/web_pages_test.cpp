// The status, media and supplies pages served in-process: what they show,
// how the forms change the printer, what IPP clients then see, and the
// error lines for missing or mismatched attributes.
#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "attribute_text.h"
#include "builtin_capabilities.h"
#include "client.h"
#include "job.h"
#include "server_client.h"
#include "test_knobs.h"
#include "web_pages_levels.h"

namespace quillpost {
namespace {

// Appended to an expected fragment, this proves that the fragment is the last thing on the page,
// with no table or form after it.
const std::string kPageEnd = "</div>\n</body>\n</html>\n";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The expected text depends on the time zone and locale of the machine, so tests compute it
// instead of spelling it out. localtime_r writes to a local struct, which matters because server
// threads run in the same process.
std::string LocalTime(time_t when) {
  struct tm parts;
  char text[64];
  localtime_r(&when, &parts);
  strftime(text, sizeof(text), "%X", &parts);
  return text;
}

// Each test calls Serve before anything else. From then on server threads share the printer, so
// direct access to its attributes and jobs takes printer_->lock, while Get (HTTP) and Query (IPP)
// go through a connection like any client.
class Pages : public test::InProcessServer {
 protected:
  // Serves a printer made from `attributes` (null: the built-in monochrome
  // defaults, trays "main" at index 1 and "by-pass-tray" at index 3).
  void Serve(ipp_t* attributes = nullptr, bool forms = true) {
    // Settings and attributes are complete before the loop thread starts. The assertion leaves
    // only this function, but it does so before a loop could run on a null printer.
    settings_.web_forms = forms;
    MakePrinter("image/pwg-raster,image/urf", attributes);
    ASSERT_TRUE(printer_);
    StartServing();
  }

  // Tests may edit the returned set before they pass it to Serve, and they don't free it
  // themselves. A nonzero ppm_color gives the color supplies: with 8 the list has cyan and yellow
  // rows, which the monochrome default lacks.
  static ipp_t* Defaults(int ppm_color = 0) {
    StringSet formats = SplitToStringSet("image/pwg-raster,image/urf");
    return load_builtin_capabilities("Example", "Printer", 10, ppm_color, false, formats);
  }

  std::string Get(const std::string& target) {
    test::RawConnection conn(port_);
    conn.Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    auto response = conn.Read();
    // A missing answer is recorded as a failure and yields "", so the test carries on and its
    // other checks still report.
    if (!response) {
      ADD_FAILURE() << "no answer for " << target;
      return "";
    }
    EXPECT_EQ(response->status, 200) << target;
    EXPECT_EQ(response->Header("content-type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(response->Header("transfer-encoding"), "chunked") << target;
    return response->body;
  }

  // The named printer attributes as "name (syntax) values" lines, through
  // Get-Printer-Attributes.
  std::vector<std::string> Query(std::vector<const char*> names) {
    IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, port_);
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(names.size()), nullptr, names.data());
    HttpPtr http = test::ConnectIpp(port_);
    IppPtr response = test::DoIpp(http.get(), std::move(request));
    std::vector<std::string> lines;
    if (!response) {
      ADD_FAILURE() << "no IPP response";
      return lines;
    }
    // Lines follow the order of `names`, not that of the response, so callers can index the
    // result. An attribute the printer lacks gives an empty line, which the test of deleted
    // supplies relies on.
    for (const char* name : names) lines.push_back(test::FindLine(response.get(), name));
    return lines;
  }

  std::string Reasons() { return Query({"printer-state-reasons"})[0]; }

  // Fills in a Client by hand, without a connection, so a job exists without any document being
  // sent. The user name contains "&" to make the Owner column need escaping. The caller gets a
  // bare pointer and depends on the printer keeping the job.
  Job* NewJob(const char* name) {
    Client client;
    client.printer = printer_.get();
    client.request.reset(ippNewRequest(IPP_OP_PRINT_JOB));
    ippAddString(client.request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                 nullptr, "a&b");
    ippAddString(client.request.get(), IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, name);
    return create_job(client).get();
  }

  void SetJobState(Job* job, int state, time_t when) {
    std::unique_lock guard(printer_->lock);
    // Job states are ordered numbers, so a finished job passes both tests below: completed (9)
    // sets the start and the end time, processing (5) sets the start time alone. The lock is held
    // because server threads read the same fields.
    job->state = state;
    if (state >= IPP_JSTATE_PROCESSING) job->processing_time = when;
    if (state >= IPP_JSTATE_CANCELED) job->completed_time = when;
  }
};

// The counterpart of the next test: an idle printer has a slower refresh (15 seconds against 5),
// another status color and no job table.
TEST_F(Pages, IdleStatusWithoutJobs) {
  Serve();
  std::string page = Get("/");
  EXPECT_TRUE(Has(page, "<title>Test Printer</title>")) << page;
  EXPECT_TRUE(Has(page, "<meta http-equiv=\"refresh\" content=\"15\">"));
  EXPECT_TRUE(Has(page, "<td class=\"nav sel\"><a href=\"/\">Status</a></td>"));
  EXPECT_TRUE(Has(page, "<td class=\"nav\"><a href=\"/media\">Media</a></td>"));
  EXPECT_TRUE(Has(page, "background: #0C0;"));
  EXPECT_TRUE(
      Has(page, "height=\"64\">Test Printer Jobs</h1>\n<p>Idle, 0 job(s).</p>\n" + kPageEnd));
  EXPECT_FALSE(Has(page, "<table class=\"striped\""));
}

// A fixed time 30 seconds after the first job below ends (1700000000) and 20 after the second
// (1700000010), so both are still within the minute, whatever the real date is.
time_t PageClock() { return 1700000030; }

TEST_F(Pages, StatusJobTableAndReasons) {
  // Finished jobs stay in the history for a minute after that time.
  set_clock_for_testing(PageClock);
  // A destructor restores the real clock, so this happens also when an ASSERT leaves the test
  // early; otherwise later tests would run with the fixed time.
  struct RealClockAgain {
    ~RealClockAgain() { set_clock_for_testing(nullptr); }
  } real_clock_again;
  Serve();
  Job* done = NewJob("report <draft> & \"final\"");
  ASSERT_TRUE(done);
  SetJobState(done, IPP_JSTATE_COMPLETED, 1700000000);
  Job* aborted = NewJob("b");
  ASSERT_TRUE(aborted);
  SetJobState(aborted, IPP_JSTATE_ABORTED, 1700000010);
  Job* running = NewJob("c");
  ASSERT_TRUE(running);
  SetJobState(running, IPP_JSTATE_PROCESSING, 1700000020);
  {
    std::unique_lock guard(printer_->lock);
    printer_->state = IPP_PSTATE_PROCESSING;
    // Each bit adds one indented line below the state: these two give "Media Empty" and "Toner
    // Low".
    printer_->reason_bits = (1u << 7) | (1u << 15);
  }

  std::string page = Get("/");
  EXPECT_TRUE(Has(page, "<meta http-equiv=\"refresh\" content=\"5\">"));
  EXPECT_TRUE(Has(page, "background: #EE0;"));
  EXPECT_TRUE(Has(page,
                  "<p>Printing, 3 job(s).\n<br>&nbsp;&nbsp;&nbsp;&nbsp;Media Empty"
                  "\n<br>&nbsp;&nbsp;&nbsp;&nbsp;Toner Low</p>\n"))
      << page;
  // Jobs got the numbers 1 to 3 in order of creation and are listed newest first. In the name "<"
  // and "&" are escaped, while ">" and the quotes stay as they are. Each row shows the time that
  // fits its state: start for the running job, end for the others.
  std::string table =
      "<table class=\"striped\" summary=\"Jobs\"><thead><tr><th>Job #</th><th>Name</th>"
      "<th>Owner</th><th>Status</th></tr></thead><tbody>\n"
      "<tr><td>3</td><td>c</td><td>a&amp;b</td><td>Started at " +
      LocalTime(1700000020) +
      "</td></tr>\n"
      "<tr><td>2</td><td>b</td><td>a&amp;b</td><td>Aborted at " +
      LocalTime(1700000010) +
      "</td></tr>\n"
      "<tr><td>1</td><td>report &lt;draft> &amp; \"final\"</td><td>a&amp;b</td>"
      "<td>Completed at " +
      LocalTime(1700000000) + "</td></tr>\n</tbody></table>\n" + kPageEnd;
  EXPECT_TRUE(Has(page, table)) << page;
}

struct MediaCase {
  const char* title;
  std::string query;
  bool active_job;
  std::string reasons;  // "printer-state-reasons" line afterwards
};

// GoogleTest finds this overload and shows the title in its messages instead of the raw bytes of
// the struct.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.title; }

class MediaForm : public Pages, public ::testing::WithParamInterface<MediaCase> {};

// The media form works out the media reasons anew from the tray levels. Toner-low is also set
// beforehand and appears in every expected line, because this form must leave the reasons of the
// supplies alone.
TEST_P(MediaForm, SetsTraysAndReasons) {
  const MediaCase& c = GetParam();
  Serve();
  // Reasons left from an earlier form are cleared by the next one.
  printer_->reason_bits = (1u << 9) | (1u << 10) | (1u << 7) | (1u << 15);
  // A waiting job adds media-needed when a tray is empty, which is the difference between the
  // cases "Empty" and "EmptyWhileAJobWaits".
  if (c.active_job) {
    ASSERT_TRUE(NewJob("pending"));
  }
  std::string page = Get("/media?" + c.query);
  EXPECT_TRUE(Has(page, "<span class=\"badge\" id=\"status\">Media updated.</span>"));
  EXPECT_TRUE(Has(page, "setTimeout(hide_status, 3000);"));
  EXPECT_EQ(Reasons(), c.reasons);
}

// level1 belongs to the main tray and level3 to the by-pass tray. The cases fix the limits: 0 is
// empty, 24 is low, 25 is not, and -2 (unknown) reports nothing. In the last case the absent
// level1 counts as empty while level3=5 is low, so both reasons appear. Titles become part of the
// test names, so they must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Levels, MediaForm,
    ::testing::Values(
        MediaCase{"Empty", "size1=iso_a4_210x297mm&level1=0&level3=25", false,
                  "printer-state-reasons (1setOf keyword) media-empty-report,toner-low-report"},
        MediaCase{"EmptyWhileAJobWaits", "level1=0&level3=25", true,
                  "printer-state-reasons (1setOf keyword) "
                  "media-empty-report,media-needed-report,toner-low-report"},
        MediaCase{"Low", "level1=250&level3=24", false,
                  "printer-state-reasons (1setOf keyword) media-low-report,toner-low-report"},
        MediaCase{"TwentyFiveIsNotLow", "level1=25&level3=25", false,
                  "printer-state-reasons (keyword) toner-low-report"},
        MediaCase{"UnknownLevel", "level1=-2&level3=-2", false,
                  "printer-state-reasons (keyword) toner-low-report"},
        MediaCase{"MissingLevelIsEmpty", "level3=5", false,
                  "printer-state-reasons (1setOf keyword) "
                  "media-empty-report,media-low-report,toner-low-report"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(Pages, MediaFormLoadsTraysSeenOverIpp) {
  Serve();
  std::string page =
      Get("/media?size1=iso_a4_210x297mm&type1=stationery&level1=125&size3=na_number-10_4.125x9.5in"
          "&type3=&level3=5");
  // Sizes are in hundredths of a millimeter, with the length as mediafeed: 9.5 in x 2540 = 24130,
  // and 4.125 in x 2540 = 10477.5, cut to 10477. The form has no fields for "auto" and "manual",
  // so these keep their level of -2.
  EXPECT_EQ(Query({"media-ready", "printer-input-tray"}),
            (std::vector<std::string>{
                "media-ready (1setOf keyword) iso_a4_210x297mm,na_number-10_4.125x9.5in",
                "printer-input-tray (1setOf octetString) "
                "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=-2;level=-2;"
                "status=0;name=auto,"
                "type=sheetFeedAutoRemovableTray;mediafeed=29700;mediaxfeed=21000;"
                "maxcapacity=250;level=125;status=0;name=main;,"
                "type=sheetFeedManual;mediafeed=0;mediaxfeed=0;maxcapacity=1;level=-2;status=0;"
                "name=manual,"
                "type=sheetFeedAutoNonRemovableTray;mediafeed=24130;mediaxfeed=10477;"
                "maxcapacity=25;level=5;status=0;name=by-pass-tray;"}));
  // The page drawn after the update shows what was loaded.
  EXPECT_TRUE(Has(page,
                  "<tr><th>main:</th><td><select name=\"size1\"><option value=\"\">None</option>"
                  "<option>na_letter_8.5x11in</option><option>na_legal_8.5x14in</option>"
                  "<option selected>iso_a4_210x297mm</option>"))
      << page;
  EXPECT_TRUE(Has(page, "<option selected>stationery</option>"));
  EXPECT_TRUE(Has(page, "<option value=\"125\" selected>125 sheets</option>"));
  EXPECT_TRUE(Has(page,
                  "<select name=\"level3\"><option value=\"25\">25 sheets</option>"
                  "<option value=\"5\" selected>5 sheets</option>"
                  "<option value=\"0\">0 sheets</option>"
                  "<option value=\"-2\">Unknown</option></select></td></tr>\n"))
      << "the by-pass tray offers no more than 25 sheets";
  EXPECT_FALSE(Has(page, "<th>auto:")) << "auto and manual are not trays";
  EXPECT_FALSE(Has(page, "<th>manual:"));

  // Taken after the last request, since the server threads may need the same lock to answer one.
  // The empty type3 leaves its mark below: the second collection has no media-type, and its key
  // ends with the tray name.
  std::unique_lock guard(printer_->lock);
  EXPECT_EQ(test::FindLine(printer_->attributes.get(), "media-col-ready"),
            "media-col-ready (1setOf collection) "
            "{media-key=iso_a4_210x297mm_main_stationery media-size={x-dimension=21000 "
            "y-dimension=29700} media-size-name=iso_a4_210x297mm media-source=main "
            "media-type=stationery},"
            "{media-key=na_number-10_4.125x9.5in_by-pass-tray media-size={x-dimension=10477 "
            "y-dimension=24130} media-size-name=na_number-10_4.125x9.5in "
            "media-source=by-pass-tray}");
}

// The query a browser sends for the page's form when nothing is touched:
// each select's selected option, or its first when none is selected.
std::string UntouchedFormQuery(const std::string& page) {
  std::string query;
  for (size_t at = page.find("<select name=\""); at != std::string::npos;
       at = page.find("<select name=\"", at + 1)) {
    // 14 is the length of the searched text up to and including the opening quote, so the name
    // starts right there.
    size_t name_start = at + 14;
    std::string name = page.substr(name_start, page.find('"', name_start) - name_start);
    std::string select = page.substr(at, page.find("</select>", at) - at);
    // This finds the end of the selected option's tag, and rfind then goes back to where that tag
    // starts. With nothing selected, `option` already is the start of the first tag and rfind
    // stays on it.
    size_t option = select.find(" selected>");
    if (option == std::string::npos) option = select.find("<option");
    size_t open = select.rfind("<option", option);
    std::string tag = select.substr(open, select.find('>', open) - open);
    std::string value;
    // An option with a value attribute sends that: value="100" gives 100. One without it sends its
    // text, as the sizes do: "<option selected>iso_a4_210x297mm" gives iso_a4_210x297mm.
    if (size_t v = tag.find("value=\""); v != std::string::npos) {
      value = tag.substr(v + 7, tag.find('"', v + 7) - v - 7);
    } else {
      size_t text = select.find('>', open) + 1;
      value = select.substr(text, select.find('<', text) - text);
    }
    query += (query.empty() ? "" : "&") + name + "=" + value;
  }
  return query;
}

// One level per value of printer-input-tray, in the same order, so index 1 is the main tray. A
// value without a level counts as 0, and a missing attribute gives an empty list.
std::vector<int> TrayLevels(ipp_t* attrs) {
  std::vector<int> levels;
  ipp_attribute_t* trays = ippFindAttribute(attrs, "printer-input-tray", IPP_TAG_ZERO);
  for (int i = 0; trays && i < ippGetCount(trays); i++)
    levels.push_back(level_in_value(trays, i).value_or(0));
  return levels;
}

// "Update Media" without changes keeps every tray's level, also one (the
// built-in main tray's 100 sheets) that is none of the usual choices.
TEST_F(Pages, MediaFormSentUnchangedKeepsTheLevels) {
  Serve();
  std::vector<int> before;
  {
    // The inner block releases the lock before the page is requested.
    std::unique_lock guard(printer_->lock);
    before = TrayLevels(printer_->attributes.get());
  }
  // Guards the premise of the test: if the built-in main tray level became one of the usual
  // choices, the rest would prove nothing.
  ASSERT_EQ(before, (std::vector<int>{-2, 100, -2, -2}));
  std::string page = Get("/media");
  // The current level is offered as an extra choice in its place between 125 and 50. Without it no
  // option would be selected, a browser would send the first one, and the tray would jump from 100
  // to 250 sheets.
  EXPECT_TRUE(Has(page,
                  "<select name=\"level1\"><option value=\"250\">250 sheets</option>"
                  "<option value=\"125\">125 sheets</option>"
                  "<option value=\"100\" selected>100 sheets</option>"
                  "<option value=\"50\">50 sheets</option>"))
      << page;

  std::string query = UntouchedFormQuery(page);
  // Also checks the helper: had it taken the first option, this would read level1=250.
  EXPECT_TRUE(Has(query, "level1=100")) << query;
  Get("/media?" + query);
  std::unique_lock guard(printer_->lock);
  EXPECT_EQ(TrayLevels(printer_->attributes.get()), before);
}

TEST_F(Pages, MediaFormWithNoSizesLeavesNoValueAndThePageWorks) {
  Serve();
  // An empty size and an unknown one both mean that nothing is loaded. The attributes must then
  // remain with a no-value tag, because the page answers a missing media-col-ready with an error
  // line instead of the form.
  Get("/media?size1=&size3=nonsense&level1=250&level3=25");
  {
    std::unique_lock guard(printer_->lock);
    for (const char* name : {"media-ready", "media-col-ready"}) {
      ipp_attribute_t* attr = ippFindAttribute(printer_->attributes.get(), name, IPP_TAG_ZERO);
      ASSERT_TRUE(attr) << name;
      EXPECT_EQ(ippGetValueTag(attr), IPP_TAG_NOVALUE) << name;
    }
  }
  std::string page = Get("/media");
  EXPECT_FALSE(Has(page, "Error:")) << page;
  EXPECT_TRUE(Has(page, "<select name=\"size1\"><option value=\"\">None</option>"));
  // Selected sizes and types are written exactly like this, whereas a selected level has a value
  // attribute in between, so the levels can't cause a match.
  EXPECT_FALSE(Has(page, "<option selected>"));
  // And the form still loads paper afterwards.
  Get("/media?size1=na_letter_8.5x11in&level1=250&level3=25");
  // Only one tray is loaded now, so the attribute has a single value and the line says "keyword"
  // without "1setOf".
  EXPECT_EQ(Query({"media-ready"})[0], "media-ready (keyword) na_letter_8.5x11in");
}

struct SupplyCase {
  const char* title;
  std::string query;
  std::string reasons;
  std::string black_value;  // "printer-supply" value 1, "" when it has none
};

void PrintTo(const SupplyCase& c, std::ostream* os) { *os << c.title; }

class SuppliesForm : public Pages, public ::testing::WithParamInterface<SupplyCase> {};

TEST_P(SuppliesForm, SetsLevelsAndReasons) {
  const SupplyCase& c = GetParam();
  Serve();
  // Five reasons are set beforehand, but just media-jam is in every expected line: the form
  // replaces the reasons about supplies and has to keep that one.
  printer_->reason_bits = (1u << 3) | (1u << 4) | (1u << 6) | (1u << 14) | (1u << 8);
  std::string page = Get("/supplies?" + c.query);
  EXPECT_TRUE(Has(page, "<span class=\"badge\" id=\"status\">Supplies updated.</span>"));
  EXPECT_EQ(Reasons(), c.reasons);
  std::string supply = Query({"printer-supply"})[0];
  EXPECT_TRUE(Has(supply, c.black_value)) << supply;
}

// supply0 is the waste tank, which fills up, and supply1 the black toner, which runs out, so their
// limits lie at opposite ends. Waste reports at 95 and 100 but not at 90; toner reports at 5 and 0
// but not at 10. Fields count from 0 and the stored index from 1, so supply1 is written as
// index=2.
INSTANTIATE_TEST_SUITE_P(
    Levels, SuppliesForm,
    ::testing::Values(
        SupplyCase{"WasteAlmostFull", "supply0=95&supply1=50",
                   "printer-state-reasons (1setOf keyword) "
                   "marker-waste-almost-full-report,media-jam-report",
                   "index=2;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;"
                   "level=50;colorantname=black;"},
        SupplyCase{"WasteFull", "supply0=100&supply1=50",
                   "printer-state-reasons (1setOf keyword) "
                   "marker-waste-full-report,media-jam-report",
                   "level=50;colorantname=black;"},
        SupplyCase{"TonerLow", "supply0=90&supply1=5",
                   "printer-state-reasons (1setOf keyword) media-jam-report,toner-low-report",
                   "level=5;colorantname=black;"},
        SupplyCase{"TonerEmpty", "supply0=10&supply1=0",
                   "printer-state-reasons (1setOf keyword) media-jam-report,toner-empty-report",
                   "level=0;colorantname=black;"},
        SupplyCase{"NothingToReport", "supply0=90&supply1=10",
                   "printer-state-reasons (keyword) media-jam-report",
                   "level=10;colorantname=black;"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(Pages, SuppliesMetersAndOnlyFieldsGiven) {
  Serve(Defaults(8));
  std::string page = Get("/supplies");
  EXPECT_TRUE(Has(page, "<td class=\"nav sel\"><a href=\"/supplies\">Supplies</a></td>"));
  // The bar is drawn by its padding, two pixels for each percent: 25% gives 50px here, and the 7%
  // further down gives 14px.
  EXPECT_TRUE(Has(page,
                  "<tr><th>Ink Waste Tank:</th><td><input name=\"supply0\" size=\"3\" "
                  "value=\"25\"></td><td class=\"meter\"><span class=\"bar\" style=\"background: "
                  "#777 linear-gradient(#333,#777); color: #fff; padding: 5px 50px;\">25%</span>"
                  "</td></tr>\n"))
      << page;
  EXPECT_FALSE(Has(page, "Supplies updated."));

  // Supplies without a field get no value, and rows past the remaining
  // values show 50%.
  page = Get("/supplies?supply2=7");
  // The index comes from the field's number, not from its position: supply2 becomes index=3
  // although it is the only value left. Table rows go by position, so the Yellow row finds no
  // fifth value and shows 50.
  EXPECT_EQ(Query({"printer-supply"})[0],
            "printer-supply (octetString) index=3;class=supplyThatIsConsumed;type=toner;"
            "unit=percent;maxcapacity=100;level=7;colorantname=cyan;");
  EXPECT_TRUE(Has(page,
                  "<tr><th>Yellow Ink:</th><td><input name=\"supply4\" size=\"3\" "
                  "value=\"50\"></td>"))
      << page;
  EXPECT_TRUE(Has(page,
                  "style=\"background: #777 linear-gradient(#333,#777); padding: 5px "
                  "14px;\"></span>&nbsp;7%</td></tr>\n"))
      << "a level below 10 is written beside the bar";
}

TEST_F(Pages, SuppliesQueryWithoutSupplyFieldsDeletesTheSupplies) {
  Serve();
  // Any query counts as a submitted form, even one without a known field, so every supply loses
  // its value and the attribute disappears. The plain request below has no query and just shows
  // the result.
  Get("/supplies?other=1");
  EXPECT_EQ(Query({"printer-supply"})[0], "");
  std::string page = Get("/supplies");
  EXPECT_TRUE(Has(page, "<p>Error: No printer-supply defined for printer.</p>\n" + kPageEnd));
}

// An attribute file may list more supplies than the five the form knows.
TEST_F(Pages, MoreThanFiveSupplies) {
  ipp_t* attrs = Defaults(8);
  ipp_attribute_t* supply = ippFindAttribute(attrs, "printer-supply", IPP_TAG_STRING);
  ipp_attribute_t* description =
      ippFindAttribute(attrs, "printer-supply-description", IPP_TAG_TEXT);
  for (const char* name : {"Light Cyan Ink", "Light Magenta Ink"}) {
    // The color defaults have five supplies, so the added ones get index 6 and 7. Setting the
    // element at ippGetCount appends a value. Both attributes must grow together, since the page
    // shows an error instead of the table when their counts differ.
    std::string value = "index=" + std::to_string(ippGetCount(supply) + 1) +
                        ";class=supplyThatIsConsumed;type=ink;level=80;";
    // libcups may move an attribute when it grows, so it takes the address of the pointer and
    // updates it for the next round.
    ippSetOctetString(attrs, &supply, ippGetCount(supply), value.data(),
                      static_cast<int>(value.size()));
    ippSetString(attrs, &description, ippGetCount(description), name);
  }
  Serve(attrs);

  std::string page = Get("/supplies");
  EXPECT_TRUE(Has(page,
                  "<tr><th>Light Magenta Ink:</th><td><input name=\"supply6\" size=\"3\" "
                  "value=\"80\"></td><td class=\"meter\"><span class=\"bar\" style=\"background: "
                  "#999 linear-gradient(#CCC,#999); color: #000; padding: 5px 160px;\">80%</span>"
                  "</td></tr>\n"))
      << page;

  // The first five levels of 20 report nothing, so the reasons checked below can come only from
  // supply5 (empty) and supply6 (low).
  page =
      Get("/supplies?supply0=20&supply1=20&supply2=20&supply3=20&supply4=20&supply5=0"
          "&supply6=4");
  EXPECT_TRUE(Has(page, "<input name=\"supply6\" size=\"3\" value=\"4\">")) << page;
  std::string values = Query({"printer-supply"})[0];
  // The form writes each value anew instead of editing it: past the five known supplies the type
  // becomes "other" and the colorant "unknown", even though "type=ink" was loaded. Their reasons
  // are therefore the general marker-supply ones and not those for toner.
  EXPECT_TRUE(Has(values,
                  ",index=6;class=supplyThatIsConsumed;type=other;unit=percent;maxcapacity=100;"
                  "level=0;colorantname=unknown;,index=7;class=supplyThatIsConsumed;type=other;"
                  "unit=percent;maxcapacity=100;level=4;colorantname=unknown;"))
      << values;
  EXPECT_EQ(Reasons(),
            "printer-state-reasons (1setOf keyword) marker-supply-empty-report,"
            "marker-supply-low-report");
}

TEST_F(Pages, WithoutWebFormsQueriesChangeNothing) {
  // With the forms turned off the same addresses still answer, but the query is ignored.
  Serve(nullptr, false);
  std::string media = Get("/media?size1=iso_a4_210x297mm&level1=0");
  std::string supplies = Get("/supplies?supply0=100");
  EXPECT_FALSE(Has(media, "<form")) << media;
  EXPECT_FALSE(Has(supplies, "<form")) << supplies;
  EXPECT_FALSE(Has(media, "<select"));
  EXPECT_FALSE(Has(supplies, "<input"));
  // Plain text takes the place of the fields. The by-pass tray's level is unknown (-2), so its row
  // ends after the type, while the main tray shows its 100 sheets.
  EXPECT_TRUE(Has(media,
                  "<table class=\"form\" summary=\"Media\">\n"
                  "<tr><th>main:</th><td>na_letter_8.5x11in, stationery, 100 sheets</td></tr>\n"
                  "<tr><th>by-pass-tray:</th><td>na_number-10_4.125x9.5in, envelope</td></tr>\n"
                  "</table>\n" +
                      kPageEnd))
      << media;
  EXPECT_TRUE(Has(supplies, "<tr><th>Toner Waste Tank:</th><td class=\"meter\">"));
  // Had the queries been applied, level1=0 would have reported empty media and supply0=100 a full
  // waste tank.
  EXPECT_EQ(printer_->reason_bits.load(), 0u);
  EXPECT_EQ(Query({"media-ready"})[0],
            "media-ready (1setOf keyword) na_letter_8.5x11in,na_number-10_4.125x9.5in");
}

// Each case breaks the defaults in one way, by removing an attribute or by giving it one value
// more than its partner attribute has.
struct ErrorCase {
  const char* title;
  const char* path;
  const char* remove;     // attribute deleted from the defaults, or null
  const char* add_value;  // attribute that gets one more value, or null
  std::string line;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.title; }

class PageErrors : public Pages, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PageErrors, ReportedInThePage) {
  const ErrorCase& c = GetParam();
  ipp_t* attrs = Defaults();
  if (c.remove) ippDeleteAttribute(attrs, ippFindAttribute(attrs, c.remove, IPP_TAG_ZERO));
  if (c.add_value) {
    ipp_attribute_t* attr = ippFindAttribute(attrs, c.add_value, IPP_TAG_ZERO);
    // The setter has to fit the attribute's syntax: printer-input-tray holds octet strings, which
    // need a length (7 for "level=1"), and printer-supply-description holds text.
    if (ippGetValueTag(attr) == IPP_TAG_STRING)
      ippSetOctetString(attrs, &attr, ippGetCount(attr), "level=1", 7);
    else
      ippSetString(attrs, &attr, ippGetCount(attr), "extra");
  }
  Serve(attrs);
  // A form sent with it changes nothing.
  uint32_t before = printer_->reason_bits.load();
  // The query has a field for each of the two forms, so it suits either path. If it were applied,
  // it would set a reason for empty media or a full waste tank, and the comparison with `before`
  // would fail.
  std::string page = Get(std::string(c.path) + "?level1=0&supply0=100");
  // With kPageEnd directly behind it, the error line must be the end of the page, so no partly
  // drawn table can follow.
  EXPECT_TRUE(Has(page, "<p>Error: " + c.line + "</p>\n" + kPageEnd)) << page;
  EXPECT_EQ(printer_->reason_bits.load(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PageErrors,
    ::testing::Values(
        ErrorCase{"NoMediaColReady", "/media", "media-col-ready", nullptr,
                  "No media-col-ready defined for printer."},
        ErrorCase{"NoMediaSupported", "/media", "media-supported", nullptr,
                  "No media-supported defined for printer."},
        ErrorCase{"NoMediaSourceSupported", "/media", "media-source-supported", nullptr,
                  "No media-source-supported defined for printer."},
        ErrorCase{"NoMediaTypeSupported", "/media", "media-type-supported", nullptr,
                  "No media-type-supported defined for printer."},
        ErrorCase{"NoPrinterInputTray", "/media", "printer-input-tray", nullptr,
                  "No printer-input-tray defined for printer."},
        ErrorCase{"TraysDiffer", "/media", nullptr, "printer-input-tray",
                  "Different number of trays in media-source-supported and printer-input-tray "
                  "defined for printer."},
        ErrorCase{"NoPrinterSupply", "/supplies", "printer-supply", nullptr,
                  "No printer-supply defined for printer."},
        ErrorCase{"NoSupplyDescription", "/supplies", "printer-supply-description", nullptr,
                  "No printer-supply-description defined for printer."},
        ErrorCase{"SuppliesDiffer", "/supplies", nullptr, "printer-supply-description",
                  "Different number of values for printer-supply and printer-supply-description "
                  "defined for printer."}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace quillpost
