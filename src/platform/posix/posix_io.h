#pragma once
// Small helpers for POSIX descriptors, shared by the backend's files.
#include <unistd.h>

#include <cerrno>

namespace quillon::posix {

// Calls call() again for as long as it fails with EINTR (a signal arrived before it did
// anything) and returns its first other result, errno as it left it. For calls that are
// simply repeated with the same arguments; a wait that must shorten its time-out on a
// retry keeps its own loop.
template <typename Call>
auto retryOnEintr(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Owns one descriptor and closes it when it goes, so no error path can leak it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds fd instead. Not retried on EINTR: on
  // Linux the descriptor is gone either way.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace quillon::posix
