// The attribute reader.  Blanks vanish from names, either quote closes a
// value, references in values are decoded to one byte (or kept as written
// when they are not whole), and anything it cannot read ends the search
// with 0.  Bytes come through a ReaderCursor and are sorted by two class
// tables, indexed by the byte + 1 so that the end of input (-1) has a row
// of its own.
#include "markup/attribute_reader.h"

#include <string.h>

#include "markup/byte_classes.h"
#include "markup/references.h"
#include "markup/tag_reader.h"
#include "markup/word_load.h"

namespace dedo {

namespace {

enum AttributeClass : uint8_t {
    kAttrByte,   // stored
    kAttrBlank,  // name phase: dropped wherever it stands
    kAttrEquals, // name phase: ends the name
    kAttrQuote,  // value phase: ends the value
    kAttrAmp,    // value phase: a reference
    kAttrStop,   // given back, no attribute: "/", ">" or the end (name), ">" or the end (value)
};

struct AttributeClassTable {
    uint8_t c[257];  // [byte + 1]; [0] is the end of input
};

constexpr AttributeClassTable MakeAttributeNameClasses() {
    AttributeClassTable t{};
    t.c[0] = kAttrStop;
    for (int b = 0; b < 256; b++) {
        const uint8_t byte = static_cast<uint8_t>(b);
        t.c[b + 1] = HasBits(byte, kBitBlank)              ? kAttrBlank
                     : HasBits(byte, kBitSlash | kBitClose) ? kAttrStop
                     : HasBits(byte, kBitEquals)            ? kAttrEquals
                                                            : kAttrByte;
    }
    return t;
}

constexpr AttributeClassTable MakeAttributeValueClasses() {
    AttributeClassTable t{};
    t.c[0] = kAttrStop;
    for (int b = 0; b < 256; b++) {
        const uint8_t byte = static_cast<uint8_t>(b);
        t.c[b + 1] = HasBits(byte, kBitQuote)   ? kAttrQuote
                     : HasBits(byte, kBitClose) ? kAttrStop
                     : HasBits(byte, kBitAmp)   ? kAttrAmp
                                                : kAttrByte;
    }
    return t;
}

constexpr AttributeClassTable kNamePhase = MakeAttributeNameClasses();
constexpr AttributeClassTable kValuePhase = MakeAttributeValueClasses();

constexpr int kValueStopCount = CountBytesWith(kEndsValueBytes);
constexpr ByteList<kValueStopCount> kValueStopBytes = BytesWith<kValueStopCount>(kEndsValueBytes);

}  // namespace

static inline bool IsQuote(int32_t b) { return b >= 0 && HasBits(static_cast<uint8_t>(b), kBitQuote); }

// The bytes of a little-endian word that end the ordinary bytes of a value:
// the high bit of each such byte is set, and the lowest set bit marks the
// first one exactly (bits above it may be set for bytes that are not
// stops).
static inline uint64_t ValueStops(uint64_t w) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t stops = 0;
    for (const uint8_t stop : kValueStopBytes.b) {
        const uint64_t v = w ^ (ones * stop);
        stops |= (v - ones) & ~v & highs;
    }
    return stops;
}

// The index of the byte that the lowest set bit of stops belongs to.
static inline size_t FirstStop(uint64_t stops) {
#if defined(__GNUC__)
    return static_cast<size_t>(__builtin_ctzll(stops)) / 8;
#else
    size_t i = 0;
    while (!(stops & 0x80)) {
        stops >>= 8;
        i++;
    }
    return i;
#endif
}

// After the 64th value character: pass over the rest of the value, without
// decoding, up to a quote (consumed) or a ">" or the end (given back).
static void SkipValueRest(ReaderCursor &in) {
    for (;;) {
        const int32_t b = in.Next();
        if (IsQuote(b)) return;
        if (b == '>' || b < 0) {
            in.Unget();
            return;
        }
    }
}

static int ReadAttributeFrom(char *name, char *value, ReaderCursor &in) {
    // Name phase.
    int count = 0;
    while (count < kAttributeNameMax) {
        const int32_t b = in.Next();
        const uint8_t cls = kNamePhase.c[b + 1];
        if (cls == kAttrByte) {
            name[count++] = static_cast<char>(b);
        } else if (cls == kAttrEquals) {
            break;
        } else if (cls == kAttrStop) {
            in.Unget();
            return 0;
        }  // a blank vanishes
    }
    name[count] = 0;

    // Quote test: exactly one byte, consumed whatever it is.
    if (!IsQuote(in.Next())) return 0;

    // Value phase.
    int pos = 0;
    for (;;) {
        // The stretch of ordinary bytes that the buffer holds, in place:
        // eight at a time while both the data and the value have room,
        // then one by one.
        const uint8_t *const d = in.Data();
        size_t room = static_cast<size_t>(kAttributeValueMax - pos);
        if (room > in.Available()) room = in.Available();
        size_t k = 0;
        if (DEDO_LITTLE_ENDIAN) {
            while (k + 8 <= room) {
                const uint64_t w = Load8(d + k);
                memcpy(value + pos + k, &w, sizeof w);  // what follows a stop is overwritten or cut off
                const uint64_t stops = ValueStops(w);
                if (stops != 0) {
                    k += FirstStop(stops);
                    break;
                }
                k += 8;
            }
        }
        while (k < room && kValuePhase.c[d[k] + 1] == kAttrByte) {
            value[pos + k] = static_cast<char>(d[k]);
            k++;
        }
        in.Advance(k);
        pos += static_cast<int>(k);
        if (pos == kAttributeValueMax) {
            SkipValueRest(in);
            break;
        }

        const int32_t b = in.Next();
        const uint8_t cls = kValuePhase.c[b + 1];
        if (cls == kAttrQuote) break;
        if (cls == kAttrStop) {
            in.Unget();
            return 0;
        }
        if (cls == kAttrAmp) {
            // A whole reference stores its character, which is data and
            // ends nothing; otherwise the "&" and the letters matched are
            // stored as they are, and the byte after them, or the end, goes
            // back to this phase.
            in.Sync();
            const ReferenceMatch m = DecodeReference(in.reader());
            if (m.ended) ReaderUnget(in.reader());
            in.Load();
            if (m.ch >= 0) {
                value[pos++] = static_cast<char>(m.ch);
            } else {
                value[pos++] = '&';
                for (int i = 0; i < m.count && pos < kAttributeValueMax; i++) value[pos++] = m.letters[i];
            }
        } else {
            value[pos++] = static_cast<char>(b);
        }
        if (pos == kAttributeValueMax) {
            SkipValueRest(in);
            break;
        }
    }
    value[pos] = 0;
    return 1;
}

int ReadAttribute(char *name, char *value, ByteReader *r) {
    ReaderCursor in(r);
    const int found = ReadAttributeFrom(name, value, in);
    in.Sync();
    return found;
}

int FindAttribute(const char *wanted, char *value, ByteReader *r, const ProcRecord *p) {
    char name[kAttributeNameMax + 1];
    (void)ReaderSeek(r, p->save.tagEndPos);
    ReaderCursor in(r);
    int found = 0;
    while (!found && ReadAttributeFrom(name, value, in)) found = NamesEqual(name, wanted);
    in.Sync();
    return found;
}

}  // namespace dedo
