// The test process's own trace log, unconfigured unless a test configures it:
// provider code compiled into tests (the instance builders) traces through it.
// Linked only into tests that define none of their own.
#include <Common/VynDebug.h>

VYN_DEFINE_DEBUG();
