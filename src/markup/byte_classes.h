// The bytes that mean something inside a tag, as one 256-entry table of
// named bits.  The tag reader, the attribute reader and the field marks'
// in-place value read all take their special bytes from it.
#ifndef DEDO_MARKUP_BYTE_CLASSES_H
#define DEDO_MARKUP_BYTE_CLASSES_H

#include <stdint.h>

namespace dedo {

enum MarkupBit : uint8_t {
    kBitBlank = 1 << 0,   // space, tab, line feed, carriage return
    kBitSlash = 1 << 1,   // "/"
    kBitClose = 1 << 2,   // ">"
    kBitQuote = 1 << 3,   // '"' and "'"
    kBitAmp = 1 << 4,     // "&"
    kBitEquals = 1 << 5,  // "="
    kBitZero = 1 << 6,    // 0
};

enum : uint8_t {
    // The bytes that end a tag name.
    kEndsTagName = kBitBlank | kBitSlash | kBitClose,
    // The bytes that end an attribute value's ordinary bytes: either quote
    // closes it, ">" ends the search, "&" starts a reference.
    kEndsValueBytes = kBitQuote | kBitClose | kBitAmp,
};

struct MarkupByteTable {
    uint8_t bits[256];
};

constexpr MarkupByteTable MakeMarkupBytes() {
    MarkupByteTable t{};
    t.bits[uint8_t(' ')] = t.bits[uint8_t('\t')] = t.bits[uint8_t('\n')] = t.bits[uint8_t('\r')] = kBitBlank;
    t.bits[uint8_t('/')] = kBitSlash;
    t.bits[uint8_t('>')] = kBitClose;
    t.bits[uint8_t('"')] = t.bits[uint8_t('\'')] = kBitQuote;
    t.bits[uint8_t('&')] = kBitAmp;
    t.bits[uint8_t('=')] = kBitEquals;
    t.bits[0] = kBitZero;
    return t;
}

inline constexpr MarkupByteTable kMarkupBytes = MakeMarkupBytes();

constexpr bool HasBits(uint8_t byte, uint8_t bits) { return (kMarkupBytes.bits[byte] & bits) != 0; }

// The bytes that carry any of the given bits, in ascending order, for the
// loops that look for them a word at a time.
template <int N>
struct ByteList {
    uint8_t b[N];
};

template <int N>
constexpr ByteList<N> BytesWith(uint8_t bits) {
    ByteList<N> list{};
    int n = 0;
    for (int b = 0; b < 256; b++)
        if (HasBits(static_cast<uint8_t>(b), bits) && n < N) list.b[n++] = static_cast<uint8_t>(b);
    return list;
}

constexpr int CountBytesWith(uint8_t bits) {
    int n = 0;
    for (int b = 0; b < 256; b++) n += HasBits(static_cast<uint8_t>(b), bits);
    return n;
}

}  // namespace dedo

#endif
