#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_console.h"
#include "fakes/fake_file_dialogs.h"
#include "fakes/fake_serial_device.h"
#include "fakes/fake_window_bus.h"
#include "link/link.h"
#include "protocol/protocol.h"
#include "terminal/console_progress.h"
#include "terminal/services.h"
#include "core/terminal_state.h"
#include "terminal/view.h"

namespace quillon::test {

// A display module on the far side of a FakeSerialDevice, speaking the small protocol:
// it takes the frames written to the device (8-bit and 16-bit), answers each with ACK
// or NAK, and answers the requests I, P, S, R, G and AS in the format of the request.
// Optionally a bus of modules at RS485 addresses, of which only the selected one talks.
// Everything it answers is queued on the device at once, as if it had arrived.
class FakeModule {
 public:
  explicit FakeModule(FakeSerialDevice& device);
  FakeModule(const FakeModule&) = delete;
  FakeModule& operator=(const FakeModule&) = delete;

  // --- behaviour ---
  bool framed = true;      // false: every written byte is raw data
  bool present = true;     // false: nothing is ever answered, not even an ACK
  int packetSize = 64;     // first value of the "P" answer; -1: "P" is not answered
  int bufferFirst = 5;     // first value of the "I" answer
  int room = 255;          // free room reported to "I" once roomAnswers is used up
  std::deque<int> roomAnswers;
  bool answersProbe = false;        // answers "G" 0 with a DC2 frame of one byte (omniLC)
  std::string identity = "vPAN-43 V1.2";  // version text put into the send buffer
  std::vector<uint8_t> sendBuffer;  // what the next "S" delivers (then it is empty)
  int nakNext = 0;                  // NAK this many frames instead of taking them
  int nakDataNext = 0;              // the same for data frames only
  int dropNext = 0;                 // take (ACK) but do not answer this many requests
  int corruptNext = 0;              // answer this many requests with a broken check
  // Exact bytes (after the ACK) to answer the next requests with ("R" included),
  // instead of the answers computed above. An empty entry means: no answer.
  std::deque<std::vector<uint8_t>> scriptedAnswers;
  // RS485 bus: address -> identification text. Empty: one module that acknowledges
  // every address.
  std::map<int, std::string> bus;
  // Data frames whose bytes make the module put a reply into its send buffer (the
  // hardcopy's identification and screen requests).
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> dataReplies;
  // Called once a data frame has been taken and answered (the test may then change what
  // the module holds for its next "S").
  std::function<void(const std::vector<uint8_t>& payload)> onData;
  // A slow module: everything it sends (ACK included) reaches the line this many ms of
  // `clock` after the frame it answers. 0: at once.
  FakeClock* clock = nullptr;
  uint32_t answerDelayMs = 0;

  // --- observed ---
  std::vector<std::vector<uint8_t>> frames;  // every complete frame taken, as written
  std::vector<char> requests;                // request letters in order ('D' = data)
  std::vector<size_t> dataFrameSizes;
  std::vector<uint8_t> data;                 // data bytes of data frames, or raw bytes
  std::vector<int> selectedAddresses;
  int selected = -1;

  static std::vector<uint8_t> frame8(uint8_t lead, const std::vector<uint8_t>& data);
  static std::vector<uint8_t> frame16(uint8_t lead, const std::vector<uint8_t>& data);

 private:
  void take(const std::vector<uint8_t>& bytes);
  void handle(const std::vector<uint8_t>& frame, bool wide, uint8_t lead,
              const std::vector<uint8_t>& payload);
  void answer(bool wide, uint8_t lead, const std::vector<uint8_t>& payload);
  bool talking() const;
  // Puts bytes on the line now or, for a slow module, when they are due.
  void send(const std::vector<uint8_t>& bytes);
  void releaseDue();

  FakeSerialDevice& device_;
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> lastAnswer_;
  struct Late {
    uint32_t due;
    std::vector<uint8_t> bytes;
  };
  std::deque<Late> late_;
};

// A protocol on a fake line with a module at the far end, COM1 open, and the services
// a command needs around it.
struct ModuleRig {
  explicit ModuleRig(ProtocolMode mode = ProtocolMode::Small) {
    state.protocolMode = mode;
    state.comPort = 1;
    state.baudRate = 115200;
    state.consoleWindow = bus.self;
    ports.entries.push_back({PortKind::Serial, 1, 0, "Communications Port (COM1)", "COM1", false, ""});
    view.reset();
    link.setWaitControl(&keys);
    link.openPort(1, 115200);
  }
  TerminalState state;
  FakeSerialDevice device;
  FakeClock clock;
  FakeConsole console;
  Link link{state, device, clock};
  // The commands see the console through the key watch, as in the program.
  KeyWatch keys{console};
  ConsoleSendProgress progress{keys};
  Protocol protocol{state, link, progress};
  FakeModule module{device};
  FakeWindowBus bus;
  PortList ports;
  View view{state, console, ports};
  FakeFileDialogs dialogs;
  Services services{{state, keys, protocol, bus}, clock, link, view, ports, dialogs, &keys};
};

}  // namespace quillon::test
