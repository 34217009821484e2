#pragma once
// The largest single allocation through operator new since the last reset, for tests that a hostile
// count never sizes memory.
#include <cstddef>

namespace peritest {
void resetLargestAllocation();
size_t largestAllocation();
}  // namespace peritest
