// The window bus on real window messages: buses on their own threads stand in for the
// peers (a window's messages go to the thread that made it, so cross-thread sends take
// the same queued road as sends between programs).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/win32/window_bus_win32.h"

namespace quillon::win32 {
namespace {

constexpr uint32_t kQuit = 2000;

// A bus on a thread of its own, answering with `handler` until it is posted kQuit (or,
// with `serve` false, never looking at its messages: a hung program).
class Peer {
 public:
  Peer(std::string cls, std::string title, MessageHandler handler, bool serve = true) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, cls, title, handler, serve] {
      Win32WindowBus bus(cls, title);
      bool quit = false;
      bus.setHandler([&](uint32_t m, uint64_t w, int64_t l) -> int64_t {
        if (m == kQuit) quit = true;
        return handler ? handler(m, w, l) : 0;
      });
      bus_ = &bus;
      handle_ = bus.receiverWindow();
      SetEvent(ready_);
      if (serve) {
        while (!quit && !stopping_) bus.poll(50);
      } else {
        WaitForSingleObject(release_, 30000);
      }
      bus_ = nullptr;
    });
    WaitForSingleObject(ready_, 10000);
  }
  ~Peer() { stop(); CloseHandle(ready_); CloseHandle(release_); }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    SetEvent(release_);
    PostMessageA(Win32WindowBus::hwndOf(handle_), kQuit, 0, 0);
    thread_.join();
  }
  WindowHandle handle() const { return handle_; }
  Win32WindowBus* bus() const { return bus_; }

 private:
  HANDLE ready_, release_;
  std::atomic<bool> stopping_{false};
  std::atomic<WindowHandle> handle_{0};
  std::atomic<Win32WindowBus*> bus_{nullptr};
  std::thread thread_;
};

bool contains(const std::vector<WindowInfo>& all, WindowHandle h, const std::string& cls,
              const std::string& title) {
  for (const WindowInfo& w : all)
    if (w.handle == h) return w.className == cls && w.title == title;
  return false;
}

TEST(Win32WindowBus, WindowsAreFoundByClassAndByExactTitle) {
  Win32WindowBus a("QuillonConsole", "Quillon - COM3");
  Win32WindowBus b("omnSIM", "ZR omniLC simulator");
  const std::string longClass(120, 'c');
  Win32WindowBus c(longClass, "ZR vPAN simulator");
  ASSERT_EQ(a.error(), "");
  ASSERT_EQ(c.error(), "");
  ASSERT_NE(a.receiverWindow(), 0u);
  ASSERT_NE(a.receiverWindow(), b.receiverWindow());

  const auto all = a.enumWindows();
  EXPECT_TRUE(contains(all, a.receiverWindow(), "QuillonConsole", "Quillon - COM3"));
  EXPECT_TRUE(contains(all, b.receiverWindow(), "omnSIM", "ZR omniLC simulator"));
  // Class names are read into 100 characters: 99 are kept.
  EXPECT_TRUE(contains(all, c.receiverWindow(), longClass.substr(0, 99), "ZR vPAN simulator"));

  EXPECT_EQ(a.findWindowByClass("omnSIM"), b.receiverWindow());
  EXPECT_EQ(a.findWindowByTitle("ZR omniLC simulator"), b.receiverWindow());
  EXPECT_EQ(a.findWindowByTitle("ZR omniLC"), 0u);  // titles match exactly
  EXPECT_EQ(a.findWindowByClass("nosuchclass"), 0u);
}

TEST(Win32WindowBus, PostsArriveInOrderAndSendsAreAnswered) {
  // The peer checks that posts 1..n arrive as 1, 2, 3, ...; the send asks for its
  // verdict: the count seen in order, or minus the first position out of order.
  int64_t expected = 1, verdict = 0;
  Peer peer("omnSIM", "ZR omniLC simulator", [&](uint32_t m, uint64_t w, int64_t l) -> int64_t {
    if (m == 1025) {
      if (verdict >= 0 && static_cast<int64_t>(w) == expected && l == -expected) verdict = expected++;
      else if (verdict >= 0) verdict = -expected;
      return 0;
    }
    return m == 1044 ? verdict : 0;
  });
  Win32WindowBus bus("QuillonConsole", "Quillon");
  const WindowHandle sim = bus.findWindowByClass("omnSIM");
  ASSERT_EQ(sim, peer.handle());
  constexpr int n = 3000;
  for (int i = 1; i <= n; ++i) ASSERT_TRUE(bus.postMessage(sim, 1025, i, -i)) << i;
  // A send from another program is answered before posts still queued (the system
  // delivers sent messages first), so the verdict is asked until the peer caught up.
  int64_t got = 0;
  for (int i = 0; i < 400 && got != n; ++i) {
    got = bus.sendMessage(sim, 1044, 0, static_cast<int64_t>(bus.receiverWindow()));
    if (got < 0) break;
    Sleep(10);
  }
  EXPECT_EQ(got, n);
  // Answers use the whole 64-bit result: four packed bytes and more.
  Peer wide("wide", "wide", [](uint32_t m, uint64_t w, int64_t) -> int64_t {
    return m == 1048 ? static_cast<int64_t>(w) * 3 : 0;
  });
  EXPECT_EQ(bus.sendMessage(wide.handle(), 1048, 0x7F000000FFull, 0), 0x17D000002FDll);
}

TEST(Win32WindowBus, AHungPeerCostsTheBoundAndAGoneOneNothing) {
  Peer hung("silent", "ZR silent simulator", nullptr, /*serve=*/false);
  Win32WindowBus bus("QuillonConsole", "Quillon");
  ASSERT_EQ(bus.findWindowByClass("silent"), hung.handle());
  const auto t0 = std::chrono::steady_clock::now();
  // No answer, which the callers must not take for an answer of 0.
  EXPECT_EQ(bus.trySendMessage(hung.handle(), 1044, 0, 0), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(kSendTimeoutMs - 50));
  EXPECT_LT(waited, std::chrono::seconds(5));  // bounded, not hung
  // Posts to a program that does not read are queued, never waited for.
  EXPECT_TRUE(bus.postMessage(hung.handle(), 1025, 65, 0));

  const WindowHandle gone = hung.handle();
  hung.stop();  // its thread ends, and with it its window
  EXPECT_EQ(bus.findWindowByClass("silent"), 0u);
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(bus.trySendMessage(gone, 1044, 0, 0), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(kSendTimeoutMs));
  EXPECT_FALSE(bus.postMessage(gone, 1025, 65, 0));
  EXPECT_FALSE(bus.postMessage(0, 1025, 65, 0));
  EXPECT_EQ(bus.sendMessage(0, 1044, 0, 0), 0);
}

TEST(Win32WindowBus, SendsCrossingEachOtherAreBothAnswered) {
  // We send 1100 to the peer; its handler sends 1101 back to us while we still wait;
  // both answers arrive, as a waiting sender answers the sends made to it.
  Win32WindowBus bus("us", "us");
  bus.setHandler([](uint32_t m, uint64_t, int64_t) -> int64_t { return m == 1101 ? 5 : 0; });
  const WindowHandle us = bus.receiverWindow();
  Win32WindowBus* peerBus = nullptr;
  Peer peer("peer", "peer", [&](uint32_t m, uint64_t, int64_t) -> int64_t {
    if (m == 1100) return peerBus->sendMessage(us, 1101, 0, 0) + 1000;
    return 0;
  });
  peerBus = peer.bus();
  ASSERT_NE(peerBus, nullptr);
  EXPECT_EQ(bus.sendMessage(peer.handle(), 1100, 0, 0), 1005);
}

TEST(Win32WindowBus, OwnWindowTakesPostsOnPollAndIgnoresCloseRequests) {
  Win32WindowBus bus("QuillonConsole", "Quillon");
  std::vector<uint64_t> seen;
  bus.setHandler([&](uint32_t m, uint64_t w, int64_t) -> int64_t {
    seen.push_back(w);
    return m == 1044 ? 77 : 0;
  });
  EXPECT_EQ(bus.poll(0), 0);
  ASSERT_TRUE(bus.postMessage(bus.receiverWindow(), 1025, 1, 0));
  ASSERT_TRUE(bus.postMessage(bus.receiverWindow(), 1025, 2, 0));
  // A peer asking our window to close must not take the program's link away.
  PostMessageA(Win32WindowBus::hwndOf(bus.receiverWindow()), WM_CLOSE, 0, 0);
  EXPECT_EQ(bus.poll(1000), 2);
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(IsWindow(Win32WindowBus::hwndOf(bus.receiverWindow())));
  EXPECT_EQ(bus.sendMessage(bus.receiverWindow(), 1044, 0, 0), 77);
  // Waiting with nothing to do ends at the bound with nothing handled.
  EXPECT_EQ(bus.poll(30), 0);
}

TEST(Win32WindowBus, TheConsoleWindowIsAnnouncedAndBroughtForward) {
  Win32WindowBus bus("QuillonConsole", "Quillon");
  // The console window is named to peers; without one, the window messages arrive at.
  EXPECT_EQ(bus.announcedWindow(), GetConsoleWindow() ? Win32WindowBus::handleOf(GetConsoleWindow())
                                                      : bus.receiverWindow());
  Win32WindowBus other("omnSIM", "ZR omniLC simulator");
  HWND console = GetConsoleWindow();
  HWND own = Win32WindowBus::hwndOf(bus.receiverWindow());
  EXPECT_EQ(userWindowFor(bus.receiverWindow()), console ? console : own);
  EXPECT_EQ(userWindowFor(other.receiverWindow()), console ? console : Win32WindowBus::hwndOf(other.receiverWindow()));
  HWND plain = CreateWindowExA(0, "STATIC", "plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(userWindowFor(Win32WindowBus::handleOf(plain)), plain);
  DestroyWindow(plain);
}

}  // namespace
}  // namespace quillon::win32
