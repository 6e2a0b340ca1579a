#pragma once
// What a run did, test by test, in the forms a CI server reads: JUnit XML for its test
// reporter and a page that shows every comparison's pictures. The command line's actions
// and a script's comparisons add to the same results.
#include <optional>
#include <string>
#include <vector>

#include "automation/actions.h"
#include "automation/screen_test.h"

namespace quillon {

struct TestRecord {
  enum class Outcome {
    Passed,
    Failed,  // what was tested is not so: pictures differ, a text did not come
    Error,   // the test could not be done: no module, a lost port, a file
    NotRun,  // an earlier failure ended the run first
  };
  std::string name;  // a comparison's name, or the action as it was asked for
  std::string kind;  // "compare", "hardcopy", "expect", ...: the testcase's class
  double seconds = 0;
  Outcome outcome = Outcome::Passed;
  std::string message;  // one line: why it failed, or what came of it
  std::optional<ComparisonRecord> comparison;
  // The comparison's pictures as kept in the results' folder (file names in it), "" for
  // a picture that was not there to keep.
  std::string keptPicture, keptReference, keptDiff;
};

// What the run was: where it ran and when.
struct RunIdentity {
  std::string identification;  // the module's own answer, "" when no action asked it
  std::string port;            // the port or simulator window the run talked to
  std::string started;         // local time the run began: YYYY-MM-DDTHH:MM:SS
  std::string host;            // the machine the run ran on
  double seconds = 0;          // the whole run
};

// The local time now in the form of RunIdentity::started.
std::string localTimestamp();

class RunResults {
 public:
  // pictureFolder: where each comparison's pictures are kept, as PNG files, at the moment
  // it is added: a later hardcopy under the same name must not change what an earlier
  // test showed. "" keeps none.
  explicit RunResults(std::string pictureFolder = {}) : folder_(std::move(pictureFolder)) {}

  // Adds a test. A comparison's pictures are kept (see above); a picture that cannot be
  // kept is remembered in keepError() and leaves the test as it is.
  void add(TestRecord record);
  const std::vector<TestRecord>& records() const { return records_; }
  // The first reason a picture could not be kept, "" when all were.
  const std::string& keepError() const { return keepError_; }

  RunIdentity run;

 private:
  // Keeps one picture of test as a PNG file in the folder; its name there, "" when none.
  // check: decode a PNG before keeping it.
  std::string keep(const std::string& source, size_t test, const char* role, bool check);
  std::string folder_;
  std::vector<TestRecord> records_;
  std::string keepError_;
};

// The results as JUnit XML: one testsuite of the run's testcases.
std::string junitXml(const RunResults& results);
// The results as one HTML page; the pictures are the kept files, named relative to it.
std::string reportPage(const RunResults& results);

// Writes text to file so that the file is whole or untouched: written beside it under
// another name, then put in its place. false with the reason in why.
bool replaceFileWith(const std::string& file, const std::string& text, std::string& why);

// A run's report that passes everything on and keeps each action's last line, so that
// the action's test carries the line that said why it failed (or what it found).
class KeepingReport final : public ActionReport {
 public:
  explicit KeepingReport(ActionReport& inner) : inner_(inner) {}
  void result(std::string_view line) override {
    lastResult.assign(line);
    inner_.result(line);
  }
  void info(std::string_view line) override { inner_.info(line); }
  void error(std::string_view line) override {
    lastError.assign(line);
    inner_.error(line);
  }
  void progress(std::string_view what, uint64_t done, uint64_t total, std::string_view unit) override {
    inner_.progress(what, done, total, unit);
  }
  // Forgets the lines kept, as the next action starts.
  void clear() {
    lastResult.clear();
    lastError.clear();
  }
  std::string lastResult, lastError;

 private:
  ActionReport& inner_;
};

// The JUnit file and folder/index.html. false with a one-line reason in why.
bool writeJunitFile(const RunResults& results, const std::string& file, std::string& why);
bool writeReportPage(const RunResults& results, const std::string& folder, std::string& why);

}  // namespace quillon
