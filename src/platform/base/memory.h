#pragma once

namespace halvane {

// Hands the heap's free pages back to the system. The allocator keeps what a
// large piece of work (a scan of a thousand updates, its report) freed, and
// a long-running process would carry that memory through every idle hour.
void releaseFreedMemory();

}  // namespace halvane
