#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace quillon {

// Runs work on a thread of its own and waits at most timeoutMs for its result: for a
// system call that has no bound of its own, such as a host-name lookup that waits for
// a name server that does not answer. When the time runs out the caller goes on with
// nullopt and the late call finishes by itself; its result is destroyed then, so a
// Result that owns something (a list of addresses) must free it in its destructor.
template <class Result>
std::optional<Result> callWithin(uint32_t timeoutMs, std::function<Result()> work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work]() {
      Result r = work();
      const std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(r));
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return work();  // no thread to be had: unbounded is better than not at all
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return shared->result.has_value(); }))
    return std::nullopt;
  return std::move(shared->result);
}

// Lets one call of a kind run at a time across the process: a call given up by
// callWithin keeps its thread until the system lets it go, and a caller that retries
// (a reconnect every few seconds to a host whose name server is silent) would
// otherwise leave one more such thread behind at each try.
class OneAtATime {
 public:
  // Waits at most timeoutMs for the call before to end; false when it has not.
  bool enter(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (!free_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  void leave() {
    const std::lock_guard lock(mutex_);
    busy_ = false;
    free_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
};

}  // namespace quillon
