// The field-mark handler and the field lookup.  The lookup hashes the
// value's length and last bytes into a constant index over the field
// table, then compares the candidate rows exactly, so a begin costs one
// comparison, not 82.
#include "markup/field_marks.h"

#include <string.h>

#include "interface/host_calls.h"
#include "markup/attribute_reader.h"
#include "markup/byte_classes.h"
#include "markup/element_table.h"
#include "markup/field_table.h"
#include "markup/tag_reader.h"
#include "markup/word_load.h"

namespace dedo {

enum { kFieldIndexSize = 256 };

// The last eight bytes of a name (all of a shorter one), as a number.
constexpr uint64_t NameTail(const char *s, size_t len) {
    const size_t from = len < 8 ? 0 : len - 8;
    uint64_t v = 0;
    for (size_t i = len; i > from; i--) v = (v << 8) | static_cast<uint8_t>(s[i - 1]);
    return v;
}

// The index slot of a name from its length and its last eight bytes.
constexpr uint32_t SlotOf(uint64_t tail, size_t len) {
    const uint64_t h = (tail ^ (static_cast<uint64_t>(len) << 58)) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 56) % kFieldIndexSize;
}

constexpr uint32_t NameSlot(const char *s, size_t len) { return SlotOf(NameTail(s, len), len); }

constexpr size_t ConstLength(const char *s) {
    size_t n = 0;
    while (s[n] != 0) n++;
    return n;
}

// Open addressing over the filled rows: each slot holds a row number + 1,
// 0 for an empty slot.
struct FieldIndex {
    uint8_t slot[kFieldIndexSize];
};

constexpr FieldIndex MakeFieldIndex() {
    FieldIndex index{};
    for (int row = 0; row < kFieldTable.count; row++) {
        const char *name = kFieldTable.rows[row].name;
        uint32_t s = NameSlot(name, ConstLength(name));
        while (index.slot[s] != 0) s = (s + 1) % kFieldIndexSize;
        index.slot[s] = static_cast<uint8_t>(row + 1);
    }
    return index;
}

constexpr FieldIndex kFieldIndex = MakeFieldIndex();

// NameSlot of a value whose length is known; the same number as at compile
// time, with the tail taken in one load where the byte order allows.
static inline uint32_t ValueSlot(const char *s, size_t len) {
    if (!DEDO_LITTLE_ENDIAN || len < 8) return NameSlot(s, len);
    return SlotOf(Load8(s + len - 8), len);
}

// The n bytes at a and at b are equal (n >= 8): compared a word at a time,
// the last word overlapping the one before it.
static inline bool SameBytes(const char *a, const char *b, size_t n) {
    size_t k = 0;
    for (; k + 8 < n; k += 8)
        if (Load8(a + k) != Load8(b + k)) return false;
    return Load8(a + n - 8) == Load8(b + n - 8);
}

// LookupField for a value whose length is known.
static uint32_t LookupFieldOfLength(const char *value, size_t len, uint32_t *firstId, uint32_t *secondId) {
    if (len >= sizeof kFieldTable.rows[0].name) return kFieldNotFound;  // longer than any row can hold
    for (uint32_t s = ValueSlot(value, len); kFieldIndex.slot[s] != 0; s = (s + 1) % kFieldIndexSize) {
        const FieldRow &row = kFieldTable.rows[kFieldIndex.slot[s] - 1];
        // The terminator is compared too; rows hold 64 bytes, so len + 1 of
        // them can always be read.
        if (len + 1 >= 8 ? SameBytes(value, row.name, len + 1) : memcmp(value, row.name, len + 1) == 0) {
            *firstId = row.firstId;
            *secondId = row.secondId;
            return 0;
        }
    }
    return kFieldNotFound;
}

uint32_t LookupField(const char *value, uint32_t *firstId, uint32_t *secondId) {
    return LookupFieldOfLength(value, strlen(value), firstId, secondId);
}

// The bytes that end an attribute value's ordinary bytes and the byte 0,
// which would cut the value short for the lookup: the in-place read below
// leaves all of them to FindAttribute.
struct ValueStopTable {
    bool stop[256];
};

constexpr ValueStopTable MakeValueStops() {
    ValueStopTable t{};
    for (int b = 0; b < 256; b++) t.stop[b] = HasBits(static_cast<uint8_t>(b), kEndsValueBytes | kBitZero);
    return t;
}

constexpr ValueStopTable kValueStops = MakeValueStops();

// FindAttribute for "type" where its answer is plain from the buffered
// bytes: the reader stands at tagEndPos, right before type=" (or ') and a
// value of fewer than 64 ordinary bytes closed by a quote, all buffered.
// Then the search would read exactly that first pair and stop after its
// closing quote; this reads it in place, with the same outcome.  Answers
// the value's length, or -1, touching nothing, when the tag has any other
// shape.
static int PlainTypeAttribute(char *value, ByteReader *r, const ProcRecord *p) {
    enum { kPrefix = 6 };  // the bytes of type="
    if (r->remaining < kPrefix + kAttributeValueMax || ReaderTell(r) != p->save.tagEndPos) return -1;
    const uint8_t *const d = r->cursor;
    if (d[0] != 't' || d[1] != 'y' || d[2] != 'p' || d[3] != 'e' || d[4] != '=' || (d[5] != '"' && d[5] != '\''))
        return -1;
    const uint8_t *const v = d + kPrefix;
    // The first stop among the 64 bytes, eight to a bound test.
    int k = 0;
    for (; k < kAttributeValueMax; k += 8) {
        int i = 0;
#pragma GCC unroll 8
        for (; i < 8; i++)
            if (kValueStops.stop[v[k + i]]) break;
        if (i < 8) {
            k += i;
            break;
        }
    }
    if (k == kAttributeValueMax || (v[k] != '"' && v[k] != '\'')) return -1;
    memcpy(value, v, kAttributeValueMax);  // a fixed size copies without a branch; all of it is buffered
    value[k] = 0;
    r->cursor = v + k + 1;
    r->remaining = static_cast<int16_t>(r->remaining - (kPrefix + k + 1));
    return k;
}

// Out of line: the value buffer and the lookup are only for begin tags.
__attribute__((noinline)) static void BeginField(ByteReader *r, ProcRecord *p) {
    char value[kAttributeValueMax + 1];
    uint32_t firstId, secondId;
    const int plain = PlainTypeAttribute(value, r, p);
    if (plain < 0 && !FindAttribute("type", value, r, p)) return;
    const size_t len = plain >= 0 ? static_cast<size_t>(plain) : strlen(value);
    if (LookupFieldOfLength(value, len, &firstId, &secondId) != 0) return;
    CallFieldId(p, firstId);
    CallFieldOpen(p);
    CallFieldBegin(p, p->save.fieldCounter, &secondId);
}

static void EndField(ProcRecord *p) {
    const uint32_t n = p->save.fieldCounter;
    p->save.fieldCounter = n + 1;  // already advanced while routine 50 runs
    CallFieldEnd(p, n);
}

int16_t HandleElement(uint32_t element, ByteReader *r, ProcRecord *p) {
    int16_t result = 0;
    switch (element & ~kEmptyTag) {
    case kElementBeginTag: BeginField(r, p); break;
    case kElementEndTag: EndField(p); break;
    case kClosingTag | kElementP: result = CallBreak(p, DEDO_BREAK_LINE); break;
    default: break;
    }
    SkipToTagEnd(r);
    return result;
}

}  // namespace dedo
