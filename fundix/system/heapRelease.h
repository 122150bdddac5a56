// Gives the allocator's free memory back to the system. glibc keeps what a
// thread freed in that thread's arena, and small blocks freed in the middle
// of an arena stay resident until the arena is trimmed: after a peer's
// refused document or answer, the memory it made us take would otherwise
// stay with the process to its end. Costs a walk over every arena, so it is
// for the rare end of such a refusal, not for every document.
#pragma once

namespace Fundix::System {

// Trims every arena where the allocator can (glibc); does nothing elsewhere.
void ReleaseFreeHeap();

// Lets the allocator make at most `most` arenas (glibc), unless the
// environment sets their number (MALLOC_ARENA_MAX, or arena_max in
// GLIBC_TUNABLES): glibc gives each new thread an arena of its own, up to
// eight for every core, and each reserves 64 MiB of address space, so that
// a pool of a few dozen threads reserves gigabytes it never uses, and a
// process under an address-space limit runs out of it. For start-up, before
// the threads. False where the allocator cannot be told.
bool BoundHeapArenas(int most);

}  // namespace Fundix::System
