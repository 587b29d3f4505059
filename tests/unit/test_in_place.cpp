// The in-place forms of the scanner's buffered path against the decoders
// that every other path takes, over every input they can meet: the value of
// a 4-byte UTF-8 form, and the word compare of a whole reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "markup/references.h"
#include "markup/utf8.h"

using namespace dedo;

namespace {

std::string Hex(const uint8_t *b, int n) {
    std::string s;
    char buf[8];
    for (int i = 0; i < n; i++) {
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", b[i]);
        s += buf;
    }
    return s;
}

}  // namespace

// Every lead byte 0xF0..0xF7 followed by every three bytes (2^27 forms):
// the in-place path takes a form exactly when the decoder makes it a
// surrogate pair, with the same halves and all four bytes consumed.  Each
// character beyond U+FFFF is one such form.
TEST(InPlaceUtf8, TheFourBytePathIsTheDecoderForEveryLeadAndEveryThreeBytesAfterIt) {
    uint64_t taken = 0, wrong = 0;
    std::string firstWrong;
    uint8_t c[1 + kUtf8PairReadAhead];
    for (uint32_t lead = 0xF0; lead <= 0xF7; lead++) {
        c[0] = static_cast<uint8_t>(lead);
        for (uint32_t rest = 0; rest < (1u << 24); rest++) {
            c[1] = static_cast<uint8_t>(rest >> 16);
            c[2] = static_cast<uint8_t>(rest >> 8);
            c[3] = static_cast<uint8_t>(rest);
            const uint32_t v = Utf8PairValueAt(c);
            MemoryBytes in{c + 1, 3};
            const Utf8Units u = DecodeUtf8From(in, c[0]);
            const bool same = v != 0 ? u.count == 2 && u.unit[0] == HighHalf(v) && u.unit[1] == LowHalf(v) &&
                                           in.at == 3 && !u.ended
                                     : u.count != 2;
            taken += v != 0;
            if (!same && wrong++ == 0) firstWrong = Hex(c, 4);
        }
    }
    EXPECT_EQ(wrong, 0u) << "first at " << firstWrong;
    EXPECT_EQ(taken, 0x100000u);  // U+10000..U+10FFFF
}

// A reference's first five bytes after the "&" drawn from the letters of
// the five names, a byte of none of them and 0 (13^5 cases; the word
// compare reads no further): the compare finds a reference exactly when
// the matcher finds one, the same, over the same bytes.
TEST(InPlaceReferences, TheWordCompareIsTheMatcherForEveryFiveBytesAfterTheAmpersand) {
    if (!DEDO_LITTLE_ENDIAN) GTEST_SKIP() << "the word compare is for little-endian machines";
    const uint8_t alphabet[] = {'a', 'm', 'p', ';', 'o', 's', 'g', 't', 'l', 'q', 'u', 'x', 0};
    const int n = static_cast<int>(sizeof alphabet);
    uint64_t found = 0, wrong = 0;
    std::string firstWrong;
    uint8_t c[kWholeReferenceReads] = {'&'};
    for (int k = kWholeReferenceData; k < kWholeReferenceReads; k++) c[k] = 'x';
    int digit[kWholeReferenceData - 1] = {};
    for (;;) {
        for (int k = 1; k < kWholeReferenceData; k++) c[k] = alphabet[digit[k - 1]];
        const int i = WholeReference(c);
        MemoryBytes in{c + 1, kWholeReferenceData - 1};
        const ReferenceMatch m = DecodeReferenceFrom(in);
        const bool same = i >= 0 ? m.ch == kReferences[i].ch && 1 + m.count == kReferenceWords.length[i] &&
                                       in.at == m.count
                                 : m.ch < 0;
        found += i >= 0;
        if (!same && wrong++ == 0) firstWrong = Hex(c, kWholeReferenceData);
        int d = 0;
        while (d < kWholeReferenceData - 1 && ++digit[d] == n) digit[d++] = 0;
        if (d == kWholeReferenceData - 1) break;
    }
    EXPECT_EQ(wrong, 0u) << "first at " << firstWrong;
    // Each name followed by every byte string that fills the five: gt; and
    // lt; by n^2, amp; by n, apos; and quot; by one.
    EXPECT_EQ(found, 2u * n * n + n + 2u);
}
