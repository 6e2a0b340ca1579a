#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/port_list.h"
#include "platform/console.h"
#include "core/terminal_state.h"

namespace quillon {

enum class HelpLine { FunctionKeys, Shift, Ctrl, Alt };

// Title states other than a port number.
namespace title {
constexpr int Disconnected = -10;
constexpr int ClosedForCompiler = -11;
constexpr int ClosedForHardcopy = -12;
constexpr int SimulatorClosedForHardcopy = -13;
constexpr int TakingHardcopyRest = -14;
}  // namespace title

constexpr int kReceiveQueueSize = 32000;

// A ring of received bytes waiting to be shown.
class ReceiveQueue {
 public:
  void append(uint8_t b);
  // A block in at most two copies; when it does not fit, the oldest bytes give way
  // exactly as if it had been appended byte by byte.
  void append(const uint8_t* bytes, size_t n);
  int take();  // oldest byte or -1
  // Up to n of the oldest bytes into out; the number taken.
  size_t take(uint8_t* out, size_t n);
  // Forgets up to n of the oldest bytes.
  void drop(size_t n);
  int count() const { return count_; }

 private:
  std::array<uint8_t, kReceiveQueueSize> ring_{};
  int write_ = 0;
  int read_ = 0;
  int count_ = 0;
};

// The received-data view, the title and the help line.
class View {
 public:
  View(TerminalState& state, Console& console, const PortList& ports);

  // Start values from the console's width (screenRows stays 25 until re-read).
  void reset();
  // Re-reads the screen size (idle at a line start).
  void readScreenSize();

  void showByte(uint8_t b);
  int takeQueuedByte() { return queue.take(); }
  // Title for a port number (>= 1), a simulator (< 1), or one of the title states.
  void showTitle(int state);
  void showHelpLine(HelpLine which);
  void showHelpText(const std::string& text);
  // Selects the ALT line variant (start-up, after the connection is made).
  void prepareHelpLines(bool highBaudRates);
  const std::string& helpText(HelpLine which) const;

  // Bytes that fill one line in the current mode, from the current width.
  int bytesPerLineFor(ViewMode mode) const;

  int screenColumns = 80;
  int screenRows = 25;
  int bytesPerLine = 79;
  int lineRemaining = 79;
  int queueLimit = 79 * 24;
  ReceiveQueue queue;

 private:
  TerminalState& state_;
  Console& console_;
  const PortList& ports_;
  std::array<std::string, 4> help_;
};

}  // namespace quillon
