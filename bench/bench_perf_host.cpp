// The counting host routines and the memory file.  Kept out of line on
// purpose (see the header).
#include "bench_perf_host.h"

#include <malloc.h>

#include <cstring>
#include <initializer_list>

// Supplies both ends of a job: routines that record what a contender reports, and a memory file
// that feeds it. Counting, Checking and Growth each become a HostRoutines table through
// RoutinesFor. The latter two do their extra work and then forward to Counting, so the counters
// mean the same in all three. A BenchFile's constructor installs the file functions, which cast
// the handle back to the BenchFile.
#define DEDO_NOINLINE __attribute__((noinline))

namespace dedo::bench {

namespace {

// Valid only while the HostCounts whose address was installed as the user word is alive.
HostCounts *Of(uintptr_t u1) { return reinterpret_cast<HostCounts *>(u1); }

// Counts each call of routine Id.
template <uint16_t Id>
void Count(HostCounts *c, uint32_t first) {
    // Id is fixed at compile time, so each routine contains just its own increment and no run-time
    // dispatch.
    if constexpr (Id == DEDO_SO_CHAR) c->chars++;
    if constexpr (Id == DEDO_SO_FIELD_OPEN) c->fieldOpens++;
    if constexpr (Id == DEDO_SO_BREAK) {
        c->breaks++;
        // An end break counts in both totals, hence the extra one in the parity check's sum.
        if (first == DEDO_BREAK_END) c->endBreaks++;
    }
    if constexpr (Id == DEDO_SO_SECTION_BEGIN || Id == DEDO_SO_SECTION_TYPE) c->sections++;
    if constexpr (Id == DEDO_SO_FIELD_BEGIN) c->fieldBegins++;
    if constexpr (Id == DEDO_SO_FIELD_END) c->fieldEnds++;
    if constexpr (Id == DEDO_SO_CHUNK_BEGIN) c->chunkBegins++;
    if constexpr (Id == DEDO_SO_FIELD_ID) c->fieldIds++;
}

struct Counting {
    template <uint16_t Id, typename... A>
    static int32_t Routine(uintptr_t u1, uintptr_t, uint32_t first, A...) {
        Count<Id>(Of(u1), first);
        return 0;
    }
};

// The checking routines fold routine number and arguments into the hash,
// in calling order, so two translations agree only if every call does.
inline uint64_t Word(uint32_t v) { return v; }
// Hashes the value pointed to, since the address can differ between contenders making the same
// call. The pointer must not be null.
inline uint64_t Word(const uint32_t *secondId) { return *secondId; }

struct Checking {
    template <uint16_t Id, typename... A>
    static int32_t Routine(uintptr_t u1, uintptr_t u2, uint32_t first, A... rest) {
        HostCounts *c = Of(u1);
        uint64_t h = c->hash;
        // Multiplying after each xor makes order count: with P the multiplier, 1 then 2 gives (P ^
        // 2) * P, while 2 then 1 gives (2P ^ 1) * P.
        for (uint64_t v : {uint64_t(Id), Word(first), Word(rest)...}) h = (h ^ v) * 0x100000001B3ull;
        c->hash = h;
        return Counting::Routine<Id>(u1, u2, first, rest...);
    }
};

// Counting, and at the break of kind 2 a sample of the heap in use.
struct Growth {
    template <uint16_t Id, typename... A>
    static int32_t Routine(uintptr_t u1, uintptr_t u2, uint32_t first, A... rest) {
        // RunFilter frees its record only after reading ends, so the sample includes what the
        // filter still holds.
        if constexpr (Id == DEDO_SO_BREAK)
            if (first == DEDO_BREAK_END) g_heapAtEnd = HeapInUse();
        return Counting::Routine<Id>(u1, u2, first, rest...);
    }
};

template <typename Target>
constexpr HostRoutines RoutinesFor() {
// The initializers follow row order, which matches the members because HostRoutines is declared
// from the same table.
#define DEDO_BENCH_MEMBER_(number, Name, ...) host::RoutinesOf<Target>::Name,
    return HostRoutines{DEDO_HOST_ROUTINES(DEDO_BENCH_MEMBER_)};
#undef DEDO_BENCH_MEMBER_
}

DEDO_NOINLINE int32_t DEDO_CALL FileRead(HostFile f, void *buf, uint32_t count, uint32_t *got) {
    BenchFile *m = reinterpret_cast<BenchFile *>(f);
    // A position at or past the end gives 0, where a plain unsigned subtraction would wrap.
    uint64_t n = m->pos < m->total ? m->total - m->pos : 0;
    if (n > count) n = count;
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (uint64_t done = 0; done < n;) {  // across the seams of a repeated block
        // With a block of 1000, a total of 5000, position 2900 and a count of 2048, the pieces are
        // 100, 1000 and 948. An empty block needs a total of 0, or this would divide by zero.
        const size_t at = static_cast<size_t>((m->pos + done) % m->blockSize);
        size_t piece = m->blockSize - at;
        if (piece > n - done) piece = static_cast<size_t>(n - done);
        std::memcpy(out + done, m->block + at, piece);
        done += piece;
    }
    m->pos += n;
    *got = static_cast<uint32_t>(n);
    return 0;
}

DEDO_NOINLINE int32_t DEDO_CALL FileSeek(HostFile f, uint32_t whence, uint32_t pos) {
    // Only absolute seeks are accepted; others leave the position alone.
    if (whence != 0) return 1;
    reinterpret_cast<BenchFile *>(f)->pos = pos;
    return 0;
}

DEDO_NOINLINE int32_t DEDO_CALL FileTell(HostFile f, uint32_t *pos) {
    *pos = static_cast<uint32_t>(reinterpret_cast<BenchFile *>(f)->pos);
    return 0;
}

}  // namespace

const HostRoutines kCountingRoutines = RoutinesFor<Counting>();
const HostRoutines kCheckingRoutines = RoutinesFor<Checking>();
const HostRoutines kGrowthRoutines = RoutinesFor<Growth>();

size_t g_heapAtEnd = 0;

// mallinfo2 has size_t fields, where the older mallinfo has int ones that wrap on large heaps.
size_t HeapInUse() { return mallinfo2().uordblks; }

// Borrows data without copying, so the caller's text must outlive the file.
BenchFile::BenchFile(const char *data, size_t size, uint64_t totalBytes)
    : block(data), blockSize(size), total(totalBytes), pos(0) {
    ops.reserved0 = nullptr;
    ops.read = FileRead;
    ops.reserved2 = nullptr;
    ops.seek = FileSeek;
    ops.tell = FileTell;
}

}  // namespace dedo::bench
