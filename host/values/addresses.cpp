// Address lists: RFC 5322's address-list with its obsolete forms (routes,
// empty list elements, comments and white space between the parts of an
// address), groups flattened, display names decoded (quoted pairs, RFC 2047
// encoded words), and ';' taken as a separator outside a group.
#include "values.h"

#include "encoded_words.h"
#include "mail_lexer.h"

namespace dedo::host {

using mail::Is;
using mail::kAtext;
using mail::kHigh;
using mail::kSpace;
using Byte = const uint8_t *;

class AddressParser {
public:
    AddressParser(std::string_view text, AddressList &out)
        : p_(reinterpret_cast<Byte>(text.data())), end_(p_ + text.size()), out_(out), text_(out.text_) {}

    bool Run();

private:
    Byte p_, end_;
    AddressList &out_;
    std::string &text_;

    // CFWS at p_; whether any was there, and whether it held a comment.
    bool Skip(bool *spaced = nullptr, bool *comment = nullptr) {
        Byte start = p_;
        while (p_ < end_ && Is(*p_, kSpace)) p_++;
        if (p_ < end_ && *p_ == '(') {
            if (comment) *comment = true;
            if (!mail::SkipCfws(p_, end_)) return false;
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

// 1*atext, UTF-8 included.
bool AddressParser::Atom(Byte &start) {
    start = p_;
    while (p_ < end_) {
        if (Is(*p_, kAtext)) {
            p_++;
        } else if (Is(*p_, kHigh)) {
            const size_t n = mail::Utf8Length(p_, end_);
            if (n == 0) return false;
            p_ += n;
        } else {
            break;
        }
    }
    return p_ != start;
}

// At '"'.  Appends the content with quoted pairs resolved and line ends
// dropped, or (keepQuotes, for a local part) the string as written
// without its line ends.
bool AddressParser::QuotedString(bool keepQuotes) {
    if (keepQuotes) text_ += '"';
    for (p_++;; p_++) {
        if (p_ == end_) return false;
        uint8_t b = *p_;
        if (b == '"') break;
        if (b == '\r' || b == '\n') continue;
        if (b == '\\') {
            if (++p_ == end_) return false;
            if (keepQuotes) text_ += '\\';
            b = *p_;
        }
        if (b == 0) return false;
        if (b >= 0x80) {
            const size_t n = mail::Utf8Length(p_, end_);
            if (n == 0) return false;
            text_.append(reinterpret_cast<const char *>(p_), n);
            p_ += n - 1;
        } else {
            text_ += char(b);
        }
    }
    p_++;
    if (keepQuotes) text_ += '"';
    return true;
}

// Writes the run from the first `length` bytes of the scratch buffer and
// keeps the bytes after them.
void AddressParser::FlushRun(size_t length) {
    if (runCharset_ == mail::Charset::kUnknown) return;
    if (!mail::AppendAsUtf8(runCharset_, std::string_view(out_.scratch_).substr(0, length), text_)) {
        // As written, white space between the words as one space.
        bool space = false;
        for (Byte q = runStart_; q < runEnd_; q++) {
            if (Is(*q, kSpace)) {
                space = true;
                continue;
            }
            if (space) text_ += ' ';
            space = false;
            text_ += char(*q);
        }
    }
    runCharset_ = mail::Charset::kUnknown;
    out_.scratch_.erase(0, length);
}

// Words (atoms, quoted strings) and, as the obsolete phrase allows, dots,
// appended as the display name: one space where white space or a comment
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
                if (afterEncoded && !comment && cs == runCharset_) {
                    runEnd_ = p_;  // joins the run, the white space dropped
                } else {
                    // A word of its own: the run before it is written first.
                    FlushRun(before);
                    if (words > 0 && spaced) text_ += ' ';
                    runCharset_ = cs;
                    runStart_ = start;
                    runEnd_ = p_;
                }
                afterEncoded = true;
            } else {
                FlushRun();
                if (words > 0 && spaced) text_ += ' ';
                text_.append(reinterpret_cast<const char *>(start), size_t(p_ - start));
                afterEncoded = false;
            }
        } else if (b == '"') {
            FlushRun();
            if (words > 0 && spaced) text_ += ' ';
            if (!QuotedString(false)) return false;
            afterEncoded = false;
        } else if (b == '.' && words > 0) {
            FlushRun();
            if (spaced) text_ += ' ';
            text_ += '.';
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
// appended without its CFWS.  p_ after the CFWS that follows it.
bool AddressParser::Domain() {
    if (!Skip()) return false;
    if (p_ < end_ && *p_ == '[') {
        text_ += '[';
        for (p_++;; p_++) {
            if (p_ == end_) return false;
            const uint8_t b = *p_;
            if (b == ']') break;
            if (b == '[' || b == 0) return false;
            if (Is(b, kSpace)) continue;
            if (b == '\\') {
                if (++p_ == end_) return false;
                text_ += '\\';
            }
            if (*p_ >= 0x80) {
                const size_t n = mail::Utf8Length(p_, end_);
                if (n == 0) return false;
                text_.append(reinterpret_cast<const char *>(p_), n);
                p_ += n - 1;
            } else {
                text_ += char(*p_);
            }
        }
        p_++;
        text_ += ']';
        return Skip();
    }
    for (;;) {
        Byte start;
        if (!Atom(start)) return false;
        text_.append(reinterpret_cast<const char *>(start), size_t(p_ - start));
        if (!Skip()) return false;
        if (p_ == end_ || *p_ != '.') return true;
        text_ += '.';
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
            text_.append(reinterpret_cast<const char *>(start), size_t(p_ - start));
        }
        if (!Skip()) return false;
        if (p_ == end_ || *p_ != '.') break;
        text_ += '.';
        p_++;
    }
    if (p_ == end_ || *p_ != '@') return false;
    text_ += '@';
    p_++;
    return Domain();
}

// At '<': [obs-route] addr-spec ">".
bool AddressParser::AngleAddr() {
    p_++;
    if (!Skip()) return false;
    if (p_ < end_ && (*p_ == '@' || *p_ == ',')) {
        // A source route ("@a,@b:"), which says nothing of the mailbox.
        const size_t keep = text_.size();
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
        text_.resize(keep);
    }
    if (!AddrSpec() || p_ == end_ || *p_ != '>') return false;
    p_++;
    return true;
}

bool AddressParser::Run() {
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
        const size_t nameStart = text_.size();
        size_t words;
        if (!Phrase(words)) return false;
        if (p_ < end_ && *p_ == '<') {
            const size_t addressStart = text_.size();
            if (!AngleAddr()) return false;
            out_.spans_.push_back({uint32_t(nameStart), uint32_t(addressStart - nameStart), uint32_t(addressStart),
                                   uint32_t(text_.size() - addressStart)});
        } else if (p_ < end_ && *p_ == ':' && words > 0 && !inGroup) {
            p_++;
            text_.resize(nameStart);  // a group's name is not kept
            inGroup = true;
            anyAddress = true;
            continue;
        } else if (p_ < end_ && *p_ == '@' && words > 0) {
            text_.resize(nameStart);
            p_ = start;
            if (!AddrSpec()) return false;
            out_.spans_.push_back({uint32_t(nameStart), 0, uint32_t(nameStart), uint32_t(text_.size() - nameStart)});
        } else {
            return false;  // words that are no address, or a byte no address holds
        }
        anyAddress = true;
        needSeparator = true;
    }
    return anyAddress && !inGroup;
}

bool ParseAddressList(std::string_view text, AddressList &out) {
    out.Clear();
    if (text.size() > UINT32_MAX / 2) return false;
    AddressParser parser(text, out);
    if (parser.Run()) return true;
    out.Clear();
    return false;
}

}  // namespace dedo::host
