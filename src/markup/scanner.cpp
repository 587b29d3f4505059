// The text scanner.  Its rules live once, in the tables and the two steps
// below (a UTF-8 sequence, a reference), which read through the ByteReader.
// Two paths use them: the byte path of ScanChunk, one ReaderNext at a time,
// and the buffered path (ScanBuffered), which translates plain bytes, whole
// UTF-8 sequences and whole references straight from the reader's buffer
// and hands every other sequence and reference to the same steps.
#include "markup/scanner.h"

#include <stddef.h>

#include "interface/host_calls.h"
#include "markup/field_marks.h"
#include "markup/tag_reader.h"
#include "markup/word_load.h"

namespace dedo {

namespace {

// ---- UTF-8 ----------------------------------------------------------------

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

constexpr Utf8LeadTable kUtf8Leads = MakeUtf8Leads();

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

// The sequence whose lead byte was just read.  Each byte after the lead is
// read only while it continues the sequence: the first one that does not
// is given back and the sequence is one U+FFFD, as is a lead byte that
// starts no sequence.  The end of input inside it is not given back.
// Overlong 2- and 3-byte forms and surrogate values keep their value; a
// 4-byte form is a surrogate pair when its value lies in U+10000..U+10FFFF.
Utf8Units DecodeUtf8(ByteReader *r, uint8_t lead) {
    const Utf8Lead l = kUtf8Leads.row[lead];
    uint32_t v = l.bits;
    for (int k = 1; k < l.length; k++) {
        const int32_t b = ReaderNext(r);
        if (b < 0) return {{kReplacement, 0}, 1, 1};
        if (!IsContinuation(b)) {
            ReaderUnget(r);
            return {{kReplacement, 0}, 1, 0};
        }
        v = v << 6 | (static_cast<uint32_t>(b) & 0x3Fu);
    }
    if (l.length == 0) return {{kReplacement, 0}, 1, 0};
    if (l.length < 4) return {{v, 0}, 1, 0};
    if (!PairValue(v)) return {{kReplacement, 0}, 1, 0};
    return {{HighHalf(v), LowHalf(v)}, 2, 0};
}

// ---- References -------------------------------------------------------------

struct Reference {
    char name[6];  // after the "&", with its ";"
    uint8_t ch;
};

enum { kReferenceCount = 5, kReferenceLongest = 5 };

constexpr Reference kReferences[kReferenceCount] = {
    {"amp;", '&'}, {"apos;", '\''}, {"gt;", '>'}, {"lt;", '<'}, {"quot;", '"'},
};

constexpr int NameLength(const char *s) {
    int n = 0;
    while (s[n] != 0) n++;
    return n;
}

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

constexpr ReferenceSteps kReferenceSteps = MakeReferenceSteps();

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

constexpr int LowestBit(uint32_t bits) {
    int i = 0;
    while (!(bits & 1u) && i < 31) {
        bits >>= 1;
        i++;
    }
    return i;
}

// A whole reference as one masked little-endian word, "&" included, for the
// buffered path; first[b] is the first reference (+ 1) whose letter after
// the "&" is b, sameFirst[i] the next one (+ 1) with the same letter.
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
        for (int k = 1; k < n; k++) w |= static_cast<uint64_t>(static_cast<uint8_t>(kReferences[i].name[k - 1])) << (8 * k);
        t.word[i] = w;
        t.mask[i] = (uint64_t(1) << (8 * n)) - 1;
        t.length[i] = static_cast<uint8_t>(n);
        const uint8_t letter = static_cast<uint8_t>(kReferences[i].name[0]);
        t.sameFirst[i] = t.first[letter];
        t.first[letter] = static_cast<uint8_t>(i + 1);
    }
    return t;
}

constexpr ReferenceWords kReferenceWords = MakeReferenceWords();

static_assert(kReferenceLongest + 1 <= 8, "a whole reference is one word");

// ---- Byte classes of text -----------------------------------------------------

// What a byte does in text while text output is on.  The buffered path
// takes kTextPlain and kTextLead itself; the byte path treats the two
// UTF-8 classes alike.
enum TextClass : uint8_t {
    kTextPlain,   // 1..127 but the ones below: one character
    kTextDrop,    // tab, 0: nothing
    kTextBreak,   // carriage return, line feed: a break
    kTextAmp,     // "&": a reference
    kTextTag,     // "<": a tag
    kTextLead,    // 0xC0..0xF7: the lead byte of a 2-, 3- or 4-byte sequence
    kTextUtf8,    // every other byte from 0x80 up: it starts no sequence
};

struct TextClassTable {
    uint8_t c[256];
};

constexpr TextClassTable MakeTextClasses() {
    TextClassTable t{};
    for (int b = 0; b < 256; b++) {
        const int n = kUtf8Leads.row[b].length;
        t.c[b] = n == 1 ? kTextPlain : n == 0 ? kTextUtf8 : kTextLead;
    }
    t.c[0] = t.c[uint8_t('\t')] = kTextDrop;
    t.c[uint8_t('\n')] = t.c[uint8_t('\r')] = kTextBreak;
    t.c[uint8_t('&')] = kTextAmp;
    t.c[uint8_t('<')] = kTextTag;
    return t;
}

constexpr TextClassTable kTextClasses = MakeTextClasses();

static_assert(kTextClasses.c[kReaderSentinel] == kTextTag, "the reader's sentinel stops the buffered loops");

// ---- The buffered path's decoding of mixed-script text ---------------------------

// How ScanMixed takes a plain byte or a whole 2- or 3-byte sequence without
// a branch on which, from kUtf8Leads.  With w the two bytes after the byte
// at hand (the first in the low half): the sequence is whole when
// ((w ^ kContFlip) & cont) == 0, and its unit is
//   lead + ((w & mask) * gather mod 2^32) >> 20,
// the product placing the 6 value bits of each continuation byte side by
// side at bit 20 and pushing the rest out of the word.  A 4-byte lead's
// cont has bit 16, which kContFlip always sets, so that it fails the test
// and goes to the branch that makes pairs.  kind tells the byte kinds
// apart; the loop goes on to the next byte while its kind is in the
// current one's follow set.  The arrays share one base.
enum : uint8_t { kMixedPlain = 1, kMixedSequence = 2, kMixedPair = 4 };
enum : uint32_t { kContFlip = 0x18080 };

struct MixedTable {
    uint32_t lead[256];
    uint32_t mask[256];
    uint32_t gather[256];
    uint32_t cont[256];
    uint8_t length[256];
    uint8_t kind[256];    // kMixedPlain, kMixedSequence, kMixedPair, 0 for every other byte
    uint8_t follow[256];  // the kinds that may follow: a plain byte only after a sequence
};

constexpr MixedTable MakeMixed() {
    MixedTable t{};
    for (int b = 0; b < 256; b++) {
        const Utf8Lead l = kUtf8Leads.row[b];
        if (kTextClasses.c[b] == kTextPlain) {
            t.lead[b] = static_cast<uint32_t>(b);
            t.length[b] = 1;
            t.kind[b] = kMixedPlain;
            t.follow[b] = kMixedSequence | kMixedPair;
        } else if (kTextClasses.c[b] == kTextLead) {
            t.lead[b] = static_cast<uint32_t>(l.bits) << (6 * (l.length - 1));
            t.mask[b] = l.length == 2 ? 0x3Fu : 0x3F3Fu;
            t.gather[b] = l.length == 2 ? 1u << 20 : (1u << 26) | (1u << 12);
            t.cont[b] = l.length == 2 ? 0x00C0u : l.length == 3 ? 0xC0C0u : 0x10000u;
            t.length[b] = l.length;
            t.kind[b] = l.length == 4 ? kMixedPair : kMixedSequence;
            t.follow[b] = kMixedPlain | kMixedSequence | kMixedPair;
        }
    }
    return t;
}

constexpr MixedTable kMixed = MakeMixed();

// The decoding above against kUtf8Leads, for every lead byte and every
// pair of continuation bytes.
constexpr uint32_t MixedUnit(int b, uint32_t w) {
    return kMixed.lead[b] + (static_cast<uint32_t>((w & kMixed.mask[b]) * kMixed.gather[b]) >> 20);
}

constexpr bool MixedDecodesAsTheSteps() {
    for (int b = 0xC0; b < 0xF0; b++)
        for (uint32_t c1 = 0x80; c1 < 0xC0; c1++)
            for (uint32_t c2 = 0x80; c2 < 0xC0; c2 += 0x3F) {
                const Utf8Lead l = kUtf8Leads.row[b];
                const uint32_t want = l.length == 2 ? (uint32_t(l.bits) << 6 | (c1 & 0x3F))
                                                    : (uint32_t(l.bits) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F));
                if (MixedUnit(b, c1 | c2 << 8) != want || ((c1 | c2 << 8) ^ kContFlip) & kMixed.cont[b]) return false;
            }
    for (int b = 0xF0; b < 0xF8; b++)
        if (((0x8080u ^ kContFlip) & kMixed.cont[b]) == 0 || kMixed.lead[b] != uint32_t(b & 7) << 18) return false;
    return MixedUnit('a', 0x3C3C) == 'a';
}
static_assert(MixedDecodesAsTheSteps(), "the buffered decoding is the shared step's");

}  // namespace

// ---- The shared steps -----------------------------------------------------------

EntityMatch DecodeEntity(ByteReader *r) {
    uint32_t alive = (1u << kReferenceCount) - 1;
    for (int k = 0; k < kReferenceLongest; k++) {
        const int32_t b = ReaderNext(r);
        const uint32_t next = b < 0 ? 0 : alive & kReferenceSteps.at[k][b];
        if (next == 0) {
            if (b >= 0) ReaderUnget(r);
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

// The reference whose "&" was just read, reported: its character, or the
// "&" and the letters matched, all of them whatever their calls change.
// Answers 1 when the input ended inside it.
static int ScanEntity(ByteReader *r, const ProcRecord *p) {
    const EntityMatch m = DecodeEntity(r);
    if (m.ch >= 0) {
        CallChar(p, static_cast<uint32_t>(m.ch));
        return 0;
    }
    CallChar(p, '&');
    for (int i = 0; i < m.count; i++) CallChar(p, static_cast<uint8_t>(m.letters[i]));
    return m.ended;
}

// The sequence whose lead byte was just read, reported; both halves of a
// pair go out whatever the first one's call changes.  Answers 1 when the
// input ended inside it.
static int ScanUtf8(ByteReader *r, const ProcRecord *p, uint8_t lead) {
    const Utf8Units u = DecodeUtf8(r, lead);
    CallChar(p, u.unit[0]);
    if (u.count == 2) CallChar(p, u.unit[1]);
    return u.ended;
}

// The tag whose "<" was just read: its name classified, the position after
// the name kept for the attribute search, the element acted on and the
// rest of the tag consumed.  Answers the element's result.
static inline int16_t ScanTag(ByteReader *r, ProcRecord *p) {
    const uint32_t element = ReadTag(r, p);
    p->save.tagEndPos = ReaderTell(r);
    return HandleElement(element, r, p);
}

// Whether a break's answer ends the scan; 0, the common answer, first.
static inline bool EndsScan(int16_t code) {
    return code != 0 && (code == DEDO_CHUNK_DONE || code == DEDO_CHUNK_STOP || code == DEDO_CHUNK_ABORT);
}

// ---- The buffered path ----------------------------------------------------------

// Whether the buffered loops may go on after a call: text output is still
// on and routine 1 is still the routine they call.  A call may change
// both (VwSetData, VwSetSoRtn); the user words are read at every call.
// Marked as the expected case, so that the loops run on without a taken
// branch per call.
static inline bool GoesOn(const ProcRecord *p, DedoCharFn put) {
    return __builtin_expect((p->save.flags & DEDO_FLAG_TEXT_OUTPUT) != 0, 1) &&
           __builtin_expect(Routine<DedoCharFn>(p, DEDO_SO_CHAR) == put, 1);
}

enum MixedWhy { kMixedOther, kMixedStop, kMixedCut };

struct MixedEnd {
    const uint8_t *cursor;
    MixedWhy why;
};

// The surrogate pair of the 4-byte sequence at c, for ScanMixed.  Entry
// assumptions: ScanMixed's, with c a lead byte of kMixedPair.  Answers
// false, and calls nothing, when the sequence is not whole or not a
// character.  The second half goes to routine 1 as the first call left it.
// Out of line, so that ScanMixed keeps few registers.
__attribute__((noinline)) static bool ScanPair(const uint8_t *c, const ProcRecord *p, const DedoCharFn put) {
    // The four bytes as one word, the lead in the low byte.
    const uint32_t x = c[0] | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16 |
                       static_cast<uint32_t>(c[3]) << 24;
    if (((x ^ 0x80808000u) & 0xC0C0C000u) != 0) return false;
    const uint32_t v = kMixed.lead[c[0]] | (x & 0x3F00u) << 4 | (x >> 10 & 0xFC0u) | (x >> 24 & 0x3Fu);
    if (!PairValue(v)) return false;
    put(HighHalf(v), p->userWord1, p->userWord2);
    if (Routine<DedoCharFn>(p, DEDO_SO_CHAR) == put)
        put(LowHalf(v), p->userWord1, p->userWord2);
    else
        CallChar(p, LowHalf(v));
    return true;
}

// Text of other scripts, where plain bytes and 2- and 3-byte sequences
// alternate: all three decoded alike (kMixed), without a branch on which;
// 4-byte sequences, their surrogate pairs, on a branch of their own.
// Entry assumptions: c is a kTextLead byte inside the buffered data; put is
// routine 1 and text output is on.  The three bytes after any byte of the
// data can be read (the sentinel and the zeros after it), and a sequence
// that the data does not hold whole fails the continuation test at the
// sentinel.  Stops before a byte of another kind or at a second plain byte
// in a row (kMixedOther), after a call once GoesOn fails (kMixedStop), or
// before a sequence that is not whole or not a character (kMixedCut: the
// shared step decides what it is).  Out of line, so that its few values
// stay in registers.
__attribute__((noinline)) static MixedEnd ScanMixed(const uint8_t *c, const ProcRecord *p, const DedoCharFn put) {
    size_t b = *c;
    // The length and follow set of the byte at c, read with its kind.
    size_t len = kMixed.length[b];
    uint8_t follow = kMixed.follow[b];
    for (;;) {
        const uint32_t w = c[1] | static_cast<uint32_t>(c[2]) << 8;
        if (((w ^ kContFlip) & kMixed.cont[b]) == 0) {
            const uint32_t unit =
                kMixed.lead[b] + (static_cast<uint32_t>((w & kMixed.mask[b]) * kMixed.gather[b]) >> 20);
            c += len;
            put(unit, p->userWord1, p->userWord2);
        } else {
            if (kMixed.kind[b] != kMixedPair || !ScanPair(c, p, put)) return {c, kMixedCut};
            c += 4;
        }
        if (!GoesOn(p, put)) return {c, kMixedStop};
        b = *c;
        if (!(kMixed.kind[b] & follow)) return {c, kMixedOther};
        len = kMixed.length[b];
        follow = kMixed.follow[b];
    }
}

// The word compare of a whole reference.  Entry assumptions: c[0] is "&"
// and the longest reference, "&" included, is buffered from c, so the
// eight bytes from c can be read (the sentinel and the zeros after it come
// last).  Answers the
// reference, or -1 when the bytes are not one written in full.
static inline int WholeReference(const uint8_t *c) {
    if (!DEDO_LITTLE_ENDIAN) return -1;
    const uint64_t w = Load8(c);
    for (int i = kReferenceWords.first[c[1]] - 1; i >= 0; i = kReferenceWords.sameFirst[i] - 1)
        if (((w ^ kReferenceWords.word[i]) & kReferenceWords.mask[i]) == 0) return i;
    return -1;
}

// Translate text straight from the buffered data.  Entry assumptions:
// text output on, at least one byte buffered, routine 1 installed (not the
// no-op).  Plain bytes, whole UTF-8 sequences (ScanMixed), whole
// references, tabs, zero bytes and line ends are taken in place; every
// other sequence or reference goes through the shared step, and every tag
// through ScanTag, both on the reader itself, which they may refill.
// Stops at the end of the buffered data (the reader's sentinel "<"), or
// after a call once GoesOn fails (answers 0); after a line end or tag
// whose break answered 1, -1 or -4 (answers that answer); or where the
// input ended inside a sequence or reference (answers -1, the reader one
// past the end).  Each byte gets exactly the calls of the byte path.  Kept
// out of line so that the routine and the bounds stay in registers.
__attribute__((noinline)) static int16_t ScanBuffered(ByteReader *r, ProcRecord *p) {
    const uint8_t *c = r->cursor;
    const uint8_t *end = c + r->remaining;
    const DedoCharFn put = Routine<DedoCharFn>(p, DEDO_SO_CHAR);
    int16_t code = 0;
    for (;;) {
        uint32_t b;
        // A run of plain bytes, the bulk of most text, sixteen to a turn of
        // the loop, each one's test also the loop's.  Every byte read is in
        // the data or is the sentinel, since each one follows a plain byte
        // of the data.  (The test takes kMixed.kind, so that the class
        // below is loaded anew.)
        for (;;) {
#pragma GCC unroll 16
            for (int k = 0; k < 16; k++) {
                b = c[k];
                if (kMixed.kind[b] != kMixedPlain) {
                    c += k;
                    goto other;
                }
                put(b, p->userWord1, p->userWord2);
                if (!GoesOn(p, put)) {
                    c += k + 1;
                    goto done;
                }
            }
            c += 16;
        }
    other:
        int ended = 0;
        const uint8_t cls = kTextClasses.c[b];
        if (cls == kTextBreak) {
            c++;
            code = CallBreak(p, DEDO_BREAK_LINE);
            if (EndsScan(code)) goto done;
            code = 0;
        } else if (cls == kTextLead) {
            const MixedEnd m = ScanMixed(c, p, put);
            c = m.cursor;
            if (m.why == kMixedStop) goto done;
            if (m.why == kMixedOther) continue;
            b = *c;
            goto step;  // not whole: the shared step reads it
        } else if (cls == kTextTag) {
            if (c == end) goto done;  // the sentinel after the data
            goto step;
        } else if (cls == kTextAmp) {
            const int i = end - c >= kReferenceLongest + 1 ? WholeReference(c) : -1;
            if (i < 0) goto step;
            put(kReferences[i].ch, p->userWord1, p->userWord2);
            c += kReferenceWords.length[i];
        } else if (cls == kTextDrop) {
            c++;
            continue;  // no call: nothing can have changed
        } else {
            goto step;
        }
        if (!GoesOn(p, put)) goto done;
        continue;

    step:
        // The byte at c, and what follows it, through the reader: a tag, or
        // a sequence or reference for the shared step.
        r->cursor = c + 1;
        r->remaining = static_cast<int16_t>(end - (c + 1));
        switch (kTextClasses.c[b]) {
        case kTextTag:
            code = ScanTag(r, p);
            if (EndsScan(code)) return code;
            code = 0;
            break;
        case kTextAmp: ended = ScanEntity(r, p); break;
        default: ended = ScanUtf8(r, p, static_cast<uint8_t>(b)); break;
        }
        if (ended) return DEDO_CHUNK_STOP;  // the reader stands one past the end
        if (r->remaining <= 0 || !GoesOn(p, put)) return 0;
        c = r->cursor;
        end = c + r->remaining;
    }
done:
    r->remaining = static_cast<int16_t>(end - c);
    r->cursor = c;
    return code;
}

// ---- The scan ---------------------------------------------------------------------

int16_t ScanChunk(ByteReader *r, ProcRecord *p) {
    int16_t code = 0;
    for (;;) {
        if (code == DEDO_CHUNK_STOP || code == DEDO_CHUNK_ABORT) return code;
        const bool text = (p->save.flags & DEDO_FLAG_TEXT_OUTPUT) != 0;
        if (text && r->remaining > 0 && Installed(p, DEDO_SO_CHAR)) {
            // Only whether a break answered 1, -1 or -4 matters to the
            // result code; any other answer lets the scan go on like 0.
            code = ScanBuffered(r, p);
            if (code == DEDO_CHUNK_DONE) return DEDO_CHUNK_DONE;
            continue;
        }
        const int32_t b = ReaderNext(r);
        if (b < 0) return DEDO_CHUNK_STOP;  // the end is not given back
        if (!text) {
            // Tags are read whatever the text-output bit; every other
            // byte is passed over by itself.
            if (b == '<') code = ScanTag(r, p);
        } else {
            switch (kTextClasses.c[b]) {
            case kTextPlain: CallChar(p, static_cast<uint32_t>(b)); break;
            case kTextDrop: break;
            case kTextBreak: code = CallBreak(p, DEDO_BREAK_LINE); break;
            case kTextAmp:
                if (ScanEntity(r, p)) return DEDO_CHUNK_STOP;
                break;
            case kTextTag: code = ScanTag(r, p); break;
            default:
                if (ScanUtf8(r, p, static_cast<uint8_t>(b))) return DEDO_CHUNK_STOP;
                break;
            }
        }
        if (code == DEDO_CHUNK_DONE) return DEDO_CHUNK_DONE;
    }
}

}  // namespace dedo
