#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/link.h"
#include "core/terminal_state.h"

namespace quillon {

// Largest data part of a received 16-bit frame this program accepts, and the size of
// the buffer requestSendBuffer fills.
constexpr int kFrameDataMax = 4096;

// Control bytes of the small protocol.
namespace ctl {
constexpr uint8_t ACK = 0x06;
constexpr uint8_t DC1 = 0x11;  // 8-bit data frame
constexpr uint8_t DC2 = 0x12;  // 8-bit command/request frame
constexpr uint8_t DC3 = 0x13;  // 16-bit data frame
constexpr uint8_t DC4 = 0x14;  // 16-bit command/request frame
}  // namespace ctl

// Every frame in or out passes through one buffer of this size.
constexpr int kFrameBufferSize = 2064;
// Data bytes an 8-bit frame can carry.
constexpr int kFrame8DataMax = 255;
// Data bytes of a 16-bit frame that fit the frame buffer with header and CRC.
constexpr int kFrame16SendMax = kFrameBufferSize - 5;
// Data bytes of a received 16-bit frame that fit the frame buffer with the CRC (the
// header is read first and then overwritten).
constexpr int kFrame16ReceiveMax = kFrameBufferSize - 2;
// The largest packet size of the short protocol.
constexpr int kLargestPacket = 2042;
// Room for an identification text (an answer buffer of 256 bytes less offset and zero).
constexpr size_t kIdentityTextMax = 252;

// Where a block send reports to the user: its progress text, and whether the user has
// asked to break off (any key pressed since the last question). The program shows it on
// its console; tests and benchmarks record or ignore it.
class SendProgress {
 public:
  virtual ~SendProgress() = default;
  virtual void show(std::string_view text) = 0;
  virtual bool stopRequested() = 0;
};

// Progress nobody watches and nobody breaks off (benchmarks, fuzzing).
class QuietProgress final : public SendProgress {
 public:
  void show(std::string_view) override {}
  bool stopRequested() override { return false; }
};

// The maker's small protocol: frames with checks and ACKs, its requests, block send.
// Results are integers as the callers rely on them; nothing here throws. Operations
// never nest, they share one frame buffer.
class Protocol {
 public:
  Protocol(TerminalState& state, Link& link, SendProgress& progress);

  // ---- requests ----

  // Sends count data bytes in one frame of the current mode; non-zero = acknowledged.
  // Small: a DC1 frame, at most 255 bytes; otherwise a DC3 frame, at most
  // kFrame16SendMax bytes. More than the frame holds is refused (0, nothing sent).
  int sendData(int count, const uint8_t* bytes);
  // Asks the module for its send buffer: number of bytes placed in buffer (room for
  // kFrameDataMax), 0 or less for none. -2: the request was not acknowledged; after
  // the repeats: 0 check failed, -1 nothing arrived, 1 a correct frame of another kind.
  int requestSendBuffer(uint8_t* buffer);
  // Identifies the module: 0 not identified, 1 other module, 2 omniLC; text gets the
  // identification (at most 127 characters) or "unknown Module".
  int readModuleIdentity(std::string& text);
  // The same with room for maxLength characters (at most kIdentityTextMax).
  int readModuleIdentity(std::string& text, size_t maxLength);
  // Selects an RS485 address (low 8 bits); 1 = acknowledged. Always an 8-bit frame.
  int selectAddress(int address);

  // The module's free input room (second value of "I"), or -1. Stores both values in
  // state.bufferInfo on success.
  int requestBufferInfo();
  // The packet size the module takes (first value of "P"), or -1.
  int requestParameters();

  // Before a command that reads a fixed reply (see Link::settleLine).
  void settleLine() { link_.settleLine(); }
  // The same for a reply read out of the module's send buffer while the frames are on:
  // what the module had put there before (an echo of typed text, the rest of an earlier
  // answer) is fetched first and passed on as stray bytes, not read as the reply.
  void settleModule();

  // Tells whoever watches the line what happened (see Link::note).
  void note(std::string_view text) { link_.note(text); }

  // ---- block send ----

  // Sends size bytes in packets (framed and paced by the module's room when a protocol
  // is on, raw in chunkSize pieces otherwise), printing a percentage and " ok " or
  // "\nTimeout CTS ?". 1 when every byte went out. A key pressed while the module
  // reports no room ends the block as a failure. retryCount is 3 afterwards.
  int sendBlock(const uint8_t* data, uint32_t size);
  // Raw bytes in pieces of chunkSize (single bytes when chunkSize is 1 or less);
  // 1 when all n were written, 0 at the first failed write.
  int writeChunked(const uint8_t* data, long n);

  // ---- frames ----

  // Sends one 8-bit frame (lead DC1 or DC2) up to retryCount times until it is
  // acknowledged: 1 acknowledged, 0 not (or n outside 0..255: nothing sent).
  int sendFrame8(uint8_t lead, int n, const uint8_t* data);
  // Whether the last frame sendFrame8 or sendFrame16 sent went unacknowledged with the
  // line wholly silent through all its attempts (no NAK, no stray byte): a module that
  // is not there, whose further requests need not be tried.
  bool lastFrameUnheard() const { return unheard_; }
  // Reads one 8-bit frame; data must hold 255 bytes. 1 good, 0 sum wrong (data still
  // delivered), -1 nothing, too little, or a lead byte other than DC1/DC2.
  int receiveFrame8(uint8_t& lead, int& n, uint8_t* data);
  // Sends one 16-bit frame (lead DC3 or DC4), 10 ms pause after each failed attempt:
  // 1 or 0 as sendFrame8; n outside 0..kFrame16SendMax is refused.
  int sendFrame16(uint8_t lead, int n, const uint8_t* data);
  // Reads one 16-bit frame into data, which holds capacity bytes. 1 good, 0 CRC wrong,
  // -1 nothing, too little, a wrong lead byte, or an announced length above capacity or
  // kFrame16ReceiveMax (the frame's remaining bytes are then left unread).
  int receiveFrame16(uint8_t& lead, int& n, uint8_t* data, int capacity);

 private:
  bool smallMode() const { return state_.protocolMode == ProtocolMode::Small; }
  // One-byte request in the current mode's request frame.
  int sendRequest(uint8_t letter);
  // An answer frame in the current mode's format.
  int receiveAnswer(uint8_t& lead, int& n, uint8_t* data, int capacity);
  // The pattern of "I" and "P": request, check the shape, repeat with "R".
  int requestValues(uint8_t letter, int answerLength, uint8_t* values);

  TerminalState& state_;
  Link& link_;
  SendProgress& progress_;
  std::array<uint8_t, kFrameBufferSize> frameBuffer_{};
  bool unheard_ = false;
};

}  // namespace quillon
