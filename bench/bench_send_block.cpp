// Payload rate of sendBlock against quillon-sim pacing its pty at a real baud rate: a
// whole-process measurement. It starts the simulator, opens its pty through the real
// termios device and system clock, sends a block in each framing and packet size, and
// prints the payload rate as a fraction of the line's raw byte rate (baud / 10).
//
//   bench_send_block [--sim PATH] [--baud RATE] [--kib N]
//
// PATH defaults to $QUILLON_SIM, else ../sim/quillon-sim beside this program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/link.h"
#include "platform/platform.h"
#include "protocol/protocol.h"

namespace {

using namespace quillon;

// Starts the simulator on a new pty; its first output line is the pty's path.
pid_t startSim(const std::string& sim, int baud, std::string& path) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const std::string rate = std::to_string(baud);
    execl(sim.c_str(), sim.c_str(), "--pty", "--baud", rate.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') path.push_back(c);
  close(out[0]);
  return path.empty() ? -1 : pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sim = getenv("QUILLON_SIM") ? getenv("QUILLON_SIM") : "";
  int baud = 115200;
  long kib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--sim")) sim = argv[i + 1];
    else if (!std::strcmp(argv[i], "--baud")) baud = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--kib")) kib = std::atol(argv[i + 1]);
  }
  if (sim.empty()) {
    std::string self = argv[0];
    sim = self.substr(0, self.rfind('/') + 1) + "../sim/quillon-sim";
  }

  std::string path;
  const pid_t pid = startSim(sim, baud, path);
  if (pid < 0) {
    std::fprintf(stderr, "cannot start %s\n", sim.c_str());
    return 1;
  }
  TerminalState state;
  state.rtsCts = false;
  auto device = makeSerialDevice();
  auto clock = makeSystemClock();
  QuietProgress progress;  // only the result counts
  Link link{state, *device, *clock};
  link.setPathResolver([&](int) { return path; });
  if (!link.openPort(1, baud)) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), link.lastError().c_str());
    kill(pid, SIGTERM);
    return 1;
  }
  state.comPort = 1;
  Protocol protocol{state, link, progress};

  std::vector<uint8_t> block(static_cast<size_t>(kib) * 1024);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + (i >> 9));

  struct Run {
    const char* name;
    ProtocolMode mode;
    int forcedPacket;  // > 0: "P" is not asked, this packetSize is used instead
  };
  const Run runs[] = {{"Small, packets of 64", ProtocolMode::Small, 64},
                      {"Small, packets of 255", ProtocolMode::Small, 0},
                      {"Short, packets of 2042", ProtocolMode::Short, 0}};
  const double raw = baud / 10.0;
  std::printf("%ld KiB at %d baud (raw %.0f bytes/s) through %s\n", kib, baud, raw, path.c_str());
  int failures = 0;
  for (const Run& r : runs) {
    state.protocolMode = r.mode;
    if (r.forcedPacket > 0) {
      // With no retries the parameters request is not sent and fails, so the block
      // goes out in packets of packetSize; sendBlock restores 3 retries itself.
      state.packetSize = r.forcedPacket;
      state.retryCount = 0;
    }
    link.purgeInput();
    const auto t0 = std::chrono::steady_clock::now();
    const int ok = protocol.sendBlock(block.data(), static_cast<uint32_t>(block.size()));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = static_cast<double>(block.size()) / s;
    std::printf("%-24s %s  %7.2f s  %8.0f bytes/s  %.3f of baud/10\n", r.name, ok ? "ok  " : "FAIL", s, rate,
                rate / raw);
    std::fflush(stdout);
    if (!ok) ++failures;
  }
  link.closePort();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return failures == 0 ? 0 : 1;
}
