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

// Bytes sent in place of typed characters while codeTableOn is 1.
using CodeTable = std::array<uint8_t, 256>;
CodeTable identityCodeTable();

// Owns an open C file: it is closed on every path that lets go of it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// The one process-wide record of settings and connection state.
struct TerminalState {
  int32_t comPort = -1;
  int32_t baudRate = 0;
  int32_t portIndex = 0;
  int rtsCts = 1;
  int32_t transferTimeout = 500;
  int32_t chunkSize = 3;
  std::array<int32_t, 2> bufferInfo{0, 0};
  int32_t retryCount = 3;
  ProtocolMode protocolMode = ProtocolMode::Raw;
  int32_t packetSize = 255;
  int codeTableOn = 0;
  int32_t moduleKind = 0;
  std::string moduleName;  // at most kModuleNameLength characters
  int highBaudRates = 0;
  std::vector<std::string> simulatorClassNames;  // at most kMaxSimulators, each cut to 99
  int32_t simulatorIndex = -1;
  int32_t simulatorProfile = -1;
  ViewMode viewMode = ViewMode::ASCII;
  std::string hardcopyBaseName;
  // ".bmp", or ".png" once a hardcopy name ending so was chosen.
  std::string hardcopyExtension = ".bmp";
  std::string programDir;
  OwnedFile captureFile;  // open while received bytes are captured
  std::string captureName;
  // The trace file, and whether a trace is being written to it.
  bool traceRunning = false;
  std::string traceName;
  int32_t makeAsciiLine = 0;
  WindowHandle consoleWindow = 0;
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
