#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/clipboard.h"

namespace quillon {
namespace {

// A 2 x 1 picture of 24 bits put on the clipboard comes back byte for byte as CF_DIB.
TEST(Win32Clipboard, DibComesBackUnchanged) {
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 8, 0);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 2;
  h.biHeight = 1;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biSizeImage = 8;
  std::memcpy(dib.data(), &h, sizeof h);
  const uint8_t pixels[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0, 0};
  std::memcpy(dib.data() + sizeof h, pixels, 8);

  std::unique_ptr<Clipboard> clipboard = makeClipboard();
  ASSERT_TRUE(clipboard->putDib(dib.data(), dib.size()));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_DIB);
  ASSERT_NE(data, nullptr);
  const auto* got = static_cast<const uint8_t*>(GlobalLock(data));
  ASSERT_NE(got, nullptr);
  ASSERT_GE(GlobalSize(data), dib.size());
  EXPECT_EQ(std::memcmp(got, dib.data(), dib.size()), 0);
  GlobalUnlock(data);
  CloseClipboard();
}

TEST(Win32Clipboard, NothingToPutIsRefused) {
  EXPECT_FALSE(makeClipboard()->putDib(nullptr, 0));
}

}  // namespace
}  // namespace quillon
