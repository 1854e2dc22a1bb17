#include "MallocArenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void MallocArenas::releaseFreePages()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}
