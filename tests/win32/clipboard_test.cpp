#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/clipboard.h"
#include "platform/win32/window_bus_win32.h"

namespace quillon {
namespace {

// A 2 x 1 picture of 24 bits put on the clipboard comes back byte for byte as CF_DIB, and
// the clipboard is owned by our own window (without an owner Windows refuses the data).
TEST(Win32Clipboard, DibComesBackUnchangedUnderOurWindow) {
  win32::Win32WindowBus bus("QuillonClipboardTest", "Quillon clipboard test");
  ASSERT_NE(bus.receiverWindow(), 0u) << bus.error();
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

  std::unique_ptr<Clipboard> clipboard = makeClipboard(bus.receiverWindow());
  ASSERT_TRUE(clipboard->putDib(dib.data(), dib.size()));
  EXPECT_EQ(GetClipboardOwner(), win32::Win32WindowBus::hwndOf(bus.receiverWindow()));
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

TEST(Win32Clipboard, NothingToPutOrNoOwnerIsRefused) {
  win32::Win32WindowBus bus("QuillonClipboardTest", "Quillon clipboard test");
  EXPECT_FALSE(makeClipboard(bus.receiverWindow())->putDib(nullptr, 0));
  const uint8_t dib[sizeof(BITMAPINFOHEADER)] = {};
  EXPECT_FALSE(makeClipboard(0)->putDib(dib, sizeof dib));
}

}  // namespace
}  // namespace quillon
