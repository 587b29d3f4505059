// Throughput of the filter against the limit of its interface and against
// two general XML parsers, on the same documents and the same counting host;
// and the filter's cost and memory as the document grows from 1 MB to 256 MB.
//
//   bench_perf [benchmark flags]     the benchmarks (DEDO_BENCH_MB sets the
//                                    document size, 32 by default)
//   bench_perf --check               every contender's calls agree with the
//                                    filter's, call by call
//   bench_perf --run=KIND/CONTENDER [--mb=N]
//                                    one job with callgrind collection on
//                                    only around it (for instructions/byte)
//   bench_perf --write=KIND [--xml] [--mb=N]
//                                    the document (or its XML twin) on
//                                    standard output
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench_perf_contenders.h"
#include "bench_perf_host.h"
#include "library/filter_api.h"
#include "generator.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

using namespace dedo;
using namespace dedo::bench;

namespace {

// Turns the command line into a parity check, a single measured job, a document written to
// standard output, or the registered benchmarks. Each mode gets its text from DocFor, which builds
// and caches a document with its XML twin. Modes that run a contender wrap that text in a
// BenchFile and read the results from a HostCounts. The routine table they pass decides what is
// recorded: plain counts for timing, a call hash for parity, a heap sample for growth.
constexpr size_t kMiB = size_t(1) << 20;

// Unset, empty, non-numeric, zero and negative values all give the fallback. strtol stops at the
// first character that is no digit, so "16MB" gives 16.
size_t EnvMiB(const char *name, size_t fallback) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == 0) return fallback;
    const long n = std::strtol(v, nullptr, 10);
    return n > 0 ? static_cast<size_t>(n) : fallback;
}

// A non-empty DEDO_FILTER overrides the built-in path. A failed load ends the process, so callers
// can use the reference without checking it.
const host::FilterApi &Api() {
    static host::FilterApi api;
    static bool loaded = false;
    if (!loaded) {
        const char *path = std::getenv("DEDO_FILTER");
        std::string error;
        if (!host::LoadFilter(path && *path ? path : DEDO_LIBRARY_PATH, api, error)) {
            std::fprintf(stderr, "bench_perf: %s\n", error.c_str());
            std::exit(1);
        }
        loaded = true;
    }
    return api;
}

// Both spellings of one document; stats describes the dedo text and is what Check() compares the
// filter with.
struct Doc {
    std::string dedo;
    std::string xml;
    DocStats stats;
};

// Each kind and size is generated once and kept until exit. A BenchFile only points into these
// strings, and the references stay valid as the cache grows because every Doc has its own heap
// allocation.
const Doc &DocFor(DocKind kind, size_t bytes) {
    static std::map<std::pair<DocKind, size_t>, std::unique_ptr<Doc>> cache;
    auto &slot = cache[{kind, bytes}];
    if (!slot) {
        slot = std::make_unique<Doc>();
        slot->dedo = Generate(kind, bytes, 1, &slot->stats);
        slot->xml = XmlTwin(slot->dedo);
    }
    return *slot;
}

// The two texts differ in length, so each contender's throughput is computed from the bytes it
// reads itself.
const std::string &InputOf(const Doc &d, Contender c) { return ReadsXml(c) ? d.xml : d.dedo; }

// This is the process's high-water mark and never falls: it includes cached documents and whatever
// earlier benchmarks needed.
double PeakRssMiB() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_Job(benchmark::State &state, DocKind kind, Contender c) {
    // Generating the document and loading the filter happen before the timed loop, so neither is
    // measured.
    const std::string &in = InputOf(DocFor(kind, EnvMiB("DEDO_BENCH_MB", 32) * kMiB), c);
    const host::FilterApi &api = Api();
    for (auto _ : state) {
        // A fresh file per iteration starts at position 0; a reused one would already be at its
        // end and serve nothing.
        BenchFile file(in.data(), in.size(), in.size());
        HostCounts counts;
        if (!Run(c, api, file.handle(), kCountingRoutines, counts)) state.SkipWithError("the job failed");
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["doc_bytes"] = static_cast<double>(in.size());
}

// The same 1 MiB of messages served again and again up to the size asked
// for: the filter's work must grow with the bytes, its memory must not.
void BM_Growth(benchmark::State &state, DocKind kind) {
    const Doc &block = DocFor(kind, kMiB);
    // range(0) counts MiB, so 64 serves 64 * 1048576 bytes out of the one cached block. The last
    // copy is cut short if the block's length does not divide the total.
    const uint64_t total = static_cast<uint64_t>(state.range(0)) * kMiB;
    const host::FilterApi &api = Api();
    // Sampled once the block and the filter library are loaded, so their memory drops out of the
    // difference reported below.
    const size_t heapBefore = HeapInUse();
    for (auto _ : state) {
        BenchFile file(block.dedo.data(), block.dedo.size(), total);
        HostCounts counts;
        if (!RunFilter(api, file.handle(), kGrowthRoutines, counts)) state.SkipWithError("the job failed");
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    state.SetComplexityN(static_cast<int64_t>(total));
    // The growth routines overwrite g_heapAtEnd at every end break, so this reports the last
    // iteration.
    state.counters["heap_during_read"] = static_cast<double>(g_heapAtEnd - heapBefore);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void RegisterAll() {
    for (DocKind kind : kAllKinds)
        for (Contender c : kAllContenders) {
            const std::string name = std::string("job/") + KindName(kind) + "/" + ContenderName(c);
            benchmark::RegisterBenchmark(name.c_str(), BM_Job, kind, c)->Unit(benchmark::kMillisecond);
        }
    // Doubling from 1 to 256 gives nine sizes, to which the linear complexity is fitted.
    for (DocKind kind : {DocKind::kText, DocKind::kField}) {
        const std::string name = std::string("growth/") + KindName(kind);
        benchmark::RegisterBenchmark(name.c_str(), BM_Growth, kind)
            ->RangeMultiplier(2)
            ->Range(1, 256)
            ->Unit(benchmark::kMillisecond)
            ->Complexity(benchmark::oN);
    }
}

// ---- --check ----------------------------------------------------------------

int failures = 0, passes = 0;

// A failure is only counted and printed, so one run of --check lists every mismatch and not just
// the first.
void Expect(bool ok, const std::string &what) {
    (ok ? passes : failures)++;
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
}

// Counts start from zero on each call, the hash included, which makes the hashes of two runs
// comparable. A total above in.size() serves the text repeatedly.
HostCounts Checked(Contender c, const std::string &in, uint64_t total, bool &ran) {
    BenchFile file(in.data(), in.size(), total);
    HostCounts counts;
    ran = Run(c, Api(), file.handle(), kCheckingRoutines, counts);
    return counts;
}

// Equal counters alone would miss a changed character or two swapped calls; the hash covers
// arguments and order.
bool SameCounts(const HostCounts &a, const HostCounts &b) {
    return a.chars == b.chars && a.breaks == b.breaks && a.endBreaks == b.endBreaks && a.fieldIds == b.fieldIds &&
           a.fieldOpens == b.fieldOpens && a.fieldBegins == b.fieldBegins && a.fieldEnds == b.fieldEnds &&
           a.chunkBegins == b.chunkBegins && a.sections == b.sections && a.hash == b.hash;
}

// The four field numbers are ids, opens, begins and ends. At 20 digits per counter the line takes
// 167 characters, so it fits the buffer. End breaks, chunk begins and sections are compared but
// not printed, so two differing results can print alike.
std::string Describe(const HostCounts &c) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "chars %llu breaks %llu fields %llu/%llu/%llu/%llu hash %016llx",
                  (unsigned long long)c.chars, (unsigned long long)c.breaks, (unsigned long long)c.fieldIds,
                  (unsigned long long)c.fieldOpens, (unsigned long long)c.fieldBegins,
                  (unsigned long long)c.fieldEnds, (unsigned long long)c.hash);
    return buf;
}

// Every contender must do the same job on every kind of document, or the
// benchmark compares different work.
int Check() {
    for (DocKind kind : kAllKinds) {
        const Doc &d = DocFor(kind, 384 * 1024);
        const std::string k = KindName(kind);
        bool ran = false;
        const HostCounts filter = Checked(Contender::kFilter, d.dedo, d.dedo.size(), ran);
        Expect(ran, k + ": the filter runs");
        const DocStats &s = d.stats;
        // The extra break is the one that ends the document: 10 line feeds and 4 paragraphs must
        // give 15 breaks, one of them an end break.
        Expect(filter.chars == s.units && filter.breaks == s.lineFeeds + s.paragraphs + 1 &&
                   filter.endBreaks == 1 && filter.fieldIds == s.fields && filter.fieldOpens == s.fields &&
                   filter.fieldBegins == s.fields && filter.fieldEnds == s.fields && filter.chunkBegins == 1 &&
                   filter.sections == 2,
               k + ": the filter reports what the generator wrote: " + Describe(filter));
        for (Contender c : {Contender::kExpat, Contender::kLibxml2}) {
            const HostCounts peer = Checked(c, d.xml, d.xml.size(), ran);
            Expect(ran && SameCounts(peer, filter),
                   k + ": " + ContenderName(c) + " makes the filter's calls: " + Describe(peer));
        }
        // The limit loops don't parse, so the bytes of marks count as characters too and no break
        // is ever reported.
        for (Contender c : {Contender::kLimit, Contender::kLimitInHost}) {
            const HostCounts limit = Checked(c, d.dedo, d.dedo.size(), ran);
            Expect(ran && limit.chars == d.dedo.size() && limit.breaks == 0,
                   k + ": " + ContenderName(c) + " calls once per byte");
        }
        // Three copies of the document served as one file: three times the calls.
        const HostCounts thrice = Checked(Contender::kFilter, d.dedo, 3 * d.dedo.size(), ran);
        // The end break comes once per file, not once per copy. With 15 breaks for one copy, three
        // copies must give 3 * 14 + 1 = 43.
        Expect(ran && thrice.chars == 3 * filter.chars && thrice.fieldEnds == 3 * filter.fieldEnds &&
                   thrice.breaks == 3 * (filter.breaks - 1) + 1,
               k + ": a repeated document reports each copy in full");
    }
    std::printf("parity: %d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}

// ---- --run=KIND/CONTENDER -----------------------------------------------------

int RunOne(const std::string &choice, size_t mib) {
    // For "text/filter" the slash is at 4, so the kind is the first 4 characters and the contender
    // starts at offset 5. The test for a missing slash must come first, since the other two use
    // its position.
    const size_t slash = choice.find('/');
    DocKind kind;
    Contender c;
    if (slash == std::string::npos || !KindFromName(choice.substr(0, slash), kind) ||
        !ContenderFromName(choice.c_str() + slash + 1, c)) {
        std::fprintf(stderr, "bench_perf: --run wants KIND/CONTENDER, e.g. text/filter\n");
        return 2;
    }
    const std::string &in = InputOf(DocFor(kind, mib * kMiB), c);
    const host::FilterApi &api = Api();
    {  // once outside the measurement, so that lazy binding is not counted
        // The cut may fall inside a tag, so a parser may well reject this piece; the result is
        // ignored because only the side effect of binding matters. For contenders in the loaded
        // library, this run also does the dlopen and dlsym.
        const std::string small = in.substr(0, 4096);
        BenchFile file(small.data(), small.size(), small.size());
        HostCounts counts;
        (void)Run(c, api, file.handle(), kCountingRoutines, counts);
    }
    BenchFile file(in.data(), in.size(), in.size());
    HostCounts counts;
    // The macro flips the collection state, so callgrind has to start with collection off and the
    // two toggles must stay paired. Without the valgrind header it expands to nothing. The result
    // is kept in ok and printed after the second toggle, which leaves the printing out of the
    // count.
    CALLGRIND_TOGGLE_COLLECT;
    const bool ok = Run(c, api, file.handle(), kCountingRoutines, counts);
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("bytes %zu chars %llu\n", in.size(), (unsigned long long)counts.chars);
    return ok ? 0 : 1;
}

// Returns 2 for an unknown kind and 1 for a short write, so a truncated document shows in the exit
// status.
int WriteOne(const std::string &name, size_t mib, bool xml) {
    DocKind kind;
    if (!KindFromName(name, kind)) {
        std::fprintf(stderr, "bench_perf: --write wants text, field, utf8 or astral\n");
        return 2;
    }
    const Doc &d = DocFor(kind, mib * kMiB);
    const std::string &out = xml ? d.xml : d.dedo;
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // This size serves --run and --write only. The job benchmarks read DEDO_BENCH_MB themselves
    // with a default of 32, and --check uses a fixed size.
    size_t mib = EnvMiB("DEDO_BENCH_MB", 8);
    std::string run, write;
    bool xml = false;
    for (int i = 1; i < argc; i++) {
        // Acts as soon as it is seen, so arguments after it are not looked at.
        if (std::strcmp(argv[i], "--check") == 0) return Check();
        if (std::strncmp(argv[i], "--run=", 6) == 0) run = argv[i] + 6;
        if (std::strncmp(argv[i], "--write=", 8) == 0) write = argv[i] + 8;
        if (std::strcmp(argv[i], "--xml") == 0) xml = true;
        if (std::strncmp(argv[i], "--mb=", 5) == 0) mib = static_cast<size_t>(std::atol(argv[i] + 5));
    }
    // --run wins when both are given. An empty "--run=" falls through to the benchmark library,
    // which reports it as unrecognized.
    if (!run.empty()) return RunOne(run, mib);
    if (!write.empty()) return WriteOne(write, mib, xml);

    // Benchmarks must be registered before RunSpecifiedBenchmarks. Initialize takes the flags it
    // knows out of argv, so whatever is left is an error.
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
