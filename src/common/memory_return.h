#pragma once
// How the process gives memory back once a burst of work is over. glibc's malloc keeps what is
// freed for reuse: a block above its adaptive mmap threshold raises that threshold, so later large
// blocks come from the heaps, and the holes that freed blocks leave inside a heap stay resident.
// Measured against jemalloc and mimalloc (docs/performance.md), glibc with fixed thresholds, two
// arenas and a trim every few seconds returned to its idle figure soonest and peaked lowest.

namespace corvane {

// Sets malloc's thresholds: blocks of 64 KiB and more are mapped on their own (and unmapped when
// freed), free memory above 128 KiB at a heap's top goes back at once, and at most two arenas.
// Call before the process starts its threads.
void tuneAllocator();

// Gives the free pages inside malloc's heaps back; run every few seconds.
void returnFreeMemory();

}  // namespace corvane
