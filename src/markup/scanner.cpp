// The text scanner.  While text output is on, text is translated straight
// from the reader's buffer (ScanBuffered): plain bytes, whole UTF-8
// sequences, references and line ends.  Whatever that loop cannot finish
// inside the buffered data (a tag, a sequence or reference cut by the end
// of the buffer, the end of the buffer itself, text output off) goes
// through ReaderNext and the class table below, one byte at a time.
#include "markup/scanner.h"

#include <stddef.h>

#include "interface/host_calls.h"
#include "markup/field_marks.h"
#include "markup/tag_reader.h"

namespace dedo {

enum ByteClass : uint8_t {
    kPlain,    // 1..127 but the ones below: one character
    kTab,      // dropped
    kLineEnd,  // carriage return, line feed: a break
    kAmp,      // a character reference
    kTagOpen,  // "<"
    kLead,     // 0 and 0x80..0xFF: a UTF-8 lead byte
};

struct ByteClassTable {
    uint8_t c[256];
};

constexpr ByteClassTable MakeByteClasses() {
    ByteClassTable t{};
    for (int b = 0; b < 256; b++) t.c[b] = (b == 0 || b >= 0x80) ? kLead : kPlain;
    t.c[uint8_t('\t')] = kTab;
    t.c[uint8_t('\n')] = kLineEnd;
    t.c[uint8_t('\r')] = kLineEnd;
    t.c[uint8_t('&')] = kAmp;
    t.c[uint8_t('<')] = kTagOpen;
    return t;
}

constexpr ByteClassTable kByteClasses = MakeByteClasses();

struct Utf8LengthTable {
    uint8_t n[256];
};

constexpr Utf8LengthTable MakeUtf8Lengths() {
    Utf8LengthTable t{};
    for (int b = 0; b < 256; b++) {
        int n = 0;
        while (n < 8 && (b & (0x80 >> n))) n++;
        t.n[b] = static_cast<uint8_t>(n <= 1 ? 1 : n);
    }
    return t;
}

constexpr Utf8LengthTable kUtf8Lengths = MakeUtf8Lengths();

static_assert(kUtf8Lengths.n[0x7F] == 1 && kUtf8Lengths.n[0xBF] == 1 && kUtf8Lengths.n[0xC0] == 2 &&
                  kUtf8Lengths.n[0xEF] == 3 && kUtf8Lengths.n[0xF0] == 4 && kUtf8Lengths.n[0xFF] == 8,
              "UTF-8 lengths");

// What the buffered loop does with a byte while text output is on.
enum TextClass : uint8_t {
    kTextPlain,  // a character by itself
    kTextLead2,  // 0xC0..0xDF
    kTextLead3,  // 0xE0..0xEF
    kTextDrop,   // tab, 0, 0x80..0xBF: consumed, nothing reported
    kTextBreak,  // carriage return, line feed
    kTextAmp,    // "&"
    kTextLong,   // 0xF0..0xFF: a sequence of 4 to 8 bytes, dropped
    kTextTag,    // "<": left for the tag reader
};

constexpr ByteClassTable MakeTextClasses() {
    ByteClassTable t{};
    for (int b = 0; b < 256; b++) {
        switch (kByteClasses.c[b]) {
        case kPlain: t.c[b] = kTextPlain; break;
        case kTab: t.c[b] = kTextDrop; break;
        case kLineEnd: t.c[b] = kTextBreak; break;
        case kAmp: t.c[b] = kTextAmp; break;
        case kTagOpen: t.c[b] = kTextTag; break;
        default: {
            const int n = kUtf8Lengths.n[b];
            t.c[b] = n == 1 ? kTextDrop : n == 2 ? kTextLead2 : n == 3 ? kTextLead3 : kTextLong;
        }
        }
    }
    return t;
}

constexpr ByteClassTable kTextClasses = MakeTextClasses();

// How the buffered loop decodes a character of mixed-script text without
// branching on its length: unit = lead + (next byte & 0x3F) * k1 + (the
// byte after & mask2).  len is 1 for a plain byte, 2 and 3 for the lead
// bytes of those sequences, kNotMixed for every other byte.
enum : uint8_t { kNotMixed = 8 };

struct Unit {
    uint16_t lead;  // the lead byte's own bits, in place
    uint8_t len;
    uint8_t mask2;  // 0x3F for a 3-byte sequence
    uint32_t k1;    // 1 for a 2-byte sequence, 64 for a 3-byte one
};

struct UnitTable {
    Unit u[256];
};

constexpr UnitTable MakeUnits() {
    UnitTable t{};
    for (int b = 0; b < 256; b++) {
        switch (kTextClasses.c[b]) {
        case kTextPlain: t.u[b] = {static_cast<uint16_t>(b), 1, 0, 0}; break;
        case kTextLead2: t.u[b] = {static_cast<uint16_t>((b & 0x1F) << 6), 2, 0, 1}; break;
        case kTextLead3: t.u[b] = {static_cast<uint16_t>((b & 0x0F) << 12), 3, 0x3F, 64}; break;
        default: t.u[b] = {0, kNotMixed, 0, 0}; break;
        }
    }
    return t;
}

constexpr UnitTable kUnits = MakeUnits();

int Utf8Length(uint8_t lead) { return kUtf8Lengths.n[lead]; }

uint32_t DecodeUtf8(int length, uint8_t lead, uint8_t b1, uint8_t b2) {
    if (length == 2) return ((lead & 0x1Fu) << 6) | (b1 & 0x3Fu);
    return (((lead & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu)) & 0xFFFFu;
}

// Consume n bytes whatever they are; an end of input counts as one.
static inline void SkipBytes(ByteReader *r, int n) {
    for (int i = 0; i < n; i++) (void)ReaderNext(r);
}

// The reference's character and the number of bytes after the "&" that it
// consumes, from its first letter (two for "a"); the rest is not looked at.
struct Entity {
    int32_t ch;
    int skip;  // bytes after the first letter
};

static constexpr Entity EntityOf(int32_t first, int32_t second) {
    switch (first) {
    case 'a': return second == 'm' ? Entity{'&', 3} : Entity{'\'', 4};  // "mp;", "pos;"
    case 'g': return {'>', 2};
    case 'l': return {'<', 2};
    case 'q': return {'"', 4};
    default: return {first, 0};  // any other byte, or -1 at the end of input
    }
}

// EntityOf for two buffered bytes, without a branch on the letter: the
// character in the low 16 bits and the bytes taken after the first letter
// above them.
struct EntityTable {
    uint32_t e[256];
};

constexpr uint32_t PackEntity(Entity e) { return static_cast<uint32_t>(e.ch) | static_cast<uint32_t>(e.skip) << 16; }

constexpr EntityTable MakeEntities() {
    EntityTable t{};
    for (int b = 0; b < 256; b++) t.e[b] = PackEntity(EntityOf(b, 0));
    return t;
}

constexpr EntityTable kEntities = MakeEntities();

static inline uint32_t BufferedEntity(uint8_t first, uint8_t second) {
    const uint32_t ampOrApos = second == 'm' ? PackEntity({'&', 3}) : PackEntity({'\'', 4});
    return first == 'a' ? ampOrApos : kEntities.e[first];
}

int32_t DecodeEntity(ByteReader *r) {
    const int32_t c = ReaderNext(r);
    if (c != 'a') {
        const Entity e = EntityOf(c, 0);
        SkipBytes(r, e.skip);
        return e.ch;
    }
    const Entity e = EntityOf(c, ReaderNext(r));  // the byte after "a" is consumed either way
    SkipBytes(r, e.skip - 1);
    return e.ch;
}

// A sequence whose lead byte was just read.  Missing bytes at the end of
// input read as 0xFF, the low byte of the end value.
static void ScanUtf8(ByteReader *r, const ProcRecord *p, uint8_t lead) {
    const int n = kUtf8Lengths.n[lead];
    if (n == 1) return;  // a lone continuation byte or a zero byte
    if (n > 3) {
        SkipBytes(r, n - 1);  // beyond 16 bits: dropped
        return;
    }
    const uint8_t b1 = static_cast<uint8_t>(ReaderNext(r));
    const uint8_t b2 = n == 3 ? static_cast<uint8_t>(ReaderNext(r)) : 0;
    CallChar(p, DecodeUtf8(n, lead, b1, b2));
}

// The tag whose "<" was just read: its name classified, the position after
// the name kept for the attribute search, the element acted on and the
// rest of the tag consumed.  Answers the element's result.
static inline int16_t ScanTag(ByteReader *r, ProcRecord *p) {
    const uint32_t element = ReadTag(r, p);
    p->save.tagEndPos = ReaderTell(r);
    return HandleElement(element, r, p);
}

static inline bool EndsScan(int16_t code) {
    return code == DEDO_CHUNK_DONE || code == DEDO_CHUNK_STOP || code == DEDO_CHUNK_ABORT;
}

// ScanBuffered's answer when the byte at the cursor is a sequence or a
// reference that the buffered data does not hold whole.
enum : int16_t { kTakeOneByte = 2 };

enum MixedWhy { kMixedOther, kMixedTextOff, kMixedCut };

struct MixedEnd {
    const uint8_t *cursor;
    MixedWhy why;
};

// Text of other scripts, where plain bytes and 2- and 3-byte sequences
// alternate, from a lead byte at c on: all three decoded alike, without a
// branch on which.  Stops before a byte of another kind or after two plain
// bytes in a row (both kMixedOther: ScanBuffered goes on), after a call
// that turned text output off, or before a sequence that the buffered data
// does not hold whole.  The two bytes after any byte of the data can be
// read (the sentinel and the byte after it); they count only under the
// masks.  Out of line, so that its few values stay in registers.
__attribute__((noinline)) static MixedEnd ScanMixed(const uint8_t *c, const uint8_t *const end,
                                                    const ProcRecord *p) {
    // Below limit every sequence fits in the data; past it, the length is
    // compared with what is left.
    const uint8_t *const limit = end - 2;
    size_t b = *c;
    size_t len = kUnits.u[b].len;
    for (;;) {
        if (c >= limit && static_cast<size_t>(end - c) < len) return {c, kMixedCut};
        const Unit &u = kUnits.u[b];
        CallCharDirect(p, u.lead + (c[1] & 0x3Fu) * u.k1 + (c[2] & u.mask2));
        c += len;
        if (!(p->save.flags & DEDO_FLAG_TEXT_OUTPUT)) return {c, kMixedTextOff};
        b = *c;
        const size_t next = kUnits.u[b].len;
        // Go on only while len | next is 2 or 3: stop before another kind
        // of byte (next kNotMixed) and at a second plain byte in a row
        // (len and next both 1).
        if ((len | next) - 2 > 1) return {c, kMixedOther};
        len = next;
    }
}

// Translate text straight from the buffered data, with text output on and
// at least one byte buffered; tags are handed to the tag reader and the
// field marks from here too.  Stops before a sequence or reference that
// the buffered data does not hold whole (answers kTakeOneByte), at the end
// of the buffered data (marked by the reader's sentinel "<") or when the
// text-output bit goes off (answers 0), or after a line end or tag whose
// break answered 1, -1 or -4 (answers that answer).  Each byte gets exactly the calls that ScanChunk's byte-by-byte
// path would make.  Kept out of line so that the bounds stay in registers
// across the calls.
__attribute__((noinline)) static int16_t ScanBuffered(ByteReader *r, ProcRecord *p) {
    const uint8_t *c = r->cursor;
    const uint8_t *end = c + r->remaining;
    int16_t code = 0;
    // Routine 1 and the user words are read at every call, as every
    // routine call does, and the text-output bit after every call: any
    // routine may change them.
    for (;;) {
        uint32_t b = *c;
        // A run of plain bytes, the bulk of most text, four to a turn of
        // the loop: with fewer loop branches per call it keeps up with the
        // calls themselves.  Every byte read is in the data or is the
        // sentinel, since each one follows a plain byte of the data.
        while (kTextClasses.c[b] == kTextPlain) {
            CallCharDirect(p, b);
            if (!(p->save.flags & DEDO_FLAG_TEXT_OUTPUT)) {
                c += 1;
                goto done;
            }
            b = c[1];
            if (kTextClasses.c[b] != kTextPlain) {
                c += 1;
                break;
            }
            CallCharDirect(p, b);
            if (!(p->save.flags & DEDO_FLAG_TEXT_OUTPUT)) {
                c += 2;
                goto done;
            }
            b = c[2];
            if (kTextClasses.c[b] != kTextPlain) {
                c += 2;
                break;
            }
            CallCharDirect(p, b);
            if (!(p->save.flags & DEDO_FLAG_TEXT_OUTPUT)) {
                c += 3;
                goto done;
            }
            b = c[3];
            if (kTextClasses.c[b] != kTextPlain) {
                c += 3;
                break;
            }
            CallCharDirect(p, b);
            c += 4;
            if (!(p->save.flags & DEDO_FLAG_TEXT_OUTPUT)) goto done;
            b = *c;
        }
        const uint8_t cls = kTextClasses.c[b];
        if (cls == kTextLead2 || cls == kTextLead3) {
            const MixedEnd m = ScanMixed(c, end, p);
            c = m.cursor;
            if (m.why == kMixedTextOff) goto done;
            if (m.why == kMixedCut) {
                code = kTakeOneByte;
                goto done;
            }
            continue;
        } else if (cls == kTextBreak) {
            c++;
            code = CallBreak(p, DEDO_BREAK_LINE);
            if (EndsScan(code)) break;
            code = 0;
        } else if (cls == kTextAmp) {
            if (end - c < 6) {  // "&" and the five bytes the longest reference takes
                code = kTakeOneByte;
                break;
            }
            const uint32_t e = BufferedEntity(c[1], c[2]);
            CallCharDirect(p, e & 0xFFFFu);
            c += 2 + (e >> 16);
        } else if (cls == kTextDrop) {
            c++;
            continue;  // no call: the bit cannot have changed
        } else if (cls == kTextLong) {
            const int n = kUtf8Lengths.n[b];
            if (end - c < n) {
                code = kTakeOneByte;
                break;
            }
            c += n;
            continue;
        } else if (c != end) {
            // A tag, read and handled as ScanChunk does; its readers move
            // the reader itself, and may refill it.
            r->cursor = c + 1;
            r->remaining = static_cast<int16_t>(end - (c + 1));
            code = ScanTag(r, p);
            if (EndsScan(code)) return code;
            code = 0;
            if (r->remaining <= 0) return 0;
            c = r->cursor;
            end = c + r->remaining;
        } else {
            break;  // the sentinel after the data
        }
        if (!(p->save.flags & DEDO_FLAG_TEXT_OUTPUT)) break;
    }
done:
    r->remaining = static_cast<int16_t>(end - c);
    r->cursor = c;
    return code;
}

int16_t ScanChunk(ByteReader *r, ProcRecord *p) {
    int16_t code = 0;
    for (;;) {
        if (code == DEDO_CHUNK_STOP || code == DEDO_CHUNK_ABORT) return code;
        const bool text = (p->save.flags & DEDO_FLAG_TEXT_OUTPUT) != 0;
        if (text && r->remaining > 0) {
            // Only whether a break answered 1, -1 or -4 matters to the
            // result code; any other answer lets the scan go on like 0.
            const int16_t run = ScanBuffered(r, p);
            if (run == DEDO_CHUNK_DONE) return DEDO_CHUNK_DONE;
            if (run != kTakeOneByte) {
                code = run;
                continue;
            }
        }
        const int32_t b = ReaderNext(r);
        if (b < 0) return DEDO_CHUNK_STOP;  // the end is not given back
        switch (kByteClasses.c[b]) {
        case kPlain:
            if (text) CallChar(p, static_cast<uint32_t>(b));
            break;
        case kTab: break;
        case kLineEnd:
            if (text) code = CallBreak(p, DEDO_BREAK_LINE);
            break;
        case kAmp:
            if (text) {
                const int32_t ch = DecodeEntity(r);
                if (ch >= 0) CallChar(p, static_cast<uint32_t>(ch));
            }
            break;
        case kTagOpen: code = ScanTag(r, p); break;
        case kLead:
            if (text) ScanUtf8(r, p, static_cast<uint8_t>(b));
            break;
        }
        if (code == DEDO_CHUNK_DONE) return DEDO_CHUNK_DONE;
    }
}

}  // namespace dedo
