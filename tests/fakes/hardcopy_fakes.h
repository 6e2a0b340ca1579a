#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_serial_device.h"
#include "hardcopy/hardcopy_user.h"
#include "platform/clipboard.h"
#include "platform/preview_window.h"

namespace quillon::test {

// A preview window that records what it is asked to do. `closeAfterPumps` >= 0 plays a
// user closing the window at that pump.
class FakePreviewWindow : public PreviewWindow {
 public:
  bool open(const DibView& picture, std::string_view t, WindowHandle o) override {
    ++opens;
    if (refuseOpen) return false;
    shown = picture;
    title = std::string(t);
    owner = o;
    isOpen = true;
    return true;
  }
  void paintRows(int top, int bottom) override { painted.emplace_back(top, bottom); }
  bool pumpEvents() override {
    ++pumps;
    return closeAfterPumps < 0 || pumps <= closeAfterPumps;
  }
  void showProgress(const PreviewProgress& p) override { progress.push_back(p); }
  void messageBox(std::string_view caption, std::string_view text) override {
    messages.emplace_back(std::string(caption), std::string(text));
    if (onMessage) onMessage();
  }
  void close() override {
    ++closes;
    isOpen = false;
  }
  std::string openFailure() const override { return failure; }
  // --- script ---
  bool refuseOpen = false;
  std::string failure;  // what openFailure() tells
  int closeAfterPumps = -1;
  std::function<void()> onMessage;
  // --- observed ---
  int opens = 0, closes = 0, pumps = 0;
  bool isOpen = false;
  DibView shown;
  std::string title;
  WindowHandle owner = 0;
  std::vector<std::pair<int, int>> painted;
  std::vector<PreviewProgress> progress;
  std::vector<std::pair<std::string, std::string>> messages;
};

class FakeClipboard : public Clipboard {
 public:
  bool putDib(const uint8_t* block, size_t size) override {
    ++puts;
    if (refuse) return false;
    content.assign(block, block + size);
    return true;
  }
  bool refuse = false;
  int puts = 0;
  std::vector<uint8_t> content;
};

class FakeHardcopyUser : public hardcopy::HardcopyUser {
 public:
  bool cancelRequested() override { return cancelAfterChecks >= 0 && ++checks > cancelAfterChecks; }
  void showProgress(const PreviewProgress& p) override { progress.push_back(p); }
  void clearProgress() override { ++clears; }
  void tell(std::string_view caption, std::string_view text) override {
    told.emplace_back(std::string(caption), std::string(text));
  }
  void note(std::string_view line) override { notes.emplace_back(line); }
  int cancelAfterChecks = -1;  // >= 0: ESC is seen at the check after this many
  int checks = 0, clears = 0;
  std::vector<PreviewProgress> progress;
  std::vector<std::pair<std::string, std::string>> told;
  std::vector<std::string> notes;
};

// A module on a raw line that answers scripted byte sequences: when what has been
// written so far ends with a trigger, its reply is queued on the device (once per
// trigger, in order of the script).
class ScriptedModule {
 public:
  explicit ScriptedModule(FakeSerialDevice& device) : device_(device) {
    device_.onWrite = [this](const std::vector<uint8_t>& bytes) {
      heard.insert(heard.end(), bytes.begin(), bytes.end());
      for (Rule& r : rules) {
        if (r.used || heard.size() < r.trigger.size()) continue;
        if (std::equal(r.trigger.rbegin(), r.trigger.rend(), heard.rbegin())) {
          r.used = true;
          if (r.onTrigger) r.onTrigger();
          device_.deliver(r.reply);
        }
      }
    };
  }
  void on(std::vector<uint8_t> trigger, std::vector<uint8_t> reply, std::function<void()> then = {}) {
    rules.push_back({std::move(trigger), std::move(reply), false, std::move(then)});
  }
  struct Rule {
    std::vector<uint8_t> trigger;
    std::vector<uint8_t> reply;
    bool used;
    std::function<void()> onTrigger;
  };
  std::vector<Rule> rules;
  std::vector<uint8_t> heard;

 private:
  FakeSerialDevice& device_;
};

}  // namespace quillon::test
