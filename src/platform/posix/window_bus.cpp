/*
 * Gives processes of one user a small message bus that imitates window messages. Each bus member
 * is a listening SOCK_SEQPACKET socket plus an info file in a shared folder. The constructor joins
 * the bus, and a valid listenFd_ is the mark that joining worked; every other method tests it
 * first and fails or does nothing without it. enumWindows reads the info files and clears away
 * those of dead processes. postMessage and trySendMessage keep one outgoing connection per target
 * in outgoing_. serviceOnce is the single loop that accepts peers, runs the handler for what they
 * send, reads late replies and delivers posts to self; sends waiting for an answer call it too, so
 * two members sending to each other at once both keep answering.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "platform/text_format.h"
#include "platform/posix/window_bus_posix.h"

namespace quillon {

// The folder comes from busFolder(); when joining fails the bus is still returned, and error()
// says why.
std::unique_ptr<WindowBus> makeWindowBus(const std::string& className, const std::string& title) {
  return std::make_unique<posix::PosixWindowBus>(posix::busFolder(), className, title);
}

namespace posix {
namespace {

constexpr uint32_t kMagic = 0x51424D31;  // "QBM1"
enum Kind : uint32_t { kPost = 1, kSend = 2, kReply = 3 };

// One message on the wire; fixed size so that a short or oversized packet is
// recognisably not ours.
struct Wire {
  uint32_t magic;
  uint32_t kind;
  uint64_t seq;
  uint32_t message;
  uint32_t reserved;
  uint64_t wParam;
  int64_t lParam;
};
static_assert(sizeof(Wire) == 40);

// Wall-clock time is written into the info file as the creation time that enumWindows sorts by,
// and also seeds the handle when getrandom fails.
uint64_t realtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Always 16 lowercase zero-padded digits, so that parseHandle accepts what this writes: handle
// 0x1f becomes "000000000000001f".
std::string hex16(uint64_t v) { return formatText("%016llx", static_cast<unsigned long long>(v)); }

bool parseHandle(const std::string& name, WindowHandle& out) {
  // Only 16 lowercase hex digits followed by ".info" pass; .sock and .tmp files, uppercase digits
  // and handle 0, which means no window, are rejected. "00000000000000ff.info" gives 255.
  if (name.size() != 16 + 5 || name.compare(16, 5, ".info") != 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < 16; ++i) {
    const char c = name[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  if (v == 0) return false;
  out = v;
  return true;
}

// Class names and titles are stored one per line.
std::string oneLine(const std::string& s) {
  // Cut to 1024 characters, with line breaks turned into spaces so the info file keeps exactly
  // five lines.
  std::string r = s.substr(0, 1024);
  for (char& c : r)
    if (c == '\n' || c == '\r') c = ' ';
  return r;
}

bool fillSockaddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating NUL, which the memset supplies, so a path as long
  // as sun_path is refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Drains until a packet of exactly 40 bytes with the right magic arrives; packets of any other
// size are dropped. 0 from recv means the peer closed; EAGAIN means nothing is waiting; any other
// error counts as closed too.
bool readWire(int fd, Wire& w, bool& closed) {
  closed = false;
  for (;;) {
    const ssize_t n = retryOnEintr([&] { return recv(fd, &w, sizeof w, MSG_DONTWAIT); });
    if (n == static_cast<ssize_t>(sizeof w) && w.magic == kMagic) return true;
    if (n > 0) continue;  // not one of ours: skip it
    if (n == 0) {
      closed = true;
      return false;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
    return false;
  }
}

}  // namespace

std::string busFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // Used only when the variable is absolute and names an existing folder; otherwise a folder in
  // /tmp named after the effective uid.
  if (xdg && xdg[0] == '/') {
    struct stat st{};
    if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(xdg) + "/quillon";
  }
  return "/tmp/quillon-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

std::string checkBusFolder(const std::string& folder) {
  // lstat, not stat, so a symbolic link in the folder's place is reported rather than followed.
  // The 077 test looks at the group and other bits: mode 0755 gives "is open to other users (mode
  // 0755)".
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::string("cannot be created: ") + std::strerror(errno);
  struct stat st{};
  if (lstat(folder.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != geteuid())
    return "belongs to another user (uid " + std::to_string(static_cast<unsigned long>(st.st_uid)) + ")";
  if ((st.st_mode & 077) != 0) {
    return formatText("is open to other users (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
  }
  return "";
}

PosixWindowBus::PosixWindowBus(std::string folder, const std::string& className,
                               const std::string& title)
    : folder_(std::move(folder)) {
  const std::string why = checkBusFolder(folder_);
  if (!why.empty()) {
    error_ = "message bus folder " + folder_ + " " + why;
    return;
  }
  uint64_t h = 0;
  // Repeats until the masked value is nonzero, because 0 means no window; the fallback mixes the
  // time with the pid in the high half.
  while (h == 0) {
    if (getrandom(&h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) h = realtimeNs() ^ (static_cast<uint64_t>(getpid()) << 32);
    h &= 0x7FFFFFFFFFFFFFFFull;  // keeps the handle positive where it travels as lParam
  }
  const std::string sock = pathOf(h, ".sock");
  sockaddr_un addr{};
  if (!fillSockaddr(sock, addr)) {
    error_ = "message bus folder " + folder_ + " has too long a path for a socket";
    return;
  }
  // Non-blocking, so that neither accept4 nor recv in serviceOnce can hold the caller.
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    error_ = std::string("message bus socket: ") + std::strerror(errno);
    return;
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), 64) != 0) {
    error_ = "message bus socket " + sock + ": " + std::strerror(errno);
    // bind may already have created the socket file, so it is removed on any failure here.
    unlink(sock.c_str());
    return;
  }
  // The info file appears complete or not at all, so an enumerating peer never reads
  // half of it.
  const std::string tmp = pathOf(h, ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // The layout enumWindows expects: the magic line, pid, creation time, class, title.
    out << "quillon-bus 1\n" << getpid() << "\n" << realtimeNs() << "\n"
        << oneLine(className) << "\n" << oneLine(title) << "\n";
    if (!out) {
      error_ = "message bus folder " + folder_ + ": cannot write " + tmp;
      unlink(sock.c_str());
      unlink(tmp.c_str());
      return;
    }
  }
  // rename within one folder replaces the name in a single step, which gives the all-or-nothing
  // appearance described above.
  if (rename(tmp.c_str(), pathOf(h, ".info").c_str()) != 0) {
    error_ = "message bus folder " + folder_ + ": " + std::strerror(errno);
    unlink(sock.c_str());
    unlink(tmp.c_str());
    return;
  }
  // Set last, so that a failure at any earlier step leaves the bus unjoined and own_ at 0.
  listenFd_ = std::move(fd);
  own_ = h;
}

PosixWindowBus::~PosixWindowBus() {
  // Connections first, then the window's files; the listening socket (a member) closes
  // after them.
  incoming_.clear();
  outgoing_.clear();
  // Files are removed only when this bus created them, that is, when joining succeeded.
  if (listenFd_.valid()) {
    unlink(pathOf(own_, ".info").c_str());
    unlink(pathOf(own_, ".sock").c_str());
  }
}

std::string PosixWindowBus::pathOf(WindowHandle w, const char* suffix) const {
  return folder_ + "/" + hex16(w) + suffix;
}

// Used for members found dead; also forgets the cached info and any connection to the member.
void PosixWindowBus::removeWindowFiles(WindowHandle w) {
  unlink(pathOf(w, ".info").c_str());
  unlink(pathOf(w, ".sock").c_str());
  known_.erase(hex16(w) + ".info");
  dropConnection(w);
}

void PosixWindowBus::dropConnection(WindowHandle w) {
  outgoing_.erase(w);
  stalled_.erase(w);
}

// Each info file is parsed once and cached in known_ by file name; a file that cannot be parsed
// yet (for example one just being replaced) is not cached and is tried again on the next call. The
// list comes back oldest first, ties broken by handle.
std::vector<WindowInfo> PosixWindowBus::enumWindows() {
  std::vector<Known> found;
  if (!listenFd_.valid()) return {};
  DIR* dir = opendir(folder_.c_str());
  if (!dir) return {};
  std::set<std::string> seen;
  std::vector<WindowHandle> dead;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    WindowHandle h = 0;
    if (!parseHandle(name, h)) continue;
    seen.insert(name);
    auto it = known_.find(name);
    if (it == known_.end()) {
      std::ifstream in(folder_ + "/" + name, std::ios::binary);
      std::string magic, pid, created;
      Known k;
      if (!std::getline(in, magic) || magic != "quillon-bus 1" || !std::getline(in, pid) ||
          !std::getline(in, created) || !std::getline(in, k.info.className) ||
          !std::getline(in, k.info.title))
        continue;
      k.info.handle = h;
      k.pid = std::strtol(pid.c_str(), nullptr, 10);
      k.created = std::strtoull(created.c_str(), nullptr, 10);
      it = known_.emplace(name, std::move(k)).first;
    }
    // A process that died without tidying up leaves its files; they go on sight.
    if (h != own_ && it->second.pid > 0 && kill(static_cast<pid_t>(it->second.pid), 0) != 0 &&
        errno == ESRCH) {
      dead.push_back(h);
      continue;
    }
    found.push_back(it->second);
  }
  closedir(dir);
  // Files are removed only after closedir, so the folder is not changed while readdir walks it.
  for (WindowHandle h : dead) removeWindowFiles(h);
  // Cache entries whose files were not seen in this pass are dropped, which covers members that
  // left and dead ones removed just above.
  for (auto it = known_.begin(); it != known_.end();) {
    if (!seen.count(it->first)) it = known_.erase(it);
    else ++it;
  }
  std::sort(found.begin(), found.end(), [](const Known& a, const Known& b) {
    return a.created != b.created ? a.created < b.created : a.info.handle < b.info.handle;
  });
  std::vector<WindowInfo> all;
  all.reserve(found.size());
  for (Known& k : found) all.push_back(std::move(k.info));
  return all;
}

WindowHandle PosixWindowBus::findWindowByClass(std::string_view className) {
  // The first match in creation order, so the oldest window with this class; 0 when none.
  for (const WindowInfo& w : enumWindows())
    if (w.className == className) return w.handle;
  return 0;
}

WindowHandle PosixWindowBus::findWindowByTitle(std::string_view title) {
  for (const WindowInfo& w : enumWindows())
    if (w.title == title) return w.handle;
  return 0;
}

// Reuses the cached connection when there is one; other connect errors leave the target's files in
// place and just fail.
int PosixWindowBus::connectTo(WindowHandle w) {
  auto it = outgoing_.find(w);
  if (it != outgoing_.end()) return it->second.get();
  if (!listenFd_.valid() || w == 0) return -1;
  sockaddr_un addr{};
  if (!fillSockaddr(pathOf(w, ".sock"), addr)) return -1;
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return -1;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    fd.reset();
    // Refused: the socket file outlived its process. Missing: the window has gone.
    if (err == ECONNREFUSED || err == ENOENT) removeWindowFiles(w);
    return -1;
  }
  const int raw = fd.get();
  outgoing_[w] = std::move(fd);
  return raw;
}

// True only when the whole 40-byte packet went out. A hard send error fails at once; a full queue
// is waited out until deadlineMs, which is on the monotonic clock. A deadline already past, as for
// a stalled peer, allows exactly one try.
bool PosixWindowBus::sendWire(int fd, const void* wire, uint64_t deadlineMs) {
  for (;;) {
    const ssize_t n =
        retryOnEintr([&] { return send(fd, wire, sizeof(Wire), MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (n == static_cast<ssize_t>(sizeof(Wire))) return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const uint64_t now = monotonicMs();
    if (now >= deadlineMs) return false;
    // The peer's queue is full. Keep answering our own mail meanwhile: the peer may
    // be blocked sending to us.
    pollfd p{fd, POLLOUT, 0};
    // A hang-up while waiting means the peer is gone, so waiting longer is pointless.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return false;
    bool room = false;
    // serviceOnce returns when the connection has room, when other work was handled, or when the
    // time left runs out; the loop then tries the send again.
    serviceOnce(static_cast<int>(deadlineMs - now), fd, &room, POLLOUT);
  }
}

bool PosixWindowBus::postMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                                 int64_t lParam) {
  if (!listenFd_.valid()) return false;
  if (window == own_) {
    // Posts to self go through the queue and reach the handler at the next serviceOnce, never
    // inside this call.
    selfPosts_.push_back({message, wParam, lParam});
    return true;
  }
  const int fd = connectTo(window);
  if (fd < 0) return false;
  const Wire w{kMagic, kPost, 0, message, 0, wParam, lParam};
  // A peer that stopped reading gets one bounded wait; after that, posts to it fail at
  // once until it drains its queue, so a flood to a hung window cannot stall us.
  const uint64_t deadline = stalled_.count(window) ? monotonicMs() : monotonicMs() + kSendTimeoutMs;
  if (sendWire(fd, &w, deadline)) {
    stalled_.erase(window);
    return true;
  }
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, 0);
  if (p.revents & (POLLHUP | POLLERR)) {
    // The dead connection is dropped, then one fresh connect is tried: refused or missing, it
    // removes the window's files; if it succeeds, the second drop throws the new connection away.
    dropConnection(window);
    connectTo(window);  // removes the files of a dead window
    dropConnection(window);
  } else {
    stalled_.insert(window);
  }
  return false;
}

std::optional<int64_t> PosixWindowBus::trySendMessage(WindowHandle window, uint32_t message,
                                                      uint64_t wParam, int64_t lParam) {
  if (!listenFd_.valid()) return std::nullopt;
  // A send to self calls the handler directly; without a handler the answer is 0.
  if (window == own_) return handler_ ? handler_(message, wParam, lParam) : 0;
  const int fd = connectTo(window);
  if (fd < 0) return std::nullopt;
  // seq_ only grows, so each send in this process has its own number for matching its reply.
  const uint64_t seq = ++seq_;
  const Wire w{kMagic, kSend, seq, message, 0, wParam, lParam};
  const uint64_t deadline = monotonicMs() + kSendTimeoutMs;
  if (!sendWire(fd, &w, deadline)) {
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 0);
    if (p.revents & (POLLHUP | POLLERR)) {
      dropConnection(window);
      connectTo(window);
      dropConnection(window);
    }
    return std::nullopt;
  }
  // waiting_ marks the answers worth keeping; the Done guard removes this send from waiting_ and
  // early_ on every return path, so a reply that arrives later is discarded.
  waiting_.insert(seq);
  struct Done {
    PosixWindowBus* bus;
    uint64_t seq;
    ~Done() {
      bus->waiting_.erase(seq);
      bus->early_.erase(seq);
    }
  } done{this, seq};
  for (;;) {
    // A send nested inside ours (from a handler) may have read our answer.
    if (auto e = early_.find(seq); e != early_.end()) return e->second;
    const uint64_t now = monotonicMs();
    if (now >= deadline) return std::nullopt;
    bool ready = false;
    // Handles all other traffic, including handlers that make nested sends, and sets ready when
    // this connection has something to read.
    serviceOnce(static_cast<int>(deadline - now), fd, &ready);
    if (!ready) continue;
    // The connection may have been dropped by a nested send that found it dead.
    auto it = outgoing_.find(window);
    if (it == outgoing_.end() || it->second.get() != fd) return std::nullopt;
    Wire r{};
    bool closed = false;
    // Only replies matter on an outgoing connection; anything else on it is skipped.
    while (readWire(fd, r, closed)) {
      if (r.kind != kReply) continue;
      if (r.seq == seq) return r.lParam;
      // An answer for a send further out waits for it; late answers to sends that
      // timed out are skipped.
      if (waiting_.count(r.seq)) early_[r.seq] = r.lParam;
    }
    if (closed) {
      dropConnection(window);
      connectTo(window);
      dropConnection(window);
      return std::nullopt;
    }
  }
}

// This bus has nothing to raise; it reports 1 for any handle.
int PosixWindowBus::bringToForeground(WindowHandle) { return 1; }

void PosixWindowBus::deliverSelfPosts(int& handled) {
  // Each post is taken off the queue before its handler runs, so a handler that posts to itself
  // appends to the queue and is served in this same loop. Posts count as handled even without a
  // handler.
  while (!selfPosts_.empty()) {
    const SelfPost p = selfPosts_.front();
    selfPosts_.erase(selfPosts_.begin());
    if (handler_) handler_(p.message, p.wParam, p.lParam);
    ++handled;
  }
}

bool PosixWindowBus::serviceIncoming(int fd, int& handled) {
  Wire w{};
  bool closed = false;
  // A bounded batch per call keeps one chatty peer from starving the others.
  for (int i = 0; i < 256 && readWire(fd, w, closed); ++i) {
    if (w.kind == kPost) {
      if (handler_) handler_(w.message, w.wParam, w.lParam);
      ++handled;
    } else if (w.kind == kSend) {
      const int64_t answer = handler_ ? handler_(w.message, w.wParam, w.lParam) : 0;
      ++handled;
      // The reply echoes seq and message; a send handled without a handler is answered with 0.
      const Wire r{kMagic, kReply, w.seq, w.message, 0, 0, answer};
      // The sender waits on this connection; if its queue is full it has given up.
      send(fd, &r, sizeof r, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
  }
  return !closed;
}

// One round of work. Self posts are delivered first, and if there were any the poll below does not
// wait. The poll array holds the listening socket at index 0, the incoming connections next and
// the outgoing ones last, in map order. Both connection lists are copied before handlers run,
// because a handler may add or drop connections.
int PosixWindowBus::serviceOnce(int timeoutMs, int extra, bool* extraReady, short extraEvents) {
  int handled = 0;
  if (!listenFd_.valid()) return 0;
  deliverSelfPosts(handled);
  std::vector<pollfd> fds;
  fds.push_back({listenFd_.get(), POLLIN, 0});
  for (const UniqueFd& fd : incoming_) fds.push_back({fd.get(), POLLIN, 0});
  // Outgoing connections are watched too: a hang-up tells that the peer died, and
  // late answers are read away.
  std::vector<std::pair<WindowHandle, int>> outgoingNow;
  for (auto& [h, fd] : outgoing_) {
    outgoingNow.emplace_back(h, fd.get());
    fds.push_back({fd.get(), fd.get() == extra ? extraEvents : short{POLLIN}, 0});
  }
  // Negative timeouts are clamped to 0, since a negative poll timeout would wait for ever.
  const int n = ::poll(fds.data(), fds.size(), handled > 0 ? 0 : std::max(timeoutMs, 0));
  if (n <= 0) return handled;
  const size_t nIncoming = incoming_.size();
  std::vector<int> incomingNow;
  for (const UniqueFd& fd : incoming_) incomingNow.push_back(fd.get());
  for (size_t i = 0; i < nIncoming; ++i) {
    if (!fds[1 + i].revents) continue;
    const int fd = incomingNow[i];
    // A nested send inside a handler may have closed it meanwhile.
    const auto isThis = [fd](const UniqueFd& c) { return c.get() == fd; };
    if (std::find_if(incoming_.begin(), incoming_.end(), isThis) == incoming_.end()) continue;
    // A closed or hung-up connection is read out in up to 1000 more batches before it is removed.
    if (!serviceIncoming(fd, handled) || (fds[1 + i].revents & (POLLHUP | POLLERR))) {
      // Read what is left before letting go: a peer may post and exit at once.
      for (int k = 0; k < 1000 && serviceIncoming(fd, handled); ++k) {
      }
      incoming_.erase(std::remove_if(incoming_.begin(), incoming_.end(), isThis), incoming_.end());
    }
  }
  for (size_t i = 0; i < outgoingNow.size(); ++i) {
    const short re = fds[1 + nIncoming + i].revents;
    if (!re) continue;
    const auto [h, fd] = outgoingNow[i];
    // The connection the caller watches is only reported, not read; the caller reads its reply
    // itself.
    if (fd == extra) {
      if (extraReady) *extraReady = true;
      continue;
    }
    auto it = outgoing_.find(h);
    if (it == outgoing_.end() || it->second.get() != fd) continue;
    Wire r{};
    bool closed = false;
    while (readWire(fd, r, closed)) {
      // Late replies are kept only for sends still waiting; any others are dropped here.
      if (r.kind == kReply && waiting_.count(r.seq)) early_[r.seq] = r.lParam;
    }
    if (closed || (re & (POLLHUP | POLLERR))) dropConnection(h);
  }
  if (fds[0].revents & POLLIN) {
    for (;;) {
      // Accepts every pending connection and serves each one at once, since it may already carry a
      // message.
      const int c = accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) break;
      incoming_.emplace_back(c);
      serviceIncoming(c, handled);
    }
  }
  // Delivers posts that handlers made to this window during this round.
  deliverSelfPosts(handled);
  return handled;
}

// Outgoing connections are left out: what arrives on them is only replies, and those are read
// inside the send that waits for them.
std::vector<int> PosixWindowBus::watchedFds() const {
  std::vector<int> fds;
  if (!listenFd_.valid()) return fds;
  fds.push_back(listenFd_.get());
  for (const UniqueFd& fd : incoming_) fds.push_back(fd.get());
  return fds;
}

int PosixWindowBus::poll(int timeoutMs) {
  // Loops because one serviceOnce may return with nothing handled, for example after a hang-up on
  // an outgoing connection. With a timeout of 100 ms, a wake-up at 30 ms with nothing handled
  // leads to a second wait of 70 ms.
  const uint64_t deadline = monotonicMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  int handled = 0;
  for (;;) {
    const uint64_t now = monotonicMs();
    const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    handled += serviceOnce(left, -1, nullptr);
    if (handled > 0 || left == 0) return handled;
  }
}

}  // namespace posix
}  // namespace quillon
