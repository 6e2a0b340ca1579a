#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/serial_device.h"

namespace quillon {

// FTDI D2XX types as the library publishes them (DWORD/ULONG are 32 bits wide on
// every platform the library ships for).
using FT_HANDLE = void*;
using FT_STATUS = uint32_t;
constexpr FT_STATUS FT_OK = 0;
constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;

struct FT_DEVICE_LIST_INFO_NODE {
  uint32_t Flags;
  uint32_t Type;
  uint32_t ID;
  uint32_t LocId;
  char SerialNumber[16];
  char Description[64];
  FT_HANDLE ftHandle;
};

constexpr size_t kFtdiFunctionCount = 75;
// Every entry point the binding needs, in binding order. A library that lacks any of
// them counts as not available, even though only ten are called.
extern const std::array<const char*, kFtdiFunctionCount> kFtdiFunctionNames;

// Serial number of the maker's USB adapter and the port number that stands for it.
constexpr const char* kAdapterSerial = "ZR4410-1";

class FtdiAdapter;

// The D2XX library bound at run time. All or nothing: after a failed binding the
// library counts as not loaded and no entry point is used.
class FtdiBinding {
 public:
  // fileName: ftdiLibraryFileName() of the platform, or a test's own name.
  FtdiBinding(DynamicLibrary& library, std::string fileName);
  ~FtdiBinding() { unloadFtdiLibrary(); }
  FtdiBinding(const FtdiBinding&) = delete;
  FtdiBinding& operator=(const FtdiBinding&) = delete;

  // 1 when the library is loaded and all 75 names are bound, 0 otherwise (silent).
  int loadFtdiLibrary();
  // 1 when every name resolved, in table order; 0 at the first missing one, which
  // missingName() then tells.
  int bindFtdiFunctions();
  // Has an open adapter close its handle, then releases the library (no handle may
  // outlive it); a second call does nothing.
  void unloadFtdiLibrary();
  // 1 when an attached device carries exactly this serial number (case-sensitive).
  int findFtdiSerial(std::string_view serial);

  bool loaded() const { return loaded_; }
  const std::string& missingName() const { return missingName_; }

  // The adapter whose handle is open through this library, told by the adapter itself.
  void adapterOpened(FtdiAdapter* adapter) { openAdapter_ = adapter; }

  // The called entry points; only valid while loaded().
  FT_STATUS openEx(const char* serial, uint32_t flags, FT_HANDLE* handle);
  FT_STATUS close(FT_HANDLE handle);
  FT_STATUS read(FT_HANDLE handle, void* buffer, uint32_t n, uint32_t* got);
  FT_STATUS write(FT_HANDLE handle, const void* buffer, uint32_t n, uint32_t* written);
  FT_STATUS setBaudRate(FT_HANDLE handle, uint32_t baud);
  FT_STATUS setDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop, uint8_t parity);
  FT_STATUS setFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
  FT_STATUS getQueueStatus(FT_HANDLE handle, uint32_t* queued);
  FT_STATUS setLatencyTimer(FT_HANDLE handle, uint8_t ms);

 private:
  void* slot(const char* name) const;

  DynamicLibrary& library_;
  std::string fileName_;
  bool loaded_ = false;
  std::array<void*, kFtdiFunctionCount> slots_{};
  std::string missingName_;
  FtdiAdapter* openAdapter_ = nullptr;
};

// The maker's USB adapter as a serial device: opened by its serial number through the
// bound library, always 8N1 without handshake. It owns its handle. It has no modem
// lines (CTS counts as on) and cannot report its rate. A failing status query closes
// and reopens it at the same rate (it drops off the bus now and then, and a fresh open
// usually brings it back without the user noticing); status fails only when that
// reopen failed too.
class FtdiAdapter final : public SerialDevice {
 public:
  FtdiAdapter(FtdiBinding& ftdi, Clock& clock) : ftdi_(ftdi), clock_(clock) {}
  ~FtdiAdapter() override { close(); }
  FtdiAdapter(const FtdiAdapter&) = delete;
  FtdiAdapter& operator=(const FtdiAdapter&) = delete;

  // serial: the adapter's serial number (kAdapterSerial).
  bool open(const std::string& serial) override;
  void close() override;
  bool isOpen() const override { return handle_ != nullptr; }
  bool configure(uint32_t baud, bool rtsCts) override;
  bool setFlowControl(bool rtsCts) override { return !rtsCts && isOpen(); }
  uint32_t queryBaud() override { return 0; }
  bool raiseDtrRts() override { return false; }
  bool status(uint32_t& errors, uint32_t& queued) override;
  bool modemStatus(uint32_t& bits) override;
  long read(uint8_t* buffer, size_t n) override;
  long write(const uint8_t* buffer, size_t n) override;
  std::string lastError() const override { return lastError_; }
  std::string latencyNote() const override { return latencyNote_; }

  // The latency timer asked for after each open; the chip's default is 16 ms.
  static constexpr uint8_t kLatencyMs = 2;

 private:
  FtdiBinding& ftdi_;
  Clock& clock_;
  FT_HANDLE handle_ = nullptr;
  std::string serial_;
  uint32_t baud_ = 0;
  std::string lastError_;
  std::string latencyNote_;
};

}  // namespace quillon
