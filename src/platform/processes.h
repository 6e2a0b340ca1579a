#pragma once
#include <memory>
#include <string>
#include <vector>

namespace quillon {

// Starting the maker's programs (the simulators) from the terminal.
class Processes {
 public:
  virtual ~Processes() = default;
  // Starts the program file at `path` with these arguments and returns at once, without
  // waiting for it; its working directory is the folder of `path`. The program lives on
  // after this one ends. 1 when it was started, 0 when it could not be.
  virtual int launchProgram(const std::string& path, const std::vector<std::string>& arguments) = 0;
  // Why the last launchProgram could not start the program, in a few words ("" when
  // it did, or when the system does not say).
  virtual std::string lastError() const { return {}; }
  // What follows a program's base name in its file name on this platform (".EXE" on
  // Windows; nothing on Linux, where the build links each simulator's name to quillon-sim).
  virtual std::string programSuffix() const { return {}; }
};

// The backend this program was built for.
std::unique_ptr<Processes> makeProcesses();

}  // namespace quillon
