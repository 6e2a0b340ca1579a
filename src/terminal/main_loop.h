#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/line_editor.h"
#include "hardcopy/module_table.h"
#include "platform/clipboard.h"
#include "platform/keys.h"
#include "platform/preview_window.h"
#include "terminal/hand_over.h"
#include "terminal/key_table.h"
#include "terminal/services.h"

namespace quillon {

// The terminal itself: keys to the target, received bytes to the screen, commands run
// to completion inside the pass that read their key.
class MainLoop {
 public:
  explicit MainLoop(Services& services);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs passes until the loop ends. 1 after ALT+F4 or the end of console input, 0 when
  // the user quit while waiting for a lost port.
  int run();
  // One pass; false once the loop has ended.
  bool pass();
  // Bytes of pasted text still to be typed.
  size_t pastedBytesLeft() const { return typing_.size(); }

  // The file name CTRL+F8 sends again and CTRL+F9 offers: the last one dropped, pasted
  // or chosen.
  const std::string& rememberedFile() const { return fileNameMemory_; }
  void rememberFile(std::string name) { fileNameMemory_ = std::move(name); }

  // Looks after the port while a question on the bottom line waits for keys (start-up
  // hands it to the question): a port that was lost is shown as disconnected and
  // opened again on the lost-port wait's schedule, one attempt a call at most, without
  // touching the screen's rows. A port still away when the question ends is the
  // loop's own lost-port wait's.
  void whileAsking();

  // False once the loop has ended; then exitCode is what run() returns.
  bool running = true;
  int exitCode = 1;

  // The hardcopy's window and clipboard, set by start-up to the platform's. Without a
  // preview factory the hardcopy runs headless (progress on the console), without a
  // clipboard the picture is only saved.
  using PreviewFactory =
      std::function<std::unique_ptr<PreviewWindow>(std::unique_ptr<PreviewWindow> headless)>;
  PreviewFactory makePreview;
  Clipboard* clipboard = nullptr;
  // The name the file functions open a file by, for a path the terminal delivered in
  // UTF-8 ("" when none opens it); set by start-up to the platform's. Unset: the same
  // bytes.
  std::function<std::string(const std::string&)> narrowFileName;

 private:
  void takePastedText(bool firstEventRead, const InputEvent& first);
  void handleKey(const KeyRecord& key);
  void keyOverview();
  // The terminal's screen after the overview has covered it, with this title.
  void redrawAfterOverview(int titleState);
  // Does what the key table says the key does.
  void runKey(const KeyEntry& entry);
  void changeBaudRate(int32_t rate);
  void switchProtocol(ProtocolMode mode);
  void sendFileName(const std::string& name);
  // CTRL+F11: asks for a script and runs it through the script entry.
  void runScriptKey();
  // The send line (SHIFT+F11): open until ESC, it takes every key. It steps aside
  // (closes its row, text kept) while received bytes are shown and comes back when
  // the line is quiet.
  void sendLineStep();
  bool sendLineMayOpen();
  bool sendLineInterrupt();
  void sendLineWait();
  void sendLineEnter();
  void sendPending();
  void receiveFromPort();
  void exchangeWithSimulator();
  void showQueued();
  void idle();
  // Sleeps at most ms, ending early on input when the platform can tell.
  void pause(uint32_t ms);
  // How long an idle pass may sleep: the short step while something must be polled.
  // untilPoll: the sleep stands for the quiet passes up to the next poll of the module.
  uint32_t quietWait(bool& untilPoll) const;
  bool waitForLostPort();
  void hardcopyKey();
  // The end of taking a cut hardcopy's rest off the line: the title is the port's again.
  void endHardcopyRest();
  int entryHandshake() const;

  Services& s_;
  int pending = -1;  // the next byte to send, -1 for none
  // The pending byte comes from a character key, so the code table applies to it.
  bool fromCharacterKey = false;
  int altValue = 0;       // the ALT+keypad number typed so far
  bool altTyped = false;  // a keypad digit came with ALT since ALT went down
  int passCounter = 0;    // counts passes modulo 6: the port offer and the module poll
  long lastPollCount = 0;    // bytes the last port poll delivered
  long simulatorBytes = 0;   // bytes the simulator still holds for us
  long simulatorInputs = 0;  // input codes the simulator still offers
  std::string fileNameMemory_;
  std::string scriptNameMemory_;  // the script CTRL+F11 ran last, offered again
  bool sendLineOpen_ = false;
  bool sendLineEscaped_ = false;  // an ESC was taken as the stop of a poll it made
  SendLine sendLine_;
  // A port lost during a question and not opened again since; the next attempt and
  // the spacing between attempts.
  bool portAway_ = false;
  uint32_t awayNextAttempt_ = 0;
  uint32_t awaySpacing_ = 0;
  // The module types, as the identifications of this run have left them.
  hardcopy::ModuleTable moduleTable_;
  std::vector<uint8_t> rawBuffer_;
  std::deque<char> typing_;  // pasted text still to be typed, oldest first
  // A framed hardcopy read was ended by ESC: the module's polls are taken unseen until
  // it has nothing more.
  bool takingHardcopyRest_ = false;
  uint32_t hardcopyRestLeft_ = 0;  // the most of the picture's rest still to take unseen
  PortHandOver handOver_{s_, typing_};
};

}  // namespace quillon
