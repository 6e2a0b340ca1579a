#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialogs.h"

namespace quillon::test {

// File dialogs whose answers the test scripts: one per question, nullopt = cancelled.
// Unscripted questions are cancelled.
class FakeFileDialogs : public FileDialogs {
 public:
  bool choose(Kind kind, std::string& path, std::string_view remembered) override {
    asked.push_back(kind);
    offered.emplace_back(remembered);
    if (answerer) return answerer->choose(kind, path, remembered);
    if (answers.empty()) return false;
    const std::optional<std::string> answer = answers.front();
    answers.pop_front();
    if (!answer) return false;
    path = *answer;
    return true;
  }

  std::deque<std::optional<std::string>> answers;
  // A real question behind the fake: when set it is asked instead of the script.
  FileDialogs* answerer = nullptr;
  std::vector<Kind> asked;
  std::vector<std::string> offered;
};

}  // namespace quillon::test
