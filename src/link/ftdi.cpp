/*
 * Binds the FTDI D2XX library at run time and drives the maker's USB adapter through it as a
 * serial device. FtdiBinding loads the library, resolves every name in kFtdiFunctionNames into
 * slots_, and forwards each called entry point through slot(), returning kNotBound instead of
 * calling when nothing is bound. FtdiAdapter holds one handle opened by serial number and tells
 * the binding about it through adapterOpened, so unloading the library closes that handle first.
 * The binding must outlive every call the adapter makes through it.
 */
#include "link/ftdi.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace quillon {

// bindFtdiFunctions resolves these in this order, and slot() finds a name by its position here, so
// slots_[i] always belongs to entry i.
const std::array<const char*, kFtdiFunctionCount> kFtdiFunctionNames = {
    "FT_CreateDeviceInfoList", "FT_GetDeviceInfoList", "FT_GetDeviceInfoDetail",
    "FT_GetDriverVersion", "FT_GetLibraryVersion", "FT_Open", "FT_OpenEx", "FT_ListDevices",
    "FT_Close", "FT_Read", "FT_Write", "FT_IoCtl", "FT_SetBaudRate", "FT_SetDivisor",
    "FT_SetDataCharacteristics", "FT_SetFlowControl", "FT_ResetDevice", "FT_SetDtr",
    "FT_ClrDtr", "FT_SetRts", "FT_ClrRts", "FT_GetModemStatus", "FT_SetChars", "FT_Purge",
    "FT_SetTimeouts", "FT_GetQueueStatus", "FT_SetEventNotification", "FT_GetStatus",
    "FT_SetBreakOn", "FT_SetBreakOff", "FT_SetWaitMask", "FT_WaitOnMask", "FT_GetEventStatus",
    "FT_ReadEE", "FT_WriteEE", "FT_EraseEE", "FT_EE_Program", "FT_EE_ProgramEx", "FT_EE_Read",
    "FT_EE_ReadEx", "FT_EE_UASize", "FT_EE_UAWrite", "FT_EE_UARead", "FT_SetLatencyTimer",
    "FT_GetLatencyTimer", "FT_SetBitMode", "FT_GetBitMode", "FT_SetUSBParameters",
    "FT_SetDeadmanTimeout", "FT_GetDeviceInfo", "FT_StopInTask", "FT_RestartInTask",
    "FT_SetResetPipeRetryCount", "FT_ResetPort", "FT_CyclePort", "FT_W32_CreateFile",
    "FT_W32_CloseHandle", "FT_W32_ReadFile", "FT_W32_WriteFile", "FT_W32_GetLastError",
    "FT_W32_GetOverlappedResult", "FT_W32_CancelIo", "FT_W32_ClearCommBreak",
    "FT_W32_ClearCommError", "FT_W32_EscapeCommFunction", "FT_W32_GetCommModemStatus",
    "FT_W32_GetCommState", "FT_W32_GetCommTimeouts", "FT_W32_PurgeComm", "FT_W32_SetCommBreak",
    "FT_W32_SetCommMask", "FT_W32_SetCommState", "FT_W32_SetCommTimeouts", "FT_W32_SetupComm",
    "FT_W32_WaitCommEvent",
};

namespace {

using CreateDeviceInfoListFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(uint32_t*);
using GetDeviceInfoListFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(FT_DEVICE_LIST_INFO_NODE*, uint32_t*);
using OpenExFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(void*, uint32_t, FT_HANDLE*);
using CloseFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(FT_HANDLE);
using ReadFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(FT_HANDLE, void*, uint32_t, uint32_t*);
using WriteFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(FT_HANDLE, void*, uint32_t, uint32_t*);
using SetBaudRateFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(FT_HANDLE, uint32_t);
using SetDataCharacteristicsFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(FT_HANDLE, uint8_t, uint8_t, uint8_t);
using SetFlowControlFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(FT_HANDLE, uint16_t, uint8_t, uint8_t);
using GetQueueStatusFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(FT_HANDLE, uint32_t*);
using SetLatencyTimerFn = FT_STATUS(QUILLON_LIBRARY_CALL*)(FT_HANDLE, uint8_t);

// Turns a resolved symbol address into the typed function pointer whose signature must match the
// library's entry point.
template <typename Fn>
Fn as(void* p) {
  return reinterpret_cast<Fn>(p);
}

// A status that is not FT_OK, for calls made while the library is not bound.
constexpr FT_STATUS kNotBound = 1;

}  // namespace

FtdiBinding::FtdiBinding(DynamicLibrary& library, std::string fileName)
    : library_(library), fileName_(std::move(fileName)) {}

int FtdiBinding::loadFtdiLibrary() {
  if (!library_.load(fileName_)) return 0;
  // Set before binding so that the unloadFtdiLibrary call on a failed binding actually releases
  // the library.
  loaded_ = true;
  if (!bindFtdiFunctions()) {
    unloadFtdiLibrary();
    return 0;
  }
  return 1;
}

// All or nothing: one missing name leaves every slot null, so no wrapper can call into a
// half-bound library.
int FtdiBinding::bindFtdiFunctions() {
  slots_.fill(nullptr);
  missingName_.clear();
  for (size_t i = 0; i < kFtdiFunctionCount; ++i) {
    void* p = library_.symbol(kFtdiFunctionNames[i]);
    if (!p) {
      missingName_ = kFtdiFunctionNames[i];
      slots_.fill(nullptr);
      return 0;
    }
    slots_[i] = p;
  }
  return 1;
}

void FtdiBinding::unloadFtdiLibrary() {
  // The adapter's close calls adapterOpened(nullptr), so a second unload neither closes again nor
  // unloads again, since loaded_ is false by then.
  if (openAdapter_) openAdapter_->close();
  if (loaded_) {
    library_.unload();
    loaded_ = false;
    slots_.fill(nullptr);
  }
}

// Asks the library to build its device list, then scans each record's serial number; a zero count,
// any failing call or an unbound entry point gives 0.
int FtdiBinding::findFtdiSerial(std::string_view serial) {
  auto create = as<CreateDeviceInfoListFn>(slot("FT_CreateDeviceInfoList"));
  auto list = as<GetDeviceInfoListFn>(slot("FT_GetDeviceInfoList"));
  if (!create || !list) return 0;
  uint32_t n = 0;
  if (create(&n) != FT_OK) return 0;
  if (n == 0) return 0;
  // The library reports how many records it will fill; a count that cannot be
  // allocated is treated like a failing list call.
  std::vector<FT_DEVICE_LIST_INFO_NODE> records;
  try {
    records.resize(n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  uint32_t filled = n;
  if (list(records.data(), &filled) != FT_OK) return 0;
  // Never trust a count larger than the room we gave.
  if (filled > n) filled = n;
  for (uint32_t i = 0; i < filled; ++i) {
    const char* s = records[i].SerialNumber;
    // A serial number may fill all 16 bytes without a terminator, so the length is bounded by the
    // field's size.
    const size_t len = strnlen(s, sizeof records[i].SerialNumber);
    if (std::string_view(s, len) == serial) return 1;
  }
  return 0;
}

// Linear search by name over the table on each call; null while not loaded makes every wrapper
// below return kNotBound.
void* FtdiBinding::slot(const char* name) const {
  if (!loaded_) return nullptr;
  for (size_t i = 0; i < kFtdiFunctionCount; ++i)
    if (std::strcmp(kFtdiFunctionNames[i], name) == 0) return slots_[i];
  return nullptr;
}

FT_STATUS FtdiBinding::openEx(const char* serial, uint32_t flags, FT_HANDLE* handle) {
  auto f = as<OpenExFn>(slot("FT_OpenEx"));
  // The library takes a non-const pointer, hence the const_cast.
  return f ? f(const_cast<char*>(serial), flags, handle) : kNotBound;
}

FT_STATUS FtdiBinding::close(FT_HANDLE handle) {
  auto f = as<CloseFn>(slot("FT_Close"));
  return f ? f(handle) : kNotBound;
}

// The count is zeroed first, so a caller sees 0 bytes when the entry point is not bound; write and
// getQueueStatus do the same.
FT_STATUS FtdiBinding::read(FT_HANDLE handle, void* buffer, uint32_t n, uint32_t* got) {
  *got = 0;
  auto f = as<ReadFn>(slot("FT_Read"));
  return f ? f(handle, buffer, n, got) : kNotBound;
}

FT_STATUS FtdiBinding::write(FT_HANDLE handle, const void* buffer, uint32_t n, uint32_t* written) {
  *written = 0;
  auto f = as<WriteFn>(slot("FT_Write"));
  return f ? f(handle, const_cast<void*>(buffer), n, written) : kNotBound;
}

FT_STATUS FtdiBinding::setBaudRate(FT_HANDLE handle, uint32_t baud) {
  auto f = as<SetBaudRateFn>(slot("FT_SetBaudRate"));
  return f ? f(handle, baud) : kNotBound;
}

FT_STATUS FtdiBinding::setDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop,
                                              uint8_t parity) {
  auto f = as<SetDataCharacteristicsFn>(slot("FT_SetDataCharacteristics"));
  return f ? f(handle, bits, stop, parity) : kNotBound;
}

FT_STATUS FtdiBinding::setFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
  auto f = as<SetFlowControlFn>(slot("FT_SetFlowControl"));
  return f ? f(handle, flow, xon, xoff) : kNotBound;
}

FT_STATUS FtdiBinding::getQueueStatus(FT_HANDLE handle, uint32_t* queued) {
  *queued = 0;
  auto f = as<GetQueueStatusFn>(slot("FT_GetQueueStatus"));
  return f ? f(handle, queued) : kNotBound;
}

FT_STATUS FtdiBinding::setLatencyTimer(FT_HANDLE handle, uint8_t ms) {
  auto f = as<SetLatencyTimerFn>(slot("FT_SetLatencyTimer"));
  return f ? f(handle, ms) : kNotBound;
}

// ---- the adapter as a serial device ----

bool FtdiAdapter::open(const std::string& serial) {
  // Drops any earlier handle first, so reopening never leaks one.
  close();
  if (!ftdi_.loaded()) {
    lastError_ = "the USB adapter's library is not loaded";
    return false;
  }
  FT_HANDLE handle = nullptr;
  // A null handle with an OK status is still treated as a failed open.
  if (ftdi_.openEx(serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK || handle == nullptr) {
    lastError_ = "the USB adapter is not attached";
    return false;
  }
  handle_ = handle;
  serial_ = serial;
  // Registers this adapter so that unloadFtdiLibrary can close its handle before the library goes.
  ftdi_.adapterOpened(this);
  lastError_.clear();
  // Every short answer of the module would otherwise wait out the chip's timer.
  const FT_STATUS latency = ftdi_.setLatencyTimer(handle_, kLatencyMs);
  // A refused latency timer does not fail the open; it only leaves a note for latencyNote().
  latencyNote_ = latency == FT_OK ? std::string()
                                  : "USB adapter latency stays as it is (FT_SetLatencyTimer: status " +
                                        std::to_string(latency) + ")";
  return true;
}

void FtdiAdapter::close() {
  if (!handle_) return;
  if (ftdi_.loaded()) ftdi_.close(handle_);
  handle_ = nullptr;
  ftdi_.adapterOpened(nullptr);
}

// The handshake argument is ignored; the adapter is set to 8N1 without flow control.
bool FtdiAdapter::configure(uint32_t baud, bool) {
  if (!handle_) return false;
  // The adapter runs without handshake whatever is asked; the library's answers are
  // not checked, as the adapter takes every rate the maker lists.
  ftdi_.setDataCharacteristics(handle_, 8, 0, 0);
  ftdi_.setFlowControl(handle_, 0, 0, 0);
  ftdi_.setBaudRate(handle_, baud);
  baud_ = baud;
  return true;
}

// errors is never set to anything but 0. A failed queue query closes the adapter, waits 100 ms and
// reopens it with the serial and rate saved here, then reapplies the rate; only a failed reopen
// returns false.
bool FtdiAdapter::status(uint32_t& errors, uint32_t& queued) {
  errors = 0;
  queued = 0;
  if (!handle_) return false;
  if (ftdi_.getQueueStatus(handle_, &queued) == FT_OK) return true;
  queued = 0;
  const uint32_t baud = baud_;
  const std::string serial = serial_;
  close();
  clock_.sleep(100);
  if (!open(serial)) return false;
  configure(baud, false);
  return true;
}

bool FtdiAdapter::modemStatus(uint32_t& bits) {
  // No modem lines exist, so CTS is reported on and the line counts as lost only once the adapter
  // is closed, for example after a failed reopen in status().
  bits = kModemCtsOn;
  return isOpen();
}

long FtdiAdapter::read(uint8_t* buffer, size_t n) {
  // A read of the library waits for all n bytes; only what has arrived is asked for.
  uint32_t errors = 0, queued = 0;
  if (!status(errors, queued)) return -1;
  // For example, n 64 with 10 queued asks for 10 bytes, so the library's read does not block
  // waiting for the remaining 54.
  const auto want = static_cast<uint32_t>(std::min<size_t>(n, queued));
  if (want == 0) return 0;
  uint32_t got = 0;
  ftdi_.read(handle_, buffer, want, &got);
  return static_cast<long>(got);
}

long FtdiAdapter::write(const uint8_t* buffer, size_t n) {
  if (!handle_) return -1;
  uint32_t written = 0;
  // The library's status is not checked; the result is the count the library reports, which is 0
  // when nothing was written or the entry point is not bound.
  ftdi_.write(handle_, buffer, static_cast<uint32_t>(n), &written);
  return static_cast<long>(written);
}

}  // namespace quillon
