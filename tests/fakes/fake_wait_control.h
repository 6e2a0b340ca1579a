#pragma once
#include "link/wait_control.h"

namespace quillon::test {

// Says "stop" from its `stopAt`-th question on (0: never), as a user who presses ESC
// while a wait is under way.
class FakeWaitControl : public WaitControl {
 public:
  explicit FakeWaitControl(int stopAt = 0) : stopAt_(stopAt) {}
  bool stopRequested() override {
    ++asked;
    return stopAt_ > 0 && asked >= stopAt_;
  }
  void clearStop() override {
    ++cleared;
    stopAt_ = 0;
  }
  int asked = 0;
  int cleared = 0;

 private:
  int stopAt_;
};

}  // namespace quillon::test
