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

}  // namespace Fundix::System
