// Heap services for the filter's records.  Builds with DEDO_FAULT_INJECTION
// (test builds only) export one more entry, DedoFaultFailAllocation, that
// makes a chosen allocation answer null.
#include "platform/heap.h"

#include "dedofields.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

#if defined(DEDO_FAULT_INJECTION)
// Countdown to the allocation that fails: 0 = none.  Test builds only; the
// tests that use it run one instance at a time.
static volatile int32_t g_failCountdown = 0;
static volatile int32_t g_allocCount = 0;

extern "C" DEDO_API void DEDO_CALL DedoFaultFailAllocation(int32_t nth) { g_failCountdown = nth; }
extern "C" DEDO_API int32_t DEDO_CALL DedoFaultAllocationCount(void) { return g_allocCount; }

static bool InjectedFailure() {
    g_allocCount = g_allocCount + 1;
    if (g_failCountdown <= 0) return false;
    g_failCountdown = g_failCountdown - 1;
    return g_failCountdown == 0;
}
#else
static inline bool InjectedFailure() { return false; }
#endif

namespace dedo {

#if defined(_WIN32)

HeapHandle PlatformProcessHeap() { return GetProcessHeap(); }

void *PlatformHeapAlloc(HeapHandle heap, size_t size) {
    if (InjectedFailure()) return nullptr;
    return HeapAlloc(heap, 0, size);
}

void PlatformHeapFree(HeapHandle heap, void *block) { HeapFree(heap, 0, block); }

#else

// There is one heap per process; its handle only has to be non-null.
static const char g_processHeap = 0;

HeapHandle PlatformProcessHeap() { return const_cast<char *>(&g_processHeap); }

void *PlatformHeapAlloc(HeapHandle, size_t size) {
    if (InjectedFailure()) return nullptr;
    return malloc(size);
}

void PlatformHeapFree(HeapHandle, void *block) { free(block); }

#endif

}  // namespace dedo
