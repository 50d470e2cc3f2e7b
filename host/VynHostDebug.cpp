// The host library's own trace log (unconfigured: the host writes no trace
// of its own; the support code it links refers to it).
#include <Common/VynDebug.h>

VYN_DEFINE_DEBUG();
