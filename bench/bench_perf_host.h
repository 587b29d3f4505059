// The minimal host that every contender reports to: output routines that
// only count (or, for the parity check, also fold each call into a hash),
// and a file object over memory that serves 2048-byte reads.  They live in
// their own translation unit and are never inlined, so no contender's
// calls can be optimised away or merged.
#ifndef DEDO_BENCH_PERF_HOST_H
#define DEDO_BENCH_PERF_HOST_H

#include <cstddef>
#include <cstdint>

#include "dedofields.h"
#include "library/routines.h"

namespace dedo::bench {

// What the routines saw; userWord1 of every call is the address of one.
struct HostCounts {
    uint64_t chars = 0;
    uint64_t breaks = 0;
    uint64_t endBreaks = 0;
    uint64_t fieldIds = 0;
    uint64_t fieldOpens = 0;
    uint64_t fieldBegins = 0;
    uint64_t fieldEnds = 0;
    uint64_t chunkBegins = 0;
    uint64_t sections = 0;
    uint64_t hash = 0;  // checking routines only: the whole call sequence
};

// One routine per call the filter makes, a member per row of the routine
// table, named as the row.
struct HostRoutines {
#define DEDO_BENCH_ROUTINE_(number, Name, name, arity, Fn, ...) Fn Name;
    DEDO_HOST_ROUTINES(DEDO_BENCH_ROUTINE_)
#undef DEDO_BENCH_ROUTINE_
};

extern const HostRoutines kCountingRoutines;  // count only
extern const HostRoutines kCheckingRoutines;  // count and hash every argument
// Counting, and at the break of kind 2 a sample of the heap in use.
extern const HostRoutines kGrowthRoutines;
// Bytes of heap in use at the last break of kind 2 (kGrowthRoutines).
extern size_t g_heapAtEnd;
size_t HeapInUse();

// A HostFile over `block`, repeated until `total` bytes have been served
// (total == size for a plain document).  Reads deliver up to the count
// asked for; seek and tell work on the absolute position.
struct BenchFile {
    HostFileOps ops;  // first: the HostFile is this object's address
    const char *block;
    size_t blockSize;
    uint64_t total;
    uint64_t pos;

    BenchFile(const char *data, size_t size, uint64_t totalBytes);
    HostFile handle() { return &ops; }
};

}  // namespace dedo::bench

#endif
