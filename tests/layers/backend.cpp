// A subsystem file that reaches past the platform's interfaces into this OS's backend:
// the build must refuse it.
#include "platform/posix/posix_io.h"
