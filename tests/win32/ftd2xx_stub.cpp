// A stand-in for FTDI's D2XX library, written for the tests: it exports the 75 names the
// binding needs (all but the last one when built with QUILLON_STUB_LACKS_LAST) and reports
// two attached devices, the second of them the maker's adapter.
#include <cstdint>
#include <cstring>

namespace {
// The record FT_GetDeviceInfoList fills, in order: four 32-bit words, a 16-byte serial, a 64-byte
// description and a pointer. A caller reads these bytes correctly only if its own record has the
// same field order and sizes, padding before ftHandle included.
struct Node {
  uint32_t Flags, Type, ID, LocId;
  char SerialNumber[16];
  char Description[64];
  void* ftHandle;
};
}  // namespace

extern "C" {
// Always reports two devices through n, whatever is attached. It returns 0, the D2XX status FT_OK,
// so the caller goes on to ask for the list.
__declspec(dllexport) uint32_t FT_CreateDeviceInfoList(uint32_t* n) {
  *n = 2;
  return 0;
}
// Writes exactly two Nodes, so the caller's array must have room for at least two. The memset
// zeroes every field, so Flags, Type, ID, LocId, Description and ftHandle stay 0 and both strings
// end in a null. Each serial fits in 16 bytes: 9 and 8 characters plus the null.
__declspec(dllexport) uint32_t FT_GetDeviceInfoList(Node* nodes, uint32_t* n) {
  std::memset(nodes, 0, sizeof(Node) * 2);
  // "ZR4410-10" begins with the whole of "ZR4410-1", so only a comparison of the full strings
  // tells the two entries apart; index 1 holds the shorter one.
  std::strcpy(nodes[0].SerialNumber, "ZR4410-10");
  std::strcpy(nodes[1].SerialNumber, "ZR4410-1");
  *n = 2;
  return 0;
}
// From here on, each export is declared without parameters and returns 0. Only its name has to
// resolve when the library is loaded; a call reads and writes none of the arguments passed to it.
__declspec(dllexport) uint32_t FT_GetDeviceInfoDetail() { return 0; }
__declspec(dllexport) uint32_t FT_GetDriverVersion() { return 0; }
__declspec(dllexport) uint32_t FT_GetLibraryVersion() { return 0; }
// Reports success but stores no handle, so the caller's handle variable keeps whatever value it
// had before the call.
__declspec(dllexport) uint32_t FT_Open() { return 0; }
__declspec(dllexport) uint32_t FT_OpenEx() { return 0; }
__declspec(dllexport) uint32_t FT_ListDevices() { return 0; }
__declspec(dllexport) uint32_t FT_Close() { return 0; }
// No byte count is written back, so after a read or write the caller's count variable is left
// unchanged.
__declspec(dllexport) uint32_t FT_Read() { return 0; }
__declspec(dllexport) uint32_t FT_Write() { return 0; }
__declspec(dllexport) uint32_t FT_IoCtl() { return 0; }
__declspec(dllexport) uint32_t FT_SetBaudRate() { return 0; }
__declspec(dllexport) uint32_t FT_SetDivisor() { return 0; }
__declspec(dllexport) uint32_t FT_SetDataCharacteristics() { return 0; }
__declspec(dllexport) uint32_t FT_SetFlowControl() { return 0; }
__declspec(dllexport) uint32_t FT_ResetDevice() { return 0; }
__declspec(dllexport) uint32_t FT_SetDtr() { return 0; }
__declspec(dllexport) uint32_t FT_ClrDtr() { return 0; }
__declspec(dllexport) uint32_t FT_SetRts() { return 0; }
__declspec(dllexport) uint32_t FT_ClrRts() { return 0; }
__declspec(dllexport) uint32_t FT_GetModemStatus() { return 0; }
__declspec(dllexport) uint32_t FT_SetChars() { return 0; }
__declspec(dllexport) uint32_t FT_Purge() { return 0; }
__declspec(dllexport) uint32_t FT_SetTimeouts() { return 0; }
__declspec(dllexport) uint32_t FT_GetQueueStatus() { return 0; }
__declspec(dllexport) uint32_t FT_SetEventNotification() { return 0; }
__declspec(dllexport) uint32_t FT_GetStatus() { return 0; }
__declspec(dllexport) uint32_t FT_SetBreakOn() { return 0; }
__declspec(dllexport) uint32_t FT_SetBreakOff() { return 0; }
__declspec(dllexport) uint32_t FT_SetWaitMask() { return 0; }
__declspec(dllexport) uint32_t FT_WaitOnMask() { return 0; }
__declspec(dllexport) uint32_t FT_GetEventStatus() { return 0; }
__declspec(dllexport) uint32_t FT_ReadEE() { return 0; }
__declspec(dllexport) uint32_t FT_WriteEE() { return 0; }
__declspec(dllexport) uint32_t FT_EraseEE() { return 0; }
__declspec(dllexport) uint32_t FT_EE_Program() { return 0; }
__declspec(dllexport) uint32_t FT_EE_ProgramEx() { return 0; }
__declspec(dllexport) uint32_t FT_EE_Read() { return 0; }
__declspec(dllexport) uint32_t FT_EE_ReadEx() { return 0; }
__declspec(dllexport) uint32_t FT_EE_UASize() { return 0; }
__declspec(dllexport) uint32_t FT_EE_UAWrite() { return 0; }
__declspec(dllexport) uint32_t FT_EE_UARead() { return 0; }
__declspec(dllexport) uint32_t FT_SetLatencyTimer() { return 0; }
__declspec(dllexport) uint32_t FT_GetLatencyTimer() { return 0; }
__declspec(dllexport) uint32_t FT_SetBitMode() { return 0; }
__declspec(dllexport) uint32_t FT_GetBitMode() { return 0; }
__declspec(dllexport) uint32_t FT_SetUSBParameters() { return 0; }
__declspec(dllexport) uint32_t FT_SetDeadmanTimeout() { return 0; }
__declspec(dllexport) uint32_t FT_GetDeviceInfo() { return 0; }
__declspec(dllexport) uint32_t FT_StopInTask() { return 0; }
__declspec(dllexport) uint32_t FT_RestartInTask() { return 0; }
__declspec(dllexport) uint32_t FT_SetResetPipeRetryCount() { return 0; }
__declspec(dllexport) uint32_t FT_ResetPort() { return 0; }
__declspec(dllexport) uint32_t FT_CyclePort() { return 0; }
// The FT_W32_ group runs to FT_W32_SetupComm here, plus FT_W32_WaitCommEvent below, and also
// returns 0 throughout.
__declspec(dllexport) uint32_t FT_W32_CreateFile() { return 0; }
__declspec(dllexport) uint32_t FT_W32_CloseHandle() { return 0; }
__declspec(dllexport) uint32_t FT_W32_ReadFile() { return 0; }
__declspec(dllexport) uint32_t FT_W32_WriteFile() { return 0; }
__declspec(dllexport) uint32_t FT_W32_GetLastError() { return 0; }
__declspec(dllexport) uint32_t FT_W32_GetOverlappedResult() { return 0; }
__declspec(dllexport) uint32_t FT_W32_CancelIo() { return 0; }
__declspec(dllexport) uint32_t FT_W32_ClearCommBreak() { return 0; }
__declspec(dllexport) uint32_t FT_W32_ClearCommError() { return 0; }
__declspec(dllexport) uint32_t FT_W32_EscapeCommFunction() { return 0; }
__declspec(dllexport) uint32_t FT_W32_GetCommModemStatus() { return 0; }
__declspec(dllexport) uint32_t FT_W32_GetCommState() { return 0; }
__declspec(dllexport) uint32_t FT_W32_GetCommTimeouts() { return 0; }
__declspec(dllexport) uint32_t FT_W32_PurgeComm() { return 0; }
__declspec(dllexport) uint32_t FT_W32_SetCommBreak() { return 0; }
__declspec(dllexport) uint32_t FT_W32_SetCommMask() { return 0; }
__declspec(dllexport) uint32_t FT_W32_SetCommState() { return 0; }
__declspec(dllexport) uint32_t FT_W32_SetCommTimeouts() { return 0; }
__declspec(dllexport) uint32_t FT_W32_SetupComm() { return 0; }
#ifndef QUILLON_STUB_LACKS_LAST
// Left out when QUILLON_STUB_LACKS_LAST is defined, so the library then exports 74 names and has
// no export by this name.
__declspec(dllexport) uint32_t FT_W32_WaitCommEvent() { return 0; }
#endif
}  // extern "C"
