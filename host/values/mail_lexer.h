// What the time and address parsers share of RFC 5322's lexical rules: a
// class per byte, the skipping of comments and folding white space, and
// the check of a UTF-8 sequence (RFC 6532 lets UTF-8 stand in text).
#ifndef DEDO_HOST_VALUES_MAIL_LEXER_H
#define DEDO_HOST_VALUES_MAIL_LEXER_H

#include <cstddef>
#include <cstdint>

namespace dedo::host::mail {

enum : uint8_t {
    kSpace = 1,   // space, tab, CR, LF: folding white space
    kDigit = 2,   // 0-9
    kAlpha = 4,   // A-Z a-z
    kAtext = 8,   // RFC 5322 atext (letters and digits included)
    kHigh = 16,   // 0x80..0xFF: part of a UTF-8 sequence, checked where met
};

struct ByteClasses {
    uint8_t c[256];
    constexpr ByteClasses() : c() {
        c[uint8_t(' ')] = c[uint8_t('\t')] = c[uint8_t('\r')] = c[uint8_t('\n')] = kSpace;
        for (int b = '0'; b <= '9'; b++) c[b] = kDigit | kAtext;
        for (int b = 'A'; b <= 'Z'; b++) c[b] = c[b + 32] = kAlpha | kAtext;
        for (const char *s = "!#$%&'*+-/=?^_`{|}~"; *s; s++) c[uint8_t(*s)] = kAtext;
        for (int b = 0x80; b < 0x100; b++) c[b] = kHigh;
    }
};
inline constexpr ByteClasses kClasses;

inline bool Is(uint8_t b, uint8_t cls) { return (kClasses.c[b] & cls) != 0; }

// The length of the valid UTF-8 sequence at p (a lead byte 0x80 or more),
// or 0 when it is not one: no overlong forms, no surrogates, nothing past
// U+10FFFF.
inline size_t Utf8Length(const uint8_t *p, const uint8_t *end) {
    const uint8_t b = p[0];
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (size_t(end - p) < n || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; i++)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

// Skips the comments at p, at '(', and the white space and comments after
// them.  Comments nest and may hold quoted pairs.  Answers false when a
// comment is not closed or holds bytes that are not UTF-8, or a NUL.
bool SkipComments(const uint8_t *&p, const uint8_t *end);

// Skips comments and folding white space (CFWS) from p; most often there
// is a blank or nothing, so that part is inline.
inline bool SkipCfws(const uint8_t *&p, const uint8_t *end) {
    while (p < end && Is(*p, kSpace)) p++;
    return p == end || *p != '(' || SkipComments(p, end);
}

}  // namespace dedo::host::mail

#endif
