// The host routines the filter calls, one row each, in the manner of the
// public header's DEDO_FIELD_LIST: what installs, traces, records or counts
// routines (the driver, the trace, the recorder, the benchmarks) is made
// from this table, so that a routine's number, name, arity and prototype
// are written once.
#ifndef DEDO_HOST_LIBRARY_ROUTINES_H
#define DEDO_HOST_LIBRARY_ROUTINES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "dedofields.h"

// X(number, Name, name, arity, Fn, cast, params, args):
//   number  the routine number (dedofields.h)
//   Name    the name of the routine in code: CallSink's method, a trampoline
//   name    the name traces show
//   arity   the arguments before the two user words
//   Fn      the public header's prototype, and cast its typed cast
//   params  those arguments as parameters, args the same as arguments
#define DEDO_HOST_ROUTINES(X)                                                                                     \
    X(DEDO_SO_CHAR, Char, "char", 1, DedoCharFn, dedo_char_routine, (uint32_t ch), (ch))                        \
    X(DEDO_SO_FIELD_OPEN, FieldOpen, "field-open", 1, DedoFieldOpenFn, dedo_field_open_routine, (uint32_t one),  \
      (one))                                                                                                      \
    X(DEDO_SO_BREAK, Break, "break", 2, DedoBreakFn, dedo_break_routine, (uint32_t kind, uint32_t zero),         \
      (kind, zero))                                                                                               \
    X(DEDO_SO_SECTION_BEGIN, SectionBegin, "section-begin", 3, DedoSectionBeginFn, dedo_section_begin_routine,   \
      (uint32_t zero1, uint32_t zero2, uint32_t zero3), (zero1, zero2, zero3))                                    \
    X(DEDO_SO_FIELD_BEGIN, FieldBegin, "field-begin", 3, DedoFieldBeginFn, dedo_field_begin_routine,             \
      (uint32_t mark, uint32_t number, const uint32_t *secondId), (mark, number, secondId))                       \
    X(DEDO_SO_FIELD_END, FieldEnd, "field-end", 2, DedoFieldEndFn, dedo_field_end_routine,                       \
      (uint32_t mark, uint32_t number), (mark, number))                                                           \
    X(DEDO_SO_CHUNK_BEGIN, ChunkBegin, "chunk-begin", 2, DedoChunkBeginFn, dedo_chunk_begin_routine,             \
      (uint32_t one, uint32_t zero), (one, zero))                                                                 \
    X(DEDO_SO_SECTION_TYPE, SectionType, "section-type", 1, DedoSectionTypeFn, dedo_section_type_routine,        \
      (uint32_t type), (type))                                                                                    \
    X(DEDO_SO_FIELD_ID, FieldId, "field-id", 1, DedoFieldIdFn, dedo_field_id_routine, (uint32_t firstId),        \
      (firstId))

// A parenthesised list of the table without its parentheses.
#define DEDO_HOST_UNPACK_(...) __VA_ARGS__

namespace dedo::host {

struct RoutineInfo {
    uint16_t number;
    const char *name;
    int arity;
};

#define DEDO_HOST_ROUTINE_INFO_(number, Name, name, arity, ...) {number, name, arity},
inline constexpr RoutineInfo kHostRoutines[] = {DEDO_HOST_ROUTINES(DEDO_HOST_ROUTINE_INFO_)};
#undef DEDO_HOST_ROUTINE_INFO_
inline constexpr size_t kHostRoutineCount = sizeof kHostRoutines / sizeof kHostRoutines[0];

// The row of a routine number, or null for a number the filter never calls.
inline const RoutineInfo *FindRoutine(uint32_t number) {
    for (const RoutineInfo &r : kHostRoutines)
        if (r.number == number) return &r;
    return nullptr;
}

// Each arity counts its prototype's arguments before the user words.
template <typename Fn>
struct RoutineArity;
template <typename... A>
struct RoutineArity<int32_t(DEDO_CALL *)(A...)> {
    static constexpr int value = int(sizeof...(A)) - 2;
};
#define DEDO_HOST_CHECK_ARITY_(number, Name, name, arity, Fn, ...) \
    static_assert(RoutineArity<Fn>::value == arity, "the arity of " name " is its prototype's");
DEDO_HOST_ROUTINES(DEDO_HOST_CHECK_ARITY_)
#undef DEDO_HOST_CHECK_ARITY_

// A routine per row for a Target: each passes its arguments on to
//   Target::template Routine<number>(user1, user2, arguments...)
// so that what a host's routines do is one template, folded by the
// compiler for each number.
template <typename Target>
struct RoutinesOf {
#define DEDO_HOST_TRAMPOLINE_(number, Name, name, arity, Fn, cast, params, args)               \
    static int32_t DEDO_CALL Name(DEDO_HOST_UNPACK_ params, uintptr_t user1, uintptr_t user2) { \
        return Target::template Routine<number>(user1, user2, DEDO_HOST_UNPACK_ args);          \
    }
    DEDO_HOST_ROUTINES(DEDO_HOST_TRAMPOLINE_)
#undef DEDO_HOST_TRAMPOLINE_
};

// A routine as VwSetSoRtn takes it, with its row.
struct InstalledRoutine {
    uint16_t number;
    const char *name;
    SoRoutine routine;
};

// Target's routines in table order, each through its number's typed cast.
template <typename Target>
const std::array<InstalledRoutine, kHostRoutineCount> &RoutineSetOf() {
#define DEDO_HOST_INSTALLED_(number, Name, name, arity, Fn, cast, ...) \
    InstalledRoutine{number, name, cast(RoutinesOf<Target>::Name)},
    static const std::array<InstalledRoutine, kHostRoutineCount> set = {{DEDO_HOST_ROUTINES(DEDO_HOST_INSTALLED_)}};
#undef DEDO_HOST_INSTALLED_
    return set;
}

}  // namespace dedo::host

#endif
