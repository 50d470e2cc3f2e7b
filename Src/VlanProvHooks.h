#pragma once
// Test-only hooks: an injection point of the registration and the record of
// where the provider threw; production code never calls them, and the
// production module does not export them.

namespace vlanprov
{
// Makes the allocation of that registration row (1 to 11, in registration
// order) yield no object on the next registrations; 0 turns it off.
void FailManagerAllocation(int row);
// The number of provider exceptions thrown on this thread since the last
// call, and the file (as the compiler named it) and line of the call of the
// throw helper behind the last one; then starts counting again.
unsigned TakeThrowSites(const char*& file, int& line);
} // namespace vlanprov
