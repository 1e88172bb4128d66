/*
 * crt.cpp -- the four memory routines that GCC may emit calls to on its own
 * (struct copies, zero-fills), since the stub links no C runtime. Windows
 * build only; the program's own code uses MemCopy/MemFill/MemCompare.
 *
 * The build passes -fno-tree-loop-distribute-patterns, so these loops are
 * not turned back into calls to themselves.
 */
#include "state.h"

extern "C" {

void *memcpy(void *destination, const void *source, size_t count)
{
    return MemCopy(destination, source, (u32)count);
}

void *memset(void *destination, int value, size_t count)
{
    return MemFill(destination, value, (u32)count);
}

void *memmove(void *destination, const void *source, size_t count)
{
    u8 *to = (u8 *)destination;
    const u8 *from = (const u8 *)source;
    if (to <= from || to >= from + count)
        return MemCopy(destination, source, (u32)count);
    while (count--) /* overlapping with the source in front: copy backwards */
        to[count] = from[count];
    return destination;
}

int memcmp(const void *a, const void *b, size_t count)
{
    const u8 *left = (const u8 *)a;
    const u8 *right = (const u8 *)b;
    for (; count; count--, left++, right++)
        if (*left != *right)
            return *left < *right ? -1 : 1;
    return 0;
}
}
