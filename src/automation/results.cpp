/*
 * Turns a run's test records into a JUnit XML file and an HTML page, and copies each comparison's
 * pictures into a folder as PNG files when its record is added. RunResults::add stores the record
 * and then calls keep for the picture, the reference and the difference picture. The kept names
 * are relative to that folder, and the page's img tags use them, so the page shows them only when
 * it is written there. Text from the module or the command line passes wellFormed before it goes
 * into XML or HTML. Both writers go through replaceFileWith, which writes a ".part" file beside
 * the target and renames it over the target.
 */
#include "automation/results.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "core/terminal_state.h"
#include "hardcopy/picture_file.h"
#include "platform/text_format.h"
#include "platform/utf8.h"

namespace quillon {

namespace {

namespace fs = std::filesystem;

// Text from the module or the command line as XML and HTML can carry it: a byte that
// begins no UTF-8 sequence and a control character (which XML 1.0 forbids even escaped)
// become U+FFFD, so that a stray byte in an identification cannot make the file unreadable.
std::string wellFormed(std::string_view text) {
  // Each bad byte is replaced on its own and the scan moves on by one byte, so "A\x80B" becomes
  // "A", U+FFFD, "B". Tab, LF and CR are kept; DEL is replaced even though it is a one-byte
  // sequence.
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t n = utf8SequenceLength(text);
    const auto c = static_cast<unsigned char>(text[0]);
    if (n == 0 || (n == 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

// The text is made well formed first and then escapes all five markup characters, so the result
// can go both into element text and into a double-quoted attribute.
std::string html(std::string_view text) {
  std::string out;
  for (const char c : wellFormed(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A name's letters that any file system takes; the rest, and a leading dot, become '_'.
std::string fileSafe(const std::string& name) {
  // A character made of several UTF-8 bytes becomes one '_' per byte. A dot is kept only after the
  // first character, so ".hidden" becomes "_hidden". The result is cut to 60 bytes, and an empty
  // name falls back to "test".
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && !out.empty());
    out.push_back(plain ? c : '_');
  }
  if (out.size() > 60) out.resize(60);
  return out.empty() ? std::string("test") : out;
}

std::string baseName(const std::string& path) {
  // Both separators are searched, so a Windows or a POSIX path yields its last part; a path with
  // no separator is returned whole.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* outcomeWord(TestRecord::Outcome o) {
  switch (o) {
    case TestRecord::Outcome::Passed: return "passed";
    case TestRecord::Outcome::Failed: return "failed";
    case TestRecord::Outcome::Error: return "error";
    case TestRecord::Outcome::NotRun: return "not run";
  }
  // Reached only for a value outside the four outcomes.
  return "";
}

struct Counts {
  size_t tests = 0, failures = 0, errors = 0, skipped = 0;
  double seconds = 0;
};

// The total time is the larger of the summed test times and the run's own time. Tests of 1.0 s and
// 1.5 s in a run of 3.1 s give 3.1; a run time of 0 gives 2.5.
Counts countOf(const RunResults& results) {
  Counts n;
  for (const TestRecord& r : results.records()) {
    ++n.tests;
    n.seconds += r.seconds;
    if (r.outcome == TestRecord::Outcome::Failed) ++n.failures;
    if (r.outcome == TestRecord::Outcome::Error) ++n.errors;
    if (r.outcome == TestRecord::Outcome::NotRun) ++n.skipped;
  }
  n.seconds = std::max(n.seconds, results.run.seconds);
  return n;
}

std::string seconds3(double s) { return formatText("%.3f", s); }

std::string maskText(const ScreenRect& m) { return formatText("%d,%d,%d,%d", m.x, m.y, m.width, m.height); }

// A comparison's particulars, one a line: the failure's text in JUnit.
std::string comparisonDetails(const ComparisonRecord& c) {
  // The size lines are left out when a width is 0, meaning that picture was never read.
  std::string t = "picture: " + c.picture + "\nreference: " + c.reference + "\n";
  if (!c.diff.empty()) t += "differences marked in: " + c.diff + "\n";
  if (!c.diffError.empty()) t += c.diffError + "\n";
  if (c.width > 0) t += formatText("picture size: %dx%d\n", c.width, c.height);
  if (c.refWidth > 0) t += formatText("reference size: %dx%d\n", c.refWidth, c.refHeight);
  t += formatText("differing pixels: %ld (allowed %ld, tolerance %d)\n", c.differing, c.options.maxDiff,
                  c.options.tolerance);
  for (const ScreenRect& m : c.options.masks) t += "mask: " + maskText(m) + "\n";
  return t;
}

}  // namespace

std::string localTimestamp() {
  // If localtime fails, text stays "" and an empty timestamp is returned. The format matches
  // RunIdentity::started.
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
  if (const std::tm* t = std::localtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", t);
  return text;
}

std::string RunResults::keep(const std::string& source, size_t test, const char* role, bool check) {
  // A name that leads to no file, or to a device or pipe that might never end, is a
  // picture shown as missing.
  std::error_code ec;
  // The error_code form turns a stat failure into false, so a path that cannot be examined counts
  // as missing instead of throwing.
  if (source.empty() || !fs::is_regular_file(source, ec)) return {};
  std::vector<uint8_t> bytes;
  // If the open fails, bytes stays empty and the picture is treated as missing below; the whole
  // file is read in 64 KiB blocks.
  if (OwnedFile in{std::fopen(source.c_str(), "rb")}) {
    uint8_t block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in.get())) > 0;) bytes.insert(bytes.end(), block, block + n);
  }
  if (bytes.empty()) return {};
  // The prefix is the test's 1-based position in two or more digits. Test index 0 named
  // "scripts/menu.png" in role "diff" gives "01-menu-diff.png"; a leading dot is not taken as an
  // extension.
  std::string name = formatText("%02zu-", test + 1);
  std::string stem = baseName(records_[test].name);
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  name += fileSafe(stem) + "-" + role + ".png";
  const std::string target = (fs::path(folder_) / name).string();
  // Only the first failure of the run is remembered; later ones still return "" but leave
  // keepError_ as it was.
  auto failed = [&](const std::string& why) {
    if (keepError_.empty()) keepError_ = "cannot keep " + source + " as " + target + " (" + why + ")";
    return std::string();
  };
  // The folder is made only when the first picture is actually kept, so a run with no comparisons
  // creates no folder.
  if (!fs::is_directory(folder_, ec) && !fs::create_directories(folder_, ec)) return failed(ec.message());
  // A PNG is kept as it is (unless the comparison could not read a picture: then only a
  // readable one is shown); a bitmap needs to be written anew.
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  hardcopy::RgbPicture picture;
  std::string error;
  // A PNG is copied byte for byte. With check it must first decode; one that does not decode is
  // shown as missing, without an error.
  if (bytes.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, bytes.begin())) {
    if (check && !hardcopy::readPictureFile(source, picture, error)) return {};
    std::string why;
    // replaceFileWith's reason already names the target, so it is stored as it is and not wrapped
    // by failed.
    if (replaceFileWith(target, std::string(bytes.begin(), bytes.end()), why)) return name;
    if (keepError_.empty()) keepError_ = why;
    return {};
  }
  // A file that is no picture is shown as missing, beside the comparison's own message.
  if (!hardcopy::readPictureFile(source, picture, error)) return {};
  // A non-PNG that decodes is written out as a new PNG. The reason comes from errno, as set by
  // whatever writePngFile last called.
  if (!hardcopy::writePngFile(picture, target)) return failed(std::strerror(errno));
  return name;
}

void RunResults::add(TestRecord record) {
  // The record is stored before keep runs, because keep reads records_[test].name. r is taken from
  // back() after the push, since the push may move the vector's storage; nothing is pushed while r
  // is in use.
  records_.push_back(std::move(record));
  TestRecord& r = records_.back();
  if (folder_.empty() || !r.comparison) return;
  const size_t i = records_.size() - 1;
  // Decoding before keeping is asked only when the comparison itself could not read a picture.
  const bool check = r.comparison->result == ComparisonRecord::Result::Unreadable;
  r.keptPicture = keep(r.comparison->picture, i, "picture", check);
  r.keptReference = keep(r.comparison->reference, i, "reference", check);
  // An empty diff path, as when nothing differed, returns "" at once without touching the folder.
  r.keptDiff = keep(r.comparison->diff, i, "diff", check);
}

std::string junitXml(const RunResults& results) {
  // The same totals go on testsuites and on its single testsuite.
  const Counts n = countOf(results);
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  auto totals = [&n](pugi::xml_node node) {
    node.append_attribute("tests") = static_cast<unsigned long long>(n.tests);
    node.append_attribute("failures") = static_cast<unsigned long long>(n.failures);
    node.append_attribute("errors") = static_cast<unsigned long long>(n.errors);
    node.append_attribute("skipped") = static_cast<unsigned long long>(n.skipped);
    node.append_attribute("time") = seconds3(n.seconds).c_str();
  };
  pugi::xml_node suites = doc.append_child("testsuites");
  suites.append_attribute("name") = "quillon";
  totals(suites);
  pugi::xml_node suite = suites.append_child("testsuite");
  suite.append_attribute("name") = "quillon";
  totals(suite);
  suite.append_attribute("timestamp") = wellFormed(results.run.started).c_str();
  suite.append_attribute("hostname") = wellFormed(results.run.host.empty() ? "localhost" : results.run.host).c_str();
  suite.append_attribute("id") = 0;
  pugi::xml_node properties = suite.append_child("properties");
  // A property with an empty value is left out, so an unidentified module or an unknown port adds
  // no element.
  auto property = [&properties](const char* name, const std::string& value) {
    if (value.empty()) return;
    pugi::xml_node p = properties.append_child("property");
    p.append_attribute("name") = name;
    p.append_attribute("value") = wellFormed(value).c_str();
  };
  property("identification", results.run.identification);
  property("port", results.run.port);
  for (const TestRecord& r : results.records()) {
    pugi::xml_node tc = suite.append_child("testcase");
    tc.append_attribute("name") = wellFormed(r.name).c_str();
    tc.append_attribute("classname") = wellFormed("quillon." + r.kind).c_str();
    tc.append_attribute("time") = seconds3(r.seconds).c_str();
    const std::string details = r.comparison ? comparisonDetails(*r.comparison) : std::string();
    switch (r.outcome) {
      case TestRecord::Outcome::Passed:
        // A passed test gets system-out only when there is something to say. The text starts with
        // a newline when the message is empty.
        if (!details.empty() || !r.message.empty())
          tc.append_child("system-out").text() = wellFormed(r.message + "\n" + details).c_str();
        break;
      case TestRecord::Outcome::Failed:
      case TestRecord::Outcome::Error: {
        const bool failure = r.outcome == TestRecord::Outcome::Failed;
        // Failed and Error share one layout and differ only in the element name and its type
        // attribute; the message attribute repeats the one line that begins the body.
        pugi::xml_node f = tc.append_child(failure ? "failure" : "error");
        f.append_attribute("message") = wellFormed(r.message).c_str();
        f.append_attribute("type") = failure ? "failure" : "error";
        f.text() = wellFormed(r.message + "\n" + details).c_str();
        break;
      }
      case TestRecord::Outcome::NotRun:
        tc.append_child("skipped").append_attribute("message") = wellFormed(r.message).c_str();
        break;
    }
  }
  std::ostringstream out;
  // Two spaces indent each level, and the output is UTF-8, as the declaration says.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

namespace {

// One picture of a comparison, at its pixel size inside a box the zoom scales, with the
// masks outlined over it; a picture that is not there is said to be missing.
std::string pictureCell(const std::string& role, const std::string& file, const ComparisonRecord& c, int width,
                        int height, const std::string& missing) {
  std::string out = "<figure>";
  // Shows the missing text in a box styled "missing" (a fault) or "none". A diff cell with
  // differing 0 and result Same is "none"; any differing pixel or any other result makes it
  // "missing".
  if (file.empty() || width <= 0 || height <= 0) {
    // No difference picture because nothing differs is no fault.
    const bool fault = c.differing > 0 || c.result != ComparisonRecord::Result::Same;
    out += std::string("<div class=\"") + (fault ? "missing" : "none") + "\">" + html(missing) + "</div>";
  } else {
    // --w holds the pixel width. The zoom rules in the page's style multiply it by 2 or 4, and the
    // image stretches to fill it.
    out += formatText("<div class=\"pic\" style=\"--w:%dpx\">", width);
    out += "<img src=\"" + html(file) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\" alt=\"" + html(role + " of " + c.name) +
           formatText(", %dx%d pixels", width, height) + "\">";
    for (const ScreenRect& m : c.options.masks) {
      // Cut to the picture, as the comparison cuts it.
      const int x0 = std::clamp(m.x, 0, width), y0 = std::clamp(m.y, 0, height);
      const int x1 = std::clamp(m.x + m.width, 0, width), y1 = std::clamp(m.y + m.height, 0, height);
      if (x1 <= x0 || y1 <= y0) continue;
      out += formatText(
          "<span class=\"mask\" title=\"mask %s\" style=\"left:%.4f%%;top:%.4f%%;width:%.4f%%;height:%.4f%%\"></span>",
          html(maskText(m)).c_str(), 100.0 * x0 / width, 100.0 * y0 / height, 100.0 * (x1 - x0) / width,
          100.0 * (y1 - y0) / height);
    }
    out += "</div>";
  }
  out += "<figcaption>" + html(role) + "</figcaption></figure>";
  return out;
}

}  // namespace

std::string reportPage(const RunResults& results) {
  const Counts n = countOf(results);
  // Passed is derived, not counted: every test that is not failed, in error or not run.
  const size_t passed = n.tests - n.failures - n.errors - n.skipped;
  int widest = 0;
  for (const TestRecord& r : results.records())
    if (r.comparison) widest = std::max({widest, r.comparison->width, r.comparison->refWidth});
  // Small monochrome screens start enlarged, the rest at their pixel size.
  const int zoom = widest > 0 && widest <= 128 ? 4 : widest > 0 && widest <= 256 ? 2 : 1;
  // Tests not run do not change the verdict; only failures and errors make it "failed".
  const std::string verdict = n.failures + n.errors == 0 ? "passed" : "failed";
  std::string p;
  p += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  p += "<title>Screen tests " + verdict + formatText(": %zu of %zu passed", passed, n.tests) + "</title>\n";
  p += "<style>\n"
       "body{font-family:sans-serif;margin:1em;color:#111;background:#fff}\n"
       "h1{font-size:1.4em}h2{font-size:1.1em;margin:0 0 .3em}\n"
       "dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}dt{font-weight:bold}dd{margin:0}\n"
       ".zoom{margin:.5em 0}.zoom input{margin-left:1em}\n"
       "section.test{border:1px solid #999;border-left:8px solid #2a2;padding:.6em;margin:1em 0}\n"
       "section.fail{border-left-color:#c22}\n"
       ".verdict{font-weight:bold;padding:0 .4em;color:#fff;background:#2a2}.fail .verdict{background:#c22}\n"
       ".pictures{display:flex;flex-wrap:wrap;gap:1em;align-items:flex-start}\n"
       "figure{margin:0}figcaption{font-size:.9em;text-align:center}\n"
       ".pic{position:relative;width:var(--w);overflow:hidden;border:1px solid #888;line-height:0}\n"
       ".pic img{width:100%;height:auto;image-rendering:pixelated;image-rendering:crisp-edges}\n"
       ".mask{position:absolute;outline:2px dashed #06c;outline-offset:-2px;background:rgba(0,102,204,.12)}\n"
       ".missing{border:2px dashed #c22;padding:1em;color:#c22;max-width:20em}\n"
       ".none{border:1px dashed #888;padding:1em;color:#444;max-width:20em}\n"
       "#zoom2:checked~main .pic{width:calc(var(--w)*2)}\n"
       "#zoom4:checked~main .pic{width:calc(var(--w)*4)}\n"
       "table{border-collapse:collapse}td,th{border:1px solid #999;padding:.2em .5em;text-align:left}\n"
       "tr.fail td{background:#fdd}\n"
       "</style>\n</head>\n<body>\n";
  p += "<h1>Screen tests: " + verdict + "</h1>\n";
  p += "<span class=\"zoom\">Zoom:</span>";
  // The radio inputs come before main at the same level, which the "~main" rules in the style need
  // in order to resize every picture without a script. Exactly one is checked, the starting zoom.
  for (const int z : {1, 2, 4})
    p += formatText(
        "<input type=\"radio\" name=\"zoom\" id=\"zoom%d\"%s><label for=\"zoom%d\">%dx</label>\n", z,
        z == zoom ? " checked" : "", z, z);
  p += "<main>\n<dl>\n";
  auto item = [&p](const char* term, const std::string& value) {
    p += "<dt>" + std::string(term) + "</dt><dd>" + html(value.empty() ? "-" : value) + "</dd>\n";
  };
  item("Module", results.run.identification.empty() ? "not identified" : results.run.identification);
  item("Port", results.run.port);
  item("Started", results.run.started);
  item("Host", results.run.host);
  item("Time", seconds3(results.run.seconds) + " s");
  p += "</dl>\n";
  p += formatText(
      "<p id=\"summary\" data-tests=\"%zu\" data-passed=\"%zu\" data-failures=\"%zu\" data-errors=\"%zu\" "
      "data-skipped=\"%zu\">%zu tests: %zu passed, %zu failed, %zu errors, %zu not run</p>\n",
      n.tests, passed, n.failures, n.errors, n.skipped, n.tests, passed, n.failures, n.errors, n.skipped);
  // index counts every record, including those without a comparison, so a section's id test<n> is
  // the test's 1-based position in the table below.
  size_t index = 0;
  for (const TestRecord& r : results.records()) {
    ++index;
    if (!r.comparison) continue;
    const ComparisonRecord& c = *r.comparison;
    const bool ok = r.outcome == TestRecord::Outcome::Passed;
    p += formatText("<section class=\"test %s\" id=\"test%zu\">\n", ok ? "pass" : "fail", index);
    p += "<h2><span class=\"verdict\">" + std::string(ok ? "PASS" : "FAIL") + "</span> " + html(r.name) + "</h2>\n";
    p += "<p class=\"message\">" + html(r.message) + "</p>\n";
    p += formatText("<p>Differing pixels: <span class=\"count\" data-count=\"%ld\">%ld</span> (allowed %ld, "
                    "tolerance %d)",
                    c.differing, c.differing, c.options.maxDiff, c.options.tolerance);
    if (!c.options.masks.empty()) {
      p += "; masks:";
      for (const ScreenRect& m : c.options.masks) p += " " + html(maskText(m));
    }
    p += formatText("; %.3f s</p>\n", r.seconds);
    p += "<div class=\"pictures\">\n";
    // The reference uses its own size. The difference cell uses the new picture's size, so its
    // masks are clipped like those of the new picture.
    p += pictureCell("reference", r.keptReference, c, c.refWidth, c.refHeight,
                     "reference missing: " + c.reference) +
         "\n";
    p += pictureCell("new picture", r.keptPicture, c, c.width, c.height, "new picture missing: " + c.picture) + "\n";
    // "no pixel differs" (shown in the "none" style) is used only when the count is 0 and the
    // pictures could be read; otherwise the cell only says the picture is absent.
    p += pictureCell("differences", r.keptDiff, c, c.width, c.height,
                     c.differing == 0 && c.result != ComparisonRecord::Result::Unreadable ? "no pixel differs"
                                                                                           : "no difference picture") +
         "\n";
    p += "</div>\n</section>\n";
  }
  p += "<h2>All tests</h2>\n<table>\n"
       "<tr><th>Test</th><th>Kind</th><th>Result</th><th>Time (s)</th><th>Message</th></tr>\n";
  for (const TestRecord& r : results.records()) {
    // Only failed and errored rows are shaded; a test not run is styled like a pass, while its
    // Result column says "not run".
    const bool bad = r.outcome == TestRecord::Outcome::Failed || r.outcome == TestRecord::Outcome::Error;
    p += std::string("<tr class=\"") + (bad ? "fail" : "pass") + "\"><td>" + html(r.name) + "</td><td>" +
         html(r.kind) + "</td><td class=\"result\">" + outcomeWord(r.outcome) + "</td><td>" + seconds3(r.seconds) +
         "</td><td>" + html(r.message) + "</td></tr>\n";
  }
  p += "</table>\n</main>\n</body>\n</html>\n";
  return p;
}

bool replaceFileWith(const std::string& file, const std::string& text, std::string& why) {
  const std::string part = file + ".part";
  // The target is never opened. A failure at any step leaves it as it was and removes the partial
  // file.
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) {
    why = "cannot write " + file + " (" + std::strerror(errno) + ")";
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  // errno is saved before fclose, which may overwrite it. If the write or flush failed, the reason
  // comes from that failure; if only the close failed, it comes from fclose.
  const int writeError = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    why = "cannot write " + file + " (" + std::strerror(written ? errno : writeError) + ")";
    std::remove(part.c_str());
    return false;
  }
  std::error_code ec;
  // std::filesystem::rename replaces an existing regular file at the target, so a rerun overwrites
  // the previous report in one step.
  fs::rename(part, file, ec);
  if (ec) {
    why = "cannot write " + file + " (" + ec.message() + ")";
    std::remove(part.c_str());
    return false;
  }
  return true;
}

bool writeJunitFile(const RunResults& results, const std::string& file, std::string& why) {
  return replaceFileWith(file, junitXml(results), why);
}

bool writeReportPage(const RunResults& results, const std::string& folder, std::string& why) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec)) {
    why = "cannot make the report folder " + folder + " (" + ec.message() + ")";
    return false;
  }
  // The page is not written when any picture could not be kept, so the folder is made but
  // index.html is left as it was, and the first keep failure is returned as the reason.
  if (!results.keepError().empty()) {
    why = results.keepError();
    return false;
  }
  return replaceFileWith((fs::path(folder) / "index.html").string(), reportPage(results), why);
}

}  // namespace quillon
