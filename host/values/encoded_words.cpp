// RFC 2047 encoded words: their syntax, the B (base64) and Q encodings,
// and the single-byte charsets mail writes most, turned into UTF-8 from
// tables kept here.
#include "values/encoded_words.h"

#include "encoding/utf8.h"
#include "values/mail_lexer.h"

namespace dedo::host::mail {

namespace {

// The range has no terminator but name does, so both ends are checked: "utf" fails against "utf8"
// at the final test, and "utf88" fails inside the loop when name runs out. Case is folded for
// ASCII letters only.
bool EqualsIgnoringCase(const uint8_t *p, const uint8_t *end, const char *name) {
    for (; p < end; p++, name++) {
        if (*name == 0) return false;
        uint8_t a = *p, b = uint8_t(*name);
        if (a >= 'A' && a <= 'Z') a = uint8_t(a + 32);
        if (b >= 'A' && b <= 'Z') b = uint8_t(b + 32);
        if (a != b) return false;
    }
    return *name == 0;
}

Charset CharsetNamed(const uint8_t *p, const uint8_t *end) {
    // A language after '*' (RFC 2231) does not change the charset.
    for (const uint8_t *q = p; q < end; q++) {
        if (*q == '*') {
            end = q;
            break;
        }
    }
    struct Name {
        const char *name;
        Charset charset;
    };
    static constexpr Name kNames[] = {
        {"utf-8", Charset::kUtf8},          {"utf8", Charset::kUtf8},
        {"us-ascii", Charset::kAscii},      {"ascii", Charset::kAscii},
        {"iso-8859-1", Charset::kLatin1},   {"iso_8859-1", Charset::kLatin1},
        {"latin1", Charset::kLatin1},       {"iso-8859-15", Charset::kLatin9},
        {"iso_8859-15", Charset::kLatin9},  {"latin-9", Charset::kLatin9},
        {"windows-1252", Charset::kWindows1252}, {"cp1252", Charset::kWindows1252},
    };
    for (const Name &n : kNames)
        if (EqualsIgnoringCase(p, end, n.name)) return n.charset;
    return Charset::kUnknown;
}

int HexValue(uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    return -1;
}

// '=' answers -1 like any byte outside the alphabet, so DecodeB has to recognise padding before it
// asks here.
int Base64Value(uint8_t b) {
    if (b >= 'A' && b <= 'Z') return b - 'A';
    if (b >= 'a' && b <= 'z') return b - 'a' + 26;
    if (b >= '0' && b <= '9') return b - '0' + 52;
    if (b == '+') return 62;
    if (b == '/') return 63;
    return -1;
}

// Appends as it goes, so a failure can leave part of the text in out; DecodeEncodedWord cuts that
// off again. For example "a_=E9" gives 'a', a space and the byte 0xE9, still in the word's
// charset.
bool DecodeQ(const uint8_t *p, const uint8_t *end, std::string &out) {
    for (; p < end; p++) {
        if (*p == '_') {
            out += ' ';
        } else if (*p == '=') {
            // The '=' and both its digits must lie inside the range before p[1] and p[2] are read.
            if (end - p < 3) return false;
            const int hi = HexValue(p[1]), lo = HexValue(p[2]);
            if (hi < 0 || lo < 0) return false;
            out += char(hi * 16 + lo);
            p += 2;
        } else if (*p > ' ' && *p < 0x7F) {
            out += char(*p);
        } else {
            return false;
        }
    }
    return true;
}

// Groups of four characters, the last one padded with '='.
bool DecodeB(const uint8_t *p, const uint8_t *end, std::string &out) {
    // Empty text passes this test and decodes to no bytes.
    if ((end - p) % 4 != 0) return false;
    for (; p < end; p += 4) {
        int v[4], pad = 0;
        for (int i = 0; i < 4; i++) {
            // Padding counts only in the last two places of the last group. Once one '=' is seen
            // the rest must be '=' too, so "QQ=Q" is refused.
            if (p[i] == '=' && i >= 2 && p + 4 == end) {
                v[i] = 0;
                pad++;
            } else if (pad > 0 || (v[i] = Base64Value(p[i])) < 0) {
                return false;
            }
        }
        // Four 6-bit values make 24 bits, and each '=' takes one byte off the end. "QUI=" has the
        // values 16, 20, 8 and 0, giving 0x414200; with one pad the bytes written are 0x41 and
        // 0x42, "AB".
        const uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out += char(bits >> 16);
        if (pad < 2) out += char((bits >> 8) & 0xFF);
        if (pad < 1) out += char(bits & 0xFF);
    }
    return true;
}

// Windows-1252's 0x80..0x9F; 0 where it has no character.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// The eight places where ISO-8859-15 differs from ISO-8859-1.
uint32_t Latin9(uint8_t b) {
    // Every other byte is its own code point, as in ISO-8859-1.
    switch (b) {
    case 0xA4: return 0x20AC;
    case 0xA6: return 0x0160;
    case 0xA8: return 0x0161;
    case 0xB4: return 0x017D;
    case 0xB8: return 0x017E;
    case 0xBC: return 0x0152;
    case 0xBD: return 0x0153;
    case 0xBE: return 0x0178;
    default: return b;
    }
}

// C0 controls, DEL and the C1 range; tab and line ends count as controls here too.
bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace

Charset DecodeEncodedWord(const uint8_t *p, const uint8_t *end, std::string &bytes) {
    // "=?" charset "?" encoding "?" encoded-text "?="
    if (end - p < 8 || p[0] != '=' || p[1] != '?' || end[-2] != '?' || end[-1] != '=') return Charset::kUnknown;
    const uint8_t *charset = p + 2, *q = charset;
    while (q < end - 2 && *q != '?') q++;
    if (q == charset || end - q < 5 || q[2] != '?') return Charset::kUnknown;
    const Charset cs = CharsetNamed(charset, q);
    if (cs == Charset::kUnknown) return cs;
    // Setting this bit lowers ASCII capitals; only 'Q' and 'q' become 'q', and only 'B' and 'b'
    // become 'b'.
    const uint8_t encoding = q[1] | 0x20;
    const uint8_t *text = q + 3, *textEnd = end - 2;
    // A '?' inside the text would mean that the range is not exactly one word, such as two words
    // run together without white space.
    for (const uint8_t *t = text; t < textEnd; t++)
        if (*t == '?' || *t <= ' ' || *t >= 0x7F) return Charset::kUnknown;
    const size_t before = bytes.size();
    const bool ok = encoding == 'q' ? DecodeQ(text, textEnd, bytes) : encoding == 'b' && DecodeB(text, textEnd, bytes);
    if (!ok) {
        // The decoders append until they fail, so the buffer is cut back to keep the words decoded
        // before this one.
        bytes.resize(before);
        return Charset::kUnknown;
    }
    return cs;
}

// Works on a local pointer and moves out only on success. After a failure the bytes past out may
// have been overwritten, but the caller can write there afresh, as FlushRun does with the
// undecoded words. One input byte grows to three at most: Windows-1252's 0x80 becomes U+20AC,
// which is E2 82 AC.
bool WriteAsUtf8(Charset charset, std::string_view bytes, char *&out) {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const auto *end = p + bytes.size();
    char *o = out;
    for (; p < end; p++) {
        uint32_t cp = *p;
        if (cp >= 0x80) {
            switch (charset) {
            case Charset::kUtf8: {
                // A character cut off at the end of bytes has length 0 and fails, which is why the
                // address parser joins adjacent words of one charset before calling this. p[1] is
                // read only after a length of at least 2.
                const size_t n = Utf8Length(p, end);
                // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F.
                if (n == 0 || (p[0] == 0xC2 && p[1] < 0xA0)) return false;
                for (size_t i = 0; i < n; i++) *o++ = char(p[i]);
                // The loop's own step adds the last one.
                p += n - 1;
                continue;
            }
            case Charset::kLatin1: break;
            case Charset::kLatin9: cp = Latin9(*p); break;
            case Charset::kWindows1252: cp = cp < 0xA0 ? kWindows1252High[cp - 0x80] : cp; break;
            // US-ASCII has no bytes this high; 0 makes the test below refuse them.
            default: cp = 0; break;
            }
            // Catches the gaps in the Windows-1252 table and the C1 controls of the ISO charsets:
            // 0x85 is refused in ISO-8859-1 but is U+2026 in Windows-1252.
            if (cp == 0 || IsControl(cp)) return false;
            o = EncodeUtf8(o, cp);
        } else if (IsControl(cp)) {
            return false;
        } else {
            *o++ = char(cp);
        }
    }
    out = o;
    return true;
}

}  // namespace dedo::host::mail
