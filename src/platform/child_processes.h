#pragma once
// Programs started and watched by this one: each child's standard output and error come
// back through pipes, its end through its exit code, and one child can be ended without
// touching the others. Standard input is the null device.
#include <memory>
#include <string>
#include <vector>

namespace quillon {

struct ChildEvent {
  enum class Kind { Output, Error, Ended };
  int child = -1;
  Kind kind = Kind::Output;
  std::string bytes;  // Output, Error: what came on that stream
  int exitCode = 0;   // Ended: the program's code; 128 + the signal where one ended it
};

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;
  // Starts the program file with these arguments; its number (0, 1, ...), or -1 with
  // the reason in why.
  virtual int start(const std::string& path, const std::vector<std::string>& arguments, std::string& why) = 0;
  // Waits at most timeoutMs for anything from the children, then adds what came. A
  // child's Ended comes after the last of its output, once.
  virtual void wait(int timeoutMs, std::vector<ChildEvent>& events) = 0;
  // Ends the child at once (nothing it could catch); its Ended still comes.
  virtual void kill(int child) = 0;
  // Children started and not yet reported as ended.
  virtual int running() const = 0;
};

std::unique_ptr<ChildProcesses> makeChildProcesses();
// The path of this program's own file, to start it again; "" when the system does not say.
std::string ownProgramPath();

}  // namespace quillon
