// The JSON writer: its buffer, its escaper (sixteen bytes at a time with
// SSE2, eight without) and number writer, the field members made once, and
// the unescaping of its strings.
#include "output/json_writer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoding/utf8.h"
#include "library/field_names.h"
#include "record/record_tail.h"

namespace dedo::host {

namespace {

// Which bytes a JSON string cannot hold as they are: the quote, the
// backslash and the C0 controls; for a terminal also DEL and the lead byte
// 0xC2 of the C1 controls, which Escaped looks at with the byte after it.
struct EscapeTable {
    uint8_t byte[256];
    constexpr explicit EscapeTable(bool terminal) : byte() {
        for (int b = 0; b < 0x20; b++) byte[b] = 1;
        byte[uint8_t('"')] = 1;
        byte[uint8_t('\\')] = 1;
        if (terminal) {
            byte[0x7F] = 1;
            byte[0xC2] = 1;
        }
    }
};
constexpr EscapeTable kPlain(false), kTerminal(true);

const char kHex[] = "0123456789abcdef";

}  // namespace

JsonWriter::JsonWriter(ByteSink &out, bool terminal, size_t bufferBytes)
    : out_(out), terminal_(terminal), capacity_(std::max<size_t>(bufferBytes, 64)), slice_((capacity_ - 16) / 6),
      buf_(new char[capacity_]) {}

JsonWriter::~JsonWriter() = default;

bool JsonWriter::Flush() {
    if (used_ > 0 && !failed_ && !out_.Write(buf_.get(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
}

void JsonWriter::RawAside(const char *data, size_t size) {
    Flush();
    if (size > capacity_) {
        if (!failed_ && !out_.Write(data, size)) failed_ = true;
        return;
    }
    std::memcpy(buf_.get(), data, size);
    used_ = size;
}

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// value (below 100) as its one or two digits at to; answers their end.
inline char *UpTo2(char *to, unsigned value) {
    if (value < 10) {
        *to = char('0' + value);
        return to + 1;
    }
    std::memcpy(to, kPairs + 2 * value, 2);
    return to + 2;
}
// value (below 10000) as exactly four digits.
inline void Four(char *to, unsigned value) {
    std::memcpy(to, kPairs + 2 * (value / 100), 2);
    std::memcpy(to + 2, kPairs + 2 * (value % 100), 2);
}
// value (below 10000) as its one to four digits.
inline char *UpTo4(char *to, unsigned value) {
    if (value < 100) return UpTo2(to, value);
    to = UpTo2(to, value / 100);
    std::memcpy(to, kPairs + 2 * (value % 100), 2);
    return to + 2;
}

}  // namespace

// Groups of four digits from the top, the first group as long as it is.
char *JsonWriter::Digits(char *to, uint64_t value) {
    if (value < 10000) return UpTo4(to, unsigned(value));
    if (value < 100000000) {
        to = UpTo4(to, unsigned(value / 10000));
        Four(to, unsigned(value % 10000));
        return to + 4;
    }
    uint64_t scale = 100000000;  // 10^4 per group after the first
    unsigned groups = 2;
    while (groups < 4 && value / scale >= 10000) scale *= 10000, groups++;
    to = UpTo4(to, unsigned(value / scale));
    for (; groups > 0; groups--) {
        scale /= 10000;
        Four(to, unsigned(value / scale % 10000));
        to += 4;
    }
    return to;
}

namespace {

// Which of the 16 bytes at p must be escaped, a bit each: the quote, the
// backslash, the C0 controls, and for a terminal DEL and 0xC2 (which
// EscapeAt looks at with the byte after it).
#if defined(__SSE2__)
inline unsigned EscapeMask16(const uint8_t *p, bool terminal) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);  // x <= 0x1F
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    if (terminal) {
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xC2))));
    }
    return unsigned(_mm_movemask_epi8(hit));
}
#endif

// Whether any of eight bytes is one that a string off a terminal escapes,
// a word at a time.
inline bool AnyPlainEscape(const uint8_t *p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
    return (((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
}

// The letter of a two-byte escape, or 0 for one written \u00XX.
struct ShortEscapes {
    char letter[256];
    constexpr ShortEscapes() : letter() {
        letter[uint8_t('"')] = '"';
        letter[uint8_t('\\')] = '\\';
        letter[uint8_t('\n')] = 'n';
        letter[uint8_t('\t')] = 't';
        letter[uint8_t('\r')] = 'r';
        letter[uint8_t('\b')] = 'b';
        letter[uint8_t('\f')] = 'f';
    }
};
constexpr ShortEscapes kShort;

// p is at a byte the escape table names: writes it as it must be written
// and answers the byte after it.  A 0xC2 not followed by a C1 control's
// second byte is the start of a character like any other.
inline const uint8_t *EscapeAt(char *&to, const uint8_t *p, const uint8_t *end) {
    uint8_t c = *p++;
    if (c == 0xC2) {
        if (p == end || *p < 0x80 || *p > 0x9F) {
            *to++ = char(0xC2);
            return p;
        }
        c = *p++;  // a C1 control, written as \u0080 to \u009f
    }
    to[0] = '\\';
    if (const char letter = kShort.letter[c]) {
        to[1] = letter;
        to += 2;
        return p;
    }
    to[1] = 'u';
    to[2] = '0';
    to[3] = '0';
    to[4] = kHex[c >> 4];
    to[5] = kHex[c & 15];
    to += 6;
    return p;
}

// Escapes [p, end) to `to`, which has room for 6 bytes per byte and 16
// more; answers the end of what it wrote.
char *Escape(char *to, const uint8_t *p, const uint8_t *end, const uint8_t *table, bool terminal) {
#if defined(__SSE2__)
    const uint8_t *const begin = p;
    for (;;) {
        // Sixteen bytes at a time, stored whole: the room allows it, and
        // only those before the first to escape count.
        while (end - p >= 16) {
            const unsigned mask = EscapeMask16(p, terminal);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
            if (mask == 0) {
                p += 16;
                to += 16;
                continue;
            }
            const unsigned n = unsigned(__builtin_ctz(mask));
            p += n;
            to += n;
            p = EscapeAt(to, p, end);
        }
        if (p == end) return to;
        if (end - begin < 16) break;
        // The last bytes, seen through the sixteen that end the string.
        const size_t left = size_t(end - p);
        const unsigned mask = EscapeMask16(end - 16, terminal) >> (16 - left);
        const size_t n = mask == 0 ? left : size_t(__builtin_ctz(mask));
        CopyShort(to, reinterpret_cast<const char *>(p), n);
        p += n;
        to += n;
        if (p == end) return to;
        p = EscapeAt(to, p, end);
    }
#endif
    // A string shorter than sixteen bytes, or no SSE2.
    while (p < end) {
        if (!terminal)
            for (; end - p >= 8 && !AnyPlainEscape(p); p += 8, to += 8) std::memcpy(to, p, 8);
        while (p < end && !table[*p]) *to++ = char(*p++);
        if (p == end) break;
        p = EscapeAt(to, p, end);
    }
    return to;
}

}  // namespace

// Each byte escapes to 6 at most, and Escape stores 16 at a time: a slice
// of (capacity - 16) / 6 bytes fits an empty buffer.  On a terminal a
// slice does not end with a 0xC2 whose next byte is still to come: that
// byte tells whether the two are a C1 control.
std::string_view JsonWriter::EscapeSlice(std::string_view &s, bool keep) {
    size_t n = std::min(s.size(), slice_);
    if (terminal_ && n < s.size() && uint8_t(s[n - 1]) == 0xC2) n--;
    if (capacity_ - used_ < 6 * n + 16) Flush();
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    char *from = buf_.get() + used_;
    char *to = Escape(from, p, p + n, terminal_ ? kTerminal.byte : kPlain.byte, terminal_);
    if (keep) used_ = size_t(to - buf_.get());
    s.remove_prefix(n);
    return std::string_view(from, size_t(to - from));
}

void JsonWriter::Escaped(std::string_view s) {
    while (!s.empty()) EscapeSlice(s, true);
}

void JsonWriter::Addresses(const AddressList &list) {
    BeginArray();
    for (size_t i = 0; i < list.size(); i++) {
        const AddressList::Entry e = list[i];
        if (list.plain()) {
            static constexpr char kName[] = "{\"name\":\"", kAddress[] = "\",\"address\":\"";
            Value();
            const size_t n = e.name.size() + e.address.size() + sizeof kName + sizeof kAddress;
            if (capacity_ - used_ < n) Flush();
            if (capacity_ - used_ >= n) {
                char *to = buf_.get() + used_;
                std::memcpy(to, kName, sizeof kName - 1);
                to += sizeof kName - 1;
                std::memcpy(to, e.name.data(), e.name.size());
                to += e.name.size();
                std::memcpy(to, kAddress, sizeof kAddress - 1);
                to += sizeof kAddress - 1;
                std::memcpy(to, e.address.data(), e.address.size());
                to += e.address.size();
                *to++ = '"';
                *to++ = '}';
                used_ = size_t(to - buf_.get());
            } else {
                Raw(kName, sizeof kName - 1);
                Raw(e.name.data(), e.name.size());
                Raw(kAddress, sizeof kAddress - 1);
                Raw(e.address.data(), e.address.size());
                Raw("\"}", 2);
            }
        } else {
            BeginObject();
            Key("name");
            String(e.name);
            Key("address");
            String(e.address);
            EndObject();
        }
    }
    EndArray();
}

namespace {

// What members writes after a field's number, or inside its text: the
// bytes of FieldFragments, made by the record's own templates in the place
// they are written.
template <typename Fn>
std::string MakeFragment(bool inText, Fn &&members) {
    StringSink out;
    JsonWriter w(out, false, 256);
    w.BeginObject();
    w.Key("number");
    w.Uint(0);
    if (inText) {
        w.Key("text");
        w.BeginString();
    }
    w.Flush();
    const size_t head = out.bytes.size();
    members(w);
    w.Flush();
    return out.bytes.substr(head);
}

JsonWriter::FieldFragments MakeFragments() {
    JsonWriter::FieldFragments f;
    for (int row = 0; row < FieldRowCount(); row++) {
        const FieldRowInfo info = FieldRowAt(row);
        FieldHead h;
        h.haveFirstId = true;
        h.firstId = info.firstId;
        h.secondId = info.secondId;
        h.keyword = info.keyword;
        h.row = int16_t(row);
        f.upToText.push_back(MakeFragment(false, [&h](JsonWriter &w) { VisitFieldUpToText(h, w); }));
    }
    for (int cut = 0; cut < 2; cut++)
        for (int how = 0; how < 3; how++) {
            FieldInfo i;
            i.cut = cut != 0;
            i.close = FieldClose(how);
            f.afterText[cut][how] = MakeFragment(true, [&i](JsonWriter &w) { VisitFieldAfterText(i, w); });
        }
    return f;
}

}  // namespace

// The first field's members fetch the fragments; without them (a writer
// that makes them) the members are written one by one.
void JsonWriter::FieldUpToTextAside(const FieldHead &f) {
    if (fragments_ == nullptr) {
        static const FieldFragments fragments = MakeFragments();
        fragments_ = &fragments;
        FieldUpToText(f);
        return;
    }
    VisitFieldUpToText(f, *this);
}

void JsonWriter::FieldAfterTextAside(const FieldInfo &f) { VisitFieldAfterText(f, *this); }

// From the first '\\' (slash) of escaped, written through a cursor: no
// escape is shorter than what it stands for, so the text's length is room.
std::string_view UnescapeJsonFrom(const char *slash, std::string_view escaped, std::string &scratch) {
    const char *p = escaped.data(), *const end = p + escaped.size();
    if (scratch.size() < escaped.size()) scratch.resize(escaped.size());
    char *const begin = &scratch[0];
    char *o = begin;
    std::memcpy(o, p, size_t(slash - p));
    o += slash - p;
    p = slash;
    while (p < end) {
        const char c = *p++;
        if (c != '\\') {
            *o++ = c;
            continue;
        }
        if (p == end) break;
        const char e = *p++;
        switch (e) {
        case 'n': *o++ = '\n'; break;
        case 't': *o++ = '\t'; break;
        case 'r': *o++ = '\r'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'u': {
            // This writer escapes only single code units below U+00A0 so.
            uint32_t cp = 0;
            for (int i = 0; i < 4 && p < end; i++, p++) {
                const char h = *p;
                cp = cp << 4 | uint32_t(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            o = EncodeUtf8(o, cp);
            break;
        }
        default: *o++ = e; break;  // '"', '\\', '/'
        }
    }
    return std::string_view(begin, size_t(o - begin));
}

}  // namespace dedo::host
