// A link-layer file that reaches up into the terminal: the build must refuse it.
#include "terminal/view.h"
