#pragma once

namespace quillon {

// What the waits of the link and protocol layers ask of the side that holds the
// user's keys. The link asks once per tick of every wait; the answer may read the
// console (so a key is decoded when it is pressed) but never blocks.
class WaitControl {
 public:
  virtual ~WaitControl() = default;
  // true: the user wants the running command to end (ESC) or the program to end
  // (ALT+F4). The wait then ends as on its time-out, and so does every later wait of
  // the same command, until the caller of the command clears the request.
  virtual bool stopRequested() = 0;
  // The command has ended what the request ended and goes on with what it must still
  // do (put the module back as it found it): its waits run their full time again.
  virtual void clearStop() = 0;
};

}  // namespace quillon
