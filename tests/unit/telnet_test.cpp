/*
 * Checks TelnetCodec, which stands between a TCP stream and the module's data. start() yields the
 * client's option requests. receive() splits incoming bytes into data and owed replies, which
 * takeReplies() hands out, and records the serial option's answers. Static builders produce
 * outgoing sub-negotiations and IAC-escaped data. Because a codec keeps negotiation state across
 * calls, start() runs before any server bytes that answer its requests, and hostile input is
 * bounded and reported through error().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/telnet.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

TEST(Telnet, StartAsksForBinaryBothWaysAndTheSerialOption) {
  TelnetCodec codec;
  // The client sends three WILLs then two DOs; COM_PORT is offered only with WILL.
  EXPECT_EQ(codec.start(), (Bytes{IAC, WILL, BINARY, IAC, WILL, SGA, IAC, WILL, COM_PORT, IAC, DO, BINARY,
                                  IAC, DO, SGA}));
  // Asked once: a second start has nothing left to ask.
  EXPECT_TRUE(codec.start().empty());
}

// What the server sends after the client's start, what the module's data is, and what
// the client owes back. Each case runs whole and one byte at a time (a TCP segment
// may end anywhere).
TEST(Telnet, ServerBytesGiveDataAndReplies) {
  const struct {
    const char* what;
    Bytes in, data, replies;
  } cases[] = {
      {"plain data", {'A', 0x00, '\r', 0x7F}, {'A', 0x00, '\r', 0x7F}, {}},
      {"doubled IAC is one 0xFF", {1, IAC, IAC, 2, IAC, IAC, IAC, IAC}, {1, 0xFF, 2, 0xFF, 0xFF}, {}},
      {"acknowledgements of our requests", {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COM_PORT}, {}, {}},
      {"unknown options refused", {IAC, DO, 1, IAC, WILL, 1, IAC, DO, 24}, {}, {IAC, WONT, 1, IAC, DONT, 1, IAC, WONT, 24}},
      {"refusal of an option in force answered once",
       {IAC, DO, BINARY, IAC, DONT, BINARY, IAC, DONT, BINARY}, {}, {IAC, WONT, BINARY}},
      {"server's WONT after its WILL", {IAC, WILL, SGA, IAC, WONT, SGA}, {}, {IAC, DONT, SGA}},
      {"NOP and go-ahead carry nothing", {'a', IAC, 241, 'b', IAC, 249, 'c'}, {'a', 'b', 'c'}, {}},
      {"answers between data bytes",
       {'x', IAC, SB, COM_PORT, 101, 0, 1, 0xC2, 0, IAC, SE, 'y'}, {'x', 'y'}, {}},
      {"sub-negotiation cut by another command", {IAC, SB, COM_PORT, 107, IAC, WILL, 1, 'z'}, {'z'}, {IAC, DONT, 1}},
      {"a server that will not send binary: its CR NUL is a CR",
       {IAC, WONT, BINARY, 'a', '\r', 0x00, 'b', '\r', '\n', 0x00, '\r', IAC, IAC, '\r', 0x00, 0x00},
       {'a', '\r', 'b', '\r', '\n', 0x00, '\r', 0xFF, '\r', 0x00}, {}},
      {"a server in binary mode: CR NUL stays", {IAC, WILL, BINARY, '\r', 0x00}, {'\r', 0x00}, {}},
  };
  // In the cases, 1 IAC IAC 2 IAC IAC IAC IAC yields 1 FF 2 FF FF, and unknown options get the
  // opposite refusal (DO gives WONT, WILL gives DONT). A second DONT BINARY gets no reply because
  // BINARY is already off, and NOP and go-ahead are dropped. A sub-negotiation broken by IAC WILL
  // is abandoned and the WILL answered. Without server binary mode CR NUL becomes CR, while CR LF,
  // a lone NUL and CR before an escaped 0xFF pass unchanged.
  for (const auto& c : cases) {
    for (bool byteWise : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (byteWise ? " (byte-wise)" : ""));
      TelnetCodec codec;
      // start() runs first so that each case reads the server's bytes as answers to the client's
      // requests.
      codec.start();
      Bytes data;
      if (byteWise)
        for (uint8_t b : c.in) codec.receive(&b, 1, data);
      else
        codec.receive(c.in.data(), c.in.size(), data);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(codec.takeReplies(), c.replies);
      // error() stays empty for well-formed traffic.
      EXPECT_EQ(codec.error(), "");
    }
  }
}

TEST(Telnet, SerialOptionAnswersAreRead) {
  TelnetCodec codec;
  codec.start();
  Bytes data;
  const Bytes in{IAC, DO, COM_PORT,
                 // the rate answered, a 0xFF inside its value doubled
                 IAC, SB, COM_PORT, 101, 0x00, 0x00, IAC, IAC, IAC, IAC, IAC, SE,
                 IAC, SB, COM_PORT, 107, 0x10, IAC, SE,
                 IAC, SB, COM_PORT, 106, 0x08, IAC, SE,
                 IAC, SB, COM_PORT, 106, 0x02, IAC, SE,
                 IAC, SB, COM_PORT, 105, 3, IAC, SE};
  codec.receive(in.data(), in.size(), data);
  EXPECT_TRUE(data.empty());
  // The four value bytes of answer 101, 00 00 FF FF once undoubled, read high byte first, give
  // 0xFFFF.
  EXPECT_TRUE(codec.comPortAccepted());
  EXPECT_EQ(codec.answers(101), 1u);
  EXPECT_EQ(codec.lastAnswer(101), 0xFFFFu);
  EXPECT_EQ(codec.answers(105), 1u);
  EXPECT_EQ(codec.lastAnswer(105), 3u);
  // Answer 107 sets the modem state to 0x10. The two 106 answers, 0x08 and 0x02, combine to 0x0A,
  // and takeLineState then returns 0.
  ASSERT_TRUE(codec.haveModemState());
  EXPECT_EQ(codec.modemState(), 0x10);
  EXPECT_EQ(codec.takeLineState(), 0x0A);
  EXPECT_EQ(codec.takeLineState(), 0);
}

TEST(Telnet, RefusedSerialOptionIsKnown) {
  TelnetCodec codec;
  codec.start();
  Bytes data;
  const Bytes in{IAC, DONT, COM_PORT};
  codec.receive(in.data(), in.size(), data);
  // A server's DONT COM_PORT marks the option refused and owes no reply.
  EXPECT_TRUE(codec.comPortRefused());
  EXPECT_FALSE(codec.comPortAccepted());
  EXPECT_TRUE(codec.takeReplies().empty());
}

TEST(Telnet, OutgoingBytesAndCommands) {
  const struct {
    const char* what;
    Bytes got, want;
  } cases[] = {
      {"rate", TelnetCodec::setBaudRate(115200), {IAC, SB, COM_PORT, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE}},
      {"rate with 0xFF inside", TelnetCodec::setBaudRate(0xFF00FF),
       {IAC, SB, COM_PORT, 1, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, IAC, SE}},
      {"data size", TelnetCodec::comPortByte(com::SET_DATASIZE, 8), {IAC, SB, COM_PORT, 2, 8, IAC, SE}},
      {"parity none", TelnetCodec::comPortByte(com::SET_PARITY, com::PARITY_NONE), {IAC, SB, COM_PORT, 3, 1, IAC, SE}},
      {"one stop bit", TelnetCodec::comPortByte(com::SET_STOPSIZE, com::STOPSIZE_1), {IAC, SB, COM_PORT, 4, 1, IAC, SE}},
      {"hardware flow", TelnetCodec::comPortByte(com::SET_CONTROL, com::FLOW_HARDWARE), {IAC, SB, COM_PORT, 5, 3, IAC, SE}},
      {"no flow", TelnetCodec::comPortByte(com::SET_CONTROL, com::FLOW_NONE), {IAC, SB, COM_PORT, 5, 1, IAC, SE}},
      {"DTR on", TelnetCodec::comPortByte(com::SET_CONTROL, com::DTR_ON), {IAC, SB, COM_PORT, 5, 8, IAC, SE}},
      {"RTS on", TelnetCodec::comPortByte(com::SET_CONTROL, com::RTS_ON), {IAC, SB, COM_PORT, 5, 11, IAC, SE}},
      {"CTS mask", TelnetCodec::comPortByte(com::SET_MODEMSTATE_MASK, 0x11), {IAC, SB, COM_PORT, 11, 0x11, IAC, SE}},
      {"purge", TelnetCodec::comPortByte(com::PURGE_DATA, com::PURGE_RECEIVE), {IAC, SB, COM_PORT, 12, 1, IAC, SE}},
  };
  // setBaudRate writes the rate as four bytes, high first: 115200 is 0x0001C200, and in 0xFF00FF
  // each 0xFF is doubled. comPortByte builds a one-value sub-negotiation with its command number
  // after COM_PORT.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
  Bytes out;
  const Bytes data{'\r', 0xFF, 0x00, 0xFF, 0xFF};
  // escape doubles each 0xFF and nothing else; no NUL is added after a CR.
  TelnetCodec::escape(data.data(), data.size(), out);
  EXPECT_EQ(out, (Bytes{'\r', 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Escaping and reading back give every byte value unchanged.
TEST(Telnet, EveryByteValueTravelsBothWays) {
  // All 256 values go in order through a codec that was never started; 0x0D is followed by 0x0E
  // here, so the CR NUL case does not arise.
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  Bytes wire, back;
  TelnetCodec::escape(all.data(), all.size(), wire);
  TelnetCodec codec;
  codec.receive(wire.data(), wire.size(), back);
  EXPECT_EQ(back, all);
}

TEST(Telnet, HostileServersAreBoundedAndNamed) {
  {
    SCOPED_TRACE("a sub-negotiation that never ends");
    TelnetCodec codec;
    // IAC SB COM_PORT followed by 100000 bytes with no IAC never reaches IAC SE, and error() must
    // be set.
    Bytes in{IAC, SB, COM_PORT};
    in.resize(100000, 'x');
    Bytes data;
    codec.receive(in.data(), in.size(), data);
    EXPECT_NE(codec.error(), "");
  }
  {
    SCOPED_TRACE("option requests that are never read back");
    TelnetCodec codec;
    Bytes in;
    // 20000 WILL requests for options 100 to 199 each owe a refusal. With takeReplies never
    // called, the pending replies stop at kMaxPendingReplies and error() is set.
    for (int i = 0; i < 20000; ++i) in.insert(in.end(), {IAC, WILL, static_cast<uint8_t>(100 + i % 100)});
    Bytes data;
    codec.receive(in.data(), in.size(), data);
    EXPECT_NE(codec.error(), "");
    EXPECT_LE(codec.takeReplies().size(), TelnetCodec::kMaxPendingReplies);
  }
  {
    SCOPED_TRACE("64 KiB of IAC are 32 KiB of 0xFF");
    TelnetCodec codec;
    // 65536 IAC bytes pair up into 32768 escaped 0xFF data bytes, a long but legal run that raises
    // no error.
    const Bytes in(65536, IAC);
    Bytes data;
    codec.receive(in.data(), in.size(), data);
    EXPECT_EQ(data, Bytes(32768, 0xFF));
    EXPECT_EQ(codec.error(), "");
  }
}

}  // namespace
}  // namespace quillon
