// The counting host routines and the memory file.  Kept out of line on
// purpose (see the header).
#include "bench_perf_host.h"

#include <malloc.h>

#include <cstring>
#include <initializer_list>

#define DEDO_NOINLINE __attribute__((noinline))

namespace dedo::bench {

namespace {

HostCounts *Of(uintptr_t u1) { return reinterpret_cast<HostCounts *>(u1); }

DEDO_NOINLINE int32_t DEDO_CALL CountChar(uint32_t, uintptr_t u1, uintptr_t) {
    Of(u1)->chars++;
    return 0;
}
DEDO_NOINLINE int32_t DEDO_CALL CountFieldOpen(uint32_t, uintptr_t u1, uintptr_t) {
    Of(u1)->fieldOpens++;
    return 0;
}
DEDO_NOINLINE int32_t DEDO_CALL CountBreak(uint32_t kind, uint32_t, uintptr_t u1, uintptr_t) {
    Of(u1)->breaks++;
    if (kind == DEDO_BREAK_END) Of(u1)->endBreaks++;
    return 0;
}
DEDO_NOINLINE int32_t DEDO_CALL CountSectionBegin(uint32_t, uint32_t, uint32_t, uintptr_t u1, uintptr_t) {
    Of(u1)->sections++;
    return 0;
}
DEDO_NOINLINE int32_t DEDO_CALL CountFieldBegin(uint32_t, uint32_t, const uint32_t *, uintptr_t u1, uintptr_t) {
    Of(u1)->fieldBegins++;
    return 0;
}
DEDO_NOINLINE int32_t DEDO_CALL CountFieldEnd(uint32_t, uint32_t, uintptr_t u1, uintptr_t) {
    Of(u1)->fieldEnds++;
    return 0;
}
DEDO_NOINLINE int32_t DEDO_CALL CountChunkBegin(uint32_t, uint32_t, uintptr_t u1, uintptr_t) {
    Of(u1)->chunkBegins++;
    return 0;
}
DEDO_NOINLINE int32_t DEDO_CALL CountSectionType(uint32_t, uintptr_t u1, uintptr_t) {
    Of(u1)->sections++;
    return 0;
}
DEDO_NOINLINE int32_t DEDO_CALL CountFieldId(uint32_t, uintptr_t u1, uintptr_t) {
    Of(u1)->fieldIds++;
    return 0;
}

// The checking routines fold routine number and arguments into the hash,
// in calling order, so two translations agree only if every call does.
void Fold(uintptr_t u1, uint32_t id, uint64_t a = 0, uint64_t b = 0) {
    HostCounts *c = Of(u1);
    uint64_t h = c->hash;
    for (uint64_t v : {uint64_t(id), a, b}) h = (h ^ v) * 0x100000001B3ull;
    c->hash = h;
}

DEDO_NOINLINE int32_t DEDO_CALL CheckChar(uint32_t ch, uintptr_t u1, uintptr_t u2) {
    Fold(u1, DEDO_SO_CHAR, ch);
    return CountChar(ch, u1, u2);
}
DEDO_NOINLINE int32_t DEDO_CALL CheckFieldOpen(uint32_t one, uintptr_t u1, uintptr_t u2) {
    Fold(u1, DEDO_SO_FIELD_OPEN, one);
    return CountFieldOpen(one, u1, u2);
}
DEDO_NOINLINE int32_t DEDO_CALL CheckBreak(uint32_t kind, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    Fold(u1, DEDO_SO_BREAK, kind, zero);
    return CountBreak(kind, zero, u1, u2);
}
DEDO_NOINLINE int32_t DEDO_CALL CheckSectionBegin(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2) {
    Fold(u1, DEDO_SO_SECTION_BEGIN, a | (uint64_t(b) << 32), c);
    return CountSectionBegin(a, b, c, u1, u2);
}
DEDO_NOINLINE int32_t DEDO_CALL CheckFieldBegin(uint32_t mark, uint32_t counter, const uint32_t *second,
                                                uintptr_t u1, uintptr_t u2) {
    Fold(u1, DEDO_SO_FIELD_BEGIN, mark | (uint64_t(counter) << 32), *second);
    return CountFieldBegin(mark, counter, second, u1, u2);
}
DEDO_NOINLINE int32_t DEDO_CALL CheckFieldEnd(uint32_t mark, uint32_t counter, uintptr_t u1, uintptr_t u2) {
    Fold(u1, DEDO_SO_FIELD_END, mark, counter);
    return CountFieldEnd(mark, counter, u1, u2);
}
DEDO_NOINLINE int32_t DEDO_CALL CheckChunkBegin(uint32_t one, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    Fold(u1, DEDO_SO_CHUNK_BEGIN, one, zero);
    return CountChunkBegin(one, zero, u1, u2);
}
DEDO_NOINLINE int32_t DEDO_CALL CheckSectionType(uint32_t type, uintptr_t u1, uintptr_t u2) {
    Fold(u1, DEDO_SO_SECTION_TYPE, type);
    return CountSectionType(type, u1, u2);
}
DEDO_NOINLINE int32_t DEDO_CALL CheckFieldId(uint32_t firstId, uintptr_t u1, uintptr_t u2) {
    Fold(u1, DEDO_SO_FIELD_ID, firstId);
    return CountFieldId(firstId, u1, u2);
}

DEDO_NOINLINE int32_t DEDO_CALL GrowthBreak(uint32_t kind, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    if (kind == DEDO_BREAK_END) g_heapAtEnd = HeapInUse();
    return CountBreak(kind, zero, u1, u2);
}

DEDO_NOINLINE int32_t DEDO_CALL FileRead(HostFile f, void *buf, uint32_t count, uint32_t *got) {
    BenchFile *m = reinterpret_cast<BenchFile *>(f);
    uint64_t n = m->pos < m->total ? m->total - m->pos : 0;
    if (n > count) n = count;
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (uint64_t done = 0; done < n;) {  // across the seams of a repeated block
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
    if (whence != 0) return 1;
    reinterpret_cast<BenchFile *>(f)->pos = pos;
    return 0;
}

DEDO_NOINLINE int32_t DEDO_CALL FileTell(HostFile f, uint32_t *pos) {
    *pos = static_cast<uint32_t>(reinterpret_cast<BenchFile *>(f)->pos);
    return 0;
}

}  // namespace

const HostRoutines kCountingRoutines = {CountChar,     CountFieldOpen,  CountBreak,
                                        CountSectionBegin, CountFieldBegin, CountFieldEnd,
                                        CountChunkBegin,   CountSectionType, CountFieldId};
const HostRoutines kCheckingRoutines = {CheckChar,     CheckFieldOpen,  CheckBreak,
                                        CheckSectionBegin, CheckFieldBegin, CheckFieldEnd,
                                        CheckChunkBegin,   CheckSectionType, CheckFieldId};
const HostRoutines kGrowthRoutines = {CountChar,     CountFieldOpen,  GrowthBreak,
                                      CountSectionBegin, CountFieldBegin, CountFieldEnd,
                                      CountChunkBegin,   CountSectionType, CountFieldId};

size_t g_heapAtEnd = 0;

size_t HeapInUse() { return mallinfo2().uordblks; }

BenchFile::BenchFile(const char *data, size_t size, uint64_t totalBytes)
    : block(data), blockSize(size), total(totalBytes), pos(0) {
    ops.reserved0 = nullptr;
    ops.read = FileRead;
    ops.reserved2 = nullptr;
    ops.seek = FileSeek;
    ops.tell = FileTell;
}

}  // namespace dedo::bench
