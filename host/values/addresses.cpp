// Address lists: RFC 5322's address-list with its obsolete forms (routes,
// empty list elements, comments and white space between the parts of an
// address), groups flattened, display names decoded (quoted pairs, RFC 2047
// encoded words), and ';' taken as a separator outside a group.  A fast
// path reads the plain lists most mail writes.
#include "values/values.h"

#include <cstring>

#include "values/encoded_words.h"
#include "values/general.h"
#include "values/mail_lexer.h"

namespace dedo::host {

using mail::Is;
using mail::kAtext;
using mail::kHigh;
using mail::kSpace;
using Byte = const uint8_t *;

namespace {

// The longest text whose list fits the buffer's 32-bit offsets.
constexpr size_t kMaxListBytes = (UINT32_MAX - 16) / 3;

}  // namespace

class AddressParser {
public:
    AddressParser(std::string_view text, AddressList &out)
        : p_(reinterpret_cast<Byte>(text.data())), end_(p_ + text.size()), out_(out) {
        const size_t room = 3 * text.size() + 16;
        if (out.buffer_.size() < room) out.buffer_.resize(room);
        base_ = o_ = &out.buffer_[0];
    }

    bool Fast();
    bool General();

private:
    Byte p_, end_;
    AddressList &out_;
    char *base_, *o_;  // the buffer, and where the next byte goes

    uint32_t At() const { return uint32_t(o_ - base_); }
    void Put(char c) { *o_++ = c; }
    void Put(Byte from, Byte to) {
        const size_t n = size_t(to - from);
        std::memcpy(o_, from, n);
        o_ += n;
    }
    void Add(uint32_t name, uint32_t address) {
        out_.spans_.push_back({name, address - name, address, At() - address});
    }

    // CFWS at p_; whether any was there, and whether it held a comment.
    bool Skip(bool *spaced = nullptr, bool *comment = nullptr) {
        Byte start = p_;
        while (p_ < end_ && Is(*p_, kSpace)) p_++;
        if (p_ < end_ && *p_ == '(') {
            if (comment) *comment = true;
            if (!mail::SkipComments(p_, end_)) return false;
        }
        if (spaced) *spaced = p_ != start;
        return true;
    }
    bool Atom(Byte &start);
    bool QuotedString(bool keepQuotes);
    bool Phrase(size_t &words);
    bool Domain();
    bool AddrSpec();
    bool AngleAddr();

    // The encoded words met in a row in a phrase, decoded but not yet
    // written: adjacent ones join across white space, and a character
    // may be split between them.
    mail::Charset runCharset_ = mail::Charset::kUnknown;
    Byte runStart_ = nullptr, runEnd_ = nullptr;
    void FlushRun(size_t length = std::string::npos);
};

namespace {

// The bytes the fast path reads: ASCII atext ('=' marked, as an encoded
// word begins with it), '.' and the blank.
enum : uint8_t { kFastWord = 1, kFastEquals = 2, kFastDot = 4, kFastBlank = 8 };
struct FastClasses {
    uint8_t c[256];
    constexpr FastClasses() : c() {
        for (int b = 0; b < 0x80; b++)
            if (mail::kClasses.c[b] & kAtext) c[b] = kFastWord;
        c[uint8_t('=')] = kFastEquals;
        c[uint8_t('.')] = kFastDot;
        c[uint8_t(' ')] = kFastBlank;
    }
};
constexpr FastClasses kFast;

// The end of the dot-atom at p (words of ASCII atext joined by single
// dots), or null when there is none.
Byte DotAtomEnd(Byte p, Byte end) {
    for (;;) {
        Byte word = p;
        while (p < end && (kFast.c[*p] & (kFastWord | kFastEquals))) p++;
        if (p == word) return nullptr;
        if (p == end || *p != '.') return p;
        p++;
    }
}

}  // namespace

// The plain lists: mailboxes "Name Words <local@domain>" or "local@domain",
// ASCII only, words and dots in the name with single blanks between them,
// dot-atoms in the address, each mailbox followed by the end or by ',' or
// ';' and at most one blank on either side.  Nothing else is read here (no
// quotes, comments, encoded words, groups, routes, tabs or line ends):
// answers false at the first byte outside that, and General then reads the
// text from its start.  What this reads, General reads alike.
bool AddressParser::Fast() {
    Byte p = p_;
    const Byte end = end_;
    for (;;) {
        // A name, or a local part: words, dots and single blanks.
        Byte start = p;
        for (;; p++) {
            while (p < end && (kFast.c[*p] & (kFastWord | kFastDot))) p++;
            if (p == end) return false;
            const uint8_t c = kFast.c[*p];
            if (c == kFastBlank) {
                if (p == start || p[-1] == ' ') return false;
            } else if (c == kFastEquals) {
                if (p + 1 < end && p[1] == '?') return false;  // perhaps an encoded word
            } else {
                break;
            }
        }
        const uint32_t name = At();
        if (*p == '<') {
            Byte nameEnd = p > start && p[-1] == ' ' ? p - 1 : p;
            if (nameEnd > start) {
                // The obsolete phrase takes dots, but not before its first word.
                if (*start == '.') return false;
                Put(start, nameEnd);
            }
            Byte local = ++p;
            p = DotAtomEnd(p, end);
            if (p == nullptr || p == end || *p != '@') return false;
            p = DotAtomEnd(p + 1, end);
            if (p == nullptr || p == end || *p != '>') return false;
            const uint32_t address = At();
            Put(local, p);
            Add(name, address);
            p++;
        } else if (*p == '@') {
            if (DotAtomEnd(start, p) != p) return false;  // no blank, no stray dot
            Byte domainEnd = DotAtomEnd(p + 1, end);
            if (domainEnd == nullptr) return false;
            p = domainEnd;
            Put(start, p);
            Add(name, name);
        } else {
            return false;
        }
        if (p < end && *p == ' ') p++;
        if (p == end) {
            p_ = p;
            out_.plain_ = true;  // atext, dots and blanks only
            return true;
        }
        if (*p != ',' && *p != ';') return false;
        p++;
        if (p < end && *p == ' ') p++;
        if (p == end) return false;
    }
}

// 1*atext, UTF-8 included.
bool AddressParser::Atom(Byte &start) {
    start = p_;
    for (;;) {
        while (p_ < end_ && Is(*p_, kAtext)) p_++;
        if (p_ == end_ || !Is(*p_, kHigh)) break;
        const size_t n = mail::Utf8Length(p_, end_);
        if (n == 0) return false;
        p_ += n;
    }
    return p_ != start;
}

// At '"'.  Writes the content with quoted pairs resolved and line ends
// dropped, or (keepQuotes, for a local part) the string as written
// without its line ends.
bool AddressParser::QuotedString(bool keepQuotes) {
    if (keepQuotes) Put('"');
    for (p_++;; p_++) {
        if (p_ == end_) return false;
        uint8_t b = *p_;
        if (b == '"') break;
        if (b == '\r' || b == '\n') continue;
        if (b == '\\') {
            if (++p_ == end_) return false;
            if (keepQuotes) Put('\\');
            b = *p_;
        }
        if (b == 0) return false;
        if (b >= 0x80) {
            const size_t n = mail::Utf8Length(p_, end_);
            if (n == 0) return false;
            Put(p_, p_ + n);
            p_ += n - 1;
        } else {
            Put(char(b));
        }
    }
    p_++;
    if (keepQuotes) Put('"');
    return true;
}

// Writes the run from the first `length` bytes of the scratch buffer and
// keeps the bytes after them.
void AddressParser::FlushRun(size_t length) {
    if (runCharset_ == mail::Charset::kUnknown) return;
    std::string &scratch = out_.scratch_;
    const std::string_view bytes = std::string_view(scratch).substr(0, length);
    // The bytes came from encoded text at least 4/3 as long, so three
    // bytes of UTF-8 for each fit in the room the text gave.
    if (!mail::WriteAsUtf8(runCharset_, bytes, o_)) {
        // As written, white space between the words as one space.
        bool space = false;
        for (Byte q = runStart_; q < runEnd_; q++) {
            if (Is(*q, kSpace)) {
                space = true;
                continue;
            }
            if (space) Put(' ');
            space = false;
            Put(char(*q));
        }
    }
    runCharset_ = mail::Charset::kUnknown;
    scratch.erase(0, length);
}

// Words (atoms, quoted strings) and, as the obsolete phrase allows, dots,
// written as the display name: one space where white space or a comment
// stood between two of them, none at either end.  Stops at the first byte
// that is none of these, leaving p_ there.
bool AddressParser::Phrase(size_t &words) {
    words = 0;
    bool afterEncoded = false;  // the last word was an encoded word in the run
    for (;;) {
        bool spaced = false, comment = false;
        if (!Skip(&spaced, &comment)) return false;
        if (p_ == end_) break;
        const uint8_t b = *p_;
        if (Is(b, kAtext | kHigh)) {
            Byte start;
            if (!Atom(start)) return false;
            const size_t before = out_.scratch_.size();
            const mail::Charset cs = *start == '=' ? mail::DecodeEncodedWord(start, p_, out_.scratch_)
                                                   : mail::Charset::kUnknown;
            if (cs != mail::Charset::kUnknown) {
                // White space between two encoded words is dropped.
                const bool adjacent = afterEncoded && !comment;
                if (adjacent && cs == runCharset_) {
                    runEnd_ = p_;  // joins the run
                } else {
                    // A run of its own: the one before it is written first.
                    FlushRun(before);
                    if (words > 0 && spaced && !adjacent) Put(' ');
                    runCharset_ = cs;
                    runStart_ = start;
                    runEnd_ = p_;
                }
                afterEncoded = true;
            } else {
                FlushRun();
                if (words > 0 && spaced) Put(' ');
                Put(start, p_);
                afterEncoded = false;
            }
        } else if (b == '"') {
            FlushRun();
            if (words > 0 && spaced) Put(' ');
            if (!QuotedString(false)) return false;
            afterEncoded = false;
        } else if (b == '.' && words > 0) {
            FlushRun();
            if (spaced) Put(' ');
            Put('.');
            p_++;
            afterEncoded = false;
        } else {
            break;
        }
        words++;
    }
    FlushRun();
    return true;
}

// dot-atom, obs-domain (atoms with CFWS between) or a domain literal,
// written without its CFWS.  p_ after the CFWS that follows it.
bool AddressParser::Domain() {
    if (!Skip()) return false;
    if (p_ < end_ && *p_ == '[') {
        Put('[');
        for (p_++;; p_++) {
            if (p_ == end_) return false;
            const uint8_t b = *p_;
            if (b == ']') break;
            if (b == '[' || b == 0) return false;
            if (Is(b, kSpace)) continue;
            if (b == '\\') {
                if (++p_ == end_) return false;
                Put('\\');
            }
            if (*p_ >= 0x80) {
                const size_t n = mail::Utf8Length(p_, end_);
                if (n == 0) return false;
                Put(p_, p_ + n);
                p_ += n - 1;
            } else {
                Put(char(*p_));
            }
        }
        p_++;
        Put(']');
        return Skip();
    }
    for (;;) {
        Byte start;
        if (!Atom(start)) return false;
        Put(start, p_);
        if (!Skip()) return false;
        if (p_ == end_ || *p_ != '.') return true;
        Put('.');
        p_++;
        if (!Skip()) return false;
    }
}

// local-part "@" domain: words joined by dots (dot-atom, a quoted string,
// or the obsolete words with CFWS between them).
bool AddressParser::AddrSpec() {
    for (;;) {
        if (!Skip() || p_ == end_) return false;
        if (*p_ == '"') {
            if (!QuotedString(true)) return false;
        } else {
            Byte start;
            if (!Atom(start)) return false;
            Put(start, p_);
        }
        if (!Skip()) return false;
        if (p_ == end_ || *p_ != '.') break;
        Put('.');
        p_++;
    }
    if (p_ == end_ || *p_ != '@') return false;
    Put('@');
    p_++;
    return Domain();
}

// At '<': [obs-route] addr-spec ">".
bool AddressParser::AngleAddr() {
    p_++;
    if (!Skip()) return false;
    if (p_ < end_ && (*p_ == '@' || *p_ == ',')) {
        // A source route ("@a,@b:"), which says nothing of the mailbox.
        char *keep = o_;
        for (;;) {
            if (!Skip() || p_ == end_) return false;
            if (*p_ == ',') {
                p_++;
            } else if (*p_ == '@') {
                p_++;
                if (!Domain()) return false;
            } else if (*p_ == ':') {
                p_++;
                break;
            } else {
                return false;
            }
        }
        o_ = keep;
    }
    if (!AddrSpec() || p_ == end_ || *p_ != '>') return false;
    p_++;
    return true;
}

bool AddressParser::General() {
    bool inGroup = false, anyAddress = false, needSeparator = false;
    for (;;) {
        if (!Skip()) return false;
        if (p_ == end_) break;
        if (*p_ == ',' || (*p_ == ';' && !inGroup)) {
            p_++;  // empty list elements are allowed (the obsolete lists)
            needSeparator = false;
            continue;
        }
        if (*p_ == ';') {
            p_++;
            inGroup = false;
            needSeparator = true;
            continue;
        }
        if (needSeparator) return false;
        // A display name (of a mailbox or a group), or a local part.
        Byte start = p_;
        char *nameStart = o_;
        const uint32_t name = At();
        size_t words;
        if (!Phrase(words)) return false;
        if (p_ < end_ && *p_ == '<') {
            const uint32_t address = At();
            if (!AngleAddr()) return false;
            Add(name, address);
        } else if (p_ < end_ && *p_ == ':' && words > 0 && !inGroup) {
            p_++;
            o_ = nameStart;  // a group's name is not kept
            inGroup = true;
            anyAddress = true;
            continue;
        } else if (p_ < end_ && *p_ == '@' && words > 0) {
            o_ = nameStart;
            p_ = start;
            if (!AddrSpec()) return false;
            Add(name, name);
        } else {
            return false;  // words that are no address, or a byte no address holds
        }
        anyAddress = true;
        needSeparator = true;
    }
    return anyAddress && !inGroup;
}

namespace {

bool Parse(std::string_view text, AddressList &out, bool fast) {
    out.Clear();
    if (text.size() > kMaxListBytes || !MayHoldValue(ValueRule::kAddresses, text)) return false;
    if (fast) {
        AddressParser parser(text, out);
        if (parser.Fast()) return true;
        out.Clear();
    }
    AddressParser parser(text, out);
    if (parser.General()) return true;
    out.Clear();
    return false;
}

}  // namespace

bool ParseAddressList(std::string_view text, AddressList &out) { return Parse(text, out, true); }

bool ParseAddressListGeneral(std::string_view text, AddressList &out) { return Parse(text, out, false); }

}  // namespace dedo::host
