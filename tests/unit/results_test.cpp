#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "automation/results.h"
#include "fakes/temp_folder.h"
#include "hardcopy/dib_image.h"
#include "hardcopy/picture_file.h"

namespace quillon {
namespace {

using Outcome = TestRecord::Outcome;

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TestRecord comparison(const std::string& name, Outcome outcome, const std::string& picture,
                      const std::string& reference, long differing) {
  TestRecord t;
  t.name = name;
  t.kind = "compare";
  t.outcome = outcome;
  ComparisonRecord c;
  c.result = outcome == Outcome::Passed ? ComparisonRecord::Result::Same : ComparisonRecord::Result::Differ;
  c.name = name;
  c.picture = picture;
  c.reference = reference;
  c.width = c.refWidth = 4;
  c.height = c.refHeight = 2;
  c.differing = differing;
  c.message = std::to_string(differing) + " pixels differ";
  t.message = c.message;
  t.comparison = c;
  return t;
}

TestRecord action(const std::string& name, Outcome outcome, const std::string& message) {
  TestRecord t;
  t.name = name;
  t.kind = "expect";
  t.outcome = outcome;
  t.message = message;
  return t;
}

// A 4x2 bitmap whose top-left pixel has the given grey.
void writeBitmap(const std::string& path, uint8_t grey) {
  hardcopy::DibImage image;
  ASSERT_EQ(hardcopy::createDib(image, 4, 2, 24), 1);
  for (int c = 0; c < 3; ++c) image.row(0)[c] = grey;
  ASSERT_EQ(hardcopy::writeBmpFile(image, path), 1);
}

struct Results : test::TempFolderTest {
  std::string path(const char* name) const { return (dir_ / name).string(); }
};

// Names from the command line and the module reach the page and the XML as text, never
// as markup, and a byte that is no character cannot make either file unreadable.
TEST_F(Results, NamesAreTextInThePageAndTheXml) {
  struct Case {
    std::string name;
    std::string inPage;  // how the page shows it
    std::string inXml;   // what an XML reader reads back
  };
  const std::vector<Case> cases = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "<script>alert(1)</script>"},
      {"a&b \"q\" 'x'", "a&amp;b &quot;q&quot; &#39;x&#39;", "a&b \"q\" 'x'"},
      {"bell\x07" "end\xff", "bell\xEF\xBF\xBD" "end\xEF\xBF\xBD", "bell\xEF\xBF\xBD" "end\xEF\xBF\xBD"},
      {"\xC3\xBC" "ber.png", "\xC3\xBC" "ber.png", "\xC3\xBC" "ber.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResults results;
    results.run.identification = c.name;
    results.add(comparison(c.name, Outcome::Failed, "", "", 3));
    results.add(action(c.name, Outcome::Error, c.name));
    const std::string page = reportPage(results);
    EXPECT_EQ(page.find(c.name), c.name == c.inPage ? page.find(c.inPage) : std::string::npos);
    EXPECT_NE(page.find("<h2><span class=\"verdict\">FAIL</span> " + c.inPage + "</h2>"), std::string::npos);
    EXPECT_NE(page.find("<dd>" + c.inPage + "</dd>"), std::string::npos) << "the identification";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(junitXml(results).c_str()));
    const pugi::xml_node suite = doc.child("testsuites").child("testsuite");
    EXPECT_EQ(suite.child("testcase").attribute("name").value(), c.inXml);
    EXPECT_EQ(suite.child("testcase").next_sibling("testcase").child("error").attribute("message").value(), c.inXml);
    EXPECT_EQ(suite.child("properties").child("property").attribute("value").value(), c.inXml);
  }
}

// Each outcome is the element CI reporters look for, with the message and the
// comparison's particulars, and the totals count them.
TEST_F(Results, OutcomesAreJunitElementsWithTheirMessages) {
  RunResults results;
  results.run.started = "2026-01-02T03:04:05";
  results.run.host = "bench";
  TestRecord masked = comparison("home.png", Outcome::Failed, "now.png", "home.png", 12);
  masked.comparison->options.masks = {{10, 0, 30, 8}};
  masked.comparison->options.tolerance = 2;
  masked.comparison->diff = "now-diff.png";
  masked.seconds = 0.25;
  results.add(masked);
  results.add(comparison("menu.png", Outcome::Passed, "now.png", "menu.png", 0));
  results.add(action("--expect OK --within 100", Outcome::Failed, "'OK' not seen within 100 ms"));
  results.add(action("--hardcopy x.png", Outcome::Error, "the port COM3 was lost"));
  results.add(action("--type x", Outcome::NotRun, "not run: the run ended at an earlier failure"));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(junitXml(results).c_str()));
  const pugi::xml_node suite = doc.child("testsuites").child("testsuite");
  for (const pugi::xml_node totals : {doc.child("testsuites"), suite}) {
    EXPECT_STREQ(totals.attribute("tests").value(), "5");
    EXPECT_STREQ(totals.attribute("failures").value(), "2");
    EXPECT_STREQ(totals.attribute("errors").value(), "1");
    EXPECT_STREQ(totals.attribute("skipped").value(), "1");
  }
  EXPECT_STREQ(suite.attribute("timestamp").value(), "2026-01-02T03:04:05");
  EXPECT_STREQ(suite.attribute("hostname").value(), "bench");
  struct Expected {
    const char* name;
    const char* classname;
    const char* element;
    const char* message;
  };
  const Expected expected[] = {
      {"home.png", "quillon.compare", "failure", "12 pixels differ"},
      {"menu.png", "quillon.compare", "system-out", nullptr},
      {"--expect OK --within 100", "quillon.expect", "failure", "'OK' not seen within 100 ms"},
      {"--hardcopy x.png", "quillon.expect", "error", "the port COM3 was lost"},
      {"--type x", "quillon.expect", "skipped", "not run: the run ended at an earlier failure"},
  };
  pugi::xml_node tc = suite.child("testcase");
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(tc);
    EXPECT_STREQ(tc.attribute("name").value(), e.name);
    EXPECT_STREQ(tc.attribute("classname").value(), e.classname);
    ASSERT_TRUE(tc.child(e.element));
    if (e.message) {
      EXPECT_STREQ(tc.child(e.element).attribute("message").value(), e.message);
    }
    tc = tc.next_sibling("testcase");
  }
  EXPECT_FALSE(tc);
  const std::string details = suite.child("testcase").child_value("failure");
  EXPECT_NE(details.find("differences marked in: now-diff.png"), std::string::npos) << details;
  EXPECT_NE(details.find("differing pixels: 12 (allowed 0, tolerance 2)"), std::string::npos) << details;
  EXPECT_NE(details.find("mask: 10,0,30,8"), std::string::npos) << details;
  EXPECT_STREQ(suite.child("testcase").attribute("time").value(), "0.250");
  // The page says the same.
  const std::string page = reportPage(results);
  EXPECT_NE(page.find("data-tests=\"5\" data-passed=\"1\" data-failures=\"2\" data-errors=\"1\" data-skipped=\"1\""),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"count\" data-count=\"12\">12</span>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"result\">error</td><td>0.000</td><td>the port COM3 was lost</td>"),
            std::string::npos);
}

// Masks are outlined where the comparison left them out: cut to the picture's edge, in
// shares of its size so that they stay in place at every zoom; one wholly outside is not
// drawn.
TEST_F(Results, MasksAreOutlinedOverEveryPicture) {
  struct Case {
    ScreenRect mask;
    std::string style;  // "" when nothing is drawn
  };
  const std::vector<Case> cases = {
      {{10, 5, 20, 10}, "left:10.0000%;top:10.0000%;width:20.0000%;height:20.0000%"},
      {{90, 40, 20, 20}, "left:90.0000%;top:80.0000%;width:10.0000%;height:20.0000%"},
      {{-10, -10, 20, 20}, "left:0.0000%;top:0.0000%;width:10.0000%;height:20.0000%"},
      {{100, 0, 5, 5}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    RunResults results;
    TestRecord t = comparison("home.png", Outcome::Failed, "now.png", "home.png", 3);
    t.comparison->width = t.comparison->refWidth = 100;
    t.comparison->height = t.comparison->refHeight = 50;
    t.comparison->options.masks = {c.mask};
    t.keptPicture = "p.png";
    t.keptReference = "r.png";
    t.keptDiff = "d.png";
    results.add(t);
    const std::string page = reportPage(results);
    const std::string span = "<span class=\"mask\" title=\"mask " + std::to_string(c.mask.x) + "," +
                             std::to_string(c.mask.y) + "," + std::to_string(c.mask.width) + "," +
                             std::to_string(c.mask.height) + "\" style=\"" + c.style + "\"></span>";
    size_t drawn = 0;
    for (size_t at = page.find("class=\"mask\""); at != std::string::npos; at = page.find("class=\"mask\"", at + 1))
      ++drawn;
    EXPECT_EQ(drawn, c.style.empty() ? 0u : 3u) << "once over each of the three pictures";
    EXPECT_EQ(page.find(span) != std::string::npos, !c.style.empty()) << page;
  }
}

// The pictures are kept as PNG files when the comparison is added: a bitmap converted,
// a later hardcopy under the same name is a picture of its own, and a reference that is
// not there is shown as missing, not as a broken image.
TEST_F(Results, PicturesAreKeptAsTheyWereAndAMissingOneIsSaid) {
  const std::string folder = path("report");
  RunResults results(folder);
  writeBitmap(path("now.bmp"), 10);
  writeBitmap(path("ref.bmp"), 10);
  results.add(comparison("ref.bmp", Outcome::Passed, path("now.bmp"), path("ref.bmp"), 0));
  writeBitmap(path("now.bmp"), 200);
  TestRecord missing = comparison("gone.png", Outcome::Failed, path("now.bmp"), path("gone.png"), 0);
  missing.comparison->result = ComparisonRecord::Result::Unreadable;
  missing.comparison->refWidth = missing.comparison->refHeight = 0;
  missing.message = missing.comparison->message = "no reference picture " + path("gone.png");
  results.add(missing);
  // A reference the comparison could not read is not shown as if it were a picture.
  std::ofstream(path("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1A\n and no more";
  TestRecord broken = comparison("broken.png", Outcome::Failed, path("now.bmp"), path("broken.png"), 0);
  broken.comparison->result = ComparisonRecord::Result::Unreadable;
  results.add(broken);
  EXPECT_EQ(results.records()[2].keptReference, "");
  EXPECT_EQ(results.records()[2].keptPicture, "03-broken-picture.png");
  EXPECT_EQ(results.keepError(), "");
  struct Kept {
    const std::string& file;
    std::string name;
    uint8_t grey;
  };
  const TestRecord& first = results.records()[0];
  const TestRecord& second = results.records()[1];
  for (const Kept& k : {Kept{first.keptPicture, "01-ref-picture.png", 10},
                        Kept{first.keptReference, "01-ref-reference.png", 10},
                        Kept{second.keptPicture, "02-gone-picture.png", 200}}) {
    EXPECT_EQ(k.file, k.name);
    hardcopy::RgbPicture p;
    std::string error;
    ASSERT_TRUE(hardcopy::readPictureFile(folder + "/" + k.name, p, error)) << error;
    EXPECT_EQ(p.width, 4);
    EXPECT_EQ(p.rgb[0], k.grey) << k.name;
  }
  EXPECT_EQ(second.keptReference, "");
  EXPECT_EQ(second.keptDiff, "");
  std::string why;
  ASSERT_TRUE(writeReportPage(results, folder, why)) << why;
  const std::string page = fileText(std::filesystem::path(folder) / "index.html");
  EXPECT_NE(page.find("<div class=\"missing\">reference missing: " + path("gone.png") + "</div>"), std::string::npos);
  EXPECT_NE(page.find("<img src=\"02-gone-picture.png\" width=\"4\" height=\"2\" "
                      "alt=\"new picture of gone.png, 4x2 pixels\">"),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"message\">no reference picture " + path("gone.png") + "</p>"), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos) << "nothing from outside";
  // A folder that cannot be made is a failure with its reason, whether the pictures or
  // the page find it first.
  std::ofstream(path("file")) << "x";
  EXPECT_FALSE(writeReportPage(results, path("file/report"), why));
  EXPECT_NE(why.find(path("file/report")), std::string::npos) << why;
  RunResults blocked(path("file/kept"));
  blocked.add(comparison("ref.bmp", Outcome::Passed, path("now.bmp"), path("ref.bmp"), 0));
  EXPECT_FALSE(writeReportPage(blocked, path("elsewhere"), why));
  EXPECT_NE(why.find("cannot keep " + path("now.bmp")), std::string::npos) << why;
}

// A results file is whole or not there: one that cannot be written leaves the file it
// would replace as it was.
TEST_F(Results, AResultsFileIsReplacedWholeOrLeftAsItWas) {
  const std::string file = path("results.xml");
  std::ofstream(file) << "older";
  std::string why;
  ASSERT_TRUE(replaceFileWith(file, "newer", why)) << why;
  EXPECT_EQ(fileText(file), "newer");
  EXPECT_FALSE(std::filesystem::exists(file + ".part"));
  // The name it is written under first is taken (here by a folder).
  std::filesystem::create_directory(file + ".part");
  EXPECT_FALSE(replaceFileWith(file, "newest", why));
  EXPECT_EQ(fileText(file), "newer");
  EXPECT_NE(why.find("cannot write " + file), std::string::npos) << why;
  EXPECT_FALSE(replaceFileWith(path("no/such/folder/r.xml"), "x", why));
}

}  // namespace
}  // namespace quillon
