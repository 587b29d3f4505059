// The four ways of doing one document's job through the same host
// routines: the filter through its exports, the limit loop (2048-byte
// reads, one indirect call per byte), and two general XML parsers in SAX
// mode whose handlers make the calls the filter makes.
#ifndef DEDO_BENCH_PERF_CONTENDERS_H
#define DEDO_BENCH_PERF_CONTENDERS_H

#include "bench_perf_host.h"
#include "library/filter_api.h"

namespace dedo::bench {

enum class Contender { kFilter, kLimit, kExpat, kLibxml2, kLimitInHost };

constexpr Contender kAllContenders[] = {Contender::kFilter, Contender::kLimit, Contender::kExpat,
                                        Contender::kLibxml2, Contender::kLimitInHost};

// "filter", "limit", "expat", "libxml2", "limit-in-host"
const char *ContenderName(Contender c);
bool ContenderFromName(const char *name, Contender &c);
// The peers read the XML twin of the document; the others the document.
inline bool ReadsXml(Contender c) { return c == Contender::kExpat || c == Contender::kLibxml2; }

// Run the whole job on file, reporting to routines with counts as
// userWord1.  false when the contender failed (a parse error).
bool RunFilter(const host::FilterApi &api, HostFile file, const HostRoutines &routines, HostCounts &counts);
bool RunLimit(HostFile file, const HostRoutines &routines, HostCounts &counts);
// The same loop compiled into the benchmark program itself, beside the
// routines it calls: for comparison only (see README).
bool RunLimitInHost(HostFile file, const HostRoutines &routines, HostCounts &counts);
bool RunExpat(HostFile file, const HostRoutines &routines, HostCounts &counts);
bool RunLibxml2(HostFile file, const HostRoutines &routines, HostCounts &counts);

bool Run(Contender c, const host::FilterApi &api, HostFile file, const HostRoutines &routines, HostCounts &counts);

}  // namespace dedo::bench

#endif
