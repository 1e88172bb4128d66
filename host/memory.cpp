/*
 * memory.cpp -- the GlobalAlloc and LocalAlloc families over malloc.
 *
 * Every block is an exact-size malloc, so the sanitizers see overruns and
 * leaks; a table of live blocks lets the free calls refuse what they did not
 * hand out (as Win32 does, by returning the handle) and lets tests count
 * what is still held. A handle is the block's address, for movable blocks
 * too: locking never moves anything on the host. Blocks asked for without
 * zero-fill are filled with UNINITIALISED_FILL, so that code relying on
 * zeroes it did not ask for shows up in tests.
 */
#include "host_state.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

enum {
    UNINITIALISED_FILL = 0xA5,
    GMEM_MODIFY = 0x0080, /* GlobalReAlloc: change flags only */
};

struct HostBlock {
    SIZE_T size;
    int lockCount; /* movable blocks: GlobalLock minus GlobalUnlock */
    bool movable;
};

/* Outlives HostReset: blocks belong to their owners, not to the settings. */
static std::unordered_map<void *, HostBlock> &LiveBlocks()
{
    static std::unordered_map<void *, HostBlock> blocks;
    return blocks;
}

/* True when the failure injected by HostFailAllocation falls on this call. */
static bool InjectedFailure()
{
    if (HostState.allocationsUntilFailure <= 0)
        return false;
    return --HostState.allocationsUntilFailure == 0;
}

static void *AllocateBlock(UINT flags, SIZE_T size)
{
    void *block = InjectedFailure() ? nullptr : malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        HostState.lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    memset(block, (flags & GMEM_ZEROINIT) ? 0 : UNINITIALISED_FILL, size);
    LiveBlocks()[block] = HostBlock{size, 0, (flags & GMEM_MOVEABLE) != 0};
    return block;
}

/* For HostFreedBlocks: whether a secret was wiped before its block went. */
static void RecordFreedBlock(const void *block, size_t size)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(block);
    bool zero = std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
    AppendToLog(HostState.freedBlocks, HostFreedBlock{size, zero});
}

static HostBlock *FindBlock(const void *block)
{
    auto found = LiveBlocks().find(const_cast<void *>(block));
    return found == LiveBlocks().end() ? nullptr : &found->second;
}

/* Null on success; the block back when it is not one of ours. */
static void *FreeBlock(void *block)
{
    if (block == nullptr)
        return nullptr;
    auto found = LiveBlocks().find(block);
    if (found == LiveBlocks().end()) {
        HostState.lastError = 6; /* ERROR_INVALID_HANDLE */
        return block;
    }
    if (HostState.recordFreedBlocks)
        RecordFreedBlock(block, found->second.size);
    LiveBlocks().erase(found);
    free(block);
    return nullptr;
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T size)
{
    return AllocateBlock(flags, size);
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL block, SIZE_T size, UINT flags)
{
    HostBlock *old = FindBlock(block);
    if (old == nullptr) {
        HostState.lastError = 6;
        return nullptr;
    }
    if (flags & GMEM_MODIFY)
        return block;
    SIZE_T oldSize = old->size;
    void *grown = AllocateBlock(flags | (old->movable ? GMEM_MOVEABLE : 0), size);
    if (grown == nullptr)
        return nullptr;
    memcpy(grown, block, oldSize < size ? oldSize : size);
    FreeBlock(block);
    return grown;
}

LPVOID WINAPI GlobalLock(HGLOBAL block)
{
    HostBlock *found = FindBlock(block);
    if (found == nullptr) {
        HostState.lastError = 6;
        return nullptr;
    }
    if (found->movable)
        found->lockCount++;
    return block;
}

/* Non-zero while the block stays locked, as on Windows. */
BOOL WINAPI GlobalUnlock(HGLOBAL block)
{
    HostBlock *found = FindBlock(block);
    if (found == nullptr || !found->movable || found->lockCount == 0)
        return FALSE;
    return --found->lockCount > 0;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID pointer)
{
    return FindBlock(pointer) != nullptr ? const_cast<void *>(pointer) : nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL block)
{
    HostBlock *found = FindBlock(block);
    return found == nullptr ? 0 : found->size;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL block)
{
    return FreeBlock(block);
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T size)
{
    return AllocateBlock(flags, size);
}

HLOCAL WINAPI LocalFree(HLOCAL block)
{
    return FreeBlock(block);
}

void HostFailAllocation(int n)
{
    HostState.allocationsUntilFailure = n > 0 ? n : 0;
}

int HostLiveAllocations()
{
    return (int)LiveBlocks().size();
}

void HostRecordFreedBlocks(bool on)
{
    HostState.recordFreedBlocks = on;
}

const std::vector<HostFreedBlock> &HostFreedBlocks()
{
    return HostState.freedBlocks;
}
