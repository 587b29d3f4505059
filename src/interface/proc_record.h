// The instance record, the routine table's order of numbers, and the no-op
// routine that stands in for every routine the host has not installed.
#ifndef DEDO_INTERFACE_PROC_RECORD_H
#define DEDO_INTERFACE_PROC_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "dedofields.h"

namespace dedo {
struct ByteReader;

enum { kRoutineCount = 119 };

// Entry index of each routine number (1..118, 121), -1 for numbers without
// an entry.  The entries keep the order 1-30, 113, 109-112, 31-35, 104,
// 36-75, 114, 76-103, 105-108, 115-118, 121.
struct RoutineSlots {
    int8_t slot[DEDO_SO_MAX + 1];
};

constexpr RoutineSlots MakeRoutineSlots() {
    RoutineSlots m{};
    for (int i = 0; i <= DEDO_SO_MAX; i++) m.slot[i] = -1;
    const int ranges[][2] = {{1, 30},   {113, 113}, {109, 112}, {31, 35},   {104, 104}, {36, 75},
                             {114, 114}, {76, 103}, {105, 108}, {115, 118}, {121, 121}};
    int next = 0;
    for (const auto &r : ranges)
        for (int id = r[0]; id <= r[1]; id++) m.slot[id] = static_cast<int8_t>(next++);
    return m;
}

constexpr RoutineSlots kRoutineSlots = MakeRoutineSlots();

constexpr int RoutineSlot(int id) { return kRoutineSlots.slot[id]; }

static_assert(RoutineSlot(30) == 29 && RoutineSlot(113) == 30 && RoutineSlot(31) == 35 &&
                  RoutineSlot(121) == kRoutineCount - 1 && RoutineSlot(119) == -1 && RoutineSlot(120) == -1,
              "routine table order");

}  // namespace dedo

struct ProcRecord {
    SaveRecord save;  // first, so that its address is the record's
    dedo::ByteReader *reader;
    SoRoutine routines[dedo::kRoutineCount];
    uintptr_t userWord1;
    uintptr_t userWord2;
    void *allocBase;
    // Set while a VwStreamRead or VwStreamSection of this record runs, so
    // that the stream entry points and VwFreeProc, called from one of its
    // routines, refuse instead of freeing or moving what the running call
    // uses.  Outside the SaveRecord: VwSetData cannot clear it.
    uint8_t streamCallRunning;
};

static_assert(offsetof(ProcRecord, save) == 0, "the SaveRecord heads the ProcRecord");

// The no-op routine under its internal name; the four exported names are
// aliases of it, so they share its address.
extern "C" int32_t DEDO_CALL NoOpRoutine(void);

#endif
