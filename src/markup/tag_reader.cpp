// The tag reader and the skip to a tag's end.  When the buffered data holds
// the longest name a tag can have, the name is read and compared in place;
// otherwise byte by byte through the reader, which may refill.
#include "markup/tag_reader.h"

#include "markup/byte_classes.h"
#include "markup/word_load.h"

#include <string.h>

namespace dedo {

namespace {

// What a byte does to a tag name.
enum NameClass : uint8_t {
    kNameByte,   // part of the name
    kNameBlank,  // blank, tab, line feed, carriage return: ends it, consumed
    kNameSlash,  // "/": ends it, consumed, sets EMPTY_TAG
    kNameClose,  // ">": ends it, given back
    kNameZero,   // 0: part of the name, but ends it for the comparison
};

struct NameClassTable {
    uint8_t c[256];
};

constexpr NameClassTable MakeTagNameClasses() {
    NameClassTable t{};
    for (int b = 0; b < 256; b++) {
        const uint8_t byte = static_cast<uint8_t>(b);
        t.c[b] = HasBits(byte, kBitBlank)   ? kNameBlank
                 : HasBits(byte, kBitSlash) ? kNameSlash
                 : HasBits(byte, kBitClose) ? kNameClose
                 : HasBits(byte, kBitZero)  ? kNameZero
                                            : kNameByte;
    }
    return t;
}

constexpr NameClassTable kNameClasses = MakeTagNameClasses();

}  // namespace

// The element number of the first row whose name is exactly the n bytes at
// name (none of them 0), or 0.
static uint32_t LookupElement(const uint8_t *name, int n, uint16_t elementSet) {
    const ElementGroup &group = ElementGroupFor(elementSet);
    for (uint16_t i = 0; i < group.count; i++) {
        const char *row = group.rows[i].name;
        int k = 0;
        while (k < n && static_cast<uint8_t>(row[k]) == name[k]) k++;
        if (k == n && row[n] == 0) return static_cast<uint32_t>(group.rows[i].number);
    }
    return 0;
}

// The lengths of group 0's row names, for the comparison in place.
struct RowLengths {
    uint8_t n[40];
};

constexpr RowLengths MakeRowLengths(const ElementGroup &g) {
    RowLengths l{};
    for (int i = 0; i < g.count; i++) {
        int n = 0;
        while (g.rows[i].name[n] != 0) n++;
        l.n[i] = static_cast<uint8_t>(n);
    }
    return l;
}

constexpr RowLengths kGroup0Lengths = MakeRowLengths(kElementGroup0);

// The comparison in place relies on this: every name is shorter than the
// longest a tag can hold and made of bytes that do not end a name.
constexpr bool PlainRowNames(const ElementGroup &g) {
    for (int i = 0; i < g.count; i++) {
        if (kGroup0Lengths.n[i] == 0 || kGroup0Lengths.n[i] >= kTagNameMax) return false;
        for (int k = 0; k < kGroup0Lengths.n[i]; k++)
            if (kNameClasses.c[static_cast<uint8_t>(g.rows[i].name[k])] != kNameByte) return false;
    }
    return true;
}
static_assert(PlainRowNames(kElementGroup0), "element names fit the comparison in place");

// The row of group 0 that a first byte can only mean, with the masks that
// compare its name as two words, so that a known name costs one test.
// A first byte that several rows share (or a long name) is left to the
// general comparison in ReadTagBuffered.
enum : uint8_t { kNoRow = 0, kTryRows = 0xFF };  // else row + 1

struct FirstByteIndex {
    uint8_t row[256];
    uint64_t mask0[40], mask1[40];
};

constexpr uint64_t LowBytes(int n) { return n <= 0 ? 0 : n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1; }

constexpr FirstByteIndex MakeFirstByteIndex() {
    FirstByteIndex x{};
    for (int i = 0; i < kElementGroup0.count; i++) {
        const uint8_t first = static_cast<uint8_t>(kElementGroup0.rows[i].name[0]);
        const int n = kGroup0Lengths.n[i];
        x.row[first] = (x.row[first] == kNoRow && n <= 16) ? static_cast<uint8_t>(i + 1) : static_cast<uint8_t>(kTryRows);
        x.mask0[i] = LowBytes(n);
        x.mask1[i] = LowBytes(n - 8);
    }
    return x;
}

constexpr FirstByteIndex kFirstByte = MakeFirstByteIndex();

static inline int KnownName(const uint8_t *name) {
    const uint8_t e = kFirstByte.row[name[0]];
    if (e == kNoRow || e == kTryRows || !DEDO_LITTLE_ENDIAN) return -1;
    const int i = e - 1;
    const char *row = kElementGroup0.rows[i].name;
    const uint64_t diff = ((Load8(name) ^ Load8(row)) & kFirstByte.mask0[i]) |
                          ((Load8(name + 8) ^ Load8(row + 8)) & kFirstByte.mask1[i]);
    const uint8_t cls = kNameClasses.c[name[kGroup0Lengths.n[i]]];
    return diff == 0 && cls != kNameByte && cls != kNameZero ? i : -1;
}

// The length of a name up to its first byte 0.
static int ComparedLength(const uint8_t *name, int n) {
    for (int k = 0; k < n; k++)
        if (name[k] == 0) return k;
    return n;
}

static uint32_t Combine(uint32_t number, uint32_t flags) { return number != 0 && flags != 0 ? number | flags : number; }

// The "/", 30 name bytes and the byte after them are all buffered: no refill
// and no end of input can come up.
static uint32_t ReadTagBuffered(ByteReader *r, const ProcRecord *p) {
    const uint8_t *const start = r->cursor;
    const uint8_t *c = start;
    uint32_t flags = 0;
    if (*c == '/') {
        flags = kClosingTag;
        c++;
    }
    const uint8_t *const name = c;
    if (p->save.elementSet == 0) {
        // The element names themselves, compared where they stand.
        const int row = KnownName(name);
        if (row >= 0) {
            const int n = kGroup0Lengths.n[row];
            c = name + n;
            // A blank or "/" is consumed, a ">" stays for SkipToTagEnd.
            const uint8_t cls = kNameClasses.c[*c];
            c += (cls == kNameBlank) | (cls == kNameSlash);
            flags |= cls == kNameSlash ? static_cast<uint32_t>(kEmptyTag) : 0u;
            r->cursor = c;
            r->remaining = static_cast<int16_t>(r->remaining - (c - start));
            return Combine(static_cast<uint32_t>(kElementGroup0.rows[row].number), flags);
        }
    }
    int n = 0;
    int compared = -1;
    uint8_t cls = kNameByte;
    for (;;) {
        while (n < kTagNameMax && (cls = kNameClasses.c[name[n]]) == kNameByte) n++;
        if (n == kTagNameMax || cls != kNameZero) break;
        if (compared < 0) compared = n;
        n++;
    }
    c = name + n;
    if (n < kTagNameMax) {
        if (cls == kNameBlank) {
            c++;
        } else if (cls == kNameSlash) {
            flags |= kEmptyTag;
            c++;
        }  // a ">" stays for SkipToTagEnd
    }
    r->cursor = c;
    r->remaining = static_cast<int16_t>(r->remaining - (c - start));
    return Combine(LookupElement(name, compared < 0 ? n : compared, p->save.elementSet), flags);
}

uint32_t ReadTag(ByteReader *r, const ProcRecord *p) {
    if (r->remaining >= kTagNameMax + 2) return ReadTagBuffered(r, p);

    ReaderCursor in(r);
    uint32_t flags = 0;
    if (in.Next() == '/')
        flags |= kClosingTag;
    else
        in.Unget();

    uint8_t name[kTagNameMax];
    int n = 0;
    while (n < kTagNameMax) {
        const int32_t b = in.Next();
        const uint8_t cls = b < 0 ? static_cast<uint8_t>(kNameClose) : kNameClasses.c[b];
        if (cls == kNameBlank) break;
        if (cls == kNameSlash) {
            flags |= kEmptyTag;
            break;
        }
        if (cls == kNameClose) {  // or the end: given back
            in.Unget();
            break;
        }
        name[n++] = static_cast<uint8_t>(b);
    }
    in.Sync();
    return Combine(LookupElement(name, ComparedLength(name, n), p->save.elementSet), flags);
}

void SkipToTagEnd(ByteReader *r) {
    ReaderCursor in(r);
    for (;;) {
        const int32_t b = in.Next();
        if (b == '>') break;
        if (b < 0) {
            in.Unget();
            break;
        }
    }
    in.Sync();
}

}  // namespace dedo
