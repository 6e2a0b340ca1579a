#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "platform/serial_device.h"
#include "platform/win32/error_text.h"

namespace quillon {

// The comm calls the serial device makes, in one table so that a test can make any of
// them fail (a port that is gone, a modem status that cannot be read) without a device.
//
// The port is opened for overlapped I/O, so that the main loop can sleep on "bytes have
// arrived" beside the console instead of stepping every 10 ms. While bytes come, reads
// return at once with what is there. When one finds nothing, the time-outs are switched
// to "wait" and one read of one byte is left pending; it ends with the first byte, and
// its event is what the loop waits on. (WaitCommEvent would be the other way; wine
// emulates it with a thread that looks every millisecond and gives up at once on a port
// without modem lines, while a pending read is a plain wait on the device there too.)
struct CommCalls {
  std::function<HANDLE(const char* path)> open;  // CreateFileA, exclusive, overlapped
  std::function<BOOL(HANDLE)> close;
  std::function<BOOL(const char* mode, DCB* dcb)> buildDcb;
  std::function<BOOL(HANDLE, DCB*)> getState;
  std::function<BOOL(HANDLE, DCB*)> setState;
  std::function<BOOL(HANDLE, COMMTIMEOUTS*)> setTimeouts;
  std::function<BOOL(HANDLE, DWORD in, DWORD out)> setupComm;
  std::function<BOOL(HANDLE, DWORD function)> escape;
  std::function<BOOL(HANDLE, DWORD* errors, COMSTAT*)> clearError;
  std::function<BOOL(HANDLE, DWORD* bits)> modemStatus;
  std::function<BOOL(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*)> read;
  std::function<BOOL(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*)> write;
  std::function<BOOL(HANDLE, OVERLAPPED*, DWORD* count, BOOL wait)> overlappedResult;
  std::function<BOOL(HANDLE, OVERLAPPED*)> cancelIo;
  std::function<DWORD(HANDLE event, DWORD ms)> waitEvent;  // WaitForSingleObject
  std::function<DWORD()> lastError;
};

// The real calls.
CommCalls systemCommCalls();

// A COM port through the Windows comm API.
class Win32SerialDevice : public SerialDevice {
 public:
  explicit Win32SerialDevice(CommCalls calls = systemCommCalls());
  ~Win32SerialDevice() override;
  Win32SerialDevice(const Win32SerialDevice&) = delete;
  Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

  bool open(const std::string& path) override;
  void close() override;
  bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  bool configure(uint32_t baud, bool rtsCts) override;
  bool setFlowControl(bool rtsCts) override;
  uint32_t queryBaud() override;
  bool raiseDtrRts() override;
  bool setModemLines(int rts, int dtr) override;
  bool status(uint32_t& errors, uint32_t& queued) override;
  bool modemStatus(uint32_t& bits) override;
  long read(uint8_t* buffer, size_t n) override;
  long write(const uint8_t* buffer, size_t n) override;
  bool waitReadable(uint32_t ms) override;
  std::string lastError() const override { return error_; }

  // The event that is set when bytes arrive at the open port (or the port fails), with
  // a read pending for them; nullptr when this port cannot be waited on (the caller
  // then keeps its short steps). ready: bytes are already there, nothing to wait for.
  HANDLE arrivalEvent(bool& ready);
  // Whether arrivalEvent can be asked at all: false with no port open, or once the
  // port has shown that its reads do not wait.
  bool canWaitForArrival() const { return isOpen() && arrivalUsable_; }

  // How long the pending read waits before it ends empty and is started again.
  static constexpr DWORD kArrivalReadMs = 60000;

 private:
  bool fail(const char* what);  // records the last error's text, returns false
  bool apply();                 // applies dcb_
  // Runs one overlapped operation to its end: waits for it at most boundMs, then
  // cancels it. count is what was moved in every case, code the error of a failure.
  enum class Finish { Done, Cancelled, Failed };
  Finish finish(BOOL started, OVERLAPPED& ov, DWORD boundMs, DWORD& count, DWORD& code);
  // Takes the bytes of an ended read, or starts a read when none is pending and none
  // are kept. false when the port failed.
  bool collect();
  // Reads what the driver holds into rx_, at once; when it holds nothing, leaves a read
  // pending that ends when bytes come (where the port can wait). false when the port
  // failed.
  bool startRead();
  // Sets the read time-outs: "wait" (a read ends when it has what it asked for, or
  // after kArrivalReadMs) or "at once" (a read returns what is there). false when refused.
  bool setReadWaits(bool wait);
  // Starts a read of up to `want` bytes into rx_: 1 ended at once (its bytes in rx_),
  // 0 left pending, -1 failed.
  int issueRead(DWORD want);
  // Takes the pending read's result: 1 ended (its bytes in rx_), 0 still pending,
  // -1 failed.
  int finishRead();
  // Records a failed read as a lost port; false.
  bool readFailed(DWORD code);
  // ClearCommError: the bytes the driver holds; the line errors are kept for status.
  bool lookAtQueue(DWORD& queued);
  void stopPendingRead();
  size_t kept() const { return rxTail_ - rxHead_; }

  CommCalls sys_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DCB dcb_{};
  std::string error_;
  // Some ports never report modem lines (a pseudo-terminal under wine fails the query
  // from the first call). Such a port counts as CTS on, and its loss is seen as a
  // failing read or status query instead. A status that stops being readable after it
  // was readable means the port is gone.
  bool modemReadable_ = false;
  bool deviceFailed_ = false;

  // One OVERLAPPED each for reads and writes; their events are manual-reset, as
  // overlapped I/O needs. A read may stay pending across calls, into rx_, so its
  // OVERLAPPED and buffer live as long as the device.
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  OVERLAPPED readOv_{};
  OVERLAPPED writeOv_{};
  bool readPending_ = false;
  bool arrivalUsable_ = false;
  int emptyReads_ = 0;       // waiting reads in a row that ended at once with nothing
  bool readsWait_ = false;   // the read time-outs in force
  // Looking at the driver's queue also clears the line errors; they are kept here for
  // the next status query, which reports them.
  DWORD heldErrors_ = 0;
  // What the last read brought, handed out from rxHead_ to rxTail_.
  uint8_t rx_[16384];
  size_t rxHead_ = 0;
  size_t rxTail_ = 0;
};

}  // namespace quillon
