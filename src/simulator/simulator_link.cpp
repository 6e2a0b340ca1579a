/*
 * Carries bytes to the simulator, editor and preview-tool windows as posted window messages, and
 * finds those windows. packBytes spreads up to six bytes over the two message parameters; postData
 * and postString send each piece of up to six that way, adding the piece's length to the message
 * number, and unpackPacked and unpackBytes read such values back. Window lookups go through the
 * WindowBus; the simulator's window is found by the class name selected in TerminalState, which
 * findSimulators fills from the titles of running windows.
 */
#include "simulator/simulator_link.h"

#include <algorithm>

namespace quillon {

PackedBytes packBytes(const uint8_t* bytes, int n) {
  PackedBytes p;
  uint64_t l = 0;
  // Example: bytes 11 22 33 44 give wParam 0x3311 and lParam 0x4422; missing bytes stay zero.
  if (n > 0) p.wParam |= bytes[0];
  if (n > 1) l |= bytes[1];
  if (n > 2) p.wParam |= static_cast<uint64_t>(bytes[2]) << 8;
  if (n > 3) l |= static_cast<uint64_t>(bytes[3]) << 8;
  if (n > 4) l |= static_cast<uint64_t>(bytes[4]) << 16;
  if (n > 5) l |= static_cast<uint64_t>(bytes[5]) << 24;
  p.lParam = static_cast<int64_t>(l);
  return p;
}

void unpackPacked(const PackedBytes& p, uint8_t* bytes, int n) {
  const auto l = static_cast<uint64_t>(p.lParam);
  const uint8_t all[6] = {static_cast<uint8_t>(p.wParam), static_cast<uint8_t>(l),
                          static_cast<uint8_t>(p.wParam >> 8), static_cast<uint8_t>(l >> 8),
                          static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 24)};
  // Reads at most six bytes whatever n is; bytes past n are left untouched.
  for (int i = 0; i < n && i < 6; ++i) bytes[i] = all[i];
}

void unpackBytes(int64_t result, uint8_t* bytes, int k) {
  const auto r = static_cast<uint64_t>(result);
  // A result carries at most four bytes, lowest byte first.
  for (int i = 0; i < k && i < 4; ++i) bytes[i] = static_cast<uint8_t>(r >> (8 * i));
}

bool isSimulatorWindow(const WindowInfo& w) {
  return w.title.rfind("ZR", 0) == 0 && w.title.find("simulator") != std::string::npos;
}

void findSimulators(WindowBus& bus, TerminalState& state) {
  for (const WindowInfo& w : bus.enumWindows()) {
    if (isSimulatorWindow(w)) {
      // The scan stops at the first name the state refuses, so later windows are not offered.
      if (!state.addSimulatorName(w.className)) break;
    }
  }
}

WindowHandle findEditorWindow(WindowBus& bus) {
  for (const WindowInfo& w : bus.enumWindows())
    if (w.title.rfind(kEditorTitlePrefix, 0) == 0) return w.handle;
  return 0;
}

WindowHandle findPreviewTool(WindowBus& bus) { return bus.findWindowByTitle(kPreviewToolTitle); }

WindowHandle findSimulatorWindow(WindowBus& bus, const TerminalState& state) {
  const std::string name = state.selectedSimulator();
  // With no simulator selected there is no lookup at all.
  if (name.empty()) return 0;
  return bus.findWindowByClass(name);
}

int bringToForeground(WindowBus& bus, WindowHandle window) { return bus.bringToForeground(window); }

void postData(WindowBus& bus, WindowHandle window, const uint8_t* data, size_t n) {
  // Example: 14 bytes go as pieces of 6, 6 and 2, posted as DataBytes+6, DataBytes+6 and
  // DataBytes+2.
  for (size_t off = 0; off < n; off += 6) {
    const int k = static_cast<int>(std::min<size_t>(6, n - off));
    const PackedBytes p = packBytes(data + off, k);
    bus.postMessage(window, msg::DataBytes + static_cast<uint32_t>(k), p.wParam, p.lParam);
  }
}

void postString(WindowBus& bus, WindowHandle window, std::string_view text) {
  // The begin marker comes before any bytes, even for an empty text.
  bus.postMessage(window, msg::StringControl, 0, 0);
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t off = 0; off < text.size(); off += 6) {
    const int k = static_cast<int>(std::min<size_t>(6, text.size() - off));
    const PackedBytes p = packBytes(data + off, k);
    bus.postMessage(window, msg::StringBytes + static_cast<uint32_t>(k), p.wParam, p.lParam);
  }
}

}  // namespace quillon
