// The fuzz targets: how each one reads its input as a document and a host
// behaviour, and the properties it checks.  The libFuzzer entry points, the
// seed maker and the regression replay test all call these, so an input
// means the same thing everywhere.
//
//   document  the input is the document.  It is read in one chunk, and in
//             chunks under four fixed host behaviours (short reads, breaks
//             that end chunks, text output off); the chunks together must
//             make the one chunk's calls, and each chunk must repeat from
//             its saved record.
//   chunks    a document and a host behaviour: read sizes, break answers
//             that end chunks or let the scan go on, a first SaveRecord;
//             the same properties as "document".
//   session   a document and a program of host calls: reads, failing
//             reads, seeks and tells, any break answers, saves and
//             restores, VwSetData with any bytes, tell, seek, close and
//             reopen, silenced routines, information requests, entry-point
//             table versions, and save/restore repeats.  Every call is
//             checked (see checked_session.h).
//
// The chunks and session inputs start with the document: a 32-bit
// little-endian length, then that many bytes (fewer if the input ends).
#ifndef DEDO_FUZZ_TARGETS_H
#define DEDO_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "checked_session.h"
#include "library/filter_api.h"

namespace dedo::fuzz {

// Empty when every property held; otherwise the first one that broke.
using Check = std::string (*)(const host::FilterApi &api, const uint8_t *data, size_t size);

struct Target {
    const char *name;
    Check check;
    // Inputs for this target that read the given document.
    std::vector<std::string> (*seeds)(const std::string &document);
};

extern const Target kTargets[3];
const Target *FindTarget(const std::string &name);

// A host behaviour for reading a document chunk by chunk.
struct ChunkPlan {
    std::vector<uint32_t> readSizes;  // cycled; empty: whole 2048-byte reads
    std::vector<int32_t> answers;     // cycled over the line breaks; none may stop the scan
    bool hasInitial = false;          // restore this record right after the open
    host::SaveBytes initial{};
    bool restoreFresh = false;        // repeat every chunk in a fresh instance
    bool restoreSame = false;         // repeat every chunk, last first, in the same one
};

// The chunking properties of one document under one plan.
std::string CheckChunking(const host::FilterApi &api, const std::string &document, const ChunkPlan &plan);

// The four plans of the document target.
std::vector<ChunkPlan> DocumentPlans();

}  // namespace dedo::fuzz

#endif
