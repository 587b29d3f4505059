// Growth over hostile inputs: megabytes of "<", one endless tag, one
// endless attribute value, runs of 0xFF and of NUL bytes, and a million
// field marks, each read from 1 MB to 64 MB.  Time must grow linearly
// (the fitted O(N) and its RMS show it) and memory must not grow at all:
// the file object makes its bytes as they are read, so neither the input
// nor the calls are held, and the counters report the heap the filter
// holds while it reads and the process's peak resident size.
//
//   bench_hostile [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/filter_api.h"
#include "library/routines.h"

namespace {

using dedo::host::FilterApi;

enum class Kind { kLessThan, kEndlessTag, kEndlessValue, kHighBytes, kNulBytes, kFieldMarks };

// One field mark with one character inside: 38 bytes, so 38 MB hold a
// million of them.
const char kMark[] = "<begin_tag type=\"MAIL_TO\"/>x<end_tag/>";
constexpr size_t kMarkSize = sizeof kMark - 1;

// A HostFile that makes size bytes of one kind on the fly, and notes the
// heap in use at every read.
struct PatternFile {
    HostFileOps ops;
    Kind kind;
    uint64_t size;
    uint64_t pos = 0;
    size_t heapPeak = 0;

    uint8_t At(uint64_t i) const {
        switch (kind) {
        case Kind::kLessThan: return '<';
        case Kind::kEndlessTag: return i < 11 ? "<begin_tag "[i] : 'a';
        case Kind::kEndlessValue: return i < 17 ? "<begin_tag type=\""[i] : 'x';
        case Kind::kHighBytes: return 0xFF;
        case Kind::kNulBytes: return 0;
        case Kind::kFieldMarks: return static_cast<uint8_t>(kMark[i % kMarkSize]);
        }
        return 0;
    }
};

// Bytes handed out by malloc and not freed.  Blocks in the C library's
// per-thread cache count as in use, so main() turns that cache off.
size_t HeapInUse() { return mallinfo2().uordblks; }

PatternFile *Self(HostFile f) { return reinterpret_cast<PatternFile *>(f); }

int32_t DEDO_CALL Read(HostFile f, void *buf, uint32_t count, uint32_t *got) {
    PatternFile *p = Self(f);
    const size_t heap = HeapInUse();
    if (heap > p->heapPeak) p->heapPeak = heap;
    uint64_t n = p->pos < p->size ? p->size - p->pos : 0;
    if (n > count) n = count;
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (uint64_t i = 0; i < n; i++) out[i] = p->At(p->pos + i);
    p->pos += n;
    *got = static_cast<uint32_t>(n);
    return 0;
}
int32_t DEDO_CALL Seek(HostFile f, uint32_t, uint32_t pos) {
    Self(f)->pos = pos;
    return 0;
}
int32_t DEDO_CALL Tell(HostFile f, uint32_t *pos) {
    *pos = static_cast<uint32_t>(Self(f)->pos);
    return 0;
}

// Routines that only count.
struct Counts {
    uint64_t calls = 0;
};
struct Counting {
    template <uint16_t Id, typename... A>
    static int32_t Routine(uintptr_t u1, uintptr_t, A...) {
        reinterpret_cast<Counts *>(u1)->calls++;
        return 0;
    }
};
using CountingRoutines = dedo::host::RoutinesOf<Counting>;

const FilterApi &Api() {
    static FilterApi api;
    static bool loaded = false;
    if (!loaded) {
        std::string error;
        const char *env = std::getenv("DEDO_FILTER");
        if (!dedo::host::LoadFilter(env && *env ? env : DEDO_LIBRARY_PATH, api, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        loaded = true;
    }
    return api;
}

void Hostile(benchmark::State &state, Kind kind) {
    const FilterApi &api = Api();
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    size_t heapHeld = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        PatternFile file{{nullptr, Read, nullptr, Seek, Tell}, kind, size};
        Counts counts;
        const size_t before = HeapInUse();
        ProcRecord *proc = api.allocProc();
        uint32_t place = 0;
        api.localUp(0, &place, proc);
        api.setSoRtn(DEDO_SO_CHAR, dedo_char_routine(CountingRoutines::Char), proc);
        api.setSoRtn(DEDO_SO_BREAK, dedo_break_routine(CountingRoutines::Break), proc);
        api.setSoRtn(DEDO_SO_FIELD_ID, dedo_field_id_routine(CountingRoutines::FieldId), proc);
        api.setSoRtn(DEDO_SO_FIELD_END, dedo_field_end_routine(CountingRoutines::FieldEnd), proc);
        api.setUser(reinterpret_cast<uintptr_t>(&counts), 0, proc);
        uint32_t info[4] = {};
        api.streamOpen(&file.ops, 0, 0, info, proc);
        api.streamSection(nullptr, proc);
        while (api.streamRead(nullptr, proc) == DEDO_CHUNK_DONE) {
        }
        api.streamClose(nullptr, proc);
        api.freeProc(proc);
        if (file.heapPeak > before && file.heapPeak - before > heapHeld) heapHeld = file.heapPeak - before;
        calls = counts.calls;
        benchmark::DoNotOptimize(calls);
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
    state.SetComplexityN(static_cast<int64_t>(size));
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["filter_heap_bytes"] = static_cast<double>(heapHeld);
    state.counters["peak_rss_kb"] = static_cast<double>(ru.ru_maxrss);
}

void Sizes(benchmark::internal::Benchmark *b) {
    b->RangeMultiplier(4)->Range(1 << 20, 64 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(Hostile, less_than_signs, Kind::kLessThan)->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, endless_tag, Kind::kEndlessTag)->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, endless_attribute_value, Kind::kEndlessValue)->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, bytes_0xff, Kind::kHighBytes)->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, nul_bytes, Kind::kNulBytes)->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, field_marks, Kind::kFieldMarks)->Apply(Sizes);

int main(int argc, char **argv) {
    // Start again without the per-thread cache of freed blocks, so that
    // the heap in use is what is really held.
    static const char kNoCache[] = "glibc.malloc.tcache_count=0";
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables == nullptr || std::strstr(tunables, kNoCache) == nullptr) {
        setenv("GLIBC_TUNABLES", kNoCache, 1);
        execv("/proc/self/exe", argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
