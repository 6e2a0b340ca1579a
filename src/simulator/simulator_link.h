#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window_bus.h"
#include "core/terminal_state.h"

namespace quillon {

// Message numbers of the simulator, editor and preview-tool link.
namespace msg {
constexpr uint32_t DataBytes = 1024;      // + n (1..6)
constexpr uint32_t StringControl = 1034;  // wParam 0 begin, 1 end
constexpr uint32_t StringBytes = 1034;    // + n (1..6)
constexpr uint32_t ReceiveStatus = 1044;
constexpr uint32_t ReceiveBytes = 1044;   // + k (1..4)
constexpr uint32_t ReceiveInput = 1054;
constexpr uint32_t Attach = 1064;
constexpr uint32_t PortRequest = 1074;
constexpr uint32_t SimulatorRequest = 1075;
constexpr uint32_t TakeHardcopy = 1080;
}  // namespace msg

constexpr std::string_view kEditorTitlePrefix = "GlyphDesk";
constexpr std::string_view kPreviewToolTitle = "Preview (ZR Hardcopy)";

struct PackedBytes {
  uint64_t wParam = 0;
  int64_t lParam = 0;
};

// Packs 1 to 6 bytes: byte 0 in wParam 0-7, 1 in lParam 0-7, 2 in wParam 8-15,
// 3 in lParam 8-15, 4 in lParam 16-23, 5 in lParam 24-31.
PackedBytes packBytes(const uint8_t* bytes, int n);
// The inverse of packBytes for n bytes.
void unpackPacked(const PackedBytes& packed, uint8_t* bytes, int n);
// Byte i of a k-byte result lies in bits 8i..8i+7.
void unpackBytes(int64_t result, uint8_t* bytes, int k);

// Appends the class names of running simulator windows (title beginning "ZR" and
// containing "simulator") to state.simulatorClassNames.
void findSimulators(WindowBus& bus, TerminalState& state);
WindowHandle findEditorWindow(WindowBus& bus);
WindowHandle findPreviewTool(WindowBus& bus);
WindowHandle findSimulatorWindow(WindowBus& bus, const TerminalState& state);
int bringToForeground(WindowBus& bus, WindowHandle window);
// DataBytes in pieces of up to 6.
void postData(WindowBus& bus, WindowHandle window, const uint8_t* data, size_t n);
// StringControl 0, then StringBytes in pieces of 6, no terminating zero.
void postString(WindowBus& bus, WindowHandle window, std::string_view text);

}  // namespace quillon
