#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_bus.h"

namespace quillon {

enum class ProtocolMode : uint8_t { Raw, Small, Short };
enum class ViewMode : uint8_t { ASCII = 0, DEZ = 1, HEX = 2, MIX = 3 };

constexpr int kMaxSimulators = 20;
constexpr size_t kSimulatorNameLength = 99;
constexpr size_t kModuleNameLength = 127;
constexpr size_t kPathLength = 255;
constexpr int kAdapterPort = 4410;

// Bytes sent in place of typed characters while codeTableOn is set.
using CodeTable = std::array<uint8_t, 256>;
CodeTable identityCodeTable();

// Owns an open C file: it is closed on every path that lets go of it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// The one process-wide record of settings and connection state.
struct TerminalState {
  int32_t comPort = -1;    // the port's number, below 1 for none (a simulator only)
  int32_t baudRate = 0;    // the port's rate
  int32_t portIndex = 0;   // the port's entry in the port list, -1 for none
  bool rtsCts = true;      // RTS/CTS flow control is on (where the port has the lines)
  int32_t transferTimeout = 500;  // ms a frame's answer is waited for
  // Bytes written to the port at once outside the protocol; 1 or less: a byte at a time.
  int32_t chunkSize = 3;
  std::array<int32_t, 2> bufferInfo{0, 0};  // the module's last "I" answer: both values
  int32_t retryCount = 3;  // tries for a frame before it counts as failed
  ProtocolMode protocolMode = ProtocolMode::Raw;
  int32_t packetSize = 255;  // a block's size when the module names none
  bool codeTableOn = false;  // typed characters go through codeTable
  // What the identification found: 0 nothing, 1 a module, 2 an omniLC.
  int32_t moduleKind = 0;
  std::string moduleName;  // at most kModuleNameLength characters
  bool highBaudRates = false;  // the port takes the rates above 115200
  std::vector<std::string> simulatorClassNames;  // at most kMaxSimulators, each cut to 99
  int32_t simulatorIndex = -1;    // the simulator in use, -1 for none
  int32_t simulatorProfile = -1;  // its profile, which the hardcopy tool asks for
  ViewMode viewMode = ViewMode::ASCII;
  std::string hardcopyBaseName;  // the hardcopy's file name without its number
  // ".bmp", or ".png" once a hardcopy name ending so was chosen.
  std::string hardcopyExtension = ".bmp";
  std::string programDir;  // the program's own folder, where its files are looked for
  OwnedFile captureFile;  // open while received bytes are captured
  std::string captureName;
  // The trace file, and whether a trace is being written to it.
  bool traceRunning = false;
  std::string traceName;
  // Macro text files with 16-bit text have their lines narrowed to one byte a character.
  bool makeAsciiLine = false;
  WindowHandle consoleWindow = 0;  // the terminal's own window, for the other programs
  // Device path of the port in use, when it was named by path or pinned in the settings
  // file; empty means "the path the port source maps comPort to".
  std::string portPath;

  CodeTable codeTable = identityCodeTable();

  // Adds a simulator class name in the next free slot (names beyond 20 are dropped,
  // a name is cut at 99 characters). Returns false when it was dropped.
  bool addSimulatorName(const std::string& name);
  // The selected simulator's class name, or "" when none is selected.
  std::string selectedSimulator() const;
};

// Cuts text to at most n characters (never writes past a field).
std::string cutText(std::string_view text, size_t n);

}  // namespace quillon
