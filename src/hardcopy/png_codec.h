#pragma once
// The PNG coder (a well-kept library's); only picture_file uses it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon::hardcopy {

// rgb: width * height * 3 bytes, top row first. false when the library refuses.
bool encodePng(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& png);
// Decodes to 8-bit RGB, top row first (any PNG colour type; 16-bit samples are reduced).
bool decodePng(const uint8_t* data, size_t size, int& width, int& height, std::vector<uint8_t>& rgb);

}  // namespace quillon::hardcopy
