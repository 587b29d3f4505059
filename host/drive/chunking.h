// How the tool answers breaks, and so where chunks end: at the first line
// break after N characters, at every break, or at breaks picked by a seeded
// generator.  The final break (kind 2) is always answered -1.
#ifndef DEDO_HOST_CHUNKING_H
#define DEDO_HOST_CHUNKING_H

#include <cstdint>
#include <string>

#include "dedofields.h"

namespace dedo::host {

class ChunkPolicy {
public:
    // "chars:N", "every" or "random:SEED".  Answers false with a reason.
    static bool Parse(const std::string &text, ChunkPolicy &out, std::string &error);

    // The answer to a break of this kind after charsInChunk characters of
    // the current chunk.  Copying the policy copies its generator state, so
    // a copy taken at a chunk boundary answers that chunk again identically.
    int32_t Answer(uint32_t kind, uint64_t charsInChunk) {
        if (kind == DEDO_BREAK_LINE && kind_ == kChars) return charsInChunk >= chars_ ? DEDO_CHUNK_DONE : 0;
        return AnswerOther(kind);
    }

    std::string Describe() const;

private:
    int32_t AnswerOther(uint32_t kind);

    enum Kind { kChars, kRandom } kind_ = kChars;
    uint64_t chars_ = 4096;
    uint64_t seed_ = 0;
    uint64_t state_ = 0;
};

}  // namespace dedo::host

#endif
