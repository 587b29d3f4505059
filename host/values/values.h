// Typed values of mail fields: each keyword's rule (time, address list,
// integer, or text only), the parsers for those rules, and the document's
// date taken from its time fields.  docs/typed-values.md describes every
// rule; a value that does not match its rule gets no typed member.
#ifndef DEDO_HOST_VALUES_VALUES_H
#define DEDO_HOST_VALUES_VALUES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values/mail_lexer.h"

namespace dedo::host {

enum class ValueRule : uint8_t {
    kText,       // no typed member
    kTime,       // a date-time
    kTraceTime,  // a date-time, or a Received line whose date-time follows its last ';'
    kAddresses,  // an address list
    kInteger,    // a whole number
};

// The rule of a row of the field list (DEDO_FIELD_LIST); kText for -1.
constexpr int kValueRows = 82;  // DEDO_FIELD_COUNT
extern const ValueRule kRuleOfRow[kValueRows];
inline ValueRule RuleOfRow(int row) {
    return unsigned(row) < unsigned(kValueRows) ? kRuleOfRow[row] : ValueRule::kText;
}
// "text", "time", "trace_time", "addresses", "integer".
const char *ValueRuleName(ValueRule rule);

// Values longer than this are not parsed (they keep their text only), so
// that a reader holds at most this much of an open field to parse it.
constexpr size_t kMaxTypedValueBytes = 64 * 1024;

// A date and time as written, checked: a real calendar date in years
// 1..9999, hours 0..23, minutes 0..59, seconds 0..60.
struct MailTime {
    enum class Zone : uint8_t {
        kNone,     // no zone written: a local time, no timestamp
        kOffset,   // a numeric offset or a named zone: offsetMinutes
        kZ,        // ISO 8601 "Z"
        kUnknown,  // "-0000", a military or an unknown zone: UTC, local offset unknown
    };
    int16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint8_t fractionDigits = 0;  // 0..9, as written
    uint32_t fraction = 0;       // those digits' value
    Zone zone = Zone::kNone;
    int16_t offsetMinutes = 0;  // east of UTC, with kOffset

    bool HasZone() const { return zone != Zone::kNone; }
    // Seconds since 1970-01-01T00:00:00Z, the fraction dropped; a zoneless
    // time is taken as UTC.  A leap second counts as the next second.
    int64_t Timestamp() const;
    // RFC 3339: "2001-09-10T23:05:05-04:00", "...Z", "...-00:00", or
    // without an offset when there is no zone.  Seconds are always written.
    static constexpr size_t kFormatBytes = 40;
    size_t Format(char (&out)[kFormatBytes]) const;  // the length, no terminator
    std::string ToString() const;
};

// A date-time of RFC 5322 (with the obsolete forms of its section 4) or
// ISO 8601's extended form (YYYY-MM-DD, 'T' or a space, HH:MM[:SS[.f]],
// an optional zone).
bool ParseMailTime(std::string_view text, MailTime &out);
// ParseMailTime, or the date-time after the last ';' outside comments and
// quotes of a Received line ("from a by b; Fri, 21 Nov 1997 ...").
bool ParseTraceTime(std::string_view text, MailTime &out);

// The mailboxes of an address list, groups flattened.  Names and
// addresses live in one buffer, so that a list that is reused allocates
// only when it grows past what it held before.
class AddressList {
public:
    struct Entry {
        std::string_view name;     // the display name, decoded; empty when none
        std::string_view address;  // local-part@domain, comments and white space removed
    };
    size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    // Every name and address is printable ASCII without '"' or '\\' (the
    // plain lists): a writer may take them as they stand.
    bool plain() const { return plain_; }
    Entry operator[](size_t i) const {
        const Span &s = spans_[i];
        return {std::string_view(buffer_.data() + s.name, s.nameLength),
                std::string_view(buffer_.data() + s.address, s.addressLength)};
    }
    void Clear() {
        spans_.clear();
        scratch_.clear();
        plain_ = false;
    }

private:
    friend class AddressParser;
    struct Span {
        uint32_t name, nameLength, address, addressLength;
    };
    // Written through a cursor: its size is room, not content.  What a list
    // writes is at most 2.25 times its text (base64 words that decode to
    // three-byte characters), so 3 times the text and a little is room enough.
    std::string buffer_;
    std::vector<Span> spans_;
    std::string scratch_;  // the bytes of encoded words being decoded
    bool plain_ = false;
};

// RFC 5322's address-list with its obsolete forms; ';' also separates
// addresses outside a group.  Fails (and leaves out empty) when any part is
// not an address, a quote, comment, angle bracket or group is not closed,
// or the text is not valid UTF-8.
bool ParseAddressList(std::string_view text, AddressList &out);

// A whole number in -2^63 .. 2^63-1: an optional '-' or '+', decimal
// digits (leading zeros allowed), white space around it.
bool ParseInteger(std::string_view text, int64_t &out);
// Whether a text that begins with byte first may match the rule: a reader
// that holds the text in another form (escaped) can pass over most values
// that cannot without turning them back.  Only the integer rule tells.
inline bool MayBeginValue(ValueRule rule, uint8_t first) {
    return rule != ValueRule::kInteger || mail::Is(first, mail::kDigit | mail::kSpace) || first == '-' || first == '+';
}
// Whether a text may match the rule, by a look that answers the same for
// the text escaped as JSON (no escape makes or takes an '@' or a ':'):
// every date-time has a ':' between its hour and minute; every mailbox
// has an '@', and a list without one can only be of empty groups, which
// need a ':'.  The integer and text rules always answer true.
inline bool MayHoldValue(ValueRule rule, std::string_view text) {
    switch (rule) {
    case ValueRule::kTime:
    case ValueRule::kTraceTime: return text.find(':') != std::string_view::npos;
    case ValueRule::kAddresses:
        return text.find('@') != std::string_view::npos || text.find(':') != std::string_view::npos;
    default: return true;
    }
}

// A field value under its row's rule.  typed says whether it matched; a
// value cut short (cut) or longer than kMaxTypedValueBytes never does.
// Only the member of the rule is set; the others keep what they held.
struct TypedValue {
    ValueRule rule = ValueRule::kText;
    bool typed = false;
    MailTime time;          // kTime, kTraceTime
    AddressList addresses;  // kAddresses
    int64_t integer = 0;    // kInteger
};
// Reuse one TypedValue for many values: it then allocates only to grow.
bool ParseTypedValueOf(ValueRule rule, std::string_view text, bool cut, TypedValue &out);
inline bool ParseTypedValue(int row, std::string_view text, bool cut, TypedValue &out) {
    // Most fields have no rule: they cost a look into the table.
    const ValueRule rule = RuleOfRow(row);
    out.rule = rule;
    out.typed = false;
    return rule != ValueRule::kText && ParseTypedValueOf(rule, text, cut, out);
}

// The document's date: the first time field that has a time, in the order
// MAIL_CLIENT_SUBMIT_TIME, MAIL_SUBMIT_TIME, MAIL_RECEIVED,
// MAIL_CREATION_TIME, MAIL_LAST_MODIFICATION_TIME.  Of each keyword only
// its first field counts: the one that begins first in the document (the
// lowest order), whatever order the fields close in, even when that field
// has no time and a later one of the same keyword does.
class DocumentDate {
public:
    // A field as it closes: its row, its place in the document (any number
    // that grows with where fields begin, such as their mark), and its
    // time, or null when its value has none.  Fields of other rows are
    // ignored.
    void Offer(int row, uint64_t order, const MailTime *time);
    // ParseTypedValue's answer for the field.
    void Offer(int row, uint64_t order, const TypedValue &value) {
        Offer(row, order, value.typed ? &value.time : nullptr);
    }
    bool Have() const;
    // With Have(): the field's row, its time as it was, and its timestamp
    // (a zoneless time taken as UTC).
    int Row() const;
    const MailTime &Time() const;
    int64_t Timestamp() const { return Time().Timestamp(); }
    void Clear();

    static constexpr int kKeywords = 5;

private:
    struct Slot {
        bool seen = false, hasTime = false;
        uint64_t order = 0;
        MailTime time;
    };
    Slot slots_[kKeywords];
    int Best() const;
};

}  // namespace dedo::host

#endif
