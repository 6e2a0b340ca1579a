#pragma once
// One simulated display module: what it does with the bytes that reach it, raw or as
// the contents of data frames, and what it answers.
#include <cstdint>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module_types.h"
#include "screen.h"

namespace quillon::sim {

using EventLog = std::function<void(const std::string&)>;

struct ModuleConfig {
  int row = hardcopy::rowNumber(hardcopy::ModuleRow::VpanTft480x272);  // row of the module type table
  std::string family;           // "BRD", "vPAN", "omniLC", "xSLATE"; empty: by the row
  std::string versionText;      // the version answer's text; empty: made from the row
  bool echo = false;            // send received text back
  bool portrait = false;        // report and keep the screen with width and height swapped
  bool grey = true;             // Vpan160x104 answers screen reads with two grey planes
  std::string sdFolder;         // where SD-card files land; empty: a fresh temporary folder
  int address = -1;             // RS485 address, -1 when not on a bus
  int screenStop = -1;          // fault: screen replies stop after this many bytes
  // How the colour modules code their screen data: as the terminal asked (ESC "U" "R"
  // before the request), or always run-length coded, or always plain.
  enum class Coding { Asked, RunLength, Plain } coding = Coding::Asked;
  bool framedOnly = false;      // answers nothing that arrives raw while framing is on
  bool pattern = false;         // starts with a test picture in every value the screen has
};

enum class Route { Raw, Framed };

class Module {
 public:
  Module(ModuleConfig config, EventLog log);
  ~Module();

  const ModuleConfig& config() const { return config_; }
  bool isOmniLC() const { return family_ == "omniLC"; }
  const std::string& family() const { return family_; }
  int width() const { return screen_.width(); }
  int height() const { return screen_.height(); }

  // Takes bytes that arrived raw or inside a data frame. Answers to a command go out
  // by the way its last byte came: raw ones to rawOutput, framed ones to the send
  // buffer that the "S" request empties.
  void receive(const uint8_t* data, size_t n, Route route);
  std::vector<uint8_t>& rawOutput() { return rawOut_; }
  std::deque<uint8_t>& sendBuffer() { return sendBuffer_; }

  // Whether the control bytes DC1 to DC4 start frames (the framing switch command).
  bool framingOn() const { return framingOn_; }
  // The rate the module was last told to use (0 when never told).
  int baud() const { return baud_; }

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

  // Identification answer to ESC "?": three bytes where the row allows, else nine.
  std::vector<uint8_t> identification() const;
  // The text of the version answers.
  std::string versionText() const;
  // The full reply to the row's screen request (header, then the screen data).
  std::vector<uint8_t> screenReply(bool runLength) const;
  // The module clock (the PC clock plus whatever #WTD set).
  std::time_t moduleTime() const;

 private:
  enum class State { Text, Esc, Hash, FileData };
  void byte(uint8_t c, Route route);
  void text(uint8_t c, Route route);
  void answer(const std::vector<uint8_t>& bytes, Route route);
  void answerText(const std::string& s, Route route);
  bool escComplete(Route route);
  // The rest of an ESC sequence that may be the row's screen read; true when done.
  bool screenCommand(Route route);
  void hashCommand(Route route);
  std::string cardPath(const std::string& name, bool& ok);
  void runMacro(const std::string& name, Route route);

  ModuleConfig config_;
  EventLog log_;
  std::string family_;
  Screen screen_;
  std::vector<uint8_t> rawOut_;
  std::deque<uint8_t> sendBuffer_;
  bool framingOn_ = true;
  int baud_ = 0;
  bool runLengthNext_ = false;
  std::time_t clockOffset_ = 0;

  State state_ = State::Text;
  std::vector<uint8_t> seq_;   // ESC sequence or '#' command being collected
  size_t fileLeft_ = 0;        // #FWD bytes still to come
  std::unique_ptr<std::ofstream> file_;
  std::string fileName_;
  size_t fileBytes_ = 0;
  bool macroRunning_ = false;
  std::string sdRoot_;
};

}  // namespace quillon::sim
