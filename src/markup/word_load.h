// Unaligned 8-byte loads, for comparing names a word at a time where the
// byte order lets a masked word stand for its first bytes.
#ifndef DEDO_MARKUP_WORD_LOAD_H
#define DEDO_MARKUP_WORD_LOAD_H

#include <stdint.h>
#include <string.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define DEDO_LITTLE_ENDIAN 0
#else
#define DEDO_LITTLE_ENDIAN 1
#endif

namespace dedo {

static inline uint64_t Load8(const void *s) {
    uint64_t v;
    memcpy(&v, s, sizeof v);
    return v;
}

}  // namespace dedo

#endif
