#include "hardcopy/hardcopy_link.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "simulator/simulator_link.h"

namespace quillon::hardcopy {

namespace {

constexpr uint8_t ESC = 0x1B;
// Room for a whole 8-bit answer frame: a reply is judged by its full length, and a
// longer one cut to 9 bytes would pass for a module it is not.
constexpr size_t kIdentityReplyRoom = 255;
// The two shapes of a description: older modules answer in 3 bytes, the others in 9.
constexpr size_t kShortIdentityReply = 3;
constexpr size_t kLongIdentityReply = 9;
// The key that makes the module accept a framing switch.
constexpr uint8_t kFramingKey[] = {0x53, 0x70, 0x52, 0x6F, 0x54, 0x6F, 0x43, 0x6F, 0x4C};
constexpr int32_t kHardcopyBaud = 115200;
constexpr int32_t kHighBaud = 230400;
// The module whose firmware 1.0 cannot leave the framing.
constexpr int kVersionCheckRow = rowNumber(ModuleRow::VpanTft480x272);
// From here on the table's rows read their screens unframed.
constexpr int kFirstUnframedRow = rowNumber(ModuleRow::VpanTft320x240);

// The line counts as quiet after this long without a byte.
constexpr uint32_t kQuietLineMs = 50;
// A module that never stops sending holds the way back no longer than this.
constexpr uint32_t kDrainMaxMs = 15000;
constexpr uint32_t kDrainStepMs = 10;

// A read ended early leaves the module sending the rest of its screen at the raised
// rate. Those bytes are taken off the line until it is quiet, so that the answers to
// the restore commands are not lost behind them and nothing of the picture shows in the
// terminal afterwards. Another ESC ends the wait.
void drainLine(HardcopyContext& c) {
  const uint32_t start = c.clock.milliseconds();
  uint32_t quietSince = start;
  for (;;) {
    const long n = c.link.inputCount();
    if (n < 0) return;  // the device is gone; the restore will find out
    const uint32_t now = c.clock.milliseconds();
    if (n > 0) {
      c.link.purgeInput();
      quietSince = now;
    } else if (now - quietSince >= kQuietLineMs) {
      return;
    }
    if (now - start >= kDrainMaxMs || c.link.stopRequested()) return;
    c.clock.sleep(kDrainStepMs);
  }
}

// A fixed reply counts as whole once the line has been quiet this long after its first
// byte: long enough for a network port to deliver it in pieces.
constexpr uint32_t kReplyGapMs = 100;
// Never less than the pause this wait replaced, whatever the transfer time-out.
constexpr uint32_t kReplyWaitMinMs = 300;

size_t receiveFromSimulator(HardcopyContext& c, uint8_t* buffer, size_t room) {
  const WindowHandle w = findSimulatorWindow(c.bus, c.state);
  if (!w) return 0;
  const auto self = static_cast<int64_t>(c.state.consoleWindow);
  const auto status = static_cast<uint64_t>(c.bus.sendMessage(w, msg::ReceiveStatus, 0, self));
  const size_t wanted = std::min(room, static_cast<size_t>(status & 0xFFFFFF));
  size_t stored = 0;
  while (stored < wanted) {
    const int k = static_cast<int>(std::min<size_t>(4, wanted - stored));
    const auto r = c.bus.trySendMessage(w, msg::ReceiveBytes + static_cast<uint32_t>(k), 0, self);
    // No answer in time carries no bytes: the picture gets what came, the read's own
    // time-out handles the rest.
    if (!r) break;
    unpackBytes(*r, buffer + stored, k);
    stored += static_cast<size_t>(k);
  }
  return stored;
}

size_t receiveFramed(HardcopyContext& c, uint8_t* buffer, size_t room) {
  // Each answer is taken into a frame-sized buffer first, so a frame larger than the room
  // left can never run past the caller's buffer.
  std::array<uint8_t, kFrameDataMax> frame;
  size_t count = 0;
  c.state.retryCount = 1;
  for (;;) {
    const int n = c.protocol.requestSendBuffer(frame.data());
    if (n <= 0) break;
    const size_t take = std::min(static_cast<size_t>(n), room - count);
    std::memcpy(buffer + count, frame.data(), take);
    count += take;
    if (n < 64 || count >= room) break;
  }
  c.state.retryCount = 3;
  return count;
}

}  // namespace

int hardcopySend(HardcopyContext& c, const uint8_t* bytes, size_t count) {
  if (c.state.simulatorIndex >= 0) {
    const WindowHandle w = findSimulatorWindow(c.bus, c.state);
    if (!w) return 0;
    postData(c.bus, w, bytes, count);
    return 1;
  }
  if (c.state.comPort < 1) return 0;
  if (c.state.protocolMode != ProtocolMode::Raw)
    return c.protocol.sendData(static_cast<int>(count), bytes);
  return c.protocol.writeChunked(bytes, static_cast<long>(count));
}

size_t hardcopyReceive(HardcopyContext& c, uint8_t* buffer, size_t room) {
  if (room == 0) return 0;
  if (c.state.simulatorIndex >= 0) return receiveFromSimulator(c, buffer, room);
  if (c.state.comPort < 1) return 0;
  if (c.state.protocolMode != ProtocolMode::Raw) return receiveFramed(c, buffer, room);
  long n = c.link.inputCount();
  if (n <= 0) return 0;
  n = static_cast<long>(std::min(static_cast<size_t>(n), room));
  return static_cast<size_t>(c.link.readBlockTimed(buffer, n, 0));
}

size_t awaitReply(HardcopyContext& c, uint8_t* buffer, size_t room, size_t whole) {
  const uint32_t limit = std::max(kReplyWaitMinMs, static_cast<uint32_t>(std::max<int32_t>(c.state.transferTimeout, 0)) * 10u);
  const uint32_t start = c.clock.milliseconds();
  uint32_t lastByte = start;
  size_t n = 0;
  for (;;) {
    const size_t got = hardcopyReceive(c, buffer + n, room - n);
    const uint32_t now = c.clock.milliseconds();
    if (got > 0) {
      n += got;
      lastByte = now;
      if (n >= whole || n >= room) return n;
    } else if (n > 0 ? now - lastByte >= kReplyGapMs : now - start >= limit) {
      return n;
    }
    if (c.link.stopRequested()) return n;
    c.clock.sleep(kDrainStepMs);
  }
}

int identifyModule(HardcopyContext& c) {
  c.table.current = -1;
  static constexpr uint8_t kAsk[] = {ESC, '?'};
  uint8_t reply[kIdentityReplyRoom];
  const bool onPort = c.state.simulatorIndex < 0 && c.state.comPort >= 1;
  // An echo of what was typed, or the end of an earlier answer, is not the description.
  if (onPort) {
    c.protocol.settleModule();
    // A framed module that did not hear the fetch through all its tries will not hear
    // the ask either: it is given up within the tries of one request.
    if (c.state.protocolMode != ProtocolMode::Raw && c.protocol.lastFrameUnheard()) return -1;
  }
  // A frame that went out to silence through all its tries has no reply to wait for.
  auto unheard = [&](int sent) {
    return onPort && !sent && c.state.protocolMode != ProtocolMode::Raw && c.protocol.lastFrameUnheard();
  };
  const int asked = hardcopySend(c, kAsk, sizeof kAsk);
  size_t n = unheard(asked) ? 0 : awaitReply(c, reply, sizeof reply, kLongIdentityReply);
  if (n == 0 && unheard(asked)) return -1;
  if (n == 0 && c.state.protocolMode == ProtocolMode::Raw) {
    // A module that only listens to frames stays silent on a raw request. The raw ask
    // counts as the first of the framed one's tries, so that a module that is not there
    // is given up within the tries of one request.
    c.state.protocolMode = ProtocolMode::Small;
    const int32_t tries = c.state.retryCount;
    if (onPort) c.state.retryCount = std::max<int32_t>(1, tries - 1);
    const int sent = hardcopySend(c, kAsk, sizeof kAsk);
    c.state.retryCount = tries;
    if (!unheard(sent)) n = awaitReply(c, reply, sizeof reply, kLongIdentityReply);
    if (n == 0) c.state.protocolMode = ProtocolMode::Raw;
  }
  int width, height, layout, colours, series;
  if (n == kShortIdentityReply) {
    // One byte cannot hold 320: an odd width byte stands for 255 more.
    width = reply[0] + ((reply[0] & 1) ? 255 : 0);
    height = reply[1];
    layout = reply[2];
    colours = 2;
    series = 'A';
  } else if (n == kLongIdentityReply) {
    layout = reply[2];
    width = reply[3] + 256 * reply[4];
    height = reply[5] + 256 * reply[6];
    colours = reply[7] < 31 ? 1 << reply[7] : 0;
    series = reply[8];
  } else {
    return -1;
  }
  return matchModuleType(c.table, width, height, layout, colours, series);
}

int moduleBaudCode(int32_t baud) {
  static constexpr int32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
  for (size_t i = 0; i < std::size(kRates); ++i)
    if (kRates[i] == baud) return static_cast<int>(i);
  return -1;
}

int setModuleBaud(HardcopyContext& c, int32_t baud) {
  const int code = moduleBaudCode(baud);
  if (code < 0) return 0;
  const uint8_t command[] = {ESC, 'X', 0x01, ESC, '+', static_cast<uint8_t>(code)};
  hardcopySend(c, command, sizeof command);
  c.clock.sleep(200);
  c.link.setBaudRate(baud);
  return 1;
}

int switchModuleProtocol(HardcopyContext& c, int on) {
  if (c.table.current == kVersionCheckRow && on == 0) {
    static constexpr uint8_t kVersion[] = {ESC, 'S', 'V'};
    uint8_t reply[40];
    c.link.settleLine();
    hardcopySend(c, kVersion, sizeof kVersion);
    const size_t n = c.protocol.lastFrameUnheard() ? 0 : awaitReply(c, reply, sizeof reply, sizeof reply);
    if (n > 22) {
      if (reply[0] != ESC || reply[1] != 'V') return 0;
      size_t v = 2;
      while (v < n && reply[v] != 'V') ++v;
      if (v == n) return 0;
      // Version 1.0 of these modules cannot leave the framing.
      if (v + 3 < n && reply[v + 1] == '1' && reply[v + 3] == '0') return 0;
    }
  }
  uint8_t command[12] = {ESC, '&'};
  std::memcpy(command + 2, kFramingKey, sizeof kFramingKey);
  command[11] = static_cast<uint8_t>(on ? 1 : 0);
  hardcopySend(c, command, sizeof command);
  c.clock.sleep(100);
  c.state.protocolMode = on ? ProtocolMode::Small : ProtocolMode::Raw;
  return 1;
}

LinkPreparation prepareHardcopyLink(HardcopyContext& c) {
  LinkPreparation p;
  if (c.state.comPort < 1 || c.state.simulatorIndex >= 0) return p;
  p.onPort = true;
  const int32_t baud = c.state.baudRate;
  const int row = c.table.current;
  p.target = std::max(baud, kHardcopyBaud);
  if (c.state.highBaudRates && baud < kHighBaud && row >= 0 && screenFormat(row).decoder == Decoder::ColourRows)
    p.target = kHighBaud;
  if (p.target != baud && moduleBaudCode(baud) >= 0) p.baudChanged = setModuleBaud(c, p.target) == 1;
  if (c.state.protocolMode != ProtocolMode::Raw && row >= kFirstUnframedRow)
    p.switched = switchModuleProtocol(c, 0);
  return p;
}

void restoreHardcopyLink(HardcopyContext& c, const LinkPreparation& p) {
  if (!p.onPort) return;
  drainLine(c);
  if (p.switched) switchModuleProtocol(c, 1);
  if (p.baudChanged) setModuleBaud(c, c.state.baudRate);
}

}  // namespace quillon::hardcopy
