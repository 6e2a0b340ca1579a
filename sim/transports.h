#pragma once
// How quillon-sim is reached: a pseudo-terminal, or a window on the message bus.
#include <csignal>
#include <cstdint>
#include <string>

#include "line.h"
#include "options.h"

namespace quillon::sim {

// Set from signal handlers, read by the serving loops.
struct Signals {
  volatile std::sig_atomic_t stop = 0;
  volatile std::sig_atomic_t unplug = 0;
  volatile std::sig_atomic_t replug = 0;
};

// Keeps a file with the screen's text current, or its picture when the name ends in
// ".bmp" (nothing when the path is empty).
class ScreenFile {
 public:
  explicit ScreenFile(std::string path) : path_(std::move(path)) {}
  void update(const Screen& screen, uint64_t nowMs, bool force = false);

 private:
  std::string path_;
  uint64_t written_ = UINT64_MAX;
  uint64_t lastMs_ = 0;
};

// Each returns the exit code.
int runPty(const Options& o, Line& line, Signals& sig, const EventLog& log);
int runWindow(const Options& o, Line& line, Signals& sig, const EventLog& log);
int runTool(const Options& o, Signals& sig, const EventLog& log);

}  // namespace quillon::sim
