// UTF-8: what each lead byte starts, the one decoder of a sequence (on the
// stream's reader for the scanner's step, on bytes in memory for the
// checks), and the value of a whole 4-byte sequence read in place.
#ifndef DEDO_MARKUP_UTF8_H
#define DEDO_MARKUP_UTF8_H

#include <stdint.h>

#include "stream/byte_reader.h"

namespace dedo {

enum : uint32_t { kReplacement = 0xFFFD };

// A byte as the start of a sequence: its length (1 below 0x80, 2 to 4 for
// the lead bytes 0xC0..0xF7, 0 for 0x80..0xBF and 0xF8..0xFF, which start
// none) and the value bits that the lead byte carries.
struct Utf8Lead {
    uint8_t length;
    uint8_t bits;
};

struct Utf8LeadTable {
    Utf8Lead row[256];
};

constexpr Utf8LeadTable MakeUtf8Leads() {
    Utf8LeadTable t{};
    for (int b = 0; b < 256; b++) {
        int ones = 0;
        while (ones < 8 && (b & (0x80 >> ones))) ones++;
        if (ones == 0) {
            t.row[b] = {1, static_cast<uint8_t>(b)};
        } else if (ones >= 2 && ones <= 4) {
            t.row[b] = {static_cast<uint8_t>(ones), static_cast<uint8_t>(b & (0x7F >> ones))};
        } else {
            t.row[b] = {0, 0};
        }
    }
    return t;
}

inline constexpr Utf8LeadTable kUtf8Leads = MakeUtf8Leads();

static_assert(kUtf8Leads.row[0x7F].length == 1 && kUtf8Leads.row[0xBF].length == 0 &&
                  kUtf8Leads.row[0xC0].length == 2 && kUtf8Leads.row[0xEF].length == 3 &&
                  kUtf8Leads.row[0xF7].length == 4 && kUtf8Leads.row[0xF8].length == 0 &&
                  kUtf8Leads.row[0xE2].bits == 0x02 && kUtf8Leads.row[0xF4].bits == 0x04,
              "UTF-8 lead bytes");

constexpr bool IsContinuation(int32_t b) { return (b & 0xC0) == 0x80; }

// A 4-byte form's value as a surrogate pair, when it lies in U+10000..U+10FFFF.
constexpr bool PairValue(uint32_t v) { return v - 0x10000u <= 0xFFFFFu; }
constexpr uint32_t HighHalf(uint32_t v) { return 0xD800u + ((v - 0x10000u) >> 10); }
constexpr uint32_t LowHalf(uint32_t v) { return 0xDC00u + ((v - 0x10000u) & 0x3FFu); }

// What one sequence gives: one unit, or the two halves of a pair.
struct Utf8Units {
    uint32_t unit[2];
    uint8_t count;
    uint8_t ended;  // the input ended inside the sequence
};

// The decoder: the sequence whose lead byte was just taken from in, which
// has Next() (a byte 0..255, or -1 at the end of input) and Unget() (undo
// the Next just before).  Each byte after the lead is read only while it
// continues the sequence: the first one that does not is given back and
// the sequence is one U+FFFD, as is a lead byte that starts no sequence.
// The end of input inside it is not given back.  Overlong 2- and 3-byte
// forms and surrogate values keep their value; a 4-byte form is a
// surrogate pair when its value lies in U+10000..U+10FFFF.
template <typename Source>
constexpr Utf8Units DecodeUtf8From(Source &in, uint8_t lead) {
    const Utf8Lead l = kUtf8Leads.row[lead];
    uint32_t v = l.bits;
    for (int k = 1; k < l.length; k++) {
        const int32_t b = in.Next();
        if (b < 0) return {{kReplacement, 0}, 1, 1};
        if (!IsContinuation(b)) {
            in.Unget();
            return {{kReplacement, 0}, 1, 0};
        }
        v = v << 6 | (static_cast<uint32_t>(b) & 0x3Fu);
    }
    if (l.length == 0) return {{kReplacement, 0}, 1, 0};
    if (l.length < 4) return {{v, 0}, 1, 0};
    if (!PairValue(v)) return {{kReplacement, 0}, 1, 0};
    return {{HighHalf(v), LowHalf(v)}, 2, 0};
}

// The decoder on the stream's reader, standing just after the lead byte:
// the scanner's step for every sequence it does not take in place.
Utf8Units DecodeUtf8(ByteReader *r, uint8_t lead);

// The 4-byte sequence at c read in place: its value, or 0 when the three
// bytes after the lead do not all continue it or the value lies outside
// U+10000..U+10FFFF (then the decoder says what the bytes are).  Entry
// assumptions: c[0] is a lead byte 0xF0..0xF7 and c[1..kUtf8PairReadAhead]
// can be read.  Equal to the decoder for every lead byte and every three
// bytes after it (checked exhaustively by the unit tests).
inline constexpr int kUtf8PairReadAhead = 3;

inline uint32_t Utf8PairValueAt(const uint8_t *c) {
    // The four bytes as one word, the lead in the low byte.
    const uint32_t x = c[0] | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16 |
                       static_cast<uint32_t>(c[3]) << 24;
    if (((x ^ 0x80808000u) & 0xC0C0C000u) != 0) return 0;
    const uint32_t v = (x & 0x07u) << 18 | (x & 0x3F00u) << 4 | (x >> 10 & 0xFC0u) | (x >> 24 & 0x3Fu);
    return PairValue(v) ? v : 0;
}

}  // namespace dedo

#endif
