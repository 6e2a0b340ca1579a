// Arbitrary bytes read as pieces of the line, named and written as the trace does: frames
// with any lengths and checks, cut anywhere. Each piece's description stays one line of
// text, and its lines are the same with and without the processor's vector instructions.
#include <algorithm>
#include <string>
#include <vector>

#include "protocol/trace_format.h"

namespace {
constexpr const char* kStamp = "2026-12-13 22:19:38.123";

// Hex lines as the trace promises them: at most 32 bytes a line, each with the stamp and mark.
size_t linesFor(size_t n) { return n == 0 ? 1 : (n + quillon::kTraceBytesPerLine - 1) / quillon::kTraceBytesPerLine; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillon::TraceContext context;
  size_t at = 0;
  while (at < size) {
    // A control byte: the piece's length (up to 31, or up to 31 sixteens), its way, and
    // whether the terminal frames its traffic.
    const uint8_t control = data[at++];
    const size_t want = static_cast<size_t>(control & 0x1F) * ((control & 0x20) ? 16 : 1);
    const size_t n = std::min(want, size - at);
    // A copy of exactly this size, so a read past its end is seen.
    const std::vector<uint8_t> piece(data + at, data + at + n);
    at += n;
    const auto mark = (control & 0x40) ? quillon::TraceMark::Sent : quillon::TraceMark::Received;
    const bool protocolOn = (control & 0x80) != 0;

    const bool complete = quillon::pieceComplete(piece.data(), piece.size());
    // Only a whole unit of the protocol can be part of a poll folded away.
    if (quillon::emptyPollPart(mark, piece.data(), piece.size()) != quillon::PollPart::None && !complete)
      __builtin_trap();
    const std::string what = quillon::describePiece(mark, piece.data(), piece.size(), protocolOn, context);
    // The module's bytes reach the description only as printable text: a line feed or a
    // control character there would break the one-line-per-event file.
    for (const char c : what)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) __builtin_trap();

    // Buffers of exactly the announced size, so a store past their end is seen.
    const size_t lineChars = quillon::pieceLinesSize(std::char_traits<char>::length(kStamp), n, what.size());
    if (lineChars != linesFor(n) * (std::char_traits<char>::length(kStamp) + 3) + 3 * n +
                         (what.empty() ? 0 : what.size() + 2))
      __builtin_trap();
    std::vector<char> vector(lineChars), portable(lineChars);
    quillon::formatTraceHexPortableOnly(false);
    const char* vectorEnd = quillon::writePieceLines(vector.data(), kStamp, mark, piece.data(), n, what);
    quillon::formatTraceHexPortableOnly(true);
    const char* portableEnd = quillon::writePieceLines(portable.data(), kStamp, mark, piece.data(), n, what);
    quillon::formatTraceHexPortableOnly(false);
    if (vectorEnd != vector.data() + lineChars || portableEnd != portable.data() + lineChars) __builtin_trap();
    if (vector != portable) __builtin_trap();
    if (static_cast<size_t>(std::count(vector.begin(), vector.end(), '\n')) != linesFor(n)) __builtin_trap();
  }
  return 0;
}
