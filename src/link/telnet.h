#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// Telnet (RFC 854/855) with the serial-server option of RFC 2217: the byte stream of a
// connection to a serial server, taken apart into the module's data and the server's
// option traffic, and the bytes that go the other way.
namespace telnet {
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                  SE = 240;
constexpr uint8_t BINARY = 0, SGA = 3, COM_PORT = 44;

// Client-to-server commands of the serial-server option; the server answers a command
// with the same number plus kAnswer.
namespace com {
constexpr uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
                  SET_CONTROL = 5, NOTIFY_LINESTATE = 6, NOTIFY_MODEMSTATE = 7,
                  SET_LINESTATE_MASK = 10, SET_MODEMSTATE_MASK = 11, PURGE_DATA = 12;
// The server's own flow control: it asks the client to stop sending data, and to go on.
constexpr uint8_t FLOWCONTROL_SUSPEND = 8, FLOWCONTROL_RESUME = 9;
constexpr uint8_t kAnswer = 100;
// SET-CONTROL values.
constexpr uint8_t FLOW_NONE = 1, FLOW_HARDWARE = 3, DTR_ON = 8, RTS_ON = 11;
// SET-PARITY NONE, SET-STOPSIZE 1, PURGE-DATA of the server's receive buffer.
constexpr uint8_t PARITY_NONE = 1, STOPSIZE_1 = 1, PURGE_RECEIVE = 1;
// Modem-state bits.
constexpr uint8_t MODEM_CTS = 0x10, MODEM_DELTA_CTS = 0x01;
}  // namespace com
}  // namespace telnet

// One direction-independent codec per connection. It never waits and never grows
// without bound: a server that floods it with options or never ends a sub-negotiation
// is marked broken (error()), and the caller drops the connection.
class TelnetCodec {
 public:
  // The longest sub-negotiation taken; the serial-server option needs a few bytes
  // (a signature text perhaps a few dozen).
  static constexpr size_t kMaxSubnegotiation = 512;
  // Option replies held for sending at most; a server that asks for more without
  // reading them is broken.
  static constexpr size_t kMaxPendingReplies = 16384;

  // What the client asks for when the connection opens: BINARY and suppress-go-ahead
  // both ways, and the serial-server option.
  std::vector<uint8_t> start();

  // Takes bytes from the server: the module's data is appended to `data`, replies the
  // server is owed to pendingReplies().
  void receive(const uint8_t* bytes, size_t n, std::vector<uint8_t>& data);

  // The replies to send, taken by the caller.
  std::vector<uint8_t> takeReplies();
  bool hasReplies() const { return !replies_.empty(); }

  // Appends bytes for the module, with 0xFF doubled.
  static void escape(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out);
  // One serial-server command with its value (escaped).
  static std::vector<uint8_t> comPortCommand(uint8_t command, const uint8_t* value, size_t n);
  static std::vector<uint8_t> setBaudRate(uint32_t baud);
  static std::vector<uint8_t> comPortByte(uint8_t command, uint8_t value) {
    return comPortCommand(command, &value, 1);
  }

  // The server agreed to the serial-server option (DO COM-PORT-OPTION) / refused it.
  bool comPortAccepted() const { return us_[telnet::COM_PORT] == State::Yes; }
  bool comPortRefused() const { return comPortRefused_; }

  // How many answers to this command have come, and the value of the last (its first
  // up to four bytes, network order).
  uint32_t answers(uint8_t command) const { return answers_[command]; }
  uint32_t lastAnswer(uint8_t command) const { return lastValue_[command]; }
  // The value of answer number n (from 1) to this command, while it is among the last
  // kAnswersKept; a server answers requests in their order, so answer n belongs to the
  // n-th request however late it came. false when it has not come or is no longer kept.
  static constexpr uint32_t kAnswersKept = 8;
  bool answerValue(uint8_t command, uint32_t n, uint32_t& value) const {
    if (n == 0 || n > answers_[command] || answers_[command] - n >= kAnswersKept) return false;
    value = history_[command][n % kAnswersKept];
    return true;
  }

  // The server has sent a telnet command of any kind: it speaks telnet (a raw TCP
  // server never does).
  bool heardTelnet() const { return heardTelnet_; }
  // The server refused to send in binary mode (its CR NUL is taken as CR).
  bool serverRefusedBinary() const { return serverNvt_; }
  // The server refused to take binary: what goes to it is NVT text, where a lone CR
  // must be sent as CR NUL or the server may take it and the next byte as a line end.
  bool clientRefusedBinary() const { return clientNvt_; }
  // The server has asked for data to stop (FLOWCONTROL-SUSPEND) and not yet to go on.
  bool flowSuspended() const { return flowSuspended_; }

  // The last modem state the server reported; haveModemState false until one came.
  bool haveModemState() const { return haveModemState_; }
  uint8_t modemState() const { return modemState_; }
  // Line-state bits reported since the last call (cleared by taking them).
  uint8_t takeLineState() {
    const uint8_t s = lineState_;
    lineState_ = 0;
    return s;
  }

  // Empty while the server behaves; why it was given up otherwise (nothing it sends
  // after that is taken).
  const std::string& error() const { return error_; }

 private:
  enum class State : uint8_t { No, WantYes, Yes };
  enum class Parse : uint8_t { Data, Iac, Verb, Sub, SubIac };

  void verb(uint8_t command, uint8_t option);
  void subnegotiation();
  void reply(uint8_t command, uint8_t option);
  static bool weOffer(uint8_t option);
  static bool weAccept(uint8_t option);

  Parse parse_ = Parse::Data;
  uint8_t command_ = 0;
  std::vector<uint8_t> sub_;
  std::array<State, 256> us_{};   // options on this side
  std::array<State, 256> him_{};  // options on the server's side
  bool comPortRefused_ = false;
  std::vector<uint8_t> replies_;
  std::array<uint32_t, 256> answers_{};
  std::array<uint32_t, 256> lastValue_{};
  std::array<std::array<uint32_t, kAnswersKept>, 256> history_{};
  bool heardTelnet_ = false;
  // The server refused to send binary: its data is NVT text, where a CR is sent as
  // CR NUL, and the NUL is not the module's.
  bool serverNvt_ = false;
  bool clientNvt_ = false;
  bool afterCr_ = false;
  bool flowSuspended_ = false;
  bool haveModemState_ = false;
  uint8_t modemState_ = 0;
  uint8_t lineState_ = 0;
  std::string error_;
};

}  // namespace quillon
