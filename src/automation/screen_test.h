#pragma once
// A screen test: the module's picture held against a reference picture, and what came of
// it, in one record that the command line's --compare, a script's q.compare and the
// results (JUnit, the report page) share.
#include <string>
#include <string_view>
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
  bool record = false;  // a missing reference is made from the picture, and passes
  bool accept = false;  // an existing reference that differs is replaced by the picture
};

// Reads "X,Y,W,H" (whole numbers, X and Y from 0, W and H from 1) into rect; false with a
// one-line reason in error.
bool parseScreenRect(std::string_view text, ScreenRect& rect, std::string& error);

struct ComparisonRecord {
  enum class Result {
    Same,              // differing <= maxDiff
    Differ,            // more pixels differ than allowed
    SizesDiffer,       // the two pictures have other sizes
    Unreadable,        // the picture or the reference could not be read, or is missing
  };
  // What the comparison did to the reference, as asked by CompareOptions.
  enum class ReferenceChange {
    None,
    Recorded,  // it was missing and is now the picture
    Accepted,  // it differed and is now the picture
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
  bool referenceMissing = false;  // no file of the reference's name (before recording it)
  ReferenceChange referenceChange = ReferenceChange::None;
  std::string note;            // one line on what was done to the reference, "" when nothing
  std::string referenceError;  // why the reference could not be written as asked, "" if it was
  // A recorded or accepted picture is the reference now: the person asked for it to pass.
  bool passed() const {
    return referenceError.empty() && (result == Result::Same || referenceChange != ReferenceChange::None);
  }
};

// Holds the picture file against the reference file under the options, and writes the
// marked differences beside the picture when any pixel differs. Never throws; a file
// that cannot be read or is missing is a record with result Unreadable and the reason.
// The reference is written only as the options ask (record, accept), by way of a file
// beside it that replaces it once complete, never otherwise.
ComparisonRecord compareScreens(const std::string& picture, const std::string& reference,
                                const CompareOptions& options);

}  // namespace quillon
