// A link-layer file that uses only what lies below it: the build takes it.
#include "core/terminal_state.h"
#include "link/link.h"
