// Handing memory the C library keeps after it was freed back to the system: the free pages of every
// arena, and the free top of the calling thread's own arena, which the first leaves alone. Not an
// allocator; callers choose when the walk over every arena is worth its cost.
#pragma once

namespace qm::memory {

// The free pages inside every arena of the C library go back to the system (malloc_trim), with the
// free top of the main arena.
void GiveBackFreedPages();
// The free top of the calling thread's arena goes back to the system. A thread's arena keeps what
// its last small blocks left there when they were freed (they join its top only when the arena is
// next tidied), and only a free of a large block on that arena shrinks its top.
void GiveBackThreadArenaTop();

}  // namespace qm::memory
