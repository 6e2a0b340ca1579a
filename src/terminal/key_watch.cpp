#include "terminal/key_watch.h"

namespace quillon {

namespace {
// Keys kept during one command; beyond this a stuck key or a flood of input is dropped
// rather than held without end.
constexpr size_t kHeldMax = 4096;
constexpr int kPerLook = 256;
}  // namespace

bool KeyWatch::stopRequested() {
  InputEvent ev;
  const size_t before = held_.size();
  // A bounded number per look: input that never stops coming cannot hold the wait here.
  for (int n = 0; n < kPerLook && inner_.waitingEvents() > 0 && inner_.readEvent(ev); ++n) {
    const KeyRecord& k = ev.key;
    if (ev.kind == InputEvent::Kind::Key && k.keyDown && !ev.pasted) {
      if (k.virtualKey == vk::F4 && (k.controlKeyState & ks::LeftAlt)) {
        quit_ = true;
        stop_ = true;
        continue;
      }
      if (k.character == 27 && !(k.controlKeyState & ks::LeftAlt)) {
        stop_ = true;
        continue;
      }
    }
    if (held_.size() < kHeldMax) held_.push_back({ev, false});
  }
  if (held_.size() - before >= kPasteThreshold)
    for (size_t i = before; i < held_.size(); ++i) held_[i].burst = true;
  return stop_;
}

uint32_t KeyWatch::waitingEvents() {
  if (held_.empty()) return inner_.waitingEvents();
  uint32_t burst = 0;
  while (burst < held_.size() && held_[burst].burst) ++burst;
  return burst > 0 ? burst : 1;
}

bool KeyWatch::readEvent(InputEvent& ev) {
  if (!held_.empty()) {
    ev = held_.front().event;
    held_.pop_front();
    return true;
  }
  return inner_.readEvent(ev);
}

void KeyWatch::flushInput() {
  held_.clear();
  inner_.flushInput();
}

bool KeyWatch::inputEnded() { return held_.empty() && inner_.inputEnded(); }

bool KeyWatch::waitInput(int timeoutMs) {
  if (!held_.empty()) return true;
  return inner_.waitInput(timeoutMs);
}

}  // namespace quillon
