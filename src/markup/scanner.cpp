// The text scanner.  One interpreter, Step, says what each byte does, and
// both paths run every byte through it: the byte path of ScanChunk, one
// ReaderNext at a time, and the buffered path (ScanBuffered), which takes
// three kinds of text in place (runs of plain bytes, whole UTF-8 sequences,
// whole references) and hands every other byte to Step on the reader.
#include "markup/scanner.h"

#include <stddef.h>

#include "interface/host_calls.h"
#include "markup/field_marks.h"
#include "markup/references.h"
#include "markup/tag_reader.h"
#include "markup/utf8.h"

namespace dedo {

namespace {

// ---- What each byte does --------------------------------------------------------

enum TextClass : uint8_t {
    kTextPlain,  // 1..127 but the ones below: one character
    kTextDrop,   // tab, 0: nothing
    kTextBreak,  // carriage return, line feed: a break
    // The classes from here on read on after the byte.
    kTextAmp,   // "&": a reference
    kTextTag,   // "<": a tag
    kTextLead,  // 0xC0..0xF7: the lead byte of a 2-, 3- or 4-byte sequence
    kTextUtf8,  // every other byte from 0x80 up: it starts no sequence
};

// Whether what the byte does reads the bytes after it through the reader.
constexpr bool ReadsOn(uint8_t cls) { return cls >= kTextAmp; }

// c[1][b] with text output on; c[0][b] with it off, where a tag is still
// read and every other byte is passed over by itself.
struct TextClassTable {
    uint8_t c[2][256];
};

constexpr TextClassTable MakeTextClasses() {
    TextClassTable t{};
    for (int b = 0; b < 256; b++) {
        const int n = kUtf8Leads.row[b].length;
        t.c[1][b] = n == 1 ? kTextPlain : n == 0 ? kTextUtf8 : kTextLead;
        t.c[0][b] = kTextDrop;
    }
    t.c[1][0] = t.c[1][uint8_t('\t')] = kTextDrop;
    t.c[1][uint8_t('\n')] = t.c[1][uint8_t('\r')] = kTextBreak;
    t.c[1][uint8_t('&')] = kTextAmp;
    t.c[1][uint8_t('<')] = t.c[0][uint8_t('<')] = kTextTag;
    return t;
}

constexpr TextClassTable kTextClasses = MakeTextClasses();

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
constexpr int kMixedReadAhead = 2;  // the bytes of w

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
        if (kTextClasses.c[1][b] == kTextPlain) {
            t.lead[b] = static_cast<uint32_t>(b);
            t.length[b] = 1;
            t.kind[b] = kMixedPlain;
            t.follow[b] = kMixedSequence | kMixedPair;
        } else if (kTextClasses.c[1][b] == kTextLead) {
            t.lead[b] = l.length == 4 ? 0 : static_cast<uint32_t>(l.bits) << (6 * (l.length - 1));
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

constexpr bool MixedWhole(size_t b, uint32_t w) { return ((w ^ kContFlip) & kMixed.cont[b]) == 0; }

constexpr uint32_t MixedUnit(size_t b, uint32_t w) {
    return kMixed.lead[b] + (static_cast<uint32_t>((w & kMixed.mask[b]) * kMixed.gather[b]) >> 20);
}

// The decoding above against the decoder, for every 2- and 3-byte lead
// byte, every first continuation byte and the lowest and highest second
// one, and bytes that do not continue; 4-byte leads always fail the test.
constexpr bool MixedDecodesAsTheDecoder() {
    for (int b = 0xC0; b < 0xF0; b++) {
        for (int32_t c1 = 0x80; c1 < 0xC0; c1++)
            for (int32_t c2 = 0x80; c2 < 0xC0; c2 += 0x3F) {
                const uint8_t after[] = {static_cast<uint8_t>(c1), static_cast<uint8_t>(c2), 0x80};
                MemoryBytes in{after, 3};
                const Utf8Units u = DecodeUtf8From(in, static_cast<uint8_t>(b));
                const uint32_t w = static_cast<uint32_t>(c1 | c2 << 8);
                if (u.count != 1 || in.at != kMixed.length[b] - 1 || !MixedWhole(b, w) || MixedUnit(b, w) != u.unit[0])
                    return false;
            }
        const uint32_t others[] = {0x00u, 0x3Cu, 0x7Fu, 0xC0u, 0xFFu};
        for (const uint32_t other : others)
            if (MixedWhole(b, other) || (kMixed.length[b] == 3 && MixedWhole(b, 0x80u | other << 8))) return false;
    }
    for (int b = 0xF0; b < 0xF8; b++)
        if (MixedWhole(b, 0x8080u)) return false;
    return MixedUnit('a', 0x3C3C) == 'a';
}
static_assert(MixedDecodesAsTheDecoder(), "the in-place decoding is the decoder's");

// ---- Notes on the margins ------------------------------------------------------
//
// The buffered path reads past the byte at hand without a bounds test of
// its own.  After the reader's data stand the sentinel "<" and then
// kReaderTailZeros zero bytes (stream/byte_reader.h), refreshed by every
// refill, so 1 + kReaderTailZeros bytes can be read after the last byte of
// the data:
//
// - The plain run reads the byte after each plain byte of the data: at
//   most the sentinel, where it stops as at a tag.
// - ScanMixed reads the kMixedReadAhead (2) bytes after the byte at hand,
//   ScanPair the kUtf8PairReadAhead (3) after a 4-byte lead: at the last
//   byte of the data, the sentinel and two zeros.  Neither "<" nor 0
//   continues a sequence, so a sequence that the data does not hold whole
//   fails the continuation test at the sentinel and goes to Step, which
//   reads it through the reader (and refills).
// - WholeReference loads kWholeReferenceReads (8) bytes from an "&" that
//   has kWholeReferenceData (6) bytes of data from it: two bytes past the
//   data, the sentinel and one zero.
//
// The tag reader's and the field marks' in-place reads need no tail: they
// run only where all they read is data (their own guards and asserts).
constexpr int kReadableAfterData = 1 + kReaderTailZeros;
static_assert(kMixedReadAhead <= kReadableAfterData, "ScanMixed reads within the reader's tail");
static_assert(kUtf8PairReadAhead <= kReadableAfterData, "ScanPair reads within the reader's tail");
static_assert(kWholeReferenceReads - kWholeReferenceData <= kReadableAfterData,
              "WholeReference reads within the reader's tail");
static_assert(!IsContinuation(kReaderSentinel) && !IsContinuation(0), "a sequence cut by the data's end is not whole");
static_assert(kTextClasses.c[1][kReaderSentinel] == kTextTag && kMixed.kind[kReaderSentinel] == 0,
              "the reader's sentinel stops the buffered loops");

}  // namespace

// ---- The interpreter ---------------------------------------------------------------

// The reference whose "&" was just read, reported: its character, or the
// "&" and the letters matched, all of them whatever their calls change.
// Answers 1 when the input ended inside it.
static int ScanReference(ByteReader *r, const ProcRecord *p) {
    const ReferenceMatch m = DecodeReference(r);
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

// What the byte b does; cls is its class, kTextClasses.c[text][b] for the
// text-output bit.  Where it reads on (ReadsOn), r stands just after b;
// the other classes do not touch r.  Answers the result code: a line
// end's or a tag's answer, DEDO_CHUNK_STOP where the input ended inside a
// sequence or reference (the reader then stands one past the end), else 0.
static inline int16_t Step(ByteReader *r, ProcRecord *p, uint8_t b, uint8_t cls) {
    // A tag first, the commonest of the classes that read on: a test of its
    // own costs less than the switch's table.
    if (cls == kTextTag) return ScanTag(r, p);
    switch (cls) {
    case kTextPlain: CallChar(p, b); return 0;
    case kTextDrop: return 0;
    case kTextBreak: return CallBreak(p, DEDO_BREAK_LINE);
    case kTextAmp: return ScanReference(r, p) ? DEDO_CHUNK_STOP : 0;
    case kTextLead:
    case kTextUtf8: return ScanUtf8(r, p, b) ? DEDO_CHUNK_STOP : 0;
    default: __builtin_unreachable();  // kTextTag, above
    }
}

// Whether a result code ends the scan: 1, -1 or -4.  Any other answer of a
// break lets the scan go on like 0, the common answer, which is tested first.
static inline bool EndsScan(int16_t code) {
    return code != 0 && (code == DEDO_CHUNK_DONE || code == DEDO_CHUNK_STOP || code == DEDO_CHUNK_ABORT);
}

// ---- The buffered path's accelerators ---------------------------------------------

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
    const uint32_t v = Utf8PairValueAt(c);
    if (v == 0) return false;
    put(HighHalf(v), p->userWord1, p->userWord2);
    if (__builtin_expect(Routine<DedoCharFn>(p, DEDO_SO_CHAR) == put, 1))
        put(LowHalf(v), p->userWord1, p->userWord2);
    else
        CallChar(p, LowHalf(v));
    return true;
}

// Text of other scripts, where plain bytes and 2- and 3-byte sequences
// alternate: all three decoded alike (kMixed), without a branch on which;
// 4-byte sequences, their surrogate pairs, on a branch of their own.
// Entry assumptions: c is a kTextLead byte inside the buffered data; put is
// routine 1 and text output is on; the reader's tail follows the data (see
// the Notes).  Stops before a byte of another kind or at a second plain
// byte in a row (kMixedOther), after a call once GoesOn fails (kMixedStop),
// or before a sequence that is not whole or not a character (kMixedCut:
// Step decides what it is).  Out of line, so that its few values stay in
// registers.
__attribute__((noinline)) static MixedEnd ScanMixed(const uint8_t *c, const ProcRecord *p, const DedoCharFn put) {
    size_t b = *c;
    // The length and follow set of the byte at c, read with its kind.
    size_t len = kMixed.length[b];
    uint8_t follow = kMixed.follow[b];
    for (;;) {
        const uint32_t w = c[1] | static_cast<uint32_t>(c[2]) << 8;
        if (MixedWhole(b, w)) {
            const uint32_t unit = MixedUnit(b, w);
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

// The buffered path's position written back to the reader.
static inline void Park(ByteReader *r, const uint8_t *c, const uint8_t *end) {
    r->remaining = static_cast<int16_t>(end - c);
    r->cursor = c;
}

// Translate text straight from the buffered data.  Entry assumptions:
// text output on, at least one byte buffered, routine 1 installed (not the
// no-op).  Runs of plain bytes, whole UTF-8 sequences (ScanMixed) and whole
// references (WholeReference) are taken in place; every other byte goes
// through Step on the reader itself, which may refill.  Stops at the end
// of the buffered data (the reader's sentinel "<"), or after a call once
// GoesOn fails (answers 0); after a step whose result ends the scan
// (answers that result).  Each byte gets exactly the calls of the byte
// path.  Kept out of line so that the routine and the bounds stay in
// registers.
__attribute__((noinline)) static int16_t ScanBuffered(ByteReader *r, ProcRecord *p) {
    const uint8_t *c = r->cursor;
    const uint8_t *end = c + r->remaining;
    const DedoCharFn put = Routine<DedoCharFn>(p, DEDO_SO_CHAR);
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
        uint8_t cls = kTextClasses.c[1][b];
        if (cls == kTextLead) {
            const MixedEnd m = ScanMixed(c, p, put);
            c = m.cursor;
            if (m.why == kMixedStop) goto done;
            if (m.why == kMixedOther) continue;
            b = *c;  // a lead byte whose sequence is not whole: Step reads it
        } else if (cls == kTextAmp) {
            if (end - c >= kWholeReferenceData) {
                const int i = WholeReference(c);
                if (i >= 0) {
                    const uint32_t ch = kReferences[i].ch;
                    c += kReferenceWords.length[i];
                    put(ch, p->userWord1, p->userWord2);
                    if (!GoesOn(p, put)) goto done;
                    continue;
                }
            }
        } else if (cls == kTextTag && c == end) {
            goto done;  // the sentinel after the data
        }
        // Every other byte through Step: in place where it does not read
        // on, else on the reader itself, standing just after the byte.
        c++;
        if (!ReadsOn(cls)) {
            const int16_t code = Step(r, p, static_cast<uint8_t>(b), cls);
            if (EndsScan(code)) {
                Park(r, c, end);
                return code;
            }
            if (!GoesOn(p, put)) goto done;
            continue;
        }
        Park(r, c, end);
        const int16_t code = Step(r, p, static_cast<uint8_t>(b), cls);
        if (EndsScan(code)) return code;
        if (r->remaining <= 0 || !GoesOn(p, put)) return 0;
        c = r->cursor;
        end = c + r->remaining;
    }
done:
    Park(r, c, end);
    return 0;
}

// ---- The scan ---------------------------------------------------------------------

int16_t ScanChunk(ByteReader *r, ProcRecord *p) {
    for (;;) {
        // The text-output bit, read afresh before every byte.
        const bool text = (p->save.flags & DEDO_FLAG_TEXT_OUTPUT) != 0;
        int16_t code;
        if (text && r->remaining > 0 && Installed(p, DEDO_SO_CHAR)) {
            code = ScanBuffered(r, p);
        } else {
            const int32_t b = ReaderNext(r);
            if (b < 0) return DEDO_CHUNK_STOP;  // the end is not given back
            code = Step(r, p, static_cast<uint8_t>(b), kTextClasses.c[text][b]);
        }
        if (EndsScan(code)) return code;
    }
}

}  // namespace dedo
