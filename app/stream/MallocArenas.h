#pragma once

// The C library's malloc arenas.
namespace MallocArenas {
// Gives back to the system the free pages glibc keeps inside its arenas,
// scattered between what is still in use: called when a session ends, so that
// each session starts from what the program really uses. Does nothing with
// another C library.
void releaseFreePages();
}
