#pragma once
// A screen test: the module's picture held against a reference picture, and what came of
// it, in one record that the command line's --compare, a script's q.compare and the
// results (JUnit, the report page) share.
#include <string>
#include <vector>

namespace quillon {

// A rectangle of the screen, in pixels from the top left.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct CompareOptions {
  std::vector<ScreenRect> masks;  // left out of the comparison
  int tolerance = 0;              // a channel must differ by more than this
  long maxDiff = 0;               // passes with up to this many differing pixels
};

struct ComparisonRecord {
  enum class Result {
    Same,              // differing <= maxDiff
    Differ,            // more pixels differ than allowed
    SizesDiffer,       // the two pictures have other sizes
    Unreadable,        // the picture or the reference could not be read
  };
  Result result = Result::Unreadable;
  std::string name;       // the test's name: the reference's file name unless given
  std::string picture;    // the new picture's file
  std::string reference;  // the reference's file
  std::string diff;       // where the differences were marked, "" when not written
  int width = 0, height = 0;        // the picture's size
  int refWidth = 0, refHeight = 0;  // the reference's size
  long differing = 0;
  CompareOptions options;
  std::string message;  // one line: the count, the sizes, or why it could not be read
  std::string diffError;  // why the marked differences could not be written, "" if they were
  double seconds = 0;   // how long the comparison took
  bool passed() const { return result == Result::Same; }
};

// Holds the picture file against the reference file under the options, and writes the
// marked differences beside the picture when any pixel differs. Never throws; a file
// that cannot be read is a record with result Unreadable and the reason.
ComparisonRecord compareScreens(const std::string& picture, const std::string& reference,
                                const CompareOptions& options);

}  // namespace quillon
