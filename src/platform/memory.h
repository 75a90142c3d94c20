#pragma once
// Memory the program is done with, given back to the system. The C library
// keeps what large pieces of work free (a big file's text, a decoded
// picture) in its own pools for reuse, so without this the process would go
// on holding its highest use.

namespace tavix::Memory {

// Returns the unused pages of every pool to the system. Costs a few
// milliseconds: call it after large work, not in a loop.
void giveBack();

}  // namespace tavix::Memory
