// A call with no bound of its own, waited for with one: its result when it comes in
// time, nothing when it does not, and the late result destroyed once the call ends.
#include "platform/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace quillon {
namespace {

TEST(BoundedCall, GivesTheResultThatComesInTime) {
  const std::optional<int> r = callWithin<int>(60000, [] { return 42; });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

// Owns a resource whose release the test can see.
struct Owned {
  std::shared_ptr<std::atomic<bool>> freed;
  explicit Owned(std::shared_ptr<std::atomic<bool>> f) : freed(std::move(f)) {}
  Owned(Owned&& o) noexcept : freed(std::move(o.freed)) {}
  ~Owned() {
    if (freed) *freed = true;
  }
};

TEST(BoundedCall, GoesOnWithoutALateCallAndFreesItsResultWhenItEnds) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto freed = std::make_shared<std::atomic<bool>>(false);
  const std::optional<Owned> r = callWithin<Owned>(20, [released, freed] {
    released.wait();  // a name server that does not answer until the test lets it
    return Owned(freed);
  });
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(*freed);
  release->set_value();
  for (int i = 0; i < 3000 && !*freed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(*freed) << "the late result was never destroyed";
}

}  // namespace
}  // namespace quillon
