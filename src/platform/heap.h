// The process heap that the filter takes its two kinds of block from (one
// per ProcRecord, one per open stream).  On Windows these are the system's
// own heap calls; elsewhere a small stand-in over the C library.
#ifndef DEDO_PLATFORM_HEAP_H
#define DEDO_PLATFORM_HEAP_H

#include <stddef.h>

namespace dedo {

typedef void *HeapHandle;

HeapHandle PlatformProcessHeap();
// A block of size bytes, uncleared, or null when the heap has no room.
void *PlatformHeapAlloc(HeapHandle heap, size_t size);
void PlatformHeapFree(HeapHandle heap, void *block);

}  // namespace dedo

#endif
