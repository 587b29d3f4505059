// Thin wrappers over everything the filter calls in the host: one function
// per output routine and per file operation.  They shape the arguments,
// append the user words, skip routines that are still the no-op, and cut
// routine 5's answer to its low 16 bits.
#ifndef DEDO_INTERFACE_HOST_CALLS_H
#define DEDO_INTERFACE_HOST_CALLS_H

#include "interface/proc_record.h"

namespace dedo {

template <typename Fn>
inline Fn Routine(const ProcRecord *p, int id) {
    return reinterpret_cast<Fn>(reinterpret_cast<VwEntry>(p->routines[RoutineSlot(id)]));
}

inline bool Installed(const ProcRecord *p, int id) {
    return p->routines[RoutineSlot(id)] != static_cast<SoRoutine>(NoOpRoutine);
}

inline void CallChar(const ProcRecord *p, uint32_t ch) {
    if (Installed(p, DEDO_SO_CHAR)) Routine<DedoCharFn>(p, DEDO_SO_CHAR)(ch, p->userWord1, p->userWord2);
}

// A break of the given kind; the answer steers the chunk.
inline int16_t CallBreak(const ProcRecord *p, uint32_t kind) {
    if (!Installed(p, DEDO_SO_BREAK)) return 0;
    return static_cast<int16_t>(Routine<DedoBreakFn>(p, DEDO_SO_BREAK)(kind, 0, p->userWord1, p->userWord2));
}

inline void CallFieldId(const ProcRecord *p, uint32_t firstId) {
    if (Installed(p, DEDO_SO_FIELD_ID))
        Routine<DedoFieldIdFn>(p, DEDO_SO_FIELD_ID)(firstId, p->userWord1, p->userWord2);
}

inline void CallFieldOpen(const ProcRecord *p) {
    if (Installed(p, DEDO_SO_FIELD_OPEN))
        Routine<DedoFieldOpenFn>(p, DEDO_SO_FIELD_OPEN)(1, p->userWord1, p->userWord2);
}

inline void CallFieldBegin(const ProcRecord *p, uint32_t counter, const uint32_t *secondId) {
    if (Installed(p, DEDO_SO_FIELD_BEGIN))
        Routine<DedoFieldBeginFn>(p, DEDO_SO_FIELD_BEGIN)(DEDO_FIELD_MARK, counter, secondId, p->userWord1,
                                                          p->userWord2);
}

inline void CallFieldEnd(const ProcRecord *p, uint32_t counterBefore) {
    if (Installed(p, DEDO_SO_FIELD_END))
        Routine<DedoFieldEndFn>(p, DEDO_SO_FIELD_END)(DEDO_FIELD_MARK, counterBefore, p->userWord1, p->userWord2);
}

inline void CallChunkBegin(const ProcRecord *p) {
    if (Installed(p, DEDO_SO_CHUNK_BEGIN))
        Routine<DedoChunkBeginFn>(p, DEDO_SO_CHUNK_BEGIN)(1, 0, p->userWord1, p->userWord2);
}

inline void CallSectionBegin(const ProcRecord *p) {
    if (Installed(p, DEDO_SO_SECTION_BEGIN))
        Routine<DedoSectionBeginFn>(p, DEDO_SO_SECTION_BEGIN)(0, 0, 0, p->userWord1, p->userWord2);
}

inline void CallSectionType(const ProcRecord *p) {
    if (Installed(p, DEDO_SO_SECTION_TYPE))
        Routine<DedoSectionTypeFn>(p, DEDO_SO_SECTION_TYPE)(DEDO_SECTION_TYPE, p->userWord1, p->userWord2);
}

inline int32_t FileRead(HostFile f, void *buf, uint32_t count, uint32_t *got) {
    return f->read(f, buf, count, got);
}
inline int32_t FileSeek(HostFile f, uint32_t pos) { return f->seek(f, 0, pos); }
inline int32_t FileTell(HostFile f, uint32_t *pos) { return f->tell(f, pos); }

}  // namespace dedo

#endif
