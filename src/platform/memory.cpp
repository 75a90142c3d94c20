#include "platform/memory.h"

#include <malloc.h>

namespace tavix::Memory {

void giveBack() { ::malloc_trim(0); }

}  // namespace tavix::Memory
