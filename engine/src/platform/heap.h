#pragma once
// What the C library's allocator keeps of a served engine's memory: how many heaps it keeps
// for the threads, and the freed pages it gives back.
//
// glibc gives threads up to eight heaps ("arenas") per processor, and every arena keeps what
// its busiest moment needed: freed memory stays resident in it for the next allocation of the
// threads bound to it. A served engine runs a hundred and more threads that mostly wait (turns,
// relays, one stream per model call), so under load the arenas multiply and each grows to its
// own high-water mark, and resident memory climbs for thousands of turns after the load has
// stopped rising. One arena per processor is as many as can allocate at the same moment.

#include <optional>

namespace corvane::platform {

// The cap to set: `processors` (at least one), or none when the user already chose one with
// MALLOC_ARENA_MAX or with glibc.malloc.arena_max in GLIBC_TUNABLES (the values of those two
// variables, null when unset).
std::optional<unsigned> heap_arena_cap(const char* arena_max_variable, const char* tunables_variable,
                                       unsigned processors);

// Sets `heap_arena_cap` for this process from its environment and usable processors. Call
// before the process starts threads: an arena made before stays. Does nothing on a C library
// other than glibc.
void limit_heap_arenas();

// Gives the system back the pages that freed memory leaves whole in every arena: without it
// an arena keeps the size of its busiest moment after a burst of turns is over. It walks
// every arena under that arena's lock, so it is for a timer, not for a hot path. Does nothing
// on a C library other than glibc.
void release_free_heap_pages();

}  // namespace corvane::platform
