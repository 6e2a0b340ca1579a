#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

class TcpSocket;

// Error bits a status query can report (the same values the Windows comm API uses,
// so negated masks mean the same on every platform).
namespace commerr {
constexpr uint32_t RxOver = 0x0001;
constexpr uint32_t Overrun = 0x0002;
constexpr uint32_t Parity = 0x0004;
constexpr uint32_t Frame = 0x0008;
constexpr uint32_t Break = 0x0010;
}  // namespace commerr

// Modem status bits (MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON).
constexpr uint32_t kModemCtsOn = 0x10;
constexpr uint32_t kModemDsrOn = 0x20;
constexpr uint32_t kModemRingOn = 0x40;
constexpr uint32_t kModemCdOn = 0x80;

// What a device path names at one moment, so that a port that went away can be told
// from another device that has since taken its name. Read without opening anything.
struct DeviceIdentity {
  enum class Kind {
    Unknown,         // the backend cannot tell (a Windows COM name is always its port)
    Device,          // a character device of a driver (UART, USB-serial converter)
    PseudoTerminal,  // a pty: once its far end has closed, it never comes back
    Missing,         // nothing is there
  };
  Kind kind = Kind::Unknown;
  uint32_t major = 0;     // the driver's device number, for Device
  std::string driver;     // the kernel driver ("ftdi_sio", "cdc_acm"), "" when unknown
  std::string usb;        // "vendor:product:serial" of the USB device behind it, "" when none
  std::string link;       // the symbolic link the path is (its inode and change time), "" when none

  bool operator==(const DeviceIdentity&) const = default;
};

// One serial device (a COM port, a USB-serial converter, a pseudo-terminal).
// No call blocks longer than stated; none ends the process.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Opens the device for exclusive read/write use. false when it does not exist, is
  // busy or refuses to be configured; nothing stays open then. lastError() says why.
  virtual bool open(const std::string& path) = 0;
  // Closes the device; harmless when nothing is open.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;

  // Raw 8N1 at the given rate; rtsCts switches RTS/CTS hardware flow control.
  // false when the device refuses the settings.
  virtual bool configure(uint32_t baud, bool rtsCts) = 0;
  // Changes only the flow control. false when refused.
  virtual bool setFlowControl(bool rtsCts) = 0;
  // The rate the driver reports for the open device, 0 when it cannot tell.
  virtual uint32_t queryBaud() = 0;
  // Raises DTR and RTS once. false when the device has no modem lines (ignored by callers).
  virtual bool raiseDtrRts() = 0;
  // Sets RTS and DTR as asked (1 on, 0 off, -1 left as they are). false when the device
  // has no lines it can set (a pseudo-terminal, a raw TCP port).
  virtual bool setModemLines(int rts, int dtr) {
    (void)rts;
    (void)dtr;
    return false;
  }

  // Clears and reports line errors (commerr bits) and the number of bytes waiting.
  // false when the device cannot be queried (gone away).
  virtual bool status(uint32_t& errors, uint32_t& queued) = 0;
  // Modem status bits (kModemCtsOn). false when the device cannot report them any more
  // (unplugged). A device without modem lines reports CTS on.
  virtual bool modemStatus(uint32_t& bits) = 0;

  // Reads what has arrived, at most n bytes, without waiting. Returns the count (0 when
  // nothing is there) or -1 on a device error.
  virtual long read(uint8_t* buffer, size_t n) = 0;
  // Blocks until bytes may be waiting or about ms milliseconds have passed, whichever
  // comes first; returns at once when bytes are already there. true when it waited
  // (or found input); false when this device cannot wait for input, and the caller
  // paces itself instead. A device that has gone away waits out the time (its loss is
  // reported by status and modemStatus), so a caller polling it never spins.
  virtual bool waitReadable(uint32_t ms) {
    (void)ms;
    return false;
  }
  // Writes n bytes; gives up after 1000 ms + 1 ms per byte. Returns the count written
  // or -1 on a device error.
  virtual long write(const uint8_t* buffer, size_t n) = 0;
  // Waits at most ms until what was written has left for the module, as far as this end
  // can tell; true when it has. A local port's driver sends its queue by itself (close
  // gives it its time); a network port's server would drop what it still holds when the
  // connection closes.
  virtual bool drainOutput(uint32_t ms) {
    (void)ms;
    return true;
  }

  // What the path names now, without opening it (Kind::Unknown when the backend
  // cannot tell). Never blocks.
  virtual DeviceIdentity identify(const std::string& path) const {
    (void)path;
    return {};
  }

  // Drops received bytes held beyond this end of the line (a serial server's buffer);
  // what has already arrived is left for the caller to read out.
  virtual void purgeInput() {}

  // The device the platform's event wait sleeps on: this one, or the one in use behind
  // a device that stands for several.
  virtual SerialDevice* waitTarget() { return this; }
  // The connection a network device talks through, for the event wait; nullptr for
  // every other device.
  virtual TcpSocket* socket() { return nullptr; }

  // Text of the last failure ("No such file or directory", ...), for messages.
  virtual std::string lastError() const = 0;

  // A USB adapter holds received bytes for its latency timer (16 ms by default) before
  // passing them on, so every short answer of the module costs that much; an open asks
  // for low latency where the device has such a timer. One line for the user when it
  // was refused (the latency then stays as it is), empty otherwise. Never an error.
  virtual std::string latencyNote() const { return {}; }
};

}  // namespace quillon
