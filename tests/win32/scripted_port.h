#pragma once
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/serial_device_win32.h"

namespace quillon::test {

// The comm calls of one port, scripted: what each answers, what was applied. With the
// "return at once" time-outs a read ends at once with what is there; with the waiting
// ones it ends at once when bytes are there and otherwise stays pending until arrive()
// or fail() ends it, and sets the caller's real event then, so a real wait on it
// behaves as on a port.
struct ScriptedPort {
  HANDLE handle = reinterpret_cast<HANDLE>(0x1234);
  DWORD openError = 0;  // non-zero: CreateFileA fails with it
  bool modemReadable = true;
  DWORD modemBits = MS_CTS_ON;
  bool statusWorks = true;
  bool readWorks = true;   // false: ReadFile itself fails
  bool readsWait = true;   // false: a read with nothing there ends at once, empty
  std::string incoming;    // bytes in the driver's queue
  DWORD lineErrors = 0;    // CE_ bits the next ClearCommError reports and clears
  DWORD lastError = 0;
  std::vector<std::string> opened;
  std::vector<DCB> applied;
  std::vector<DWORD> escapes;
  std::vector<std::string> log;  // "read", "cancel", "close" in order
  COMMTIMEOUTS timeouts{};
  int closes = 0;
  // The read in progress.
  OVERLAPPED* pending = nullptr;
  uint8_t* pendingBuffer = nullptr;
  DWORD pendingSize = 0;
  bool pendingEnded = false;
  DWORD pendingError = 0;

  void arrive(const std::string& bytes) {
    incoming += bytes;
    if (pending && !pendingEnded && !lateCompletion) end(0);
  }
  // As under wine: a read that would return at once with nothing stays pending until
  // bytes come, and a pending read takes arrived bytes only once the thread waits.
  bool lateCompletion = false;
  // The device goes away under a pending read.
  void fail(DWORD code) {
    if (pending && !pendingEnded) end(code);
  }
  void end(DWORD code) {
    DWORD got = 0;
    if (!code) {
      got = static_cast<DWORD>(std::min<size_t>(pendingSize, incoming.size()));
      incoming.copy(reinterpret_cast<char*>(pendingBuffer), got);
      incoming.erase(0, got);
    }
    pending->InternalHigh = got;
    pendingError = code;
    pendingEnded = true;
    SetEvent(pending->hEvent);
  }

  CommCalls calls() {
    CommCalls c;
    c.open = [this](const char* path) {
      opened.push_back(path);
      if (openError) {
        lastError = openError;
        return INVALID_HANDLE_VALUE;
      }
      return handle;
    };
    c.close = [this](HANDLE) { return log.push_back("close"), ++closes, TRUE; };
    c.buildDcb = [](const char* mode, DCB* dcb) { return BuildCommDCBA(mode, dcb); };
    c.getState = [this](HANDLE, DCB* d) {
      if (applied.empty()) return FALSE;
      *d = applied.back();
      return TRUE;
    };
    c.setState = [this](HANDLE, DCB* d) { return applied.push_back(*d), TRUE; };
    c.setTimeouts = [this](HANDLE, COMMTIMEOUTS* t) { return timeouts = *t, TRUE; };
    c.setupComm = [](HANDLE, DWORD, DWORD) { return TRUE; };
    c.escape = [this](HANDLE, DWORD f) { return escapes.push_back(f), TRUE; };
    c.clearError = [this](HANDLE, DWORD* e, COMSTAT* s) {
      *e = lineErrors;
      lineErrors = 0;
      *s = COMSTAT{};
      s->cbInQue = static_cast<DWORD>(incoming.size());
      if (!statusWorks) lastError = ERROR_NOT_READY;
      return statusWorks ? TRUE : FALSE;
    };
    c.modemStatus = [this](HANDLE, DWORD* bits) {
      if (!modemReadable) {
        lastError = ERROR_NOT_SUPPORTED;
        return FALSE;
      }
      *bits = modemBits;
      return TRUE;
    };
    c.read = [this](HANDLE, void* b, DWORD n, DWORD*, OVERLAPPED* ov) {
      log.push_back("read");
      if (!readWorks) {
        lastError = ERROR_OPERATION_ABORTED;
        return FALSE;
      }
      pending = ov;
      pendingBuffer = static_cast<uint8_t*>(b);
      pendingSize = n;
      pendingEnded = false;
      ResetEvent(ov->hEvent);
      const bool atOnce = timeouts.ReadIntervalTimeout == MAXDWORD;
      const bool pends = incoming.empty() && (atOnce ? lateCompletion : readsWait);
      if (!pends) {
        end(0);
        pending = nullptr;
        return TRUE;
      }
      lastError = ERROR_IO_PENDING;
      return FALSE;
    };
    c.write = [](HANDLE, const void*, DWORD n, DWORD*, OVERLAPPED* ov) {
      ov->InternalHigh = n;
      SetEvent(ov->hEvent);
      return TRUE;
    };
    c.overlappedResult = [this](HANDLE, OVERLAPPED* ov, DWORD* n, BOOL) {
      *n = static_cast<DWORD>(ov->InternalHigh);
      if (ov != pending) return TRUE;
      if (!pendingEnded) {
        lastError = ERROR_IO_INCOMPLETE;
        return FALSE;
      }
      pending = nullptr;
      lastError = pendingError;
      return pendingError ? FALSE : TRUE;
    };
    c.cancelIo = [this](HANDLE, OVERLAPPED* ov) {
      log.push_back("cancel");
      if (ov == pending && !pendingEnded) end(ERROR_OPERATION_ABORTED);
      return TRUE;
    };
    c.waitEvent = [this](HANDLE event, DWORD ms) {
      if (pending && !pendingEnded && !incoming.empty() && event == pending->hEvent) end(0);
      return WaitForSingleObject(event, ms);
    };
    c.lastError = [this] { return lastError; };
    return c;
  }
};

}  // namespace quillon::test
