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

// What the byte that ended a name does, by its class, for the three
// readers below: a blank or "/" is consumed, and "/" sets EMPTY_TAG; a ">"
// or the end of input (read as kNameClose) stays for SkipToTagEnd or the
// scanner.  Name bytes end nothing (their rows are never read).
struct NameEnd {
    uint32_t flags;
    uint32_t consumed;
};

struct NameEndTable {
    NameEnd row[5];
};

constexpr NameEndTable MakeNameEnds() {
    NameEndTable t{};
    t.row[kNameBlank] = {0, 1};
    t.row[kNameSlash] = {kEmptyTag, 1};
    t.row[kNameClose] = {0, 0};
    return t;
}

constexpr NameEndTable kNameEnds = MakeNameEnds();

constexpr const NameEnd &EndOfName(uint8_t cls) { return kNameEnds.row[cls]; }

// The flag of the byte right after the "<".
constexpr uint32_t ClosingFlag(int32_t b) { return b == '/' ? static_cast<uint32_t>(kClosingTag) : 0u; }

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

constexpr bool NonzeroNumbers(const ElementGroup &g) {
    for (int i = 0; i < g.count; i++)
        if (g.rows[i].number == 0) return false;
    return true;
}
static_assert(NonzeroNumbers(kElementGroup0), "a known element's code always carries its flags");

// The row of group 0 that a first byte can only mean, with its name as two
// words and the masks that compare them, so that a known name costs one
// test.  A first byte that several rows share (or a long name) is left to
// the general comparison in ReadTagBuffered.
enum : uint8_t { kNoRow = 0, kTryRows = 0xFF };  // else known + 1

// The in-place reads run only when the "/", 30 name bytes and the byte
// after them are buffered: all they read is data.  KnownName reads two
// words of name bytes and the byte after a name of at most that length.
constexpr int kTagInPlaceData = kTagNameMax + 2;
constexpr int kKnownNameMax = 2 * sizeof(uint64_t);
static_assert(1 + kKnownNameMax + 1 <= kTagInPlaceData, "KnownName reads only buffered data");

struct KnownRow {
    uint64_t word[2], mask[2];
    uint32_t number;
    uint8_t length;
};

struct FirstByteIndex {
    uint8_t known[256];
    KnownRow row[40];
};

constexpr uint64_t LowBytes(int n) { return n <= 0 ? 0 : n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1; }

// The bytes of s from k on, the first in the low byte, up to its end.
constexpr uint64_t Word(const char *s, int k, int n) {
    uint64_t w = 0;
    for (int i = 7; i >= 0; i--) w = w << 8 | (k + i < n ? static_cast<uint8_t>(s[k + i]) : 0u);
    return w;
}

constexpr FirstByteIndex MakeFirstByteIndex() {
    FirstByteIndex x{};
    for (int i = 0; i < kElementGroup0.count; i++) {
        const char *name = kElementGroup0.rows[i].name;
        const uint8_t first = static_cast<uint8_t>(name[0]);
        const int n = kGroup0Lengths.n[i];
        const bool alone = x.known[first] == kNoRow && n <= kKnownNameMax;
        x.known[first] = alone ? static_cast<uint8_t>(i + 1) : static_cast<uint8_t>(kTryRows);
        x.row[i] = {{Word(name, 0, n), Word(name, 8, n)},
                    {LowBytes(n), LowBytes(n - 8)},
                    static_cast<uint32_t>(kElementGroup0.rows[i].number),
                    static_cast<uint8_t>(n)};
    }
    return x;
}

constexpr FirstByteIndex kFirstByte = MakeFirstByteIndex();

// The known row whose name stands at name, ended by a byte that ends names
// for the comparison, or nullptr.
static inline const KnownRow *KnownName(const uint8_t *name) {
    const uint8_t e = kFirstByte.known[name[0]];
    if (e == kNoRow || e == kTryRows || !DEDO_LITTLE_ENDIAN) return nullptr;
    const KnownRow &k = kFirstByte.row[e - 1];
    const uint64_t diff = ((Load8(name) ^ k.word[0]) & k.mask[0]) | ((Load8(name + 8) ^ k.word[1]) & k.mask[1]);
    const uint8_t cls = kNameClasses.c[name[k.length]];
    return diff == 0 && cls != kNameByte && cls != kNameZero ? &k : nullptr;
}

// The length of a name up to its first byte 0.
static int ComparedLength(const uint8_t *name, int n) {
    for (int k = 0; k < n; k++)
        if (name[k] == 0) return k;
    return n;
}

static uint32_t Combine(uint32_t number, uint32_t flags) { return number != 0 && flags != 0 ? number | flags : number; }

// A known element name, compared where it stands.  Entry assumptions: the
// "/", 30 name bytes and the byte after them are all buffered, and
// elementSet is 0.  Answers the element code, or 0 for a name that is not
// one of the table's, touching nothing then.
static inline uint32_t ReadKnownTag(ByteReader *r) {
    const uint8_t *const start = r->cursor;
    const uint32_t closing = ClosingFlag(*start);
    const uint8_t *const name = start + (closing != 0);
    const KnownRow *k = KnownName(name);
    if (k == nullptr) return 0;
    const uint8_t *c = name + k->length;
    const NameEnd e = EndOfName(kNameClasses.c[*c]);
    c += e.consumed;
    r->cursor = c;
    r->remaining = static_cast<int16_t>(r->remaining - (c - start));
    // A known row's number is not 0, so the flags always go with it.
    return k->number | closing | e.flags;
}

// Any name, read in place.  Entry assumptions: the "/", 30 name bytes and
// the byte after them are all buffered, so no refill and no end of input
// can come up.
__attribute__((noinline)) static uint32_t ReadTagBuffered(ByteReader *r, const ProcRecord *p) {
    const uint8_t *const start = r->cursor;
    uint32_t flags = ClosingFlag(*start);
    const uint8_t *const name = start + (flags != 0);
    int n = 0;
    int compared = -1;
    uint8_t cls = kNameByte;
    for (;;) {
        while (n < kTagNameMax && (cls = kNameClasses.c[name[n]]) == kNameByte) n++;
        if (n == kTagNameMax || cls != kNameZero) break;
        if (compared < 0) compared = n;
        n++;
    }
    const uint8_t *c = name + n;
    if (n < kTagNameMax) {
        const NameEnd e = EndOfName(cls);
        c += e.consumed;
        flags |= e.flags;
    }
    r->cursor = c;
    r->remaining = static_cast<int16_t>(r->remaining - (c - start));
    return Combine(LookupElement(name, compared < 0 ? n : compared, p->save.elementSet), flags);
}

// The name byte by byte through the reader, which may refill.  Out of line,
// so that the buffered case needs none of its registers.
__attribute__((noinline)) static uint32_t ReadTagByBytes(ByteReader *r, const ProcRecord *p) {
    ReaderCursor in(r);
    uint32_t flags = ClosingFlag(in.Next());
    if (flags == 0) in.Unget();  // also the end of input

    uint8_t name[kTagNameMax];
    int n = 0;
    while (n < kTagNameMax) {
        const int32_t b = in.Next();
        const uint8_t cls = b < 0 ? static_cast<uint8_t>(kNameClose) : kNameClasses.c[b];
        if (cls == kNameByte || cls == kNameZero) {
            name[n++] = static_cast<uint8_t>(b);
            continue;
        }
        const NameEnd e = EndOfName(cls);
        flags |= e.flags;
        if (!e.consumed) in.Unget();
        break;
    }
    in.Sync();
    return Combine(LookupElement(name, ComparedLength(name, n), p->save.elementSet), flags);
}

uint32_t ReadTag(ByteReader *r, const ProcRecord *p) {
    if (r->remaining < kTagInPlaceData) return ReadTagByBytes(r, p);
    if (p->save.elementSet == 0) {
        const uint32_t known = ReadKnownTag(r);
        if (known != 0) return known;
    }
    return ReadTagBuffered(r, p);
}

void SkipToTagEndScan(ByteReader *r) {
    // The ">" looked for in the buffered data first; most tags end within
    // a byte or two of where their name or attribute ended.
    if (r->remaining > 0) {
        const uint8_t *c = r->cursor;
        const uint8_t *const end = c + r->remaining;
        while (c != end && *c != '>') c++;
        if (c != end) {
            r->cursor = c + 1;
            r->remaining = static_cast<int16_t>(end - (c + 1));
            return;
        }
        r->cursor = c;
        r->remaining = 0;
    }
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
