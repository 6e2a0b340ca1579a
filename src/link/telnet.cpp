#include "link/telnet.h"

#include <initializer_list>

namespace quillon {

using namespace telnet;

namespace {

// push_back one at a time: GCC 12 takes an insert of a short list at the end of an
// empty vector for an overflow (-Wstringop-overflow) that cannot happen.
void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.push_back(b);
}

}  // namespace

bool TelnetCodec::weOffer(uint8_t option) {
  return option == BINARY || option == SGA || option == COM_PORT;
}

bool TelnetCodec::weAccept(uint8_t option) { return option == BINARY || option == SGA; }

std::vector<uint8_t> TelnetCodec::start() {
  std::vector<uint8_t> out;
  for (uint8_t option : {BINARY, SGA, COM_PORT}) {
    if (us_[option] == State::No) {
      us_[option] = State::WantYes;
      append(out, {IAC, WILL, option});
    }
  }
  for (uint8_t option : {BINARY, SGA}) {
    if (him_[option] == State::No) {
      him_[option] = State::WantYes;
      append(out, {IAC, DO, option});
    }
  }
  return out;
}

void TelnetCodec::reply(uint8_t command, uint8_t option) {
  if (replies_.size() + 3 > kMaxPendingReplies) {
    if (error_.empty()) error_ = "the server floods the connection with option requests";
    return;
  }
  append(replies_, {IAC, command, option});
}

std::vector<uint8_t> TelnetCodec::takeReplies() {
  std::vector<uint8_t> out;
  out.swap(replies_);
  return out;
}

// Each side's state moves only on a change, and a request is answered only when it
// changes something, so two peers never loop on acknowledgements (RFC 1143).
void TelnetCodec::verb(uint8_t command, uint8_t option) {
  State& mine = us_[option];
  State& his = him_[option];
  switch (command) {
    case DO:
      if (mine == State::Yes) break;
      if (weOffer(option)) {
        if (mine == State::No) reply(WILL, option);
        mine = State::Yes;
      } else {
        reply(WONT, option);
      }
      break;
    case DONT:
      if (option == COM_PORT && mine != State::Yes) comPortRefused_ = true;
      if (option == BINARY) clientNvt_ = true;
      if (mine == State::Yes) reply(WONT, option);
      mine = State::No;
      break;
    case WILL:
      if (his == State::Yes) break;
      if (weAccept(option)) {
        if (his == State::No) reply(DO, option);
        his = State::Yes;
      } else {
        reply(DONT, option);
      }
      break;
    case WONT:
      if (option == BINARY) serverNvt_ = true;
      if (his == State::Yes) reply(DONT, option);
      his = State::No;
      break;
    default:
      break;
  }
}

void TelnetCodec::subnegotiation() {
  // Only the serial-server option's answers matter here; anything else is ignored.
  if (sub_.size() < 2 || sub_[0] != COM_PORT) return;
  const uint8_t command = sub_[1];
  // Suspend and resume carry no value and have no answer of their own.
  if (command == com::kAnswer + com::FLOWCONTROL_SUSPEND) flowSuspended_ = true;
  if (command == com::kAnswer + com::FLOWCONTROL_RESUME) flowSuspended_ = false;
  if (command <= com::kAnswer) return;
  uint32_t value = 0;
  for (size_t i = 2; i < sub_.size() && i < 6; ++i) value = (value << 8) | sub_[i];
  ++answers_[command];
  lastValue_[command] = value;
  history_[command][answers_[command] % kAnswersKept] = value;
  if (sub_.size() < 3) return;
  if (command == com::kAnswer + com::NOTIFY_MODEMSTATE) {
    haveModemState_ = true;
    modemState_ = sub_[2];
  } else if (command == com::kAnswer + com::NOTIFY_LINESTATE) {
    lineState_ |= sub_[2];
  }
}

void TelnetCodec::receive(const uint8_t* bytes, size_t n, std::vector<uint8_t>& data) {
  // Once the stream cannot be followed, nothing after that point is the module's.
  for (size_t i = 0; i < n && error_.empty(); ++i) {
    const uint8_t b = bytes[i];
    switch (parse_) {
      case Parse::Data:
        if (b == IAC) {
          parse_ = Parse::Iac;
        } else if (!(afterCr_ && b == 0)) {
          data.push_back(b);
        }
        afterCr_ = serverNvt_ && b == '\r';
        break;
      case Parse::Iac:
        afterCr_ = false;
        if (b == IAC) {
          data.push_back(IAC);
          parse_ = Parse::Data;
        } else if (b >= WILL && b <= DONT) {
          heardTelnet_ = true;
          command_ = b;
          parse_ = Parse::Verb;
        } else if (b == SB) {
          heardTelnet_ = true;
          sub_.clear();
          parse_ = Parse::Sub;
        } else {
          // NOP, GA, a stray SE and the rest carry nothing for a serial line.
          parse_ = Parse::Data;
        }
        break;
      case Parse::Verb:
        verb(command_, b);
        parse_ = Parse::Data;
        break;
      case Parse::Sub:
        if (b == IAC) {
          parse_ = Parse::SubIac;
        } else if (sub_.size() < kMaxSubnegotiation) {
          sub_.push_back(b);
        } else {
          // Everything after it would be swallowed as part of it.
          if (error_.empty()) error_ = "the server sent an option text that does not end";
          parse_ = Parse::Data;
          sub_.clear();
        }
        break;
      case Parse::SubIac:
        if (b == IAC) {
          parse_ = Parse::Sub;
          if (sub_.size() < kMaxSubnegotiation) sub_.push_back(IAC);
        } else if (b == SE) {
          subnegotiation();
          sub_.clear();
          parse_ = Parse::Data;
        } else {
          // IAC and anything but SE ends the sub-negotiation unfinished (RFC 855 leaves
          // it to the receiver); the byte is read as the command it would be.
          sub_.clear();
          parse_ = Parse::Iac;
          --i;
        }
        break;
    }
  }
}

void TelnetCodec::escape(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out) {
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == IAC) out.push_back(IAC);
  }
}

std::vector<uint8_t> TelnetCodec::comPortCommand(uint8_t command, const uint8_t* value, size_t n) {
  std::vector<uint8_t> out{IAC, SB, COM_PORT, command};
  escape(value, n, out);
  append(out, {IAC, SE});
  return out;
}

std::vector<uint8_t> TelnetCodec::setBaudRate(uint32_t baud) {
  const uint8_t v[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                        static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
  return comPortCommand(com::SET_BAUDRATE, v, sizeof v);
}

}  // namespace quillon
