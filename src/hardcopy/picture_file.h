#pragma once
// Pictures as files beyond the hardcopy's own bitmap: PNG out, .bmp and PNG back in,
// and the pixel-by-pixel comparison of two pictures that a screen test rests on.
#include <cstdint>
#include <string>
#include <vector>

#include "hardcopy/dib_image.h"

namespace quillon::hardcopy {

// A picture as plain colours: 3 bytes (red, green, blue) a pixel, top row first.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// The colour every pixel of the bitmap shows (through its palette or bit fields).
RgbPicture pictureColours(const DibImage& image);

// true when the name ends in ".png" (any case): such a file is written as PNG.
bool isPngName(const std::string& path);

// Writes the picture as a PNG file (8-bit RGB). 1 written, 0 when the file cannot be
// created or written (a partly written file is removed; errno tells why).
int writePngFile(const RgbPicture& picture, const std::string& path);

// Writes the bitmap to path: PNG when the name ends in .png, else the .bmp the
// hardcopy has always written. 1 written, 0 as writeBmpFile / writePngFile.
int writePictureFile(const DibImage& image, const std::string& path);

// Reads a .bmp (uncompressed, 1, 4, 8, 16, 24 or 32 bits) or a PNG file (by its
// signature, not its name). false with a one-line reason in error.
bool readPictureFile(const std::string& path, RgbPicture& picture, std::string& error);

// Writes the picture as PNG when the name ends in .png, else as a 24-bit .bmp. 1
// written, 0 as writePngFile / writeBmpFile.
int writeRgbPictureFile(const RgbPicture& picture, const std::string& path);

// The outcome of holding a picture against a reference.
struct PictureDifference {
  bool sizesDiffer = false;
  long differing = 0;  // pixels of another colour; every pixel when the sizes differ
  // The picture faded, its differing pixels in full red and the pixels left out in
  // grey; empty when the sizes differ.
  RgbPicture marked;
};

// A rectangle of the picture in pixels from the top left; it may reach past the edge.
struct PictureRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The grey that marks a pixel left out of a comparison.
constexpr uint8_t kLeftOutGrey = 128;

// Pixel by pixel: a pixel differs when one of its channels differs by more than
// tolerance; pixels inside leftOut (cut to the picture) are not compared.
PictureDifference comparePictures(const RgbPicture& picture, const RgbPicture& reference, int tolerance = 0,
                                  const std::vector<PictureRect>& leftOut = {});

// The name the marked differences are written to: path less its .png/.bmp extension,
// then "-diff.png".
std::string differenceFileName(const std::string& path);

}  // namespace quillon::hardcopy
