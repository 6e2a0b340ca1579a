// One byte there and back through a pseudo-terminal pair: writeByte on the link, the
// module's side (the pty master) reads it and sends it back, readByteTimed on the link
// takes it. The link side runs through the real termios device and system clock. A pty
// ignores the baud rate, so this measures the link's own overhead and the kernel's.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "link/link.h"
#include "platform/platform.h"

namespace {

using namespace quillon;

void BM_PtyRoundTrip(benchmark::State& st) {
  int master = -1, slave = -1;
  char name[128] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    st.SkipWithError("openpty failed");
    return;
  }
  termios t{};
  tcgetattr(master, &t);
  cfmakeraw(&t);
  tcsetattr(master, TCSANOW, &t);

  TerminalState state;
  state.rtsCts = false;
  auto device = makeSerialDevice();
  auto clock = makeSystemClock();
  Link link{state, *device, *clock};
  const std::string path = name;
  link.setPathResolver([&](int) { return path; });
  if (!link.openPort(1, 115200)) {
    st.SkipWithError(("open failed: " + link.lastError()).c_str());
    return;
  }
  ::close(slave);

  uint8_t b = 0;
  for (auto _ : st) {
    if (link.writeByte(b) != 1) {
      st.SkipWithError("write failed");
      break;
    }
    uint8_t echo = 0;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1 || ::read(master, &echo, 1) != 1 || ::write(master, &echo, 1) != 1) {
      st.SkipWithError("module side failed");
      break;
    }
    if (link.readByteTimed(100) != b) {
      st.SkipWithError("byte lost");
      break;
    }
    ++b;
  }
  link.closePort();
  ::close(master);
}
BENCHMARK(BM_PtyRoundTrip)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
