/*
 * Starts programs whose standard output and error come back through pipes, and reports what they
 * print and when they end. Each started child keeps its slot in children_, and the slot's index is
 * the id that start returns and that kill and the events use. Slots are never removed, so ids stay
 * valid. wait polls each live child's two pipes in turn. It reports a child as ended only after
 * both of its pipes have closed and its process has finished. ownProgramPath gives this program's
 * own file path.
 */
#include "platform/child_processes.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/error_text.h"
#include "platform/win32/processes_win32.h"

namespace quillon {
namespace {

// Both pipe handles become nullptr once their writing end is gone, and ended is set only after
// both are null.
struct Child {
  HANDLE process = nullptr;
  HANDLE out = nullptr;  // read ends; nullptr once at end
  HANDLE err = nullptr;
  bool ended = false;
};

void closeHandle(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

// Anonymous pipes have no waiting on several at once, so the watcher looks at each in
// turn, and sleeps a little between rounds that brought nothing.
class Win32ChildProcesses final : public ChildProcesses {
 public:
  // Children still running are stopped, with up to 5 s each to exit, so that none outlives this
  // object.
  ~Win32ChildProcesses() override {
    for (Child& c : children_) {
      if (!c.ended) {
        TerminateProcess(c.process, 1);
        WaitForSingleObject(c.process, 5000);
      }
      closeHandle(c.out);
      closeHandle(c.err);
      closeHandle(c.process);
    }
  }

  int start(const std::string& path, const std::vector<std::string>& arguments, std::string& why) override {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
      why = windowsErrorText(GetLastError());
      closeHandle(outRead);
      closeHandle(outWrite);
      return -1;
    }
    // The reading ends stay here: a child holding one would keep its own pipe open.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    // NUL is opened inheritable to serve as the child's input; if it fails to open, the child gets
    // no input handle.
    HANDLE nullIn = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullIn == INVALID_HANDLE_VALUE ? nullptr : nullIn;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    std::string line = buildCommandLine(path, arguments);
    const BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &si, &pi);
    // Taken at once, before the closeHandle calls below can overwrite the last error.
    const DWORD error = GetLastError();
    // Closed here before anything else starts, so that no later child inherits them.
    closeHandle(outWrite);
    closeHandle(errWrite);
    if (nullIn != INVALID_HANDLE_VALUE) CloseHandle(nullIn);
    if (!ok) {
      why = windowsErrorText(error);
      closeHandle(outRead);
      closeHandle(errRead);
      return -1;
    }
    CloseHandle(pi.hThread);
    // Nothing is removed from children_, so this index stays this child's id.
    children_.push_back({pi.hProcess, outRead, errRead, false});
    return static_cast<int>(children_.size() - 1);
  }

  void wait(int timeoutMs, std::vector<ChildEvent>& events) override {
    // A negative timeout counts as 0, so wait makes one round and then returns.
    const uint64_t deadline = monotonicMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    for (;;) {
      const size_t before = events.size();
      for (size_t i = 0; i < children_.size(); ++i) {
        Child& c = children_[i];
        if (c.ended) continue;
        readSome(c.out, static_cast<int>(i), ChildEvent::Kind::Output, events);
        readSome(c.err, static_cast<int>(i), ChildEvent::Kind::Error, events);
        // Every output event of a child comes before its Ended event, because the end is checked
        // only once both pipes are closed.
        if (c.out || c.err) continue;
        if (WaitForSingleObject(c.process, 0) != WAIT_OBJECT_0) continue;
        // Stays 1 if the exit code cannot be read.
        DWORD code = 1;
        GetExitCodeProcess(c.process, &code);
        c.ended = true;
        closeHandle(c.process);
        events.push_back({static_cast<int>(i), ChildEvent::Kind::Ended, {}, static_cast<int>(code)});
      }
      // Returns after any round that added events; otherwise it polls every 10 ms until the
      // deadline.
      if (events.size() != before || monotonicMs() >= deadline) return;
      Sleep(10);
    }
  }

  void kill(int child) override {
    if (child < 0 || static_cast<size_t>(child) >= children_.size()) return;
    const Child& c = children_[static_cast<size_t>(child)];
    // The child is not marked ended here; a later wait reports Ended with code 137 once its pipes
    // have closed.
    if (!c.ended) TerminateProcess(c.process, 137);
  }

  int running() const override {
    int n = 0;
    for (const Child& c : children_) n += c.ended ? 0 : 1;
    return n;
  }

 private:
  // Peeks first so that ReadFile never blocks on an empty pipe, and takes at most 4096 bytes per
  // call.
  static void readSome(HANDLE& pipe, int child, ChildEvent::Kind kind, std::vector<ChildEvent>& events) {
    if (!pipe) return;
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      closeHandle(pipe);  // the writing end is gone: the child ended or closed it
      return;
    }
    if (available == 0) return;
    std::string bytes(std::min<DWORD>(available, 4096), '\0');
    DWORD got = 0;
    if (!ReadFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
      closeHandle(pipe);
      return;
    }
    bytes.resize(got);
    events.push_back({child, kind, std::move(bytes), 0});
  }
  std::vector<Child> children_;
};

}  // namespace

std::unique_ptr<ChildProcesses> makeChildProcesses() { return std::make_unique<Win32ChildProcesses>(); }

std::string ownProgramPath() {
  // The buffer grows for paths longer than MAX_PATH.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // n equal to the buffer size means the path was cut, so the buffer doubles: 260, 520, and so
    // on up to 33280 bytes. A cut at that size gives "".
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace quillon
