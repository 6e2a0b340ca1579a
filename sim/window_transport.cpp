// quillon-sim as a window on the message bus: the simulator the terminal reaches by
// messages, and the editor and preview tool that ask for the COM port.
#include <cstdio>
#include <deque>
#include <fstream>

#include "platform/platform.h"
#include "simulator/simulator_link.h"
#include "host.h"
#include "transports.h"

namespace quillon::sim {
namespace {

// The terminal names a file to load with a string of at most a path's length.
constexpr size_t kStringLimit = 4096;
constexpr size_t kLoadLimit = 16u << 20;

}  // namespace

int runWindow(const Options& o, Line& line, Signals& sig, const EventLog& log) {
  const std::string title = "ZR " + line.module(0).family() + " simulator";
  auto bus = makeWindowBus(o.windowClass, title);
  if (!bus->error().empty()) {
    std::fprintf(stderr, "quillon-sim: %s\n", bus->error().c_str());
    return 1;
  }
  std::deque<uint8_t> output;
  std::deque<uint8_t> inputs(o.inputCodes.begin(), o.inputCodes.end());
  std::string text;
  std::vector<uint8_t> chunk;
  auto collect = [&] {
    chunk.clear();
    line.takeOutput(monotonicMs(), chunk);
    output.insert(output.end(), chunk.begin(), chunk.end());
  };
  auto feed = [&](const uint8_t* data, size_t n) {
    line.receive(data, n, monotonicMs());
    collect();
  };

  bus->setHandler([&](uint32_t m, uint64_t w, int64_t l) -> int64_t {
    if (m > msg::DataBytes && m <= msg::DataBytes + 6) {
      uint8_t b[6];
      const int n = static_cast<int>(m - msg::DataBytes);
      unpackPacked({w, n == 1 ? 0 : l}, b, n);  // one byte carries the sender in lParam
      feed(b, static_cast<size_t>(n));
      return 0;
    }
    if (m == msg::StringControl) {
      if (w == 0) {
        text.clear();
      } else if (w == 1) {
        std::ifstream in(text, std::ios::binary);
        if (!in) {
          log("load " + text + " failed");
          return 0;
        }
        std::vector<char> data(kLoadLimit);
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        data.resize(static_cast<size_t>(in.gcount()));
        log("load " + text + " " + std::to_string(data.size()));
        feed(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      }
      return 0;
    }
    if (m > msg::StringBytes && m <= msg::StringBytes + 6) {
      uint8_t b[6];
      const int n = static_cast<int>(m - msg::StringBytes);
      unpackPacked({w, l}, b, n);
      for (int i = 0; i < n && text.size() < kStringLimit; ++i) text += static_cast<char>(b[i]);
      return 0;
    }
    if (m == msg::ReceiveStatus) {
      collect();
      const uint64_t bytes = std::min<uint64_t>(output.size(), 0xFFFFFF);
      const uint64_t codes = std::min<uint64_t>(inputs.size(), 0xFF);
      return static_cast<int64_t>(bytes | codes << 24);
    }
    if (m > msg::ReceiveBytes && m <= msg::ReceiveBytes + 4) {
      const int k = static_cast<int>(m - msg::ReceiveBytes);
      uint64_t r = 0;
      for (int i = 0; i < k && !output.empty(); ++i) {
        r |= static_cast<uint64_t>(output.front()) << (8 * i);
        output.pop_front();
      }
      return static_cast<int64_t>(r);
    }
    if (m == msg::ReceiveInput) {
      if (inputs.empty()) return 0;
      const uint8_t c = inputs.front();
      inputs.pop_front();
      return c;
    }
    if (m == msg::Attach) {
      log("attach " + std::to_string(l));
      return 0;
    }
    return 0;
  });
  log("window " + o.windowClass + " \"" + title + "\"");
  std::printf("%s\n", title.c_str());
  std::fflush(stdout);
  ScreenFile screenFile(o.screenFile);
  while (!sig.stop) {
    bus->poll(20);
    line.tick(monotonicMs());
    collect();
    screenFile.update(line.module(0).screen(), monotonicMs());
  }
  screenFile.update(line.module(0).screen(), monotonicMs(), true);
  return 0;
}

int runTool(const Options& o, Signals& sig, const EventLog& log) {
  const bool editor = o.mode == Mode::Editor;
  const std::string cls = editor ? "GlyphDesk" : "ZRHardcopyPreview";
  const std::string title = editor ? "GlyphDesk - quillon-sim" : std::string(kPreviewToolTitle);
  auto bus = makeWindowBus(cls, title);
  if (!bus->error().empty()) {
    std::fprintf(stderr, "quillon-sim: %s\n", bus->error().c_str());
    return 1;
  }
  uint64_t since = 0;  // when the tool began to want the port; 0: not yet asked
  DeviceHold device;
  bool locked = false;
  // Takes the device as the real tool would, and keeps it. The terminal still has
  // it when it is first asked, so taking it is tried again until it is ours.
  auto hold = [&] {
    if (since == 0 || o.holdPath.empty() || locked) return;
    if (device.take(o.holdPath)) {
      locked = true;
      log("hold " + o.holdPath);
    }
  };
  auto wants = [&]() -> int64_t {
    const uint64_t now = monotonicMs();
    if (since == 0 && o.toolIdle && !editor) return 0;
    if (since == 0) since = now;
    return o.toolSeconds < 0 || now - since < static_cast<uint64_t>(o.toolSeconds) * 1000 ? 1 : 0;
  };
  bus->setHandler([&](uint32_t m, uint64_t w, int64_t l) -> int64_t {
    int64_t r = 0;
    if (m == msg::PortRequest || (m == msg::SimulatorRequest && !editor)) {
      r = wants();
    } else if (m == msg::TakeHardcopy && !editor) {
      since = monotonicMs();  // a new hardcopy: wants the port for the full time again
      r = 1;
    }
    log("message " + std::to_string(m) + " " + std::to_string(w) + " " + std::to_string(l) +
        " -> " + std::to_string(r));
    return r;
  });
  std::printf("%s\n", title.c_str());
  std::fflush(stdout);
  while (!sig.stop) {
    bus->poll(20);
    hold();
  }
  return 0;
}

}  // namespace quillon::sim
