#pragma once
// vyncim: runs one request against the provider and prints the result.

namespace vyncli
{

// The whole program; returns the exit status (0, a CIM status code, or 64
// for a usage error). Results go to standard output, everything else to
// standard error.
int Main(int argc, char** argv);

} // namespace vyncli
