#pragma once

namespace quillon {

// The whole program: settings, command line, connection, main loop, closing steps.
// Returns the exit code (1 after a normal end, 0 when start-up failed or the user
// quit while the port was disconnected).
int runQuillon(int argc, char** argv);

}  // namespace quillon
