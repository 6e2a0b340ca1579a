#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace quillon::test {

// Records the programs it is asked to start; `onLaunch` plays the started program (a
// test lets its window appear there), `result` is what launchProgram answers.
class FakeProcesses : public Processes {
 public:
  struct Launch {
    std::string path;
    std::vector<std::string> arguments;
  };
  int launchProgram(const std::string& path, const std::vector<std::string>& arguments) override {
    launches.push_back({path, arguments});
    if (onLaunch) onLaunch(path);
    return result;
  }
  std::string lastError() const override { return result ? std::string() : error; }

  int result = 1;
  std::string error = "No such file or directory";
  std::vector<Launch> launches;
  std::function<void(const std::string&)> onLaunch;
};

}  // namespace quillon::test
