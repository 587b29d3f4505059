// The filter's frame: the entry-point table, the instance record and its
// routine table, the user words, the SaveRecord copies, and the no-op
// routine.  Streams and markup live in stream/ and markup/.
#include <string.h>

#include "interface/proc_record.h"
#include "platform/heap.h"
#include "stream/byte_reader.h"

extern "C" {

int32_t DEDO_CALL NoOpRoutine(void) { return 0; }

#if defined(_WIN32)
// PE has no symbol aliases; the module definition file exports the four
// names for this one routine.
#else
DEDO_API int32_t DEDO_CALL VwDoSpecial(void) __attribute__((alias("NoOpRoutine")));
DEDO_API int32_t DEDO_CALL VwGetSectionDataFunc(void) __attribute__((alias("NoOpRoutine")));
DEDO_API int32_t DEDO_CALL VwSetSectionDataFunc(void) __attribute__((alias("NoOpRoutine")));
DEDO_API int32_t DEDO_CALL VwStreamReadRecord(void) __attribute__((alias("NoOpRoutine")));
#endif

DEDO_API VwEntry *DEDO_CALL VwGetRtns(VwEntry *table, uint32_t version) {
    const uint32_t v = version & 0xFFFFu;
    VwEntry *t = table;
    t[DEDO_ENTRY_STREAM_OPEN] = reinterpret_cast<VwEntry>(VwStreamOpen);
    t[DEDO_ENTRY_STREAM_SECTION] = reinterpret_cast<VwEntry>(VwStreamSection);
    t[DEDO_ENTRY_STREAM_READ] = reinterpret_cast<VwEntry>(VwStreamRead);
    t[DEDO_ENTRY_STREAM_TELL] = reinterpret_cast<VwEntry>(VwStreamTell);
    t[DEDO_ENTRY_STREAM_SEEK] = reinterpret_cast<VwEntry>(VwStreamSeek);
    t[DEDO_ENTRY_GET_INFO] = reinterpret_cast<VwEntry>(VwGetInfo);
    t[DEDO_ENTRY_GET_DATA] = reinterpret_cast<VwEntry>(VwGetData);
    t[DEDO_ENTRY_SET_DATA] = reinterpret_cast<VwEntry>(VwSetData);
    t[DEDO_ENTRY_LOCAL_UP] = reinterpret_cast<VwEntry>(VwLocalUp);
    t[DEDO_ENTRY_LOCAL_DOWN] = reinterpret_cast<VwEntry>(VwLocalDown);
    t[DEDO_ENTRY_ALLOC_PROC] = reinterpret_cast<VwEntry>(VwAllocProc);
    t[DEDO_ENTRY_FREE_PROC] = reinterpret_cast<VwEntry>(VwFreeProc);
    t[DEDO_ENTRY_SET_USER] = reinterpret_cast<VwEntry>(VwSetUser);
    t[DEDO_ENTRY_SET_SO_RTN] = reinterpret_cast<VwEntry>(VwSetSoRtn);
    t[DEDO_ENTRY_STREAM_CLOSE] = reinterpret_cast<VwEntry>(VwStreamClose);
    t[15] = nullptr;
    t[16] = nullptr;
    t[DEDO_ENTRY_NOOP17] = reinterpret_cast<VwEntry>(NoOpRoutine);
    if (v >= 19) t[DEDO_ENTRY_NOOP18] = reinterpret_cast<VwEntry>(NoOpRoutine);
    if (v >= 22)
        for (int i = 19; i <= 21; i++) t[i] = nullptr;
    if (v >= 29)
        for (int i = 22; i <= 32; i++) t[i] = nullptr;
    return table;
}

DEDO_API ProcRecord *DEDO_CALL VwAllocProc(void) {
    void *block = dedo::PlatformHeapAlloc(dedo::PlatformProcessHeap(), sizeof(ProcRecord));
    if (block == nullptr) return nullptr;
    memset(block, 0, sizeof(ProcRecord));
    ProcRecord *p = static_cast<ProcRecord *>(block);
    // Every entry starts as the no-op, so a stream operation on a record
    // that never saw VwLocalUp calls nothing but the no-op.
    for (int i = 0; i < dedo::kRoutineCount; i++) p->routines[i] = NoOpRoutine;
    p->allocBase = block;
    return p;
}

DEDO_API void DEDO_CALL VwFreeProc(ProcRecord *p) {
    if (p->streamCallRunning) return;  // called from a routine of a running read or section
    // VwStreamClose clears reader, so a reader still here belongs to a
    // stream the host never closed: release it rather than leak it.
    if (p->reader != nullptr) {
        (void)dedo::ReaderDestroy(p->reader);
        p->reader = nullptr;
    }
    if (p->allocBase != nullptr) dedo::PlatformHeapFree(dedo::PlatformProcessHeap(), p->allocBase);
}

DEDO_API void DEDO_CALL VwLocalUp(uint32_t word, uint32_t *place, ProcRecord *p) {
    if (place != nullptr) *place = word;
    for (int i = 0; i < dedo::kRoutineCount; i++) p->routines[i] = NoOpRoutine;
}

DEDO_API void DEDO_CALL VwLocalDown(uint32_t word, uint32_t *place) {
    if (place != nullptr) *place = word;
}

DEDO_API void DEDO_CALL VwSetSoRtn(uint32_t id, SoRoutine routine, ProcRecord *p) {
    if (routine == nullptr) routine = NoOpRoutine;
    const uint32_t n = id & 0xFFFFu;
    if (n >= 1 && n <= 118) {
        p->routines[dedo::RoutineSlot(static_cast<int>(n))] = routine;
    } else if (n == DEDO_SO_ROUTINE121) {
        p->routines[dedo::RoutineSlot(DEDO_SO_ROUTINE121)] = routine;
        p->routines[dedo::RoutineSlot(DEDO_SO_ROUTINE4)] = routine;
    }
}

DEDO_API void DEDO_CALL VwSetUser(uintptr_t user1, uintptr_t user2, ProcRecord *p) {
    p->userWord1 = user1;
    p->userWord2 = user2;
}

DEDO_API void DEDO_CALL VwGetData(void *save16, ProcRecord *p) { memcpy(save16, &p->save, sizeof(SaveRecord)); }

DEDO_API void DEDO_CALL VwSetData(const void *save16, ProcRecord *p) {
    memcpy(&p->save, save16, sizeof(SaveRecord));
}

}  // extern "C"
