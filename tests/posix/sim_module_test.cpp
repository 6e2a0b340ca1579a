// quillon-sim's module logic, driven byte by byte as the terminal would drive it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "line.h"
#include "module_types.h"
#include "protocol/crc16.h"

namespace quillon::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Drops the spaces and then reads each pair of digits as one base-16 byte, so "11 03" gives {0x11,
// 0x03}. A trailing lone digit is ignored, because the loop needs both digits of a pair.
Bytes hex(const std::string& s) {
  Bytes b;
  std::string digits;
  for (char c : s)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::strtol(digits.substr(i, 2).c_str(), nullptr, 16)));
  return b;
}

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes `a` by value, so the caller's vector is left untouched and the joined copy is returned.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Frames built here independently of the simulator's own builders.
Bytes frame8(uint8_t lead, const Bytes& data) {
  // The layout is lead byte, a one-byte length, then the data, with a checksum added below.
  Bytes f{lead, static_cast<uint8_t>(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  // The checksum is the low byte of the sum of the lead, length and data bytes. For 11 03 61 62 63
  // the sum is 314 = 0x13A, so the checksum is 3A, as in the first protocol case.
  unsigned sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(static_cast<uint8_t>(sum));
  return f;
}

Bytes frame16(uint8_t lead, const Bytes& data) {
  // The length takes two bytes, low byte first, so one byte of data gives 01 00.
  Bytes f{lead, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
  f.insert(f.end(), data.begin(), data.end());
  // The CRC covers the lead, the length and the data, and is appended low byte first; the case "13
  // 01 00 41 6E 6B" ends in the CRC 0x6B6E.
  const uint16_t crc = crc16(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

// Drives one Line as the terminal would and keeps a simulated millisecond clock. Every event
// string the Line reports is collected in `events` for `logged`.
struct Sim {
  explicit Sim(std::vector<ModuleConfig> configs, Faults faults = {})
      : line(configs, faults, [this](const std::string& s) { events.push_back(s); }) {}
  explicit Sim(ModuleConfig c, Faults faults = {}) : Sim(std::vector<ModuleConfig>{c}, faults) {}

  // Sends bytes and returns everything due by `laterMs` after them.
  Bytes exchange(const Bytes& in, uint64_t laterMs = 0) {
    // Input is stamped with the current time. Output is then collected up to `laterMs` later, so
    // answers delayed by a stall stay queued unless the caller waits for them.
    line.receive(in.data(), in.size(), now);
    Bytes out;
    line.takeOutput(now + laterMs, out);
    // Moves the clock past the collection time by one, so the next exchange always starts strictly
    // later than everything already taken.
    now += laterMs + 1;
    return out;
  }
  // Checks for an exact match only; a substring of a logged event does not count.
  bool logged(const std::string& e) const {
    for (const auto& x : events)
      if (x == e) return true;
    return false;
  }

  // Declared before `line`, so the vector is already constructed when Line's constructor receives
  // the callback that appends to it.
  std::vector<std::string> events;
  Line line;
  // The clock starts at 1000 ms, not at zero.
  uint64_t now = 1000;
};

// `row` selects the entry of `moduleType`; an empty family and no echo are the defaults.
ModuleConfig config(int row, std::string family = "", bool echo = false) {
  ModuleConfig c;
  c.row = row;
  c.family = std::move(family);
  c.echo = echo;
  return c;
}

// 06 and 15 are the ASCII ACK and NAK. Every case runs on one Sim in order, so later answers
// depend on earlier ones. The echo of "abc" fills the send buffer, the first S request empties it,
// and the second S request gets an empty 11 00 11 frame.
TEST(SimProtocol, AnswersTheDocumentedFramesByteForByte) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes out;
  };
  // With echo on, an acknowledged data frame's bytes come back through the send buffer.
  Sim sim(config(15, "", true));
  const Case cases[] = {
      {"8-bit data frame abc", hex("11 03 61 62 63 3A"), hex("06")},
      {"send buffer holds the echo", hex("12 01 53 66"), hex("06 11 03 61 62 63 3A")},
      {"send buffer now empty", hex("12 01 53 66"), hex("06 11 00 11")},
      {"buffer information, 8-bit", hex("12 01 49 5C"), hex("06 12 02 FF FF 12")},
      {"repeat gives the same answer", hex("12 01 52 65"), hex("06 12 02 FF FF 12")},
      {"16-bit data frame A", hex("13 01 00 41 6E 6B"), hex("06")},
      {"16-bit request I", hex("14 01 00 49 4B BB"), cat(hex("06"), frame16(0x14, hex("00 08 00 08")))},
      {"parameters, 16-bit", frame16(0x14, str("P")), cat(hex("06"), frame16(0x14, hex("FA 07 32 00 00 00")))},
      {"16-bit send buffer", frame16(0x14, str("S")), cat(hex("06"), frame16(0x13, str("A")))},
      {"sum off by one", hex("11 03 61 62 63 3B"), hex("15")},
      {"CRC off by one", hex("13 01 00 41 6E 6C"), hex("15")},
      {"empty data frame", hex("11 00 11"), hex("06")},
      {"probe of a vPAN: an empty DC2 frame", hex("12 02 47 00 5B"), hex("06 12 00 12")},
      {"address select on a point-to-point line", hex("12 03 41 53 07 B0"), Bytes{}},
  };
  // SCOPED_TRACE names the failing case, since all the cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sim.exchange(c.in), c.out);
  }
}

// The omniLC probe answer carries one data byte, 01; its checksum is 0x12 + 0x01 + 0x01 = 0x14.
TEST(SimProtocol, OmniLcAnswersTheProbeWithOneByteAndIdentifiesByXIV) {
  Sim sim(config(15, "omniLC"));
  EXPECT_EQ(sim.exchange(hex("12 02 47 00 5B")), hex("06 12 01 01 14"));
  // As the terminal identifies it: "#XIV\r\n" in a data frame, the answer from the
  // send buffer, its text from offset 4.
  EXPECT_EQ(sim.exchange(frame8(0x11, str("#XIV\r\n"))), hex("06"));
  // The fetched frame is ACK, lead, length, data, checksum.
  const Bytes s = sim.exchange(frame8(0x12, str("S")));
  // At least eight bytes are required so that the slice below stays inside the vector.
  ASSERT_GE(s.size(), 8u);
  // Skips the ACK, lead and length, and drops the trailing checksum.
  const Bytes answer(s.begin() + 3, s.end() - 1);
  const std::string text = "omniLC 480x272 V2.1 quillon-sim";
  // The answer is ESC, 'I', 'V', a one-byte text length, then the text.
  EXPECT_EQ(answer, cat(Bytes{0x1B, 'I', 'V', static_cast<uint8_t>(text.size())}, str(text)));
  // Typed raw, the same line is answered raw.
  EXPECT_EQ(sim.exchange(str("#XIV\r\n")),
            cat(Bytes{0x1B, 'I', 'V', static_cast<uint8_t>(text.size())}, str(text)));
}

TEST(SimProtocol, RawCommandsAreAnsweredRawFramedOnesThroughTheSendBuffer) {
  Sim sim(config(15));
  const std::string text = "vPANTFT480x272 V2.1 quillon-sim";
  const Bytes version = cat(Bytes{0x1B, 'V', static_cast<uint8_t>(text.size())}, str(text));
  // A raw ESC S V is answered at once, unframed, as ESC 'V', a length and the text.
  EXPECT_EQ(sim.exchange(hex("1B 53 56")), version);
  // The same command in a 16-bit data frame is only acknowledged; its answer waits in the send
  // buffer.
  EXPECT_EQ(sim.exchange(frame16(0x13, hex("1B 53 56"))), hex("06"));
  // The buffered answer comes back inside a 16-bit 0x13 frame, after the ACK.
  EXPECT_EQ(sim.exchange(frame16(0x14, str("S"))), cat(hex("06"), frame16(0x13, version)));
  // A command split over two frames is still one command.
  EXPECT_EQ(sim.exchange(frame8(0x11, hex("1B"))), hex("06"));
  EXPECT_EQ(sim.exchange(frame8(0x11, hex("3F"))), hex("06"));
  // The nine-byte identification, read as `describe` reads it: width 0xE0 + 256·1 = 480, height
  // 0x10 + 256·1 = 272, layout 0x48, colours 1 << 16 = 65536.
  EXPECT_EQ(sim.exchange(frame8(0x12, str("S"))), cat(hex("06"), frame8(0x11, hex("49 44 48 E0 01 10 01 10 41"))));
}

// The terminal's reading of an identification answer, written out here once more.
struct Described {
  // `series` holds a character code: 'A' for the short form, byte 8 of the long form otherwise.
  int width, height, layout, colours, series;
};
// Returns false, and leaves `d` unchanged, for any length other than 3 or 9.
bool describe(const Bytes& b, Described& d) {
  if (b.size() == 3) {
    // Short form: if the width byte is odd, 255 is added. So 0x80 gives 128, but 0x41 gives 65 +
    // 255 = 320. Two colours and series 'A' are fixed.
    d = {b[0] + (b[0] % 2 ? 255 : 0), b[1], b[2], 2, 'A'};
    return true;
  }
  if (b.size() == 9) {
    // Long form: width and height are little-endian pairs at bytes 3–4 and 5–6, and the colour
    // count is 2 to the power of byte 7.
    d = {b[3] + 256 * b[4], b[5] + 256 * b[6], b[2], 1 << b[7], b[8]};
    return true;
  }
  return false;
}

TEST(SimIdentification, EveryRowDescribesItselfAsTheTableSays) {
  // Rows 0 to 18 are checked; rows up to 8 answer in the three-byte form, the others in the
  // nine-byte form.
  for (int row = 0; row < 19; ++row) {
    SCOPED_TRACE(moduleType(row).name);
    Sim sim(config(row));
    const Bytes answer = sim.exchange(hex("1B 3F"));
    EXPECT_EQ(answer.size(), row <= 8 ? 3u : 9u);
    Described d{};
    ASSERT_TRUE(describe(answer, d));
    EXPECT_EQ(d.width, moduleType(row).width);
    EXPECT_EQ(d.height, moduleType(row).height);
    EXPECT_EQ(d.layout, moduleType(row).layout);
    EXPECT_EQ(d.colours, moduleType(row).colours);
    EXPECT_EQ(d.series, moduleType(row).series);
  }
  ModuleConfig turned = config(3);
  turned.portrait = true;
  Sim sim(turned);
  // Portrait swaps the two sizes of row 3, whose plain answer, seen in the RS-485 test, is 80 40
  // 56.
  EXPECT_EQ(sim.exchange(hex("1B 3F")), hex("40 80 56"));  // 64 wide, 128 high
}

TEST(SimProtocol, FramedOnlyFirmwareIgnoresRawCommandsUntilItsFramingIsOff) {
  ModuleConfig c = config(14);
  c.framedOnly = true;
  Sim sim(c);
  // With framed-only firmware, the raw identification request gets no answer at all.
  EXPECT_EQ(sim.exchange(hex("1B 3F")), Bytes{});
  EXPECT_EQ(sim.exchange(frame8(0x11, hex("1B 3F"))), hex("06"));
  // Thirteen bytes: ACK, lead, length, the nine-byte identification and the checksum.
  EXPECT_EQ(sim.exchange(frame8(0x12, str("S"))).size(), 1u + 2u + 9u + 1u);
  // Sent inside a data frame, since raw bytes are still ignored at this point; this byte string
  // ending in 00 turns framing off.
  sim.exchange(frame8(0x11, hex("1B 26 53 70 52 6F 54 6F 43 6F 4C 00")));
  // After that, the raw request is answered with the bare nine bytes.
  EXPECT_EQ(sim.exchange(hex("1B 3F")).size(), 9u);
}

TEST(SimCommands, FramingSwitchTakesTheBindingBytesOnly) {
  Sim sim(config(14));
  // The quoted letters beside the bytes do not switch anything.
  EXPECT_EQ(sim.exchange(cat(hex("1B 26"), cat(str("JdVmEsJuZ"), hex("00")))), Bytes{});
  EXPECT_TRUE(sim.line.module(0).framingOn());
  // The frame is acknowledged before the framing change takes effect. Only this exact byte string
  // with a final 00 switches framing off.
  EXPECT_EQ(sim.exchange(frame8(0x11, cat(hex("1B 26 53 70 52 6F 54 6F 43 6F 4C"), hex("00")))), hex("06"));
  EXPECT_FALSE(sim.line.module(0).framingOn());
  // Without framing a frame is plain bytes: no acknowledgement.
  EXPECT_EQ(sim.exchange(hex("11 00 11")), Bytes{});
  // The same bytes ending in 01, typed raw, switch framing back on without any answer.
  EXPECT_EQ(sim.exchange(hex("1B 26 53 70 52 6F 54 6F 43 6F 4C 01")), Bytes{});
  EXPECT_TRUE(sim.line.module(0).framingOn());
  EXPECT_EQ(sim.exchange(hex("11 00 11")), hex("06"));
}

TEST(SimCommands, BaudCommandSetsTheRateForEachCode) {
  // The index is the code byte sent after ESC '+'.
  const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
  Sim sim(config(16));
  for (int code = 0; code < 10; ++code) {
    // Each pass sends ESC 'X' 01 before the ESC '+' code; only the resulting rate is checked.
    sim.exchange(Bytes{0x1B, 0x58, 0x01, 0x1B, 0x2B, static_cast<uint8_t>(code)});
    EXPECT_EQ(sim.line.module(0).baud(), rates[code]);
  }
}

TEST(SimFaults, DropNakCorruptAndStallAsAsked) {
  {
    Faults f;
    // The second frame is dropped and the third is answered again.
    f.drop = 2;
    Sim sim(config(15), f);
    EXPECT_EQ(sim.exchange(hex("11 00 11")), hex("06"));
    EXPECT_EQ(sim.exchange(hex("11 00 11")), Bytes{});  // second frame: silence
    EXPECT_EQ(sim.exchange(hex("11 00 11")), hex("06"));
  }
  {
    Faults f;
    // Only the third frame is refused with a NAK.
    f.nak = 3;
    Sim sim(config(15), f);
    EXPECT_EQ(sim.exchange(hex("11 00 11")), hex("06"));
    EXPECT_EQ(sim.exchange(hex("11 00 11")), hex("06"));
    EXPECT_EQ(sim.exchange(hex("11 00 11")), hex("15"));
  }
  {
    Faults f;
    f.corrupt = 2;
    Sim sim(config(15), f);
    EXPECT_EQ(sim.exchange(hex("12 01 49 5C")), hex("06 12 02 FF FF 12"));
    // The second answer goes out damaged; asked to repeat, the module sends it whole.
    EXPECT_EQ(sim.exchange(hex("12 01 49 5C")), hex("06 12 02 FF FF 48"));
    // The repeat request R (0x52) makes the module send the last answer again, intact.
    EXPECT_EQ(sim.exchange(hex("12 01 52 65")), hex("06 12 02 FF FF 12"));
  }
  {
    Faults f;
    f.stallMs = 300;
    Sim sim(config(15), f);
    // Only the answer frame is delayed; the ACK still goes out at once.
    EXPECT_EQ(sim.exchange(hex("12 01 49 5C")), hex("06"));  // the ACK is not held back
    Bytes later;
    // `exchange` already moved the clock on by one, so now + 300 lies past the stall.
    sim.line.takeOutput(sim.now + 300, later);
    EXPECT_EQ(later, hex("12 02 FF FF 12"));
  }
  {
    Faults f;
    f.unplugAfter = 5;
    Sim sim(config(15), f);
    // Four bytes do not yet reach the limit of 5; the fifth byte, sent next, does.
    sim.exchange(str("abcd"));
    EXPECT_FALSE(sim.line.unplugRequested());
    sim.exchange(str("e"));
    EXPECT_TRUE(sim.line.unplugRequested());
  }
}

TEST(SimRs485, OnlyTheSelectedModuleListens) {
  ModuleConfig a = config(3), b = config(12);
  // Two modules share the line, told apart only by address.
  a.address = 3;
  b.address = 17;
  Sim sim({a, b});
  // The select request is a DC2 frame carrying 'A', 'S' and the address byte.
  auto select = [&](uint8_t addr) { return sim.exchange(frame8(0x12, Bytes{'A', 'S', addr})); };
  EXPECT_EQ(select(3), hex("06"));
  // Only module 3 (row 3, 128 by 64) answers.
  EXPECT_EQ(sim.exchange(hex("1B 3F")), hex("80 40 56"));
  // No module has address 5, so the select is met with silence. Afterwards neither raw commands
  // nor data frames get any answer.
  EXPECT_EQ(select(5), Bytes{});
  EXPECT_EQ(sim.exchange(hex("1B 3F")), Bytes{});
  EXPECT_EQ(sim.exchange(hex("11 00 11")), Bytes{});
  EXPECT_EQ(select(17), hex("06"));
  EXPECT_EQ(sim.exchange(hex("1B 3F")).size(), 9u);
  // `selected` reports the module's index in the list, not its address.
  EXPECT_EQ(sim.line.selected(), 1);
}

// An independent reading of the screen replies, row by row, into the module's own
// pixel values (0/1, grey level, palette index or RGB565).
struct Plan {
  // The screen request that the terminal sends for this row.
  Bytes request;
  // The number of reply bytes before the first pixel byte.
  size_t header;
};

Plan planFor(int row, int w, int h) {
  // These one-byte maximum coordinates serve the smaller rows; the rows from 13 on use the
  // two-byte form `wide`.
  const uint8_t w1 = static_cast<uint8_t>(w - 1), h1 = static_cast<uint8_t>(h - 1);
  if (row <= 7) return {Bytes{0x1B, 0x48, 0, 0, w1, h1}, 2};
  // 62 is the 54-byte BMP header plus two palette entries of four bytes each.
  if (row == 8) return {hex("1B 48"), 62};
  // 1078 is the 54-byte BMP header plus 256 palette entries of four bytes each.
  if (row == 9) return {hex("1B 55 48"), 1078};
  if (row == 10 || row == 11 || row == 12) return {Bytes{0x1B, 0x55, 0x48, 0, 0, w1, h1}, 7};
  // The two-byte coordinates are little endian, lowest byte first.
  const Bytes wide{0x1B, 0x55, 0x48, 0, 0, 0, 0, static_cast<uint8_t>(w - 1),
                   static_cast<uint8_t>((w - 1) >> 8), static_cast<uint8_t>(h - 1),
                   static_cast<uint8_t>((h - 1) >> 8)};
  if (row == 13) return {wide, 16};
  // Rows 14 to 17 prefix the wide request with ESC 'U' 'R'. With the prefix, rows 17 and 14 reply
  // with a coding flag of 1 at byte 29; without it, row 17 replies with a flag of 0.
  if (row <= 17) return {cat(hex("1B 55 52"), wide), 30};
  return {Bytes{0x1B, 0x55, 0x48, 0, 0, w1, h1}, 13};
}

std::vector<uint16_t> decode(int row, int w, int h, const Bytes& reply, size_t header) {
  // Row-major, one value per pixel; anything the reply does not set stays 0.
  std::vector<uint16_t> px(static_cast<size_t>(w * h), 0);
  // Bytes per bit row, rounded up: a width of 122 gives 16.
  const size_t rb = static_cast<size_t>((w + 7) / 8);
  // Reads the most significant bit first; `at` on the reply makes a reply that is too short fail
  // loudly instead of reading past its end.
  auto bitMsb = [&](size_t offset, int x) { return (reply.at(offset + static_cast<size_t>(x / 8)) >> (7 - x % 8)) & 1; };
  auto at = [&](int x, int y) -> uint16_t& { return px[static_cast<size_t>(y * w + x)]; };
  if (row <= 3) {
    // Rows 0–3 use bands eight pixels high. Each byte is one column of a band, and bit i is pixel
    // row band·8 + i, top at bit 0.
    for (int band = 0; band < (h + 7) / 8; ++band)
      for (int x = 0; x < w; ++x)
        for (int i = 0; i < 8 && band * 8 + i < h; ++i)
          at(x, band * 8 + i) = (reply.at(header + static_cast<size_t>(band * w + x)) >> i) & 1;
  } else if (row == 4) {
    // Row 4 uses bit rows read least significant bit first.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        at(x, y) = (reply.at(header + y * rb + static_cast<size_t>(x / 8)) >> (x % 8)) & 1;
  } else if (row == 8 || row == 9) {
    // Row 8 stores one bit per pixel and row 9 one palette byte per pixel. Both store the rows
    // bottom up, as BMP does.
    const size_t stride = row == 8 ? rb : static_cast<size_t>(w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t line = header + static_cast<size_t>(h - 1 - y) * stride;
        at(x, y) = row == 8 ? static_cast<uint16_t>(bitMsb(line, x)) : reply.at(line + static_cast<size_t>(x));
      }
  } else if (row == 11 || row == 18) {
    // Row 18 always has two bit planes. Row 11 has them only when byte 2 of the reply is 'G'.
    const bool grey = row == 18 || reply.at(2) == 'G';
    // The second plane starts after h rows of the first. Row 18 decodes to plane1 + 2·plane2, grey
    // row 11 to 2·plane1 + plane2, and single-plane row 11 to 3 for a set bit.
    const uint16_t v1 = row == 18 ? 1 : grey ? 2 : 3, v2 = row == 18 ? 2 : 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        at(x, y) = static_cast<uint16_t>(bitMsb(header + y * rb, x) ? v1 : 0);
        if (grey && bitMsb(header + (h + y) * rb, x)) at(x, y) |= v2;
      }
  } else if (row >= 14 && row <= 17) {
    std::vector<uint16_t> flat;
    size_t p = header;
    // A nonzero byte 29 marks run-length coding; otherwise the pixels follow as plain 16-bit
    // values.
    if (reply.at(29)) {
      while (p < reply.size()) {
        const uint8_t c = reply[p++];
        // The low seven bits give a count from 1 to 128. With the top bit set, the one value that
        // follows is repeated; so 85 00 F8 gives six pixels of 0xF800.
        const int count = (c & 0x7F) + 1;
        if (c & 0x80) {
          const uint16_t v = static_cast<uint16_t>(reply.at(p) | reply.at(p + 1) << 8);
          p += 2;
          flat.insert(flat.end(), static_cast<size_t>(count), v);
        } else {
          // Without the top bit, `count` literal little-endian values follow.
          for (int k = 0; k < count; ++k, p += 2)
            flat.push_back(static_cast<uint16_t>(reply.at(p) | reply.at(p + 1) << 8));
        }
      }
    } else {
      // Plain coding is little-endian pairs; an odd last byte is ignored.
      for (; p + 1 < reply.size(); p += 2) flat.push_back(static_cast<uint16_t>(reply[p] | reply[p + 1] << 8));
    }
    // A wrong pixel count fails the test, but copying stops at the shorter length so `px` is never
    // overrun.
    EXPECT_EQ(flat.size(), px.size());
    for (size_t i = 0; i < std::min(flat.size(), px.size()); ++i) px[i] = flat[i];
  } else {
    // All other rows use row-major bit rows, most significant bit first.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = static_cast<uint16_t>(bitMsb(header + y * rb, x));
  }
  return px;
}

// Data bytes the terminal waits for before it calls the picture complete.
size_t expectedData(int row, int w, int h, const Bytes& reply) {
  const size_t rb = static_cast<size_t>((w + 7) / 8), W = static_cast<size_t>(w), H = static_cast<size_t>(h);
  // For example, 128 by 64 gives 128 · 8 = 1024 bytes.
  if (row <= 3) return W * ((H + 7) / 8);
  if (row == 9) return W * H;
  // Grey replies from row 11 carry two bit planes, hence twice the bytes.
  if (row == 11) return rb * H * (reply.at(2) == 'G' ? 2 : 1);
  if (row >= 14 && row <= 17) return 2 * W * H;
  if (row == 18) return 2 * rb * H;
  // Rows 4–8, 10, 12 and 13 come here: one bit row of `rb` bytes per pixel row.
  return rb * H;
}

TEST(SimScreen, EveryRowsReplyDecodesToWhatTheModuleShows) {
  for (const bool pattern : {false, true})
    for (int row = 0; row < 19; ++row) {
      SCOPED_TRACE(std::string(moduleType(row).name) + (pattern ? " with the test picture" : ""));
      ModuleConfig c = config(row);
      c.pattern = pattern;
      Sim sim(c);
      Module& m = sim.line.module(0);
      // The CR LF makes "Hi!" the whole of text row 0, as checked below.
      sim.exchange(str("Hi!\r\nQuillon 0123456789 abcdefghijklmnop"));
      // A few pixels in other values where the module has them.
      const int w = m.width(), h = m.height();
      // These corner pixels make every plane and both RGB565 bytes matter in the reply.
      if (m.screen().colours() == 4) {
        m.screen().setPixel(w - 1, h - 1, 1);
        m.screen().setPixel(w - 2, h - 1, 2);
      } else if (m.screen().colours() == 16) {
        m.screen().setPixel(w - 1, h - 1, 9);
      } else if (m.screen().colours() == 65536) {
        m.screen().setPixel(w - 1, h - 1, 0xF800);
      }
      const Plan plan = planFor(row, w, h);
      const Bytes reply = sim.exchange(plan.request);
      ASSERT_GT(reply.size(), plan.header);
      // Rows 14–17 are left out, because their requests ask for run-length coding and so the reply
      // length depends on the picture.
      if (row < 14 || row > 17) {
        EXPECT_EQ(reply.size() - plan.header, expectedData(row, w, h, reply));
      }
      if (row == 8) {
        // The two BMP palette entries: white first, then black, each four bytes in blue, green,
        // red, reserved order.
        EXPECT_EQ(Bytes(reply.begin() + 54, reply.begin() + 62), hex("FF FF FF 00 00 00 00 00"));
      }
      const std::vector<uint16_t> px = decode(row, w, h, reply, plan.header);
      int differences = 0, inked = 0;
      // One flag for every possible 16-bit pixel value.
      std::vector<int> seen(65536, 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint16_t want = m.screen().pixel(x, y);
          // Two-colour rows are compared as a bit: any value other than paper decodes to 1.
          if (m.screen().colours() == 2) want = want != m.screen().paper();
          // Grey row-11 replies carry the full pixel value, so the raw value is expected.
          if (row == 11 && reply.at(2) == 'G') want = m.screen().pixel(x, y);
          differences += px[static_cast<size_t>(y * w + x)] != want;
          inked += m.screen().pixel(x, y) == m.screen().ink();
          seen[m.screen().pixel(x, y)] = 1;
        }
      EXPECT_EQ(differences, 0);
      EXPECT_GT(inked, 50);  // the text is really there
      EXPECT_EQ(m.screen().textRow(0), "Hi!");
      if (pattern) {
        // Every level of the few-colour screens, and many colours on the others.
        int distinct = 0;
        for (int v : seen) distinct += v;
        const int colours = m.screen().colours();
        // Requires at least as many distinct values as colours, except for 65536 colours, where
        // 1000 is enough.
        EXPECT_GE(distinct, colours == 65536 ? 1000 : colours);
      }
    }
}

TEST(SimScreen, ColourRowsCodeRunsOnlyWhenAskedAndStopOnRequest) {
  Sim sim(config(17));
  const Module& m = sim.line.module(0);
  const Bytes wide = planFor(17, m.width(), m.height()).request;
  // Skips the three prefix bytes ESC 'U' 'R'.
  const Bytes plain(wide.begin() + 3, wide.end());  // without ESC "U" "R"
  const Bytes raw = sim.exchange(plain);
  EXPECT_EQ(raw.at(29), 0);
  // 30 header bytes plus two bytes for each of the 800 · 480 pixels.
  EXPECT_EQ(raw.size(), 30u + 2u * 800u * 480u);
  const Bytes coded = sim.exchange(wide);
  EXPECT_EQ(coded.at(29), 1);
  // The run-length reply must come in under a twentieth of the plain size.
  EXPECT_LT(coded.size(), raw.size() / 20);  // a blank screen codes into long runs
  // Both codings must decode to the same pixels.
  EXPECT_EQ(decode(17, 800, 480, coded, 30), decode(17, 800, 480, raw, 30));

  // Forced codings ignore what the terminal asked for.
  for (const auto coding : {ModuleConfig::Coding::RunLength, ModuleConfig::Coding::Plain}) {
    ModuleConfig forced = config(14);
    forced.coding = coding;
    forced.pattern = true;
    Sim f(forced);
    // Row 14 is 320 by 240.
    const Bytes asked = planFor(14, 320, 240).request;
    const Bytes unasked(asked.begin() + 3, asked.end());
    const bool rle = coding == ModuleConfig::Coding::RunLength;
    for (const Bytes& request : {asked, unasked}) {
      const Bytes reply = f.exchange(request);
      // The flag follows the forced coding whether or not the request carried ESC 'U' 'R'.
      EXPECT_EQ(reply.at(29), rle ? 1 : 0);
      if (!rle) {
        EXPECT_EQ(reply.size(), 30u + 2u * 320u * 240u);
      }
      EXPECT_EQ(decode(14, 320, 240, reply, 30).size(), 320u * 240u);
    }
  }

  ModuleConfig c = config(5);
  c.screenStop = 100;
  Sim cut(c);
  // In planFor's layout this asks for a 160 by 128 area, but the reply is cut at `screenStop`, 100
  // bytes.
  EXPECT_EQ(cut.exchange(hex("1B 48 00 00 9F 7F")).size(), 100u);
}

TEST(SimRobustness, GarbageNeverBreaksTheModuleAndAFrameIsAnsweredAfterIt) {
  // Bytes the parsers care about, mixed with anything else.
  const uint8_t special[] = {0x1B, 0x11, 0x12, 0x13, 0x14, '#', '?', 'S', 'V', 'H', 'U', 'R',
                             'F', 'W', 'D', ',', '\n', '\r', 0xFF, 0x00, '&', '+', 'X', 'I'};
  uint32_t seed = 12345;
  // A linear congruential step; the result is the 15 bits above bit 15, so 0 to 32767, and runs
  // repeat exactly from seed 12345.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int row = 0; row < 19; ++row) {
    SCOPED_TRACE(moduleType(row).name);
    // Odd rows get the omniLC family, and every third row has echo on.
    Sim sim(config(row, row % 2 ? "omniLC" : "", row % 3 == 0));
    Bytes junk(20000);
    // About two bytes in three come from `special`; the rest take the low byte of `next()`.
    for (uint8_t& b : junk) b = next() % 3 ? special[next() % sizeof special] : static_cast<uint8_t>(next());
    // A 16-bit frame that announces far more than ever comes.
    junk.insert(junk.end(), {0x13, 0xFF, 0xFF, 0x41});
    // The junk goes in slices of 97 bytes, 3 ms apart. All output is drained far ahead each time,
    // so nothing piles up.
    for (size_t i = 0; i < junk.size(); i += 97) {
      const size_t n = std::min<size_t>(97, junk.size() - i);
      sim.line.receive(junk.data() + i, n, sim.now);
      Bytes out;
      sim.line.takeOutput(sim.now + 100000, out);
      sim.now += 3;
    }
    // After a pause the half frame is given up, a command left open is ended by a
    // line end, and the module answers a frame again.
    sim.now += Line::kFrameGapMs + 1;
    sim.exchange(str("\n"), 100000);
    // The junk may have switched framing off; this string ending in 01 switches it back on.
    if (!sim.line.module(0).framingOn()) sim.exchange(hex("1B 26 53 70 52 6F 54 6F 43 6F 4C 01"), 100000);
    Bytes out = sim.exchange(hex("11 00 11"), 100000);
    ASSERT_FALSE(out.empty());
    // Only the last byte is checked, because other answers may come before the ACK in the same
    // output.
    EXPECT_EQ(out.back(), 0x06);
  }
}

TEST(SimScreen, PictureFileShowsTheScreenInItsColours) {
  struct Case {
    int row;
    uint16_t value;
    uint8_t b, g, r;
  };
  const Case cases[] = {
      {17, 0xF800, 0, 0, 255},   // RGB565 red
      {17, 0x0841, 8, 8, 8},     // the low bits widened as the terminal widens them
      {9, 4, 255, 0, 0},         // palette entry 4: blue
      {18, 2, 120, 120, 120},    // dark grey
      {18, 1, 220, 220, 220},    // light grey
      {3, 1, 0, 0, 0},           // black on white
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Screen screen(moduleType(c.row).width, moduleType(c.row).height,
                  moduleType(c.row).colours);
    const int w = screen.width(), h = screen.height();
    // The BMP stores rows bottom up, so the bottom-right pixel ends the first stored row.
    screen.setPixel(w - 1, h - 1, c.value);  // bottom right: first stored row, last pixel
    const Bytes bmp = screen.toBmp();
    // 24-bit rows padded to a multiple of four bytes: a width of 122 gives 366, padded to 368.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
    ASSERT_EQ(bmp.size(), 54 + stride * static_cast<size_t>(h));
    EXPECT_EQ(bmp[0], 'B');
    // The BMP bits-per-pixel field sits at offset 28.
    EXPECT_EQ(bmp[28], 24);
    const size_t at = 54 + static_cast<size_t>(w - 1) * 3;
    EXPECT_EQ(Bytes(bmp.begin() + static_cast<long>(at), bmp.begin() + static_cast<long>(at + 3)),
              (Bytes{c.b, c.g, c.r}));
  }
}

// Gives each test a fresh folder under /tmp for the module's card, and removes it with its
// contents afterwards.
class SimCard : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the XXXXXX inside this array, so `t` then holds the created path.
    char t[] = "/tmp/quillon-sim-card-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(SimCard, MacroCommandsWriteTheFileAndRunIt) {
  ModuleConfig c = config(15, "omniLC");
  c.sdFolder = dir;
  Sim sim(c);
  const std::string body = "#ABC 1\r\n#DEF \r\n";  // 15 bytes, as a stripped macro
  // As the terminal sends them: framed texts, the block in between.
  EXPECT_EQ(sim.exchange(frame8(0x11, str("#FDC</_temp>\n#FWO</_temp/demo.qmc>0\n#FWD15,"))), hex("06"));
  EXPECT_EQ(sim.exchange(frame8(0x11, str(body))), hex("06"));
  // The "\n" in front of "#FWC" comes after the 15 counted bytes; the file is then closed and run.
  EXPECT_EQ(sim.exchange(frame8(0x11, str("\n#FWC\n#MRN</_temp/demo.qmc>\n"))), hex("06"));
  std::ifstream in(dir + "/_temp/demo.qmc", std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, body);
  EXPECT_TRUE(sim.logged("file /_temp/demo.qmc 15"));
  EXPECT_TRUE(sim.logged("run /_temp/demo.qmc"));

  // Binary data inside the block is data, not commands.
  sim.exchange(str("#FWO</_temp/bin.qmc>0\n#FWD4,\x1b?#\n\n#FWC\n"));
  std::ifstream bin(dir + "/_temp/bin.qmc", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>()),
            "\x1b?#\n");

  // Nothing may be written outside the card's folder.
  sim.exchange(str("#FWO</../../escape.qmc>0\n#FWD2,xy\n#FWC\n"));
  // A path that climbs out with ".." is refused, and the refusal is logged.
  EXPECT_TRUE(sim.logged("open /../../escape.qmc failed"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path() / "escape.qmc"));
}

TEST_F(SimCard, ClockCommandSetsTheModuleClock) {
  Sim sim(config(15, "omniLC"));
  // The texts of the terminal's clock command.
  sim.exchange(frame8(0x11, str("#ODI0\n#YDO1\n#YPA12\nold: #YPD'%h:%m:%s  %D.%M:%Y'\n")));
  // The trace, read against the logged event: 9,5,7 are the hour, minute and second, and 3,2,2031
  // are the day, month and year.
  sim.exchange(frame8(0x11, str("#WTD9,5,7,3,2,2031,1\n\r\nnew: #YPD'%h:%m:%s  %D.%M:%Y'\n")));
  EXPECT_TRUE(sim.logged("clock 2031-02-03 09:05:07"));
  std::tm want{};
  // `tm_year` counts from 1900 and `tm_mon` from 0, so these stand for 2031 and February.
  want.tm_year = 131;
  want.tm_mon = 1;
  want.tm_mday = 3;
  want.tm_hour = 9;
  want.tm_min = 5;
  want.tm_sec = 7;
  // -1 leaves it to `mktime` to work out daylight saving.
  want.tm_isdst = -1;
  // Up to five seconds of difference are allowed, since the module clock keeps running.
  EXPECT_LE(std::abs(sim.line.module(0).moduleTime() - std::mktime(&want)), 5);
  const Screen& s = sim.line.module(0).screen();
  EXPECT_EQ(s.textRow(0).substr(0, 5), "old: ");
  EXPECT_EQ(s.textRow(2).substr(0, 10), "new: 09:05");
  // Columns 10–12, the second colon and the seconds, are not compared, since the seconds may have
  // ticked on.
  EXPECT_EQ(s.textRow(2).substr(13), "  03.02:2031");
}

}  // namespace
}  // namespace quillon::sim
