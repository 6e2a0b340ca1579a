#include "link/network_device.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace quillon {

using namespace telnet;

namespace {

constexpr const char* kRfc2217 = "rfc2217://";
constexpr const char* kSocket = "socket://";
// Received bytes held here at most; beyond it the connection's own flow control makes
// the server wait, as a full driver buffer makes a local line wait.
constexpr size_t kMaxHeld = 1u << 20;
// Reads per pump: a server that sends without pause cannot keep a caller in one.
constexpr int kReadsPerPump = 16;
// Replies to the server's option requests must not hold up the data for long.
constexpr uint32_t kReplyMs = 200;

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

bool looksLikePortUrl(const std::string& text) { return text.find("://") != std::string::npos; }

bool parsePortUrl(const std::string& text, PortUrl& url, std::string& why) {
  std::string rest;
  if (startsWithNoCase(text, kRfc2217)) {
    url.scheme = PortUrl::Scheme::Rfc2217;
    rest = text.substr(std::char_traits<char>::length(kRfc2217));
  } else if (startsWithNoCase(text, kSocket)) {
    url.scheme = PortUrl::Scheme::Socket;
    rest = text.substr(std::char_traits<char>::length(kSocket));
  } else {
    why = "only rfc2217://HOST:PORT and socket://HOST:PORT name network ports";
    return false;
  }
  // Options after the address (pyserial's ?logging=...) and a closing slash mean
  // nothing here.
  rest = rest.substr(0, rest.find_first_of("?/"));
  std::string portText;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      why = "an IPv6 address is written [address]:port";
      return false;
    }
    url.host = rest.substr(1, close - 1);
    portText = rest.substr(close + 2);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || rest.find(':') != colon) {
      why = colon == std::string::npos ? "the port number is missing (HOST:PORT)"
                                       : "an IPv6 address is written [address]:port";
      return false;
    }
    url.host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  }
  if (url.host.empty()) {
    why = "the host is missing (HOST:PORT)";
    return false;
  }
  long port = 0;
  for (char c : portText) {
    if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) {
      port = -1;
      break;
    }
    port = port * 10 + (c - '0');
  }
  if (portText.empty() || port < 1 || port > 65535) {
    why = "the port number must be 1 to 65535";
    return false;
  }
  url.port = static_cast<uint16_t>(port);
  return true;
}

NetworkSerialDevice::NetworkSerialDevice(std::unique_ptr<TcpSocket> socket, Clock& clock)
    : socket_(std::move(socket)), clock_(clock) {}

NetworkSerialDevice::~NetworkSerialDevice() { close(); }

void NetworkSerialDevice::lose(const std::string& why) {
  if (gone_) return;
  gone_ = true;
  error_ = why;
  socket_->close();
}

bool NetworkSerialDevice::open(const std::string& text) {
  close();
  error_.clear();
  std::string why;
  if (!parsePortUrl(text, url_, why)) {
    error_ = why;
    return false;
  }
  name_ = (url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host) + ":" +
          std::to_string(url_.port);
  if (!socket_->connect(url_.host, url_.port, kConnectMs)) {
    error_ = "cannot reach " + name_ + ": " + socket_->lastError();
    return false;
  }
  codec_ = TelnetCodec();
  input_.clear();
  silent_.fill(false);
  asked_.fill(0);
  gone_ = false;
  ctsSeen_ = false;
  plain_ = false;
  note_.clear();
  baud_ = 0;
  aheadUs_ = 0;
  aheadAt_ = clock_.milliseconds();
  tail_.clear();
  drainGaveUp_ = false;
  open_ = true;
  if (!rfc2217()) return true;

  negotiating_ = true;
  negotiationStart_ = clock_.milliseconds();
  if (!sendAll(codec_.start(), kAnswerMs)) {
    error_ = "cannot reach " + name_ + ": " + error_;
    close();
    return false;
  }
  // The server's agreement to the serial-server option comes first, before any of its
  // answers to the settings.
  // Checked after each pump: waiting on once the answer is in would spend the rest of
  // the bound for nothing.
  while (pump() && !codec_.comPortAccepted() && !codec_.comPortRefused()) {
    const uint32_t gone = clock_.milliseconds() - negotiationStart_;
    if (gone >= kAgreeMs) break;
    socket_->waitReadable(kAgreeMs - gone);
  }
  if (gone_) {
    error_ = "cannot reach " + name_ + ": " + error_;
    close();
    return false;
  }
  if (!codec_.heardTelnet()) {
    // A raw TCP server passes every option byte on to the module: none is sent from
    // here on, and the module's 0xFF bytes travel single.
    plain_ = true;
    note_ = "rfc2217://" + name_ + " answered no telnet negotiation within " +
            std::to_string(kAgreeMs / 1000) + " s: used as a plain TCP connection (socket://)";
    negotiating_ = false;
    return true;
  }
  // The handshake and the lost-line check read CTS; the server reports it from now on.
  // Its answer is not waited for: the settings that follow go out behind it.
  const uint8_t mask = com::MODEM_CTS | com::MODEM_DELTA_CTS;
  ask(com::SET_MODEMSTATE_MASK, TelnetCodec::comPortByte(com::SET_MODEMSTATE_MASK, mask));
  if (gone_) {
    error_ = "cannot reach " + name_ + ": " + error_;
    close();
    return false;
  }
  return true;
}

void NetworkSerialDevice::close() {
  if (!open_) return;
  // Replies and the last data written leave before the connection closes.
  if (!gone_) pump();
  socket_->close();
  open_ = false;
  gone_ = false;
  input_.clear();
}

bool NetworkSerialDevice::pump() {
  if (!open_ || gone_) return false;
  uint8_t buffer[4096];
  for (int i = 0; i < kReadsPerPump && input_.size() < kMaxHeld; ++i) {
    const long r = socket_->receive(buffer, sizeof buffer);
    if (r < 0) {
      lose(socket_->lastError());
      return false;
    }
    if (r == 0) break;
    scratch_.clear();
    if (rfc2217())
      codec_.receive(buffer, static_cast<size_t>(r), scratch_);
    else
      scratch_.assign(buffer, buffer + r);
    input_.insert(input_.end(), scratch_.begin(), scratch_.end());
    if (!codec_.error().empty()) {
      lose(codec_.error());
      return false;
    }
  }
  if (codec_.hasReplies() && !sendAll(codec_.takeReplies(), kReplyMs)) return false;
  return true;
}

size_t NetworkSerialDevice::sendWithin(const uint8_t* bytes, size_t n, uint32_t start, uint32_t ms) {
  size_t done = 0;
  while (done < n) {
    const long w = socket_->send(bytes + done, n - done);
    if (w < 0) {
      lose(socket_->lastError());
      return done;
    }
    done += static_cast<size_t>(w);
    if (done == n) break;
    const uint32_t gone = clock_.milliseconds() - start;
    if (gone >= ms) {
      error_ = "the server takes no more data";
      return done;
    }
    socket_->waitWritable(ms - gone);
  }
  return done;
}

bool NetworkSerialDevice::sendAll(const std::vector<uint8_t>& bytes, uint32_t ms) {
  const uint32_t start = clock_.milliseconds();
  if (!tail_.empty()) {
    const size_t t = sendWithin(tail_.data(), tail_.size(), start, ms);
    tail_.erase(tail_.begin(), tail_.begin() + static_cast<long>(t));
    if (!tail_.empty()) return false;
  }
  return sendWithin(bytes.data(), bytes.size(), start, ms) == bytes.size();
}

void NetworkSerialDevice::settleLine() {
  const uint32_t now = clock_.milliseconds();
  const uint64_t passedUs = static_cast<uint64_t>(now - aheadAt_) * 1000u;
  aheadUs_ = passedUs >= aheadUs_ ? 0 : aheadUs_ - passedUs;
  aheadAt_ = now;
}

size_t NetworkSerialDevice::lineAllowance() {
  if (baud_ == 0) return SIZE_MAX;
  settleLine();
  // 8N1: ten bits a byte.
  constexpr uint64_t kUsBits = 10'000'000;
  const uint64_t limitUs = uint64_t{kAheadMs} * 1000u;
  size_t allowed = aheadUs_ >= limitUs ? 0 : static_cast<size_t>((limitUs - aheadUs_) * baud_ / kUsBits);
  const long queued = socket_->queued();
  if (queued >= 0) {
    const size_t most = std::max<size_t>(64, static_cast<size_t>(uint64_t{kQueuedMs} * baud_ / 10'000u));
    const auto q = static_cast<size_t>(queued);
    allowed = std::min(allowed, q >= most ? 0 : most - q);
  }
  return allowed;
}

uint32_t NetworkSerialDevice::lineWaitMs(size_t need, uint32_t cap) {
  const uint64_t limitUs = uint64_t{kAheadMs} * 1000u;
  const uint64_t needUs = static_cast<uint64_t>(need) * 10'000'000u / std::max<uint32_t>(baud_, 1);
  // What stops the data is the queue, not the pace: its emptying is not foreseen.
  if (baud_ == 0 || aheadUs_ + needUs <= limitUs) return cap;
  const uint64_t waitMs = (aheadUs_ + needUs - limitUs + 999u) / 1000u;
  return static_cast<uint32_t>(std::clamp<uint64_t>(waitMs, 1, cap));
}

bool NetworkSerialDevice::ask(uint8_t cmd, const std::vector<uint8_t>& bytes) {
  if (!sendAll(bytes, kAnswerMs)) return false;
  ++asked_[cmd];
  return true;
}

bool NetworkSerialDevice::awaitAnswers(std::initializer_list<uint8_t> commands) {
  const uint32_t start = clock_.milliseconds();
  // During the opening the first settings share what is left of its bound.
  const uint32_t openingLeft =
      negotiating_ ? kNegotiationMs - std::min(kNegotiationMs, start - negotiationStart_) : 0;
  const auto bound = [&](uint8_t cmd) -> uint32_t {
    const uint8_t answer = com::kAnswer + cmd;
    if (codec_.answers(answer) >= asked_[cmd]) return 0;
    if (negotiating_) return openingLeft;
    if (codec_.answers(answer) > 0) return kLateAnswerMs;
    return silent_[cmd] ? 0 : kAnswerMs;
  };
  for (;;) {
    if (!pump()) return false;
    const uint32_t gone = clock_.milliseconds() - start;
    uint32_t wait = 0;
    for (uint8_t cmd : commands) {
      const uint32_t b = bound(cmd);
      if (b > gone) wait = std::max(wait, b - gone);
    }
    if (wait == 0) break;
    socket_->waitReadable(wait);
  }
  for (uint8_t cmd : commands) {
    const uint32_t answers = codec_.answers(com::kAnswer + cmd);
    // Servers leave some settings unanswered (a pseudo-terminal has no modem lines to
    // set); waiting on every later change would slow the line for nothing. One that
    // comes late all the same ends that (bound() above).
    if (answers == 0) silent_[cmd] = true;
    // A server that answers some requests of a kind and not others (DTR and RTS but not
    // the flow setting) would keep every later one waiting its full bound; only the
    // rate's answers are read, and those stay matched to their requests.
    if (answers > 0 && answers < asked_[cmd] && cmd != com::SET_BAUDRATE) asked_[cmd] = answers;
  }
  return true;
}

bool NetworkSerialDevice::configure(uint32_t baud, bool rtsCts) {
  if (!open_ || gone_) {
    error_ = gone_ ? error_ : "not open";
    return false;
  }
  if (!rfc2217() || codec_.comPortRefused()) {
    baud_ = baud;
    return true;
  }
  // All the settings go out at once and their answers are awaited together: a slow
  // server costs one round trip, not one per setting.
  const bool sent =
      ask(com::SET_BAUDRATE, TelnetCodec::setBaudRate(baud)) &&
      ask(com::SET_DATASIZE, TelnetCodec::comPortByte(com::SET_DATASIZE, 8)) &&
      ask(com::SET_PARITY, TelnetCodec::comPortByte(com::SET_PARITY, com::PARITY_NONE)) &&
      ask(com::SET_STOPSIZE, TelnetCodec::comPortByte(com::SET_STOPSIZE, com::STOPSIZE_1)) &&
      ask(com::SET_CONTROL, TelnetCodec::comPortByte(com::SET_CONTROL,
                                                    rtsCts ? com::FLOW_HARDWARE : com::FLOW_NONE));
  const bool answered = sent && awaitAnswers({com::SET_BAUDRATE, com::SET_DATASIZE, com::SET_PARITY,
                                              com::SET_STOPSIZE, com::SET_CONTROL});
  negotiating_ = false;
  if (!answered) return false;
  // Only the answer to this very request says whether the rate was taken.
  uint32_t set = 0;
  if (codec_.answerValue(com::kAnswer + com::SET_BAUDRATE, asked_[com::SET_BAUDRATE], set) && set != 0 &&
      set != baud) {
    error_ = "the server set " + std::to_string(set) + " baud instead of " + std::to_string(baud);
    return false;
  }
  baud_ = baud;
  return true;
}

bool NetworkSerialDevice::setFlowControl(bool rtsCts) {
  if (!open_ || gone_) return false;
  if (!rfc2217() || codec_.comPortRefused()) return true;
  return command(com::SET_CONTROL, TelnetCodec::comPortByte(
                                       com::SET_CONTROL, rtsCts ? com::FLOW_HARDWARE : com::FLOW_NONE));
}

uint32_t NetworkSerialDevice::queryBaud() {
  if (!open_) return 0;
  // The server's word on the last rate asked for, once it has come.
  const uint8_t baudAnswer = com::kAnswer + com::SET_BAUDRATE;
  if (rfc2217() && asked_[com::SET_BAUDRATE] > 0 && codec_.answers(baudAnswer) >= asked_[com::SET_BAUDRATE] &&
      codec_.lastAnswer(baudAnswer) != 0)
    return codec_.lastAnswer(baudAnswer);
  return baud_;
}

bool NetworkSerialDevice::raiseDtrRts() {
  if (!open_ || gone_) return false;
  if (!rfc2217() || codec_.comPortRefused()) return false;
  // Nothing here depends on the answers, and waiting for them would lengthen every
  // opening by a round trip; they are counted all the same, so that the next setting
  // is matched with its own answer.
  return ask(com::SET_CONTROL, TelnetCodec::comPortByte(com::SET_CONTROL, com::DTR_ON)) &&
         ask(com::SET_CONTROL, TelnetCodec::comPortByte(com::SET_CONTROL, com::RTS_ON));
}

bool NetworkSerialDevice::status(uint32_t& errors, uint32_t& queued) {
  errors = 0;
  queued = 0;
  if (!open_) return false;
  pump();
  queued = static_cast<uint32_t>(input_.size());
  // Bytes that came before the connection ended are still the module's.
  if (gone_ && input_.empty()) return false;
  // The line-state bits the server reports are the ones the error bits use.
  errors = codec_.takeLineState() &
           (commerr::Overrun | commerr::Parity | commerr::Frame | commerr::Break);
  return true;
}

bool NetworkSerialDevice::modemStatus(uint32_t& bits) {
  bits = 0;
  if (!open_) return false;
  pump();
  if (gone_ && input_.empty()) return false;
  // A server on a line without modem lines (ser2net on a pseudo-terminal) reports CTS
  // off for good; CTS counts as on until the server has once seen it on. The server's
  // own driver paces by CTS all the same, since hardware flow is set there.
  if (codec_.haveModemState() && (codec_.modemState() & com::MODEM_CTS)) ctsSeen_ = true;
  bits = !rfc2217() || !ctsSeen_ || (codec_.modemState() & com::MODEM_CTS) ? kModemCtsOn : 0;
  // The server's own "stop sending" holds the data up as the line's CTS would, and
  // for as long: the CTS time-out applies to it too.
  if (rfc2217() && codec_.flowSuspended()) bits = 0;
  return true;
}

void NetworkSerialDevice::purgeInput() {
  if (!open_ || gone_) return;
  if (rfc2217() && codec_.comPortAccepted())
    sendAll(TelnetCodec::comPortByte(com::PURGE_DATA, com::PURGE_RECEIVE), kReplyMs);
}

long NetworkSerialDevice::read(uint8_t* buffer, size_t n) {
  if (!open_) return -1;
  if (input_.empty()) pump();
  if (input_.empty()) return gone_ ? -1 : 0;
  const size_t c = std::min(n, input_.size());
  std::copy_n(input_.begin(), c, buffer);
  input_.erase(input_.begin(), input_.begin() + static_cast<long>(c));
  return static_cast<long>(c);
}

bool NetworkSerialDevice::waitReadable(uint32_t ms) {
  if (!open_) return false;
  if (!input_.empty()) return true;
  if (gone_) {
    clock_.sleep(ms);
    return true;
  }
  socket_->waitReadable(ms);
  pump();
  return true;
}

long NetworkSerialDevice::write(const uint8_t* buffer, size_t n) {
  if (!open_ || gone_) return -1;
  drainGaveUp_ = false;
  // What an earlier write owes goes first; starts marks the bytes that begin a byte of
  // the line (the second half of a doubled 0xFF does not).
  std::vector<uint8_t> out(tail_);
  std::vector<bool> starts(tail_.size(), false);
  tail_.clear();
  out.reserve(out.size() + n + n / 8);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(buffer[i]);
    starts.push_back(true);
    if (rfc2217() && buffer[i] == IAC) {
      out.push_back(IAC);
      starts.push_back(false);
    } else if (rfc2217() && buffer[i] == '\r' && codec_.clientRefusedBinary()) {
      // The NUL is the server's, not the module's: one byte of the line.
      out.push_back(0);
      starts.push_back(false);
    }
  }
  // The bound a local port has: 1000 ms and 1 ms per byte, and here the line time too.
  const uint32_t lineMs = baud_ ? static_cast<uint32_t>(uint64_t{n} * 10'000u / baud_) : 0;
  const uint32_t bound = 1000u + static_cast<uint32_t>(n) + lineMs;
  const uint32_t start = clock_.milliseconds();
  size_t done = 0;
  while (done < out.size()) {
    size_t allowed = lineAllowance();
    size_t end = done;
    while (end < out.size() && (!starts[end] || allowed > 0)) {
      if (starts[end]) --allowed;
      ++end;
    }
    if (end > done) {
      const long w = socket_->send(out.data() + done, end - done);
      if (w < 0) {
        lose(socket_->lastError());
        break;
      }
      const size_t took = static_cast<size_t>(w);
      if (baud_) {
        const auto lineBytes = static_cast<uint64_t>(
            std::count(starts.begin() + static_cast<long>(done), starts.begin() + static_cast<long>(done + took), true));
        aheadUs_ += lineBytes * 10'000'000u / baud_;
      }
      done += took;
      if (done == out.size()) break;
    }
    const uint32_t gone = clock_.milliseconds() - start;
    if (gone >= bound) {
      error_ = "write timed out";
      break;
    }
    // The server's own data keeps coming while ours waits. Replies owed to it go out
    // meanwhile, after the rest of a doubled 0xFF that has begun to leave.
    for (size_t i = done; i < out.size() && !starts[i]; ++i) tail_.push_back(out[i]);
    const size_t owed = tail_.size();
    pump();
    done += owed - tail_.size();
    tail_.clear();
    if (gone_) break;
    const uint32_t step = std::min<uint32_t>(bound - gone, 10);
    if (end > done) {
      socket_->waitWritable(step);
    } else {
      const size_t left = static_cast<size_t>(std::count(starts.begin() + static_cast<long>(done), starts.end(), true));
      const uint32_t wait = lineWaitMs(std::min<size_t>(left, std::max<uint32_t>(baud_ / 500u, 1)), step);
      if (input_.size() < kMaxHeld)
        socket_->waitReadable(wait);
      else
        clock_.sleep(wait);
    }
  }
  // Bytes whose escaped form has begun to leave count as written; the rest of a doubled
  // 0xFF cut in two is owed to the server before anything else.
  const auto raw = static_cast<long>(std::count(starts.begin(), starts.begin() + static_cast<long>(done), true));
  if (gone_) return raw > 0 ? raw : -1;
  for (size_t i = done; i < out.size() && !starts[i]; ++i) tail_.push_back(out[i]);
  return raw;
}

bool NetworkSerialDevice::drainOutput(uint32_t ms) {
  if (!open_) return true;
  if (gone_) return false;
  if (drainGaveUp_) ms = 0;
  const uint32_t start = clock_.milliseconds();
  for (;;) {
    if (!tail_.empty() && !sendAll({}, 0) && gone_) return false;
    settleLine();
    const long queued = socket_->queued();
    // Unknown (-1) counts as taken: the line's pace is all there is to go by.
    if (tail_.empty() && queued <= 0 && aheadUs_ == 0) return true;
    const uint32_t gone = clock_.milliseconds() - start;
    if (gone >= ms) {
      error_ = "the server still held data for the line";
      drainGaveUp_ = true;
      return false;
    }
    if (!pump()) return false;
    const uint32_t step = std::min<uint32_t>(ms - gone, 10);
    const uint32_t wait = queued > 0 || !tail_.empty()
                              ? step
                              : static_cast<uint32_t>(std::clamp<uint64_t>((aheadUs_ + 999u) / 1000u, 1, step));
    if (input_.size() < kMaxHeld)
      socket_->waitReadable(wait);
    else
      clock_.sleep(wait);
  }
}

bool PortDevice::open(const std::string& path) {
  if (active_->isOpen()) active_->close();
  active_ = looksLikePortUrl(path) ? &network_ : &local_;
  return active_->open(path);
}

}  // namespace quillon
