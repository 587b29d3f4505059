// The text scanner.  A run of plain text bytes is reported straight from
// the reader's buffer; every other byte goes through ReaderNext and the
// class table below.
#include "markup/scanner.h"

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
    t.c['\t'] = kTab;
    t.c['\n'] = kLineEnd;
    t.c['\r'] = kLineEnd;
    t.c['&'] = kAmp;
    t.c['<'] = kTagOpen;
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

int Utf8Length(uint8_t lead) { return kUtf8Lengths.n[lead]; }

uint32_t DecodeUtf8(int length, uint8_t lead, uint8_t b1, uint8_t b2) {
    if (length == 2) return ((lead & 0x1Fu) << 6) | (b1 & 0x3Fu);
    return (((lead & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu)) & 0xFFFFu;
}

// Consume n bytes whatever they are; an end of input counts as one.
static inline void SkipBytes(ByteReader *r, int n) {
    for (int i = 0; i < n; i++) (void)ReaderNext(r);
}

int32_t DecodeEntity(ByteReader *r) {
    const int32_t c = ReaderNext(r);
    switch (c) {
    case 'a':
        if (ReaderNext(r) == 'm') {
            SkipBytes(r, 2);  // "p;"
            return '&';
        }
        SkipBytes(r, 3);  // "os;"
        return '\'';
    case 'g': SkipBytes(r, 2); return '>';
    case 'l': SkipBytes(r, 2); return '<';
    case 'q': SkipBytes(r, 4); return '"';
    default: return c;  // any other byte, or -1 at the end of input
    }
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

// Report the run of plain text bytes at the cursor.  Fetch, class test and
// call are all this loop does, per byte.  Stops at the first other byte, at
// the end of the buffer, or when the text-output bit goes off.
static inline void ScanPlainRun(ByteReader *r, const ProcRecord *p) {
    const uint8_t *c = r->cursor;
    const uint8_t *const end = c + r->remaining;
    if (!Installed(p, DEDO_SO_CHAR)) {
        while (c < end && kByteClasses.c[*c] == kPlain) c++;
    } else {
        const DedoCharFn put = Routine<DedoCharFn>(p, DEDO_SO_CHAR);
        const uintptr_t u1 = p->userWord1, u2 = p->userWord2;
        while (c < end && kByteClasses.c[*c] == kPlain) {
            put(*c++, u1, u2);
            if (!(p->save.flags & DEDO_FLAG_TEXT_OUTPUT)) break;
        }
    }
    r->remaining = static_cast<int16_t>(end - c);
    r->cursor = c;
}

int16_t ScanChunk(ByteReader *r, ProcRecord *p) {
    int16_t code = 0;
    for (;;) {
        if (code == DEDO_CHUNK_STOP || code == DEDO_CHUNK_ABORT) return code;
        const bool text = (p->save.flags & DEDO_FLAG_TEXT_OUTPUT) != 0;
        if (text && r->remaining > 0 && kByteClasses.c[*r->cursor] == kPlain) {
            ScanPlainRun(r, p);
            continue;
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
        case kTagOpen: {
            const uint32_t element = ReadTag(r, p);
            p->save.tagEndPos = ReaderTell(r);
            code = HandleElement(element, r, p);
            break;
        }
        case kLead:
            if (text) ScanUtf8(r, p, static_cast<uint8_t>(b));
            break;
        }
        if (code == DEDO_CHUNK_DONE) return DEDO_CHUNK_DONE;
    }
}

}  // namespace dedo
