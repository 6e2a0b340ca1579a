#pragma once
#include <cstdint>
#include <deque>

#include "platform/window_bus.h"
#include "terminal/services.h"

namespace quillon {

// How often a wait for another program or for a port looks at the keys when it cannot
// sleep on them.
constexpr uint32_t kKeyLookMs = 50;

// Lends the link to the programs that share it with the terminal: the port to the editor
// (for its compiler) and to the hardcopy tool, the simulator to the hardcopy tool. The
// terminal waits while they hold it and takes it back once they let go. ESC ends a wait
// without ending the lending: the loop goes on and looks again on each offer, so the
// user is never held by a tool that keeps the link for long.
class PortHandOver {
 public:
  // typing: the pasted text the loop still has to type; keys typed during a wait were
  // meant for the wait, so they go with the console's.
  PortHandOver(Services& services, std::deque<char>& typing);

  // Offers the link to a tool that asks for it, and waits while the tool holds it.
  // Called every other pass; while the link is lent after an ESC, it only looks
  // whether the holder is done.
  void offer();
  // CTRL+F1 while the hardcopy tool runs: the tool gets the port and makes the copy.
  // False when no tool runs, so that the terminal makes the copy itself.
  bool handToHardcopyTool();

  // The hardcopy tool works with the simulator: the loop must not talk to it.
  bool simulatorLent() const { return lent_ == Lent::Simulator; }
  // The editor or the hardcopy tool was there at the last offer; such a tool can only
  // be polled, so the loop must not sleep long.
  bool toolSeen() const { return toolSeen_; }

 private:
  enum class Lent { None, PortToPreview, PortToEditor, Simulator };

  // Sleeps ms while another program has the link; false as soon as ESC or ALT+F4 ends
  // the wait.
  bool sleep(uint32_t ms);
  bool quitRequested() const;
  // Waits while the tool holds the port, then takes the port back; ESC leaves the port
  // with the tool instead.
  void waitForTool(WindowHandle tool, bool editor);
  bool toolHoldsPort(WindowHandle tool, bool editor);
  bool toolHoldsSimulator(WindowHandle tool);
  void stopWaiting(Lent what, WindowHandle holder);
  void checkLent();
  void reopen();
  // Keys typed during a wait are dropped, pasted text still to be typed with them.
  void dropTyping();

  Services& s_;
  std::deque<char>& typing_;
  bool toolSeen_ = false;
  Lent lent_ = Lent::None;
  WindowHandle holder_ = 0;  // the program that has the link while lent_ says so
};

}  // namespace quillon
