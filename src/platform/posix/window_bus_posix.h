#pragma once
// The local message bus that stands in for window messages on Linux. Each "window" is
// a listening SOCK_SEQPACKET socket <handle>.sock in a private per-user folder, with
// <handle>.info beside it naming the owner's pid, creation time, class and title.
#include <poll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/posix_io.h"
#include "platform/window_bus.h"

namespace quillon::posix {

// $XDG_RUNTIME_DIR/quillon when that variable names an existing folder, else
// /tmp/quillon-<uid>.
std::string busFolder();

// Creates the folder (mode 0700) when missing and checks that it is a real folder of
// this user that no one else may enter. Returns "" when it is fit for use, else the
// reason in words ("belongs to another user (uid 1001)", ...).
std::string checkBusFolder(const std::string& folder);

class PosixWindowBus : public WindowBus {
 public:
  // Joins the bus in `folder` as a window of this class and title; error() says why
  // when that failed.
  PosixWindowBus(std::string folder, const std::string& className, const std::string& title);
  ~PosixWindowBus() override;
  PosixWindowBus(const PosixWindowBus&) = delete;
  PosixWindowBus& operator=(const PosixWindowBus&) = delete;

  std::vector<WindowInfo> enumWindows() override;
  WindowHandle findWindowByClass(std::string_view className) override;
  WindowHandle findWindowByTitle(std::string_view title) override;
  bool postMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                   int64_t lParam) override;
  std::optional<int64_t> trySendMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                                        int64_t lParam) override;
  // One peer both names this process and receives its messages.
  WindowHandle announcedWindow() override { return own_; }
  WindowHandle receiverWindow() override { return own_; }
  int bringToForeground(WindowHandle window) override;
  void setHandler(MessageHandler handler) override { handler_ = std::move(handler); }
  int poll(int timeoutMs) override;
  std::string error() const override { return error_; }

  // The listening socket, for a caller that waits on several descriptors; -1 when the
  // bus could not be joined. Readable means poll(0) has work.
  int fd() const { return listenFd_.get(); }
  // Every descriptor on which work for poll(0) can arrive: the listening socket and
  // the connections peers have opened to us. Empty when the bus could not be joined.
  std::vector<int> watchedFds() const;
  // The folder the windows of the bus are announced in (a window appearing or going
  // away changes it).
  const std::string& folder() const { return folder_; }

 private:
  struct Known {
    WindowInfo info;
    long pid = 0;
    uint64_t created = 0;
  };
  std::string pathOf(WindowHandle w, const char* suffix) const;
  void removeWindowFiles(WindowHandle w);
  int connectTo(WindowHandle w);
  void dropConnection(WindowHandle w);
  bool sendWire(int fd, const void* wire, uint64_t deadlineMs);
  // Handles what arrived on one incoming connection; false when it has closed.
  bool serviceIncoming(int fd, int& handled);
  // Accepts new connections and handles readable ones, waiting up to timeoutMs; also
  // watches `extra` (an outgoing connection awaiting a reply, or room to write) for
  // extraEvents and reports when it has them.
  int serviceOnce(int timeoutMs, int extra, bool* extraReady, short extraEvents = POLLIN);
  void deliverSelfPosts(int& handled);

  std::string folder_;
  std::string error_;
  WindowHandle own_ = 0;
  UniqueFd listenFd_;
  std::vector<UniqueFd> incoming_;
  std::map<WindowHandle, UniqueFd> outgoing_;
  std::set<WindowHandle> stalled_;
  std::map<std::string, Known> known_;
  struct SelfPost {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
  };
  std::vector<SelfPost> selfPosts_;
  MessageHandler handler_;
  uint64_t seq_ = 0;
  std::set<uint64_t> waiting_;          // sends in progress (nested ones included)
  std::map<uint64_t, int64_t> early_;   // answers read by a nested send for an outer one
};

}  // namespace quillon::posix
