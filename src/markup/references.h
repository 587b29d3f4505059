// Character references: the five that XML predefines, matched a byte at a
// time (on the stream's reader for the scanner's step and the attribute
// reader, on bytes in memory for the checks), and a whole one compared in
// place as one word, for the scanner's buffered path.
#ifndef DEDO_MARKUP_REFERENCES_H
#define DEDO_MARKUP_REFERENCES_H

#include <stdint.h>

#include "markup/word_load.h"
#include "stream/byte_reader.h"

namespace dedo {

struct Reference {
    char name[6];  // after the "&", with its ";"
    uint8_t ch;
};

enum { kReferenceCount = 5, kReferenceLongest = 5 };

inline constexpr Reference kReferences[kReferenceCount] = {
    {"amp;", '&'}, {"apos;", '\''}, {"gt;", '>'}, {"lt;", '<'}, {"quot;", '"'},
};

constexpr int NameLength(const char *s) {
    int n = 0;
    while (s[n] != 0) n++;
    return n;
}

constexpr bool PrefixFree() {
    for (int i = 0; i < kReferenceCount; i++)
        for (int j = 0; j < kReferenceCount; j++) {
            const int n = NameLength(kReferences[i].name);
            if (i == j || n > NameLength(kReferences[j].name) || n > kReferenceLongest) continue;
            int k = 0;
            while (k < n && kReferences[i].name[k] == kReferences[j].name[k]) k++;
            if (k == n) return false;
        }
    return true;
}
static_assert(PrefixFree(), "no reference name is the start of another");

// The match, a byte at a time: at[k][b] has a bit for each reference whose
// byte k after the "&" is b, whole[n] one for each reference of n bytes.
// No name is a prefix of another, so a reference whose bit survives its
// last byte is the match.
struct ReferenceSteps {
    uint8_t at[kReferenceLongest][256];
    uint8_t whole[kReferenceLongest + 1];
};

constexpr ReferenceSteps MakeReferenceSteps() {
    ReferenceSteps t{};
    for (int i = 0; i < kReferenceCount; i++) {
        const int n = NameLength(kReferences[i].name);
        for (int k = 0; k < n; k++) t.at[k][static_cast<uint8_t>(kReferences[i].name[k])] |= 1u << i;
        t.whole[n] |= 1u << i;
    }
    return t;
}

inline constexpr ReferenceSteps kReferenceSteps = MakeReferenceSteps();

constexpr int LowestBit(uint32_t bits) {
    int i = 0;
    while (!(bits & 1u) && i < 31) {
        bits >>= 1;
        i++;
    }
    return i;
}

// What the bytes after an "&" are: one of the five references written in
// full with its ";" (amp; apos; gt; lt; quot;), or the letters that began
// one of them before a byte that continues none, or before the end.
struct ReferenceMatch {
    int32_t ch;           // the character of a whole reference, else -1
    const char *letters;  // else the letters matched, in order
    uint8_t count;        // how many
    uint8_t ended;        // 1: the input ended after them
};

// The matcher: the reference whose "&" was just taken from in, which has
// Next() (a byte 0..255, or -1 at the end of input) and Unget() (undo the
// Next just before).  The byte that continues none of the references is
// given back; the end of input is not (the caller decides).
template <typename Source>
constexpr ReferenceMatch DecodeReferenceFrom(Source &in) {
    uint32_t alive = (1u << kReferenceCount) - 1;
    for (int k = 0; k < kReferenceLongest; k++) {
        const int32_t b = in.Next();
        const uint32_t next = b < 0 ? 0 : alive & kReferenceSteps.at[k][b];
        if (next == 0) {
            if (b >= 0) in.Unget();
            return {-1, kReferences[LowestBit(alive)].name, static_cast<uint8_t>(k), static_cast<uint8_t>(b < 0)};
        }
        alive = next;
        if (alive & kReferenceSteps.whole[k + 1]) {
            const Reference &ref = kReferences[LowestBit(alive)];
            return {ref.ch, ref.name, static_cast<uint8_t>(k + 1), 0};
        }
    }
    return {-1, "", 0, 0};  // not reached: every name ends within kReferenceLongest bytes
}

// The matcher on the stream's reader, standing just after the "&".
ReferenceMatch DecodeReference(ByteReader *r);

// A whole reference as one masked little-endian word, "&" included, for the
// comparison in place; first[b] is the first reference (+ 1) whose letter
// after the "&" is b, sameFirst[i] the next one (+ 1) with the same letter.
struct ReferenceWords {
    uint64_t word[kReferenceCount], mask[kReferenceCount];
    uint8_t length[kReferenceCount];
    uint8_t first[256];
    uint8_t sameFirst[kReferenceCount];
};

constexpr ReferenceWords MakeReferenceWords() {
    ReferenceWords t{};
    for (int i = kReferenceCount - 1; i >= 0; i--) {
        const int n = 1 + NameLength(kReferences[i].name);
        uint64_t w = '&';
        for (int k = 1; k < n; k++)
            w |= static_cast<uint64_t>(static_cast<uint8_t>(kReferences[i].name[k - 1])) << (8 * k);
        t.word[i] = w;
        t.mask[i] = (uint64_t(1) << (8 * n)) - 1;
        t.length[i] = static_cast<uint8_t>(n);
        const uint8_t letter = static_cast<uint8_t>(kReferences[i].name[0]);
        t.sameFirst[i] = t.first[letter];
        t.first[letter] = static_cast<uint8_t>(i + 1);
    }
    return t;
}

inline constexpr ReferenceWords kReferenceWords = MakeReferenceWords();

// The bytes from the "&" that WholeReference needs in the data (the longest
// reference with its "&"), and the bytes it reads from there: one word.
inline constexpr int kWholeReferenceData = kReferenceLongest + 1;
inline constexpr int kWholeReferenceReads = sizeof(uint64_t);
static_assert(kWholeReferenceData <= kWholeReferenceReads, "a whole reference is one word");

// The word compare of a whole reference.  Entry assumptions: c[0] is "&",
// kWholeReferenceData bytes from c are data, and the kWholeReferenceReads
// bytes from c can be read.  Answers the reference, or -1 when the bytes
// are not one written in full (and on a big-endian machine, where the
// matcher decides every reference).
inline int WholeReference(const uint8_t *c) {
    if (!DEDO_LITTLE_ENDIAN) return -1;
    const uint64_t w = Load8(c);
    for (int i = kReferenceWords.first[c[1]] - 1; i >= 0; i = kReferenceWords.sameFirst[i] - 1)
        if (((w ^ kReferenceWords.word[i]) & kReferenceWords.mask[i]) == 0) return i;
    return -1;
}

}  // namespace dedo

#endif
