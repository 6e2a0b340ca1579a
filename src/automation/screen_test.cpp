#include "automation/screen_test.h"

#include <cerrno>
#include <cstring>

#include "hardcopy/picture_file.h"
#include "platform/text_format.h"

namespace quillon {

ComparisonRecord compareScreens(const std::string& picture, const std::string& reference,
                                const CompareOptions& options) {
  ComparisonRecord r;
  r.picture = picture;
  r.reference = reference;
  r.options = options;
  const size_t slash = reference.find_last_of("/\\");
  r.name = slash == std::string::npos ? reference : reference.substr(slash + 1);
  hardcopy::RgbPicture now, ref;
  std::string error;
  if (!hardcopy::readPictureFile(picture, now, error) || !hardcopy::readPictureFile(reference, ref, error)) {
    r.message = error;
    return r;
  }
  r.width = now.width;
  r.height = now.height;
  r.refWidth = ref.width;
  r.refHeight = ref.height;
  const hardcopy::PictureDifference d = hardcopy::comparePictures(now, ref);
  r.differing = d.differing;
  if (d.sizesDiffer) {
    r.result = ComparisonRecord::Result::SizesDiffer;
    r.message = formatText("%ld pixels differ: the picture is %dx%d, the reference %dx%d", d.differing, now.width,
                           now.height, ref.width, ref.height);
    return r;
  }
  r.message = formatText("%ld pixels differ", d.differing);
  r.result = d.differing <= options.maxDiff ? ComparisonRecord::Result::Same : ComparisonRecord::Result::Differ;
  if (d.differing == 0) return r;
  const std::string diffName = hardcopy::differenceFileName(picture);
  if (hardcopy::writePngFile(d.marked, diffName))
    r.diff = diffName;
  else
    r.diffError = "cannot write " + diffName + " (" + std::strerror(errno) + ")";
  return r;
}

}  // namespace quillon
