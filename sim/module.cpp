/*
 * Simulates one display module. Bytes from the line pass through a state machine that draws text
 * on the screen, runs ESC commands and, for the omniLC family, runs '#' commands. Replies go
 * either to rawOut_ for immediate raw output or into sendBuffer_, which the line hands out on 'S'
 * requests; the Route of the incoming bytes decides which. Screen reads build a reply in the row's
 * hardcopy format, and '#' file commands write into a folder used as the SD card. A macro file
 * from that folder is fed back through the same byte handler.
 */
#include "module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "module_types.h"
#include "platform/text_format.h"

namespace quillon::sim {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t ESC = 0x1B;
// The framing switch: ESC "&", these nine bytes, then 00 (off) or 01 (on).
constexpr uint8_t kFramingKey[9] = {0x53, 0x70, 0x52, 0x6F, 0x54, 0x6F, 0x43, 0x6F, 0x4C};
// The index is the code byte after ESC '+': code 3 selects 9600.
constexpr int kBaudCodes[10] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
// A module's memory is finite; a terminal that never fetches loses the surplus.
constexpr size_t kSendBufferLimit = 1 << 20;
// kCommandLimit bounds the length of a '#' command; kMacroLimit bounds how much of a macro file is
// read.
constexpr size_t kCommandLimit = 512;
constexpr size_t kMacroLimit = 1 << 20;

// Little-endian: put32 of 0x12345678 pushes 78 56 34 12.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

// A text behind its length byte.
std::string lengthPrefixed(const std::string& text) {
  // The length byte is the size modulo 256.
  return static_cast<char>(static_cast<uint8_t>(text.size())) + text;
}

std::vector<uint8_t> bmpHeader(int w, int h, int bpp, int paletteEntries, size_t imageSize) {
  std::vector<uint8_t> v;
  // Pixel data starts after the 14-byte file header, the 40-byte info header and four bytes per
  // palette entry: 2 entries give an offset of 62.
  const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(paletteEntries);
  v.push_back('B');
  v.push_back('M');
  put32(v, offset + static_cast<uint32_t>(imageSize));
  put32(v, 0);
  put32(v, offset);
  put32(v, 40);
  put32(v, static_cast<uint32_t>(w));
  put32(v, static_cast<uint32_t>(h));
  put16(v, 1);
  put16(v, static_cast<uint32_t>(bpp));
  put32(v, 0);
  put32(v, static_cast<uint32_t>(imageSize));
  put32(v, 2835);
  put32(v, 2835);
  put32(v, static_cast<uint32_t>(paletteEntries));
  put32(v, 0);
  return v;
}

}  // namespace

namespace {
using hardcopy::Decoder;
using hardcopy::ScreenFormat;
using hardcopy::screenFormat;

const ModuleType& typeOf(int row) { return moduleType(row); }

// The screen a module keeps: the grey-capable two-colour module (bit planes in its
// reply) keeps grey levels unless it answers in black and white.
int screenColours(const ModuleConfig& c) {
  const ModuleType& t = typeOf(c.row);
  // Example: a two-colour type whose screen format uses bit planes keeps 4 colours when grey is
  // set, and 2 otherwise.
  if (screenFormat(c.row).decoder == Decoder::BitPlanes && t.colours == 2)
    return c.grey ? 4 : 2;
  return t.colours;
}
}  // namespace

// family_ is the configured family, or the row's family when that is empty; portrait swaps the
// type's width and height for the screen.
Module::Module(ModuleConfig config, EventLog log)
    : config_(std::move(config)),
      log_(std::move(log)),
      family_(config_.family.empty() ? std::string(familyOfRow(config_.row)) : config_.family),
      screen_(config_.portrait ? typeOf(config_.row).height : typeOf(config_.row).width,
              config_.portrait ? typeOf(config_.row).width : typeOf(config_.row).height,
              screenColours(config_)) {
  if (!log_) log_ = [](const std::string&) {};
  if (config_.pattern) screen_.drawPattern();
}

Module::~Module() = default;

std::vector<uint8_t> Module::identification() const {
  const ModuleType& t = typeOf(config_.row);
  const int w = screen_.width(), h = screen_.height();
  // The three-byte short form applies only to series 'A' two-colour types no taller than 255, with
  // an even width up to 254 or a width of exactly 320; 320 does not fit a byte and is sent as 65.
  const bool shortForm = t.series == 'A' && t.colours == 2 && h <= 255 &&
                         ((w <= 254 && w % 2 == 0) || w == 320);
  if (shortForm)
    return {static_cast<uint8_t>(w == 320 ? 65 : w), static_cast<uint8_t>(h),
            static_cast<uint8_t>(t.layout)};
  // log2 is the bits per pixel, rounded up: 2 colours give 1, 3 give 2, 16 give 4.
  int log2 = 0;
  while ((1 << log2) < t.colours) ++log2;
  return {'I',
          'D',
          static_cast<uint8_t>(t.layout),
          static_cast<uint8_t>(w),
          static_cast<uint8_t>(w >> 8),
          static_cast<uint8_t>(h),
          static_cast<uint8_t>(h >> 8),
          static_cast<uint8_t>(log2),
          static_cast<uint8_t>(t.series)};
}

std::string Module::versionText() const {
  // A configured text is cut to 200 bytes, so its length fits the length byte.
  if (!config_.versionText.empty()) return config_.versionText.substr(0, 200);
  const ModuleType& t = typeOf(config_.row);
  if (isOmniLC())
    return "omniLC " + std::to_string(t.width) + "x" + std::to_string(t.height) +
           " V2.1 quillon-sim";
  return std::string(t.name) + " V2.1 quillon-sim";
}

// clockOffset_ is set by #WTD, so the module clock runs with the host clock, shifted by it.
std::time_t Module::moduleTime() const { return std::time(nullptr) + clockOffset_; }

void Module::answer(const std::vector<uint8_t>& bytes, Route route) {
  if (route == Route::Raw) {
    // Firmware that speaks only the small protocol while its framing is on.
    if (config_.framedOnly && framingOn_) return;
    rawOut_.insert(rawOut_.end(), bytes.begin(), bytes.end());
    return;
  }
  for (uint8_t b : bytes) {
    // Bytes beyond kSendBufferLimit are lost, not queued.
    if (sendBuffer_.size() >= kSendBufferLimit) break;
    sendBuffer_.push_back(b);
  }
}

void Module::answerText(const std::string& s, Route route) {
  answer(std::vector<uint8_t>(s.begin(), s.end()), route);
}

void Module::receive(const uint8_t* data, size_t n, Route route) {
  for (size_t i = 0; i < n; ++i) byte(data[i], route);
}

void Module::text(uint8_t c, Route route) {
  screen_.putChar(c);
  // Printable bytes, CR, LF, backspace and tab are echoed after drawing, on the route they arrived
  // by.
  if (config_.echo && (c >= 32 || c == '\r' || c == '\n' || c == 8 || c == '\t'))
    answer({c}, route);
}

void Module::byte(uint8_t c, Route route) {
  // State persists across calls, so an escape sequence or '#' command may be split over any number
  // of receive calls.
  switch (state_) {
    case State::Text:
      if (c == ESC) {
        state_ = State::Esc;
        seq_.clear();
      } else if (c == '#' && isOmniLC()) {
        state_ = State::Hash;
        seq_.clear();
      } else {
        text(c, route);
      }
      return;
    case State::Esc:
      seq_.push_back(c);
      if (escComplete(route)) state_ = State::Text;
      return;
    case State::Hash: {
      // CR is ignored and LF ends a command. #YPD ends at its closing quote ("YPD'%h'" completes
      // on the second quote) and #FWD ends at the comma before its data, both without a newline.
      if (c == '\r') return;
      if (c == '\n') {
        state_ = State::Text;
        hashCommand(route);
        return;
      }
      seq_.push_back(c);
      if (seq_.size() > kCommandLimit) {
        state_ = State::Text;  // not a command of ours: dropped
        return;
      }
      const std::string s(seq_.begin(), seq_.end());
      if (s.size() >= 5 && s.compare(0, 4, "YPD'") == 0 && c == '\'') {
        // state_ is reset before hashCommand so that #FWD can switch it to FileData.
        state_ = State::Text;
        hashCommand(route);
      } else if (s.size() >= 4 && s.compare(0, 3, "FWD") == 0 && c == ',') {
        state_ = State::Text;
        hashCommand(route);
      }
      return;
    }
    case State::FileData:
      if (file_) {
        file_->put(static_cast<char>(c));
        ++fileBytes_;
      }
      // fileLeft_ counts down even when no file is open, so the data is consumed either way.
      if (--fileLeft_ == 0) state_ = State::Text;
      return;
  }
}

bool Module::escComplete(Route route) {
  const std::vector<uint8_t>& s = seq_;
  const size_t n = s.size();
  // Called after each byte that follows ESC; true ends the sequence, false waits for more bytes.
  switch (s[0]) {
    case '?':
      answer(identification(), route);
      return true;
    case 'S':
      if (n < 2) return false;
      if (s[1] == 'V') {
        answerText(std::string{static_cast<char>(ESC), 'V'} + lengthPrefixed(versionText()), route);
      }
      return true;
    case 'X':  // announces the rate change that follows
      return n >= 2;
    case '+':
      if (n < 2) return false;
      // Codes 0..9 pick from kBaudCodes; higher codes are consumed and ignored.
      if (s[1] <= 9) {
        baud_ = kBaudCodes[s[1]];
        log_("baud " + std::to_string(baud_));
      }
      return true;
    case '&':
      // The key is checked byte by byte as it arrives, so a wrong byte ends the sequence at once.
      // The eleventh byte after ESC turns framing on when it is non-zero.
      if (n >= 2 && n <= 10 && s[n - 1] != kFramingKey[n - 2]) return true;  // not the key
      if (n < 11) return false;
      framingOn_ = s[10] != 0;
      log_(std::string("framing ") + (framingOn_ ? "on" : "off"));
      return true;
    case 'U':
      if (n < 2) return false;
      if (s[1] == 'R') {  // run-length coding asked for the next screen read
        runLengthNext_ = true;
        return true;
      }
      return screenCommand(route);
    case 'H':
      return screenCommand(route);
    default:
      return true;  // unknown: dropped
  }
}

bool Module::screenCommand(Route route) {
  const ScreenFormat& f = screenFormat(config_.row);
  // The row's screen command (without its ESC), then its size bytes, whose values
  // are not needed: the module answers with its whole screen.
  const std::string_view command = f.command.substr(1);
  const size_t sizeBytes = f.size == hardcopy::SizeForm::Bytes4   ? 4
                           : f.size == hardcopy::SizeForm::Words8 ? 8
                                                                  : 0;
  const size_t n = seq_.size();
  // Bytes are compared as they arrive, and the first mismatch drops the sequence. With the 4-byte
  // size form, the reply is built once the command and 4 more bytes are in.
  for (size_t i = 0; i < std::min(n, command.size()); ++i)
    if (seq_[i] != static_cast<uint8_t>(command[i])) return true;  // not this module's read
  if (n < command.size() + sizeBytes) return false;
  // With Coding::Asked, run-length coding follows an earlier ESC 'U' 'R'; otherwise the
  // configuration decides. Only ColourRows replies are coded, and any screen read uses up the
  // request.
  const bool asked = config_.coding == ModuleConfig::Coding::Asked
                         ? runLengthNext_
                         : config_.coding == ModuleConfig::Coding::RunLength;
  const bool rle = asked && f.decoder == Decoder::ColourRows;
  runLengthNext_ = false;
  log_(rle ? "screen read run-length" : "screen read");
  const std::vector<uint8_t> reply = screenReply(rle);
  log_("screen reply " + std::to_string(reply.size()) + " bytes");
  answer(reply, route);
  return true;
}

std::vector<uint8_t> Module::screenReply(bool runLength) const {
  const int row = config_.row;
  const ScreenFormat& f = screenFormat(row);
  const int w = screen_.width(), h = screen_.height();
  const size_t rowBytes = hardcopy::rowLength(row, w);
  // A pixel counts as set when it differs from the paper colour.
  auto on = [&](int x, int y) { return screen_.pixel(x, y) != screen_.paper(); };
  // One 1-bit source row of rowBytes, set where bit(x) holds; the leftmost pixel in
  // the highest bit, or in the lowest with lsbLeft.
  auto packRow = [&](std::vector<uint8_t>& v, auto bit, bool lsbLeft = false) {
    const size_t start = v.size();
    v.resize(start + rowBytes, 0);
    for (int x = 0; x < w; ++x)
      if (bit(x))
        v[start + static_cast<size_t>(x / 8)] |=
            static_cast<uint8_t>(lsbLeft ? 1 << (x % 8) : 0x80 >> (x % 8));
  };

  // The header: the command, the size and depth as the module reports them, then
  // zeros; the few bytes the terminal reads are set below.
  std::vector<uint8_t> v(f.command.begin(), f.command.end());
  put16(v, static_cast<uint32_t>(w));
  put16(v, static_cast<uint32_t>(h));
  v.push_back(static_cast<uint8_t>(f.depth));
  // resize also cuts back the command and size bytes if they exceed headerLength.
  v.resize(static_cast<size_t>(f.headerLength), 0);

  switch (f.decoder) {
    case Decoder::VerticalBands:
      // Each byte is one column of eight rows, bit 0 the top; there are (h + 7) / 8 bands, so a
      // height of 10 gives 2.
      for (int band = 0; band < (h + 7) / 8; ++band)
        for (int x = 0; x < w; ++x) {
          uint8_t byte = 0;
          for (int i = 0; i < 8; ++i)
            if (on(x, band * 8 + i)) byte |= static_cast<uint8_t>(1 << i);
          v.push_back(byte);
        }
      break;
    case Decoder::ReversedRows:
    case Decoder::StraightRows:
      for (int y = 0; y < h; ++y)
        packRow(v, [&](int x) { return on(x, y); }, f.decoder == Decoder::ReversedRows);
      break;
    case Decoder::BitmapRows: {
      // The pixel part of a .bmp file behind its file header and the module's palette.
      const int entries = (f.headerLength - hardcopy::kPaletteOffset) / 4;
      // The header built above is replaced by a .bmp file header. The palette size comes from the
      // row's header length after the palette offset; entries beyond the screen's colours are
      // black.
      v = bmpHeader(w, h, f.depth, entries, rowBytes * static_cast<size_t>(h));
      for (int i = 0; i < entries; ++i) {
        uint8_t r = 0, g = 0, b = 0;
        if (i < screen_.colours()) screen_.rgb(static_cast<uint16_t>(i), r, g, b);
        v.insert(v.end(), {b, g, r, 0});
      }
      // .bmp rows run bottom-up, so the last screen row goes first.
      for (int y = h - 1; y >= 0; --y) {
        if (f.depth == 1) {
          packRow(v, [&](int x) { return on(x, y); });
          continue;
        }
        const size_t start = v.size();
        // Deeper formats store one byte per pixel, holding its colour index.
        v.resize(start + rowBytes, 0);
        for (int x = 0; x < w; ++x)
          v[start + static_cast<size_t>(x)] = static_cast<uint8_t>(screen_.pixel(x, y));
      }
      break;
    }
    case Decoder::ColourRows:
      v[hardcopy::kRunLengthFlagOffset] = runLength ? 1 : 0;
      for (int y = 0; y < h; ++y) {
        if (!runLength) {
          for (int x = 0; x < w; ++x) put16(v, screen_.pixel(x, y));
          continue;
        }
        // Runs stay within a row: a repeat where two or more pixels agree, literals
        // between them, at most 128 pixels per control byte.
        int x = 0;
        while (x < w) {
          int run = 1;
          while (x + run < w && run < 128 && screen_.pixel(x + run, y) == screen_.pixel(x, y)) ++run;
          // Example: pixels A A A B C C in a row give 0x82 A, then 0x00 B, then 0x81 C.
          if (run >= 2) {
            v.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            put16(v, screen_.pixel(x, y));
            x += run;
            continue;
          }
          int lit = 1;
          // A literal stops before a pixel that begins an equal pair, so that pair can start a
          // repeat.
          while (x + lit < w && lit < 128 &&
                 !(x + lit + 1 < w && screen_.pixel(x + lit, y) == screen_.pixel(x + lit + 1, y)))
            ++lit;
          v.push_back(static_cast<uint8_t>(lit - 1));
          for (int k = 0; k < lit; ++k) put16(v, screen_.pixel(x + k, y));
          x += lit;
        }
      }
      break;
    case Decoder::BitPlanes: {
      // A module whose header tells the planes: two grey planes, the first worth dark
      // grey ('G'), or one black-and-white plane ('L'). A module with two planes by
      // its type: the first worth light grey, the second dark grey.
      const bool marked = f.planes == 1;
      if (marked) {
        const bool grey = screen_.colours() == 4;
        v[hardcopy::kPlaneMarkOffset] = grey ? hardcopy::kPlaneMarkGrey : hardcopy::kPlaneMarkBlackWhite;
        if (!grey) {
          for (int y = 0; y < h; ++y) packRow(v, [&](int x) { return on(x, y); });
          break;
        }
      }
      // Marked grey: the first plane comes from bit 1 of each pixel and the second from bit 0;
      // unmarked, bit 0 comes first, then bit 1.
      const uint16_t first = marked ? 2 : 1, second = marked ? 1 : 2;
      for (int y = 0; y < h; ++y) packRow(v, [&](int x) { return (screen_.pixel(x, y) & first) != 0; });
      for (int y = 0; y < h; ++y) packRow(v, [&](int x) { return (screen_.pixel(x, y) & second) != 0; });
      break;
    }
  }
  // screenStop cuts the reply to that many bytes; a negative value keeps it whole.
  if (config_.screenStop >= 0 && v.size() > static_cast<size_t>(config_.screenStop))
    v.resize(static_cast<size_t>(config_.screenStop));
  return v;
}

std::string Module::cardPath(const std::string& name, bool& ok) {
  ok = false;
  // The card folder is fixed on first use: the configured folder, or else a new random-named
  // folder under the temp directory.
  if (sdRoot_.empty()) {
    if (!config_.sdFolder.empty()) {
      sdRoot_ = config_.sdFolder;
    } else {
      std::random_device rd;
      sdRoot_ = (fs::temp_directory_path() /
                 formatText("quillon-sim-sd-%08x", static_cast<unsigned>(rd())))
                    .string();
    }
    std::error_code ec;
    fs::create_directories(sdRoot_, ec);
    log_("sd card " + sdRoot_);
  }
  // Card paths are absolute on the card; nothing may lead out of the card's folder.
  fs::path rel = fs::path(name).relative_path().lexically_normal();
  if (name.empty() || name.find('\0') != std::string::npos || rel.empty()) return "";
  for (const auto& part : rel)
    if (part == "..") return "";
  ok = true;
  return (fs::path(sdRoot_) / rel).string();
}

namespace {
// The text between < and >, or "".
std::string bracketed(const std::string& s) {
  // The search for '>' starts at '<', so only a closing bracket after it counts: "a<b>c" gives
  // "b".
  const size_t a = s.find('<'), b = s.find('>', a == std::string::npos ? 0 : a);
  if (a == std::string::npos || b == std::string::npos) return "";
  return s.substr(a + 1, b - a - 1);
}
}  // namespace

void Module::runMacro(const std::string& name, Route route) {
  bool ok = false;
  const std::string path = cardPath(name, ok);
  std::ifstream in(path, std::ios::binary);
  if (!ok || !in) {
    log_("run " + name + " not found");
    return;
  }
  // A macro started from inside a running macro is skipped, so a macro cannot run itself again.
  if (macroRunning_) {
    log_("run " + name + " skipped inside a running macro");
    return;
  }
  log_("run " + name);
  std::vector<char> data(kMacroLimit);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  macroRunning_ = true;
  // Macro bytes go through the same handler and route as line bytes, so its replies leave the way
  // a typed command's would.
  for (char c : data) byte(static_cast<uint8_t>(c), route);
  macroRunning_ = false;
  // Afterwards, an unfinished escape or '#' command is dropped, but a pending #FWD data run keeps
  // taking bytes from the line.
  if (state_ != State::FileData) state_ = State::Text;
}

void Module::hashCommand(Route route) {
  const std::string s(seq_.begin(), seq_.end());
  // The first three bytes name the command; the rest are its arguments.
  const std::string name = s.substr(0, 3);
  if (name == "XIV") {
    answerText(std::string{static_cast<char>(ESC), 'I', 'V'} + lengthPrefixed(versionText()), route);
  } else if (name == "FDC") {
    bool ok = false;
    const std::string path = cardPath(bracketed(s), ok);
    std::error_code ec;
    if (ok) fs::create_directories(path, ec);
    log_("mkdir " + bracketed(s) + (ok && !ec ? "" : " failed"));
  } else if (name == "FWO") {
    bool ok = false;
    fileName_ = bracketed(s);
    const std::string path = cardPath(fileName_, ok);
    file_.reset();
    fileBytes_ = 0;
    if (ok) {
      std::error_code ec;
      fs::create_directories(fs::path(path).parent_path(), ec);
      file_ = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
      // A file that fails to open leaves file_ empty, so the data that follows is counted down and
      // discarded.
      if (!*file_) file_.reset();
    }
    log_("open " + fileName_ + (file_ ? "" : " failed"));
  } else if (name == "FWD") {
    // "FWD12," makes the next 12 bytes file data; a zero, negative or unparsable count starts no
    // data.
    const long n = std::strtol(s.c_str() + 3, nullptr, 10);
    if (n > 0) {
      fileLeft_ = static_cast<size_t>(n);
      state_ = State::FileData;
    }
  } else if (name == "FWC") {
    if (file_) {
      file_->close();
      log_("file " + fileName_ + " " + std::to_string(fileBytes_));
    }
    file_.reset();
  } else if (name == "MRN") {
    runMacro(bracketed(s), route);
  } else if (name == "WTD") {
    int f[7] = {};
    // At least six fields are needed: hour, minute, second, day, month and year.
    if (std::sscanf(s.c_str() + 3, "%d,%d,%d,%d,%d,%d,%d", &f[0], &f[1], &f[2], &f[3], &f[4],
                    &f[5], &f[6]) >= 6) {
      std::tm tm{};
      tm.tm_hour = f[0];
      tm.tm_min = f[1];
      tm.tm_sec = f[2];
      tm.tm_mday = f[3];
      tm.tm_mon = f[4] - 1;
      tm.tm_year = f[5] - 1900;
      // -1 lets mktime decide daylight saving. Only the offset from the host clock is stored, so
      // the set time keeps running.
      tm.tm_isdst = -1;
      const std::time_t set = std::mktime(&tm);
      if (set != static_cast<std::time_t>(-1)) clockOffset_ = set - std::time(nullptr);
      log_(formatText("clock %04d-%02d-%02d %02d:%02d:%02d", f[5], f[4], f[3], f[0], f[1],
                      f[2]));
    }
  } else if (name == "YPD") {
    // Prints the module time in the quoted format: %h %m %s %D %M %Y.
    const size_t a = s.find('\''), b = s.rfind('\'');
    // The format lies between the first and last quote; without two quotes it is empty and nothing
    // is printed.
    const std::string fmt = (a != std::string::npos && b > a) ? s.substr(a + 1, b - a - 1) : "";
    const std::time_t t = moduleTime();
    std::tm tm{};
    if (const std::tm* local = std::localtime(&t)) tm = *local;  // one thread: no _r needed
    std::string out;
    for (size_t i = 0; i < fmt.size(); ++i) {
      // A '%' as the last character is copied as it stands.
      if (fmt[i] != '%' || i + 1 == fmt.size()) {
        out += fmt[i];
        continue;
      }
      switch (fmt[++i]) {
        case 'h': out += formatText("%02d", tm.tm_hour); break;
        case 'm': out += formatText("%02d", tm.tm_min); break;
        case 's': out += formatText("%02d", tm.tm_sec); break;
        case 'D': out += formatText("%02d", tm.tm_mday); break;
        case 'M': out += formatText("%02d", tm.tm_mon + 1); break;
        case 'Y': out += formatText("%04d", tm.tm_year + 1900); break;
        default:
          // Anything else stays as written; a NUL byte after the % is left out.
          out += '%';
          if (fmt[i] != '\0') out += fmt[i];
      }
    }
    // The result is drawn like typed characters, and echoed when echo is on.
    for (char c : out) text(static_cast<uint8_t>(c), route);
  }
  // Display settings (#ODI, #YDO, #YPA, ...) change nothing the terminal can see.
}

}  // namespace quillon::sim
