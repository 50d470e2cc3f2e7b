#pragma once
// Test-only injection point of the registration; production code never calls
// it, and the production module does not export it.

namespace vlanprov
{
// Makes the allocation of that registration row (1 to 11, in registration
// order) yield no object on the next registrations; 0 turns it off.
void FailManagerAllocation(int row);
} // namespace vlanprov
