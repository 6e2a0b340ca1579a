#include "protocol/trace_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/text_format.h"
#include "protocol/crc16.h"
#include "protocol/protocol.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUILLON_TRACE_SSSE3 1
#else
#define QUILLON_TRACE_SSSE3 0
#endif

namespace quillon {

namespace {
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
// Payload characters shown as text; a longer payload is still all in the hex.
constexpr size_t kTextShown = 48;

const char* leadName(uint8_t lead) {
  switch (lead) {
    case ctl::DC1: return "DC1";
    case ctl::DC2: return "DC2";
    case ctl::DC3: return "DC3";
    case ctl::DC4: return "DC4";
  }
  return nullptr;
}

bool wide(uint8_t lead) { return lead == ctl::DC3 || lead == ctl::DC4; }
bool dataLead(uint8_t lead) { return lead == ctl::DC1 || lead == ctl::DC3; }

// The layout a lead byte announces; false when the piece is too short to tell.
struct FrameShape {
  size_t header = 0;
  size_t length = 0;  // data bytes announced
  size_t total = 0;   // header, data and check
};

bool frameShape(const uint8_t* b, size_t n, FrameShape& s) {
  if (n == 0 || leadName(b[0]) == nullptr) return false;
  if (wide(b[0])) {
    if (n < 3) return false;
    s.header = 3;
    s.length = static_cast<size_t>(b[1] | (b[2] << 8));
    s.total = s.length + 5;
  } else {
    if (n < 2) return false;
    s.header = 2;
    s.length = b[1];
    s.total = s.length + 3;
  }
  return true;
}

bool checkRight(const uint8_t* b, const FrameShape& s) {
  if (wide(b[0])) {
    const uint16_t crc = crc16(b, s.header + s.length);
    return b[s.total - 2] == (crc & 0xFF) && b[s.total - 1] == (crc >> 8);
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < s.header + s.length; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  return b[s.total - 1] == sum;
}

std::string payloadText(const uint8_t* p, size_t n) {
  std::string t = "\"";
  for (size_t i = 0; i < n && i < kTextShown; ++i) {
    const uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      t += '\\';
      t += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      t += static_cast<char>(c);
    } else if (c == '\r') {
      t += "\\r";
    } else if (c == '\n') {
      t += "\\n";
    } else {
      t += formatText("\\x%02X", c);
    }
  }
  t += '"';
  if (n > kTextShown) t += "...";
  return t;
}

// The letters of a request frame's payload and what it asks for; empty when the
// payload is no request this program makes.
std::string requestLetters(const uint8_t* p, size_t n, std::string& meaning) {
  if (n == 3 && p[0] == 'A' && p[1] == 'S') {
    meaning = formatText("select RS485 address %u", p[2]);
    return "AS";
  }
  if (n == 2 && p[0] == 'G') {
    meaning = "identify";
    return "G";
  }
  if (n != 1) return "";
  switch (p[0]) {
    case 'S': meaning = "send buffer"; break;
    case 'I': meaning = "buffer information"; break;
    case 'P': meaning = "parameters"; break;
    case 'R': meaning = "repeat"; break;
    default: return "";
  }
  return std::string(1, static_cast<char>(p[0]));
}

// The values of an answer to I or P: one byte each in 8-bit frames, 16-bit numbers
// low byte first in 16-bit frames.
std::string answerValues(bool wideFrame, const uint8_t* p, size_t n) {
  std::string t = "values";
  const size_t step = wideFrame ? 2 : 1;
  for (size_t i = 0; i + step <= n; i += step) {
    const unsigned v = wideFrame ? static_cast<unsigned>(p[i] | (p[i + 1] << 8)) : p[i];
    t += formatText("%s %u", i == 0 ? "" : ",", v);
  }
  return t;
}

std::string describeFrame(TraceMark mark, const uint8_t* b, size_t n, const FrameShape& s,
                          TraceContext& context) {
  const uint8_t lead = b[0];
  std::string t = leadName(lead);
  if (n < s.total) {
    return t + formatText(" frame cut short: %zu data bytes announced, %zu of %zu frame bytes there", s.length,
                          n, s.total);
  }
  const uint8_t* payload = b + s.header;
  const bool sent = mark == TraceMark::Sent;
  std::string body;
  if (sent && !dataLead(lead)) {
    std::string meaning;
    const std::string letters = requestLetters(payload, s.length, meaning);
    if (!letters.empty()) {
      // A repeat is answered as the request before it.
      if (letters != "R") context.request = letters;
      body = " request " + letters + " (" + meaning + ")";
    } else {
      body = formatText(" command, %zu byte%s ", s.length, s.length == 1 ? "" : "s") + payloadText(payload, s.length);
      context.request.clear();
    }
  } else if (sent) {
    body = formatText(" data, %zu byte%s ", s.length, s.length == 1 ? "" : "s") + payloadText(payload, s.length);
  } else {
    const std::string& r = context.request;
    body = r.empty() ? (dataLead(lead) ? " data" : " answer") : " answer to " + r;
    body += formatText(", %zu byte%s ", s.length, s.length == 1 ? "" : "s");
    if (!dataLead(lead) && (r == "I" || r == "P"))
      body += answerValues(wide(lead), payload, s.length);
    else
      body += payloadText(payload, s.length);
  }
  t += body;
  t += wide(lead) ? ", CRC " : ", sum ";
  t += checkRight(b, s) ? "right" : "wrong";
  if (n > s.total) t += formatText(", then %zu byte%s more", n - s.total, n - s.total == 1 ? "" : "s");
  return t;
}
}  // namespace

std::string formatStamp(const WallTime& t) {
  return formatText("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                    t.millisecond);
}

bool pieceComplete(const uint8_t* bytes, size_t n) {
  if (n == 1) return bytes[0] == kAck || bytes[0] == kNak;
  FrameShape s;
  return frameShape(bytes, n, s) && n >= s.total;
}

PollPart emptyPollPart(TraceMark mark, const uint8_t* bytes, size_t n) {
  if (mark == TraceMark::Received && n == 1 && bytes[0] == kAck) return PollPart::Ack;
  FrameShape s;
  if (!frameShape(bytes, n, s) || n != s.total || !checkRight(bytes, s)) return PollPart::None;
  if (mark == TraceMark::Sent && !dataLead(bytes[0]) && s.length == 1 && bytes[s.header] == 'S')
    return PollPart::Request;
  if (mark == TraceMark::Received && dataLead(bytes[0]) && s.length == 0) return PollPart::EmptyAnswer;
  return PollPart::None;
}

std::string describePiece(TraceMark mark, const uint8_t* bytes, size_t n, bool protocolOn,
                          TraceContext& context) {
  const bool afterFrame = context.afterFrame;
  context.afterFrame = false;
  if (n == 0) return "";
  if (n == 1 && (bytes[0] == kAck || bytes[0] == kNak) && (protocolOn || afterFrame))
    return bytes[0] == kAck ? "ACK" : "NAK";
  FrameShape s;
  if (!frameShape(bytes, n, s)) return "";
  // Without framing, only a whole frame with a right check is taken for one (the
  // address selection and the identification go out framed in any mode).
  if (!protocolOn && (n != s.total || !checkRight(bytes, s))) return "";
  context.afterFrame = n >= s.total;
  return describeFrame(mark, bytes, n, s, context);
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

// " XX" of every byte value: as four characters for a store whose fourth is overwritten
// next, and in the low three bytes of a little-endian word.
const std::array<std::array<char, 4>, 256> kSpaced = [] {
  std::array<std::array<char, 4>, 256> t{};
  for (size_t b = 0; b < 256; ++b) t[b] = {' ', kHex[b >> 4], kHex[b & 15], ' '};
  return t;
}();
const std::array<uint64_t, 256> kSpacedWord = [] {
  std::array<uint64_t, 256> t{};
  for (size_t b = 0; b < 256; ++b)
    t[b] = uint64_t{' '} | uint64_t{static_cast<uint8_t>(kHex[b >> 4])} << 8 |
           uint64_t{static_cast<uint8_t>(kHex[b & 15])} << 16;
  return t;
}();

// " XX" for each byte, a word at a time. Writes one character past the end: every line
// goes on after its hex (a line feed, or the description), which overwrites it.
char* appendHexPortable(char* p, const uint8_t* b, size_t n) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes as 24 characters in three whole stores: one overlapping store a byte
    // kept the store buffer from keeping up.
    for (; i + 8 <= n; i += 8, p += 24) {
      const uint64_t* t = kSpacedWord.data();
      const uint64_t t2 = t[b[i + 2]];
      const uint64_t t5 = t[b[i + 5]];
      const uint64_t w0 = t[b[i]] | t[b[i + 1]] << 24 | t2 << 48;
      const uint64_t w1 = t2 >> 16 | t[b[i + 3]] << 8 | t[b[i + 4]] << 32 | t5 << 56;
      const uint64_t w2 = t5 >> 8 | t[b[i + 6]] << 16 | t[b[i + 7]] << 40;
      std::memcpy(p, &w0, 8);
      std::memcpy(p + 8, &w1, 8);
      std::memcpy(p + 16, &w2, 8);
    }
  }
  for (; i < n; ++i, p += 3) std::memcpy(p, kSpaced[b[i]].data(), 4);
  return p;
}

#if QUILLON_TRACE_SSSE3
// Sixteen bytes as " XX" each with the byte shuffle: the digits of all nibbles from one
// table look-up each, then spread out with the spaces between. A flood's trace is
// mostly this.
__attribute__((target("ssse3"))) inline char* hex16(char* p, const uint8_t* b) {
  const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m128i low = _mm_set1_epi8(0x0F);
  // The digit pairs of eight bytes (hi, lo, hi, lo, ...) into the characters 0..15 and
  // 8..23 of their 24; -1 leaves a zero where a space goes.
  const __m128i head = _mm_setr_epi8(-1, 0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1);
  const __m128i tail = _mm_setr_epi8(5, -1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12, 13, -1, 14, 15);
  const __m128i headSpaces = _mm_setr_epi8(' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ');
  const __m128i tailSpaces = _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const __m128i hi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), low));
  const __m128i lo = _mm_shuffle_epi8(digits, _mm_and_si128(v, low));
  const __m128i first = _mm_unpacklo_epi8(hi, lo);
  const __m128i second = _mm_unpackhi_epi8(hi, lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_shuffle_epi8(first, head), headSpaces));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), _mm_or_si128(_mm_shuffle_epi8(first, tail), tailSpaces));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24), _mm_or_si128(_mm_shuffle_epi8(second, head), headSpaces));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm_or_si128(_mm_shuffle_epi8(second, tail), tailSpaces));
  return p + 48;
}

// Whole lines of 32 bytes behind a prefix of at most 32 characters, copied as 32.
__attribute__((target("ssse3"))) char* wholeLinesSsse3(char* p, const char* prefix32, size_t prefixSize,
                                                       const uint8_t* b, size_t lines) {
  for (size_t line = 0; line < lines; ++line, b += kTraceBytesPerLine) {
    std::memcpy(p, prefix32, 32);
    p = hex16(hex16(p + prefixSize, b), b + 16);
    *p++ = '\n';
  }
  return p;
}

bool processorHasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

bool g_portableHexOnly = false;

char* wholeLinesPortable(char* p, const char* prefix32, size_t prefixSize, const uint8_t* b, size_t lines) {
  for (size_t line = 0; line < lines; ++line, b += kTraceBytesPerLine) {
    std::memcpy(p, prefix32, 32);
    p = appendHexPortable(p + prefixSize, b, kTraceBytesPerLine);
    *p++ = '\n';
  }
  return p;
}

// Whole lines of 32 bytes, each behind the prefix (stamp and mark) of at most 32 characters.
char* wholeLines(char* p, const char* prefix32, size_t prefixSize, const uint8_t* b, size_t lines) {
#if QUILLON_TRACE_SSSE3
  if (!g_portableHexOnly && processorHasSsse3()) return wholeLinesSsse3(p, prefix32, prefixSize, b, lines);
#endif
  return wholeLinesPortable(p, prefix32, prefixSize, b, lines);
}
}  // namespace

size_t pieceLinesSize(size_t stampSize, size_t n, size_t descriptionSize) {
  const size_t lines = n == 0 ? 1 : (n + kTraceBytesPerLine - 1) / kTraceBytesPerLine;
  return lines * (stampSize + 3) + n * 3 + (descriptionSize == 0 ? 0 : descriptionSize + 2);
}

char* writePieceLines(char* p, std::string_view stamp, TraceMark mark, const uint8_t* bytes, size_t n,
                      std::string_view description) {
  const size_t prefixSize = stamp.size() + 2;
  const size_t whole = n / kTraceBytesPerLine;
  size_t done = 0;
  // A flood is whole lines; with a stamp of the usual size each line's prefix goes in one
  // fixed copy, whose end the hex overwrites.
  if (prefixSize <= 32 && whole > 1) {
    char prefix[32] = {};
    std::memcpy(prefix, stamp.data(), stamp.size());
    prefix[stamp.size()] = ' ';
    prefix[stamp.size() + 1] = static_cast<char>(mark);
    if (!description.empty()) {
      // The first line carries the description; the whole lines after it go at speed.
      p = writePieceLines(p, stamp, mark, bytes, kTraceBytesPerLine, description);
      done = kTraceBytesPerLine;
      description = {};
    }
    p = wholeLines(p, prefix, prefixSize, bytes + done, whole - done / kTraceBytesPerLine);
    done = whole * kTraceBytesPerLine;
    if (done == n) return p;
  }
  const size_t lines = n - done == 0 ? 1 : (n - done + kTraceBytesPerLine - 1) / kTraceBytesPerLine;
  for (size_t line = 0; line < lines; ++line) {
    const size_t take = std::min(n - done, kTraceBytesPerLine);
    std::memcpy(p, stamp.data(), stamp.size());
    p += stamp.size();
    *p++ = ' ';
    *p++ = static_cast<char>(mark);
    // The character written past the hex is overwritten by what follows it on the line.
    p = appendHexPortable(p, bytes + done, take);
    if (line == 0 && !description.empty()) {
      *p++ = ' ';
      *p++ = ' ';
      std::memcpy(p, description.data(), description.size());
      p += description.size();
    }
    *p++ = '\n';
    done += take;
  }
  return p;
}

void appendPieceLines(std::string& out, std::string_view stamp, TraceMark mark, const uint8_t* bytes, size_t n,
                      std::string_view description) {
  const size_t at = out.size();
  out.resize(at + pieceLinesSize(stamp.size(), n, description.size()));
  writePieceLines(out.data() + at, stamp, mark, bytes, n, description);
}

void appendEventLine(std::string& out, std::string_view stamp, std::string_view text) {
  out += stamp;
  out += " * ";
  out += text;
  out += '\n';
}

void formatTraceHexPortableOnly(bool on) { g_portableHexOnly = on; }

}  // namespace quillon
