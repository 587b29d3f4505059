// The contenders as the benchmark runs them: the filter through its exports,
// the loaded contenders (bench_perf_loaded.cpp) through their library, and
// the limit loop once more inside the benchmark program itself.
#include "bench_perf_contenders.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dedo::bench {

// Maps each Contender to a name and a job, and lets Run pick the job. RunFilter drives the
// filter's exports directly, RunLimitInHost carries its own loop, and the other three call
// functions that Loaded finds in one shared library. Every job passes the address of the caller's
// HostCounts as the first user word, which is how the routines know where to count.
const char *ContenderName(Contender c) {
    switch (c) {
    case Contender::kFilter: return "filter";
    case Contender::kLimit: return "limit";
    case Contender::kExpat: return "expat";
    case Contender::kLibxml2: return "libxml2";
    case Contender::kLimitInHost: return "limit-in-host";
    }
    return "?";
}

// Searches through ContenderName, so the two directions cannot disagree. c is left untouched when
// nothing matches.
bool ContenderFromName(const char *name, Contender &c) {
    for (Contender k : kAllContenders)
        if (std::strcmp(name, ContenderName(k)) == 0) {
            c = k;
            return true;
        }
    return false;
}

bool RunFilter(const host::FilterApi &api, HostFile file, const HostRoutines &h, HostCounts &counts) {
    ProcRecord *p = api.allocProc();
    if (p == nullptr) return false;
    uint32_t place = 0;
    api.localUp(0, &place, p);
// Expands to one setSoRtn call per row of the routine table, each pointer going through that row's
// cast.
#define DEDO_BENCH_INSTALL_(number, Name, name, arity, Fn, cast, ...) api.setSoRtn(number, cast(h.Name), p);
    DEDO_HOST_ROUTINES(DEDO_BENCH_INSTALL_)
#undef DEDO_BENCH_INSTALL_
    api.setUser(reinterpret_cast<uintptr_t>(&counts), 0, p);
    uint32_t streamInfo[4] = {0, 0, 0, 0};
    // When the open fails, reading and closing are skipped, but the record is still freed below.
    bool ok = api.streamOpen(file, 0, 0, streamInfo, p) == 0;
    if (ok) {
        api.streamSection(nullptr, p);
        while (api.streamRead(nullptr, p) == DEDO_CHUNK_DONE) {
        }
        api.streamClose(nullptr, p);
    }
    api.freeProc(p);
    return ok;
}

namespace {

using LoadedJob = bool (*)(HostFile, const HostRoutines *, uintptr_t);

// A job of the loaded contenders' library, bound on first use.
LoadedJob Loaded(const char *name) {
    // Opened once and never closed, so the job pointers stay valid. RTLD_NOW resolves the
    // library's symbols here and not during a measured run.
    static void *const library = dlopen(DEDO_LOADED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    void *f = library != nullptr ? dlsym(library, name) : nullptr;
    if (f == nullptr) {
        std::fprintf(stderr, "bench_perf: cannot bind %s in %s\n", name, DEDO_LOADED_LIBRARY_PATH);
        std::exit(1);
    }
    return reinterpret_cast<LoadedJob>(f);
}

uintptr_t User(HostCounts &counts) { return reinterpret_cast<uintptr_t>(&counts); }

}  // namespace

bool RunLimit(HostFile file, const HostRoutines &h, HostCounts &counts) {
    // The lookup runs on the first call only; later calls go straight through the pointer.
    static const LoadedJob job = Loaded("DedoLimitJob");
    return job(file, &h, User(counts));
}

bool RunExpat(HostFile file, const HostRoutines &h, HostCounts &counts) {
    static const LoadedJob job = Loaded("DedoExpatJob");
    return job(file, &h, User(counts));
}

bool RunLibxml2(HostFile file, const HostRoutines &h, HostCounts &counts) {
    static const LoadedJob job = Loaded("DedoLibxml2Job");
    return job(file, &h, User(counts));
}

bool RunLimitInHost(HostFile file, const HostRoutines &h, HostCounts &counts) {
    uint8_t buffer[2048];
    const DedoCharFn put = h.Char;
    const uintptr_t u1 = User(counts);
    for (;;) {
        uint32_t got = 0;
        if (file->read(file, buffer, sizeof buffer, &got) != 0 || got == 0) return true;
        // The address of got went to read, so the compiler must assume that put could change it.
        // The copy keeps the loop bound in a local that nothing else can reach.
        const uint32_t n = got;
        for (uint32_t i = 0; i < n; i++) put(buffer[i], u1, 0);
    }
}

bool Run(Contender c, const host::FilterApi &api, HostFile file, const HostRoutines &h, HostCounts &counts) {
    // Without a default label, compilers can warn when a new Contender has no case here.
    switch (c) {
    case Contender::kFilter: return RunFilter(api, file, h, counts);
    case Contender::kLimit: return RunLimit(file, h, counts);
    case Contender::kExpat: return RunExpat(file, h, counts);
    case Contender::kLibxml2: return RunLibxml2(file, h, counts);
    case Contender::kLimitInHost: return RunLimitInHost(file, h, counts);
    }
    return false;
}

}  // namespace dedo::bench
