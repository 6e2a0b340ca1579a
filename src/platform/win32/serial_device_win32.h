#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "platform/serial_device.h"

namespace quillon {

// The comm calls the serial device makes, in one table so that a test can make any of
// them fail (a port that is gone, a modem status that cannot be read) without a device.
struct CommCalls {
  std::function<HANDLE(const char* path)> open;  // CreateFileA, exclusive read/write
  std::function<BOOL(HANDLE)> close;
  std::function<BOOL(const char* mode, DCB* dcb)> buildDcb;
  std::function<BOOL(HANDLE, DCB*)> getState;
  std::function<BOOL(HANDLE, DCB*)> setState;
  std::function<BOOL(HANDLE, COMMTIMEOUTS*)> setTimeouts;
  std::function<BOOL(HANDLE, DWORD in, DWORD out)> setupComm;
  std::function<BOOL(HANDLE, DWORD function)> escape;
  std::function<BOOL(HANDLE, DWORD* errors, COMSTAT*)> clearError;
  std::function<BOOL(HANDLE, DWORD* bits)> modemStatus;
  std::function<BOOL(HANDLE, void*, DWORD, DWORD*)> read;
  std::function<BOOL(HANDLE, const void*, DWORD, DWORD*)> write;
  std::function<DWORD()> lastError;
};

// The real calls.
CommCalls systemCommCalls();

// The text Windows gives for an error code, with the code: "Access is denied. (5)".
std::string windowsErrorText(DWORD code);

// A COM port through the Windows comm API.
class Win32SerialDevice : public SerialDevice {
 public:
  explicit Win32SerialDevice(CommCalls calls = systemCommCalls());
  ~Win32SerialDevice() override;

  bool open(const std::string& path) override;
  void close() override;
  bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  bool configure(uint32_t baud, bool rtsCts) override;
  bool setFlowControl(bool rtsCts) override;
  uint32_t queryBaud() override;
  bool raiseDtrRts() override;
  bool status(uint32_t& errors, uint32_t& queued) override;
  bool modemStatus(uint32_t& bits) override;
  long read(uint8_t* buffer, size_t n) override;
  long write(const uint8_t* buffer, size_t n) override;
  std::string lastError() const override { return error_; }

 private:
  bool fail(const char* what);  // records the last error's text, returns false
  bool apply();                 // applies dcb_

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
};

}  // namespace quillon
