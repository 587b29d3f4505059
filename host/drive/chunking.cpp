// The chunk policies: chars:N, every and random:SEED parsed, and the
// seeded draw that decides which line breaks end a chunk.
#include "drive/chunking.h"

#include <cstdlib>

#include "dedofields.h"

namespace dedo::host {

static bool ParseNumber(const std::string &s, uint64_t &out) {
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtoull(s.c_str(), nullptr, 10);
    return true;
}

// splitmix64: spreads any seed, including 0, over the whole state.
static uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

bool ChunkPolicy::Parse(const std::string &text, ChunkPolicy &out, std::string &error) {
    ChunkPolicy p;
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (name == "every" && colon == std::string::npos) {
        p.kind_ = kChars;
        p.chars_ = 0;
    } else if (name == "chars" && ParseNumber(arg, p.chars_)) {
        p.kind_ = kChars;
    } else if (name == "random" && ParseNumber(arg, p.seed_)) {
        p.kind_ = kRandom;
        p.state_ = Mix(p.seed_);
        if (p.state_ == 0) p.state_ = 1;  // xorshift needs a nonzero state
    } else {
        error = "chunking must be chars:N, every or random:SEED, not \"" + text + "\"";
        return false;
    }
    out = p;
    return true;
}

// Every break but a line break under chars:N.
int32_t ChunkPolicy::AnswerOther(uint32_t kind) {
    if (kind == DEDO_BREAK_END) return DEDO_CHUNK_STOP;
    if (kind != DEDO_BREAK_LINE) return 0;
    // xorshift64*; one draw per line break, a quarter of them end the chunk.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const uint64_t r = state_ * 0x2545F4914F6CDD1Dull;
    return (r >> 62) == 0 ? DEDO_CHUNK_DONE : 0;
}

std::string ChunkPolicy::Describe() const {
    if (kind_ == kRandom) return "random:" + std::to_string(seed_);
    if (chars_ == 0) return "every";
    return "chars:" + std::to_string(chars_);
}

}  // namespace dedo::host
