#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// What a trace line reports: bytes to the module, bytes from it, or something that
// happened on the link.
enum class TraceMark : char { Sent = '>', Received = '<', Event = '*' };

// Local date and time to the millisecond.
struct WallTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Hex bytes on one trace line; a longer piece goes on in lines of its own.
constexpr size_t kTraceBytesPerLine = 32;

// "YYYY-MM-DD HH:MM:SS.mmm"
std::string formatStamp(const WallTime& t);

// What the exchange has shown so far that names the next piece: the request an answer
// belongs to, and whether the last piece the other way was a frame (so that a lone
// 0x06 or 0x15 is an acknowledgement, not a typed byte).
struct TraceContext {
  std::string request;  // letters of the last request sent ("S", "I", "AS", ...)
  bool afterFrame = false;
};

// What a piece of bytes going one way is, "" when the program cannot tell (raw data).
// protocolOn: the terminal frames its traffic, so acknowledgements are expected.
// Updates the context for the pieces that follow.
std::string describePiece(TraceMark mark, const uint8_t* bytes, size_t n, bool protocolOn,
                          TraceContext& context);

// Whether a piece is a whole unit of the protocol (an ACK, a NAK, or a frame with all
// the bytes it announces), so that what follows the same way starts a piece of its own.
bool pieceComplete(const uint8_t* bytes, size_t n);

// The part a piece plays in a poll that carries nothing: the request for the module's
// send buffer, its acknowledgement, or an answer without data (a whole frame with a
// right check). None for anything else, a NAK, a bad check or data among them.
enum class PollPart { None, Request, Ack, EmptyAnswer };
PollPart emptyPollPart(TraceMark mark, const uint8_t* bytes, size_t n);

// Appends the lines of one piece: hex, at most kTraceBytesPerLine a line, each line
// with the stamp and the mark; the description follows the first line's bytes.
void appendPieceLines(std::string& out, std::string_view stamp, TraceMark mark, const uint8_t* bytes,
                      size_t n, std::string_view description);

// The same lines written in place, for a buffer that is not cleared for each: their
// size, and the writing, which stays inside that size and returns its end.
size_t pieceLinesSize(size_t stampSize, size_t n, size_t descriptionSize);
char* writePieceLines(char* p, std::string_view stamp, TraceMark mark, const uint8_t* bytes, size_t n,
                      std::string_view description);

// For tests: the hex without the processor's vector instructions, as on a processor
// that lacks them.
void formatTraceHexPortableOnly(bool on);

// Appends one event line.
void appendEventLine(std::string& out, std::string_view stamp, std::string_view text);

}  // namespace quillon
