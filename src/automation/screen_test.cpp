/*
 * Compares a picture file with a reference picture and returns one record of what happened. The
 * record holds the sizes, the differing count, where the marked differences went and any change
 * made to the reference. When the options ask for it, the reference is rewritten through a side
 * file that is renamed over it. That side file is a byte copy when both names have the same
 * format, and a re-encoding of the read pixels otherwise. A reference is recorded only when no
 * file of its name exists, so one that exists but cannot be read is never overwritten by --record.
 */
#include "automation/screen_test.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "hardcopy/dib_image.h"
#include "hardcopy/picture_file.h"
#include "platform/text_format.h"

namespace quillon {

namespace {

// A whole number of at most 9 digits, so that no sum of two overflows.
bool parseField(std::string_view text, int& value) {
  // The 9-digit cap keeps the value below 10^9, so x+width stays within int; an empty field such
  // as the middle of "1,,3,4" fails here.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Returns false with errno telling why, for the caller's message.
bool copyFile(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) {
    // fclose(in) may change errno, so the reason the output could not be opened is kept across it.
    const int why = errno;
    std::fclose(in);
    errno = why;
    return false;
  }
  bool written = true;
  char buffer[65536];
  size_t n = 0;
  while (written && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) written = std::fwrite(buffer, 1, n, out) == n;
  // A read error ends the copy as a failure even though fwrite succeeded; EIO gives the caller a
  // reason to print.
  if (std::ferror(in)) written = false, errno = EIO;
  std::fclose(in);
  return hardcopy::finishPictureFile(out, written, to) == 1;
}

// The picture becomes the reference: in the reference's own format (by its name), written
// beside it first, so that a full disk leaves the old reference whole.
bool writeReference(const std::string& picture, const hardcopy::RgbPicture& pixels, const std::string& reference,
                    std::string& error) {
  // The reference is only replaced by the rename below once this side file is complete.
  const std::string part = reference + ".quillon-part";
  // Cleared so that a failure which sets no errno is reported as EIO rather than a stale reason.
  errno = 0;
  const bool written = hardcopy::isPngName(picture) == hardcopy::isPngName(reference)
                           ? copyFile(picture, part)
                           : hardcopy::writeRgbPictureFile(pixels, part) == 1;
  if (!written) {
    error = "cannot write the reference " + reference + " (" + std::strerror(errno != 0 ? errno : EIO) + ")";
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(part, reference, ec);
  if (ec) {
    // The side file is removed so a failed rename leaves only the old reference behind.
    std::remove(part.c_str());
    error = "cannot write the reference " + reference + " (" + ec.message() + ")";
    return false;
  }
  return true;
}

// Whether a file of the name is there at all: a missing reference is the one failure
// that --record mends, a reference that is there but unreadable is not overwritten by it.
bool missing(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) {
    std::fclose(f);
    return false;
  }
  // Only "no such file" counts as missing; a failure for another reason returns false, so the
  // later read reports it as unreadable.
  return errno == ENOENT;
}

}  // namespace

// Splits on commas and reads one field per pass. "1,2,3,4" reaches the last field with no comma
// left, so field becomes 4. A fifth field fails the field < 4 test, and "1,2,3" ends with field 3.
bool parseScreenRect(std::string_view text, ScreenRect& rect, std::string& error) {
  int v[4] = {};
  size_t field = 0;
  bool ok = true;
  for (std::string_view rest = text; ok; ++field) {
    const size_t comma = rest.find(',');
    ok = field < 4 && parseField(rest.substr(0, comma), v[field]);
    if (comma == std::string_view::npos) {
      ++field;
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  if (!ok || field != 4 || v[2] < 1 || v[3] < 1) {
    error = "a rectangle is X,Y,W,H: four whole numbers, the width and height from 1, not '" + std::string(text) +
            "'";
    return false;
  }
  // Only a full, valid parse touches rect; on failure it keeps its old value.
  rect = ScreenRect{v[0], v[1], v[2], v[3]};
  return true;
}

ComparisonRecord compareScreens(const std::string& picture, const std::string& reference,
                                const CompareOptions& options) {
  // The elapsed time covers reading, comparing and any writing, and done() stores it in every
  // returned record.
  const auto start = std::chrono::steady_clock::now();
  ComparisonRecord r;
  r.picture = picture;
  r.reference = reference;
  r.options = options;
  const size_t slash = reference.find_last_of("/\\");
  // The test is named by the last path part, so "refs/main.png" gives "main.png".
  r.name = slash == std::string::npos ? reference : reference.substr(slash + 1);
  auto done = [&r, start]() -> ComparisonRecord {
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  };
  auto replace = [&](const hardcopy::RgbPicture& now) {
    if (!writeReference(picture, now, reference, r.referenceError)) return;
    r.referenceChange = ComparisonRecord::ReferenceChange::Accepted;
    r.note = "reference " + reference + " replaced by " + picture;
  };
  hardcopy::RgbPicture now, ref;
  std::string error;
  // The picture is read first, so even a missing reference can be recorded from its pixels.
  if (!hardcopy::readPictureFile(picture, now, error)) {
    r.message = "cannot read the picture: " + error;
    return done();
  }
  r.width = now.width;
  r.height = now.height;
  if (missing(reference)) {
    r.referenceMissing = true;
    if (!options.record) {
      r.message = "no reference picture " + reference + ": run with --record to make it";
      return done();
    }
    r.message = "no reference picture " + reference + ": recorded from " + picture;
    if (writeReference(picture, now, reference, r.referenceError))
      r.referenceChange = ComparisonRecord::ReferenceChange::Recorded;
    return done();
  }
  if (!hardcopy::readPictureFile(reference, ref, error)) {
    r.message = "cannot read the reference: " + error;
    // With accept, an unreadable reference is replaced by the picture, which makes passed() true
    // if the write works.
    if (options.accept) replace(now);
    return done();
  }
  r.refWidth = ref.width;
  r.refHeight = ref.height;
  std::vector<hardcopy::PictureRect> masks;
  masks.reserve(options.masks.size());
  for (const ScreenRect& m : options.masks) masks.push_back({m.x, m.y, m.width, m.height});
  const hardcopy::PictureDifference d = hardcopy::comparePictures(now, ref, options.tolerance, masks);
  r.differing = d.differing;
  if (d.sizesDiffer) {
    r.result = ComparisonRecord::Result::SizesDiffer;
    r.message = formatText("sizes differ: %dx%d against %dx%d", now.width, now.height, ref.width, ref.height);
    if (options.accept) replace(now);
    return done();
  }
  r.message = formatText("%ld pixels differ", d.differing);
  if (options.maxDiff > 0) r.message += formatText(" (up to %ld allowed)", options.maxDiff);
  // With maxDiff 0 only an exact match passes; with maxDiff 20, 12 differing pixels give Same.
  r.result = d.differing <= options.maxDiff ? ComparisonRecord::Result::Same : ComparisonRecord::Result::Differ;
  // No difference image is written when nothing differs.
  if (d.differing == 0) return done();
  const std::string diffName = hardcopy::differenceFileName(picture);
  if (hardcopy::writePngFile(d.marked, diffName))
    r.diff = diffName;
  else
    r.diffError = "cannot write " + diffName + " (" + std::strerror(errno) + ")";
  // Accept replaces the reference whenever any pixel differs, even if the count was within
  // maxDiff.
  if (options.accept) replace(now);
  return done();
}

}  // namespace quillon
