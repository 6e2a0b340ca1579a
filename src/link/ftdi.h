#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dynamic_library.h"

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

// The D2XX library bound at run time, and the adapter handle opened through it.
// All or nothing: after a failed binding the library counts as not loaded and no
// entry point is used.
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
  // Closes the adapter when open, then releases the library; a second call does nothing.
  void unloadFtdiLibrary();
  // 1 when an attached device carries exactly this serial number (case-sensitive).
  int findFtdiSerial(std::string_view serial);

  bool loaded() const { return loaded_; }
  const std::string& missingName() const { return missingName_; }

  // The adapter handle (nullptr when the adapter is not open).
  FT_HANDLE adapter = nullptr;

  // The called entry points; only valid while loaded().
  FT_STATUS openEx(const char* serial, uint32_t flags, FT_HANDLE* handle);
  FT_STATUS close(FT_HANDLE handle);
  FT_STATUS read(FT_HANDLE handle, void* buffer, uint32_t n, uint32_t* got);
  FT_STATUS write(FT_HANDLE handle, const void* buffer, uint32_t n, uint32_t* written);
  FT_STATUS setBaudRate(FT_HANDLE handle, uint32_t baud);
  FT_STATUS setDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop, uint8_t parity);
  FT_STATUS setFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
  FT_STATUS getQueueStatus(FT_HANDLE handle, uint32_t* queued);

 private:
  void* slot(const char* name) const;

  DynamicLibrary& library_;
  std::string fileName_;
  bool loaded_ = false;
  std::array<void*, kFtdiFunctionCount> slots_{};
  std::string missingName_;
};

}  // namespace quillon
