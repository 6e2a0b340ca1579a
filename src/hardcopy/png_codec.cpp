#include "hardcopy/png_codec.h"

#include <cstdlib>
#include <cstring>

// The files are opened and written by picture_file (one way for every file name on
// every system); the library only codes memory.
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace quillon::hardcopy {

namespace {
void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}
}  // namespace

bool encodePng(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& png) {
  png.clear();
  if (width < 1 || height < 1) return false;
  // Trying every filter on every row costs the library about twice the time of one
  // filter, for files a few per cent smaller; one fixed filter keeps the PNG of a large
  // screen within the time of its bitmap.
  stbi_write_force_png_filter = 2;
  return stbi_write_png_to_func(appendBytes, &png, width, height, 3, rgb, width * 3) != 0 && !png.empty();
}

bool decodePng(const uint8_t* data, size_t size, int& width, int& height, std::vector<uint8_t>& rgb) {
  if (size > static_cast<size_t>(INT32_MAX)) return false;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 3);
  if (!pixels) return false;
  rgb.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  stbi_image_free(pixels);
  return true;
}

}  // namespace quillon::hardcopy
