/*
 * Checks the trace formatter. describePiece turns one sent or received piece into a one-line
 * description, and a TraceContext carries the last request over to the answer after it.
 * appendPieceLines and appendEventLine write stamped lines, and formatStamp builds the stamp.
 * Frames come from FakeModule::frame8 and frame16, which the descriptions call sum and CRC frames.
 * With protocolOn false the formatter names only whole, correct frames and an ACK answering an
 * address selection, leaving other bytes undescribed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_module.h"
#include "platform/text_format.h"
#include "protocol/trace_format.h"

namespace quillon {
namespace {

using test::FakeModule;
using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Flips the lowest bit of the last byte, which belongs to the frame's check value, so the check
// fails while length and data stay intact.
Bytes broken(Bytes frame) {
  frame.back() ^= 0x01;
  return frame;
}

struct PieceCase {
  const char* name;
  TraceMark mark;
  Bytes bytes;
  bool protocolOn;
  std::string requestBefore;  // the last request sent before this piece
  std::string expected;
};

// What every kind of piece is called, and when the formatter must not guess.
TEST(TraceFormat, DescribesEveryKindOfPiece) {
  const TraceMark out = TraceMark::Sent, in = TraceMark::Received;
  // A frame is a DC1 to DC4 marker, a length, the data and a check. In {0x12, 0x01, 'S', 0x66} the
  // sum is 0x12 + 0x01 + 0x53 = 0x66, so 0x67 fails. Answers to P read as little-endian 16-bit
  // values, FA 07 giving 2042. In the cut frame, 0A 00 announces 10 data bytes; adding the marker,
  // two length bytes and two CRC bytes gives 15, of which 4 arrived.
  const std::vector<PieceCase> cases = {
      {"request S", out, {0x12, 0x01, 'S', 0x66}, true, "", "DC2 request S (send buffer), sum right"},
      {"request S, bad sum", out, {0x12, 0x01, 'S', 0x67}, true, "", "DC2 request S (send buffer), sum wrong"},
      {"request I 16-bit", out, FakeModule::frame16(0x14, text("I")), true, "",
       "DC4 request I (buffer information), CRC right"},
      {"request P", out, FakeModule::frame8(0x12, text("P")), true, "", "DC2 request P (parameters), sum right"},
      {"request R", out, FakeModule::frame16(0x14, text("R")), true, "S", "DC4 request R (repeat), CRC right"},
      {"identify", out, FakeModule::frame8(0x12, {'G', 0}), true, "", "DC2 request G (identify), sum right"},
      {"address", out, FakeModule::frame8(0x12, {'A', 'S', 7}), false, "",
       "DC2 request AS (select RS485 address 7), sum right"},
      {"other command", out, FakeModule::frame8(0x12, text("XY")), true, "", "DC2 command, 2 bytes \"XY\", sum right"},
      {"data 8-bit", out, FakeModule::frame8(0x11, text("Hello")), true, "",
       "DC1 data, 5 bytes \"Hello\", sum right"},
      {"data 16-bit, unprintable bytes", out, FakeModule::frame16(0x13, {'a', '\r', '\n', 0x1B, '"'}), true, "",
       "DC3 data, 5 bytes \"a\\r\\n\\x1B\\\"\", CRC right"},
      {"ACK", in, {0x06}, true, "", "ACK"},
      {"NAK", in, {0x15}, true, "", "NAK"},
      {"answer to S", in, FakeModule::frame8(0x11, text("hi\r\n")), true, "S",
       "DC1 answer to S, 4 bytes \"hi\\r\\n\", sum right"},
      {"answer to S, bad CRC", in, broken(FakeModule::frame16(0x13, text("hi"))), true, "S",
       "DC3 answer to S, 2 bytes \"hi\", CRC wrong"},
      {"answer to I 8-bit", in, FakeModule::frame8(0x12, {5, 200}), true, "I",
       "DC2 answer to I, 2 bytes values 5, 200, sum right"},
      {"answer to P 16-bit", in, FakeModule::frame16(0x14, {0xFA, 0x07, 0x10, 0x00}), true, "P",
       "DC4 answer to P, 4 bytes values 2042, 16, CRC right"},
      {"answer to G", in, FakeModule::frame8(0x12, {1}), true, "G", "DC2 answer to G, 1 byte \"\\x01\", sum right"},
      {"frame cut short", in, {0x13, 0x0A, 0x00, 'A'}, true, "S",
       "DC3 frame cut short: 10 data bytes announced, 4 of 15 frame bytes there"},
      {"frame and more", in, {0x11, 0x01, 'A', 0x53, 0x06}, true, "",
       "DC1 data, 1 byte \"A\", sum right, then 1 byte more"},
      {"raw bytes", in, text("AB"), true, "", ""},
      // Without framing a typed ^F is no ACK, and only a whole, right frame is one.
      {"raw ^F", out, {0x06}, false, "", ""},
      {"raw bytes that start like a frame", in, {0x11, 0x05, 'A'}, false, "", ""},
      {"raw bytes with a frame's shape but a wrong sum", in, {0x11, 0x01, 'A', 0x00}, false, "", ""},
  };
  // A fresh context holding only the given request keeps every case independent of the ones before
  // it.
  for (const PieceCase& c : cases) {
    TraceContext context;
    context.request = c.requestBefore;
    EXPECT_EQ(describePiece(c.mark, c.bytes.data(), c.bytes.size(), c.protocolOn, context), c.expected) << c.name;
  }
}

// The request names the answer that follows it; a repeat keeps the request it repeats,
// and after a frame a lone ACK is one even without framing (the address selection).
TEST(TraceFormat, ContextCarriesTheRequestToItsAnswer) {
  TraceContext context;
  const Bytes askI = FakeModule::frame8(0x12, text("I"));
  const Bytes askR = FakeModule::frame8(0x12, text("R"));
  const Bytes answer = FakeModule::frame8(0x12, {1, 2});
  describePiece(TraceMark::Sent, askI.data(), askI.size(), true, context);
  describePiece(TraceMark::Sent, askR.data(), askR.size(), true, context);
  EXPECT_EQ(describePiece(TraceMark::Received, answer.data(), answer.size(), true, context),
            "DC2 answer to I, 2 bytes values 1, 2, sum right");

  const Bytes select = FakeModule::frame8(0x12, {'A', 'S', 3});
  const uint8_t ack = 0x06;
  // With protocolOn false, the first ACK after the address frame is named, and a second one gets
  // an empty description.
  describePiece(TraceMark::Sent, select.data(), select.size(), false, context);
  EXPECT_EQ(describePiece(TraceMark::Received, &ack, 1, false, context), "ACK");
  EXPECT_EQ(describePiece(TraceMark::Received, &ack, 1, false, context), "");
}

TEST(TraceFormat, LongPieceGoesOnInLinesOfItsOwnWithTheSameStampAndMark) {
  // Every byte value, in lengths around the line and the vector widths, with and without
  // the processor's vector instructions.
  std::string out;
  for (const bool portable : {false, true}) {
    // Both the vector and the portable code paths must give the same text.
    formatTraceHexPortableOnly(portable);
    for (const size_t length : {1, 7, 8, 15, 16, 17, 31, 32, 33, 64, 70, 256, 300}) {
      SCOPED_TRACE(testing::Message() << "length " << length << (portable ? ", portable" : ""));
      Bytes bytes(length);
      // i * 7 + i / 256 makes bytes past index 255 differ from the first 256, so a line taken from
      // the wrong offset would show.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
      out.clear();
      appendPieceLines(out, "2026-01-02 03:04:05.678", TraceMark::Received, bytes.data(), bytes.size(), "what");
      std::string expected;
      // The expected layout is 32 bytes per line, each led by the same stamp and '<' for Received.
      // The description follows the first line's bytes after two spaces.
      for (size_t line = 0; line * 32 < bytes.size(); ++line) {
        expected += "2026-01-02 03:04:05.678 <";
        for (size_t i = line * 32; i < std::min(bytes.size(), line * 32 + 32); ++i)
          expected += formatText(" %02X", bytes[i]);
        if (line == 0) expected += "  what";
        expected += '\n';
      }
      EXPECT_EQ(out, expected);
    }
  }
  // The portable switch is global, so it is reset for the tests that follow.
  formatTraceHexPortableOnly(false);

  out.clear();
  const uint8_t one = 0xAB;
  // An empty description adds nothing after the hex; sent pieces use '>' and an event line uses
  // '*' before its text.
  appendPieceLines(out, "S", TraceMark::Sent, &one, 1, "");
  appendEventLine(out, "S", "port lost");
  EXPECT_EQ(out, "S > AB\nS * port lost\n");
}

TEST(TraceFormat, StampIsDateAndTimeToTheMillisecond) {
  // The fields are year, month, day, hour, minute, second and millisecond, each zero-padded, so 8
  // ms prints as 008.
  EXPECT_EQ(formatStamp({2026, 3, 4, 5, 6, 7, 8}), "2026-03-04 05:06:07.008");
  EXPECT_EQ(formatStamp({1999, 12, 31, 23, 59, 59, 999}), "1999-12-31 23:59:59.999");
}

}  // namespace
}  // namespace quillon
