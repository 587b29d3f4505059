// Which rule each keyword's value follows, the integer rule, a value
// parsed under its row's rule, and the document's date.  The times and the
// address lists are parsed in their own files.
#include "values/values.h"

#include "dedofields.h"
#include "values/mail_lexer.h"

namespace dedo::host {

namespace {

// A string comparison that can run in constant expressions, which the static_assert and the tables
// below need.
constexpr bool Same(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    // The loop stops at the first difference or at the end of a, so equality here means both ended
    // together. "MAIL_CC" against "MAIL_CC_ME" stops at the terminator and '_', and does not
    // match.
    return *a == *b;
}

struct KeywordRule {
    const char *keyword;
    ValueRule rule;
};

// Every keyword with a rule other than text.  docs/typed-values.md says why
// each has the rule it has.
constexpr KeywordRule kRules[] = {
    // Dates and times.
    {"MAIL_CLIENT_SUBMIT_TIME", ValueRule::kTime},
    {"MAIL_SUBMIT_TIME", ValueRule::kTime},
    {"MAIL_RECEIVED", ValueRule::kTraceTime},
    {"MAIL_CREATION_TIME", ValueRule::kTime},
    {"MAIL_LAST_MODIFICATION_TIME", ValueRule::kTime},
    {"MAIL_DEFERRED_DELIVERY_TIME", ValueRule::kTime},
    {"MAIL_EXPIRY_TIME", ValueRule::kTime},
    {"MAIL_LATEST_DELIVERY_TIME", ValueRule::kTime},
    {"MAIL_REPLY_TIME", ValueRule::kTime},
    // Mailboxes.
    {"MAIL_FROM", ValueRule::kAddresses},
    {"MAIL_TO", ValueRule::kAddresses},
    {"MAIL_CC", ValueRule::kAddresses},
    {"MAIL_BCC", ValueRule::kAddresses},
    {"MAIL_SENDER_EMAIL_ADDRESS", ValueRule::kAddresses},
    {"MAIL_SENT_REPRESENTING_EMAIL_ADDRESS", ValueRule::kAddresses},
    {"MAIL_RCVD_REPRESENTING_EMAIL_ADDRESS", ValueRule::kAddresses},
    {"MAIL_RECEIVED_BY_EMAIL_ADDRESS", ValueRule::kAddresses},
    // Sizes, levels and counts.
    {"MAIL_SIZE", ValueRule::kInteger},
    {"MAIL_IMPORTANCE", ValueRule::kInteger},
    {"MAIL_PRIORITY", ValueRule::kInteger},
    {"MAIL_SENSITIVITY", ValueRule::kInteger},
    {"MAIL_RTF_SYNC_BODY_COUNT", ValueRule::kInteger},
    {"MAIL_RTF_SYNC_BODY_CRC", ValueRule::kInteger},
    {"MAIL_RTF_SYNC_PREFIX_COUNT", ValueRule::kInteger},
    {"MAIL_RTF_SYNC_TRAILING_COUNT", ValueRule::kInteger},
    {"MAIL_INTERNET_ARTICLE_NUMBER ", ValueRule::kInteger},  // the blank is the keyword's
    // Code pages, locales and formats, numbered.
    {"MAIL_MESSAGE_LOCALE_ID", ValueRule::kInteger},
    {"MAIL_INTERNET_CPID", ValueRule::kInteger},
    {"MAIL_MESSAGE_CODEPAGE", ValueRule::kInteger},
    {"MAIL_INET_MAIL_OVERRIDE_FORMAT", ValueRule::kInteger},
    {"MAIL_MSG_EDITOR_FORMAT", ValueRule::kInteger},
    // Flag words.
    {"MAIL_MSGFLAG", ValueRule::kInteger},
    {"MAIL_FLAGSTS", ValueRule::kInteger},
    {"MAIL_SENDER_FLAGS", ValueRule::kInteger},
    {"MAIL_SENT_REPRESENTING_FLAGS", ValueRule::kInteger},
    {"MAIL_RCVD_BY_FLAGS", ValueRule::kInteger},
    {"MAIL_RCVD_REPRESENTING_FLAGS", ValueRule::kInteger},
    {"MAIL_PROFILE_CONNECT_FLAGS", ValueRule::kInteger},
    // Yes-or-no settings, written 0 or 1.
    {"MAIL_ALTERNATE_RECIPIENT_ALLOWED", ValueRule::kInteger},
    {"MAIL_CC_ME", ValueRule::kInteger},
    {"MAIL_ORIGINATOR_DELIVERY_REPORT_REQUESTED", ValueRule::kInteger},
    {"MAIL_READ_RECEIPT_REQUESTED", ValueRule::kInteger},
    {"MAIL_RTF_IN_SYNC", ValueRule::kInteger},
    {"MAIL_AUTO_FORWARDED", ValueRule::kInteger},
    {"MAIL_RECIPIENT_REASSIGNMENT_PROHIBITED", ValueRule::kInteger},
    {"MAIL_RESPONSE_REQUESTED", ValueRule::kInteger},
    {"MAIL_REPLY_REQUESTED", ValueRule::kInteger},
    {"MAIL_DELETE_AFTER_SUBMIT", ValueRule::kInteger},
    {"MAIL_TRUST_SENDER", ValueRule::kInteger},
    {"MAIL_ATTR_HIDDEN", ValueRule::kInteger},
    {"MAIL_ATTR_SYSTEM", ValueRule::kInteger},
    {"MAIL_ATTR_READONLY", ValueRule::kInteger},
};

// A keyword missing from kRules gets kText, so forgetting a rule is silent: the field just has no
// typed value.
constexpr ValueRule RuleOfKeyword(const char *keyword) {
    for (const KeywordRule &r : kRules)
        if (Same(r.keyword, keyword)) return r.rule;
    return ValueRule::kText;
}

// Takes the keyword of each entry of DEDO_FIELD_LIST and drops both ids, so an index into
// kRowKeywords is a row number.
#define DEDO_ROW_KEYWORD(keyword, firstId, secondId) keyword,
constexpr const char *kRowKeywords[] = {DEDO_FIELD_LIST(DEDO_ROW_KEYWORD)};
#undef DEDO_ROW_KEYWORD
constexpr int kRowCount = int(sizeof kRowKeywords / sizeof kRowKeywords[0]);

// Exact match, trailing blanks included. The -1 can't reach kDateRows, because its five keywords
// are also in kRules, which the assertion below checks.
constexpr int RowOf(const char *keyword) {
    for (int row = 0; row < kRowCount; row++)
        if (Same(kRowKeywords[row], keyword)) return row;
    return -1;
}

constexpr bool EveryRuleNamesARow() {
    for (const KeywordRule &r : kRules)
        if (RowOf(r.keyword) < 0) return false;
    return true;
}
// Without this a misspelt keyword in kRules would compile, and the field it was meant for would
// quietly fall back to kText.
static_assert(EveryRuleNamesARow(), "a keyword in the rule table is not in the field list");

// kValueRows is a literal in the header. Were it larger than the field list, the spare rows of
// kRuleOfRow would be zero-filled without an error.
static_assert(kRowCount == DEDO_FIELD_COUNT && kValueRows == DEDO_FIELD_COUNT, "a rule for every row");


// The document date's keywords, in the order they are taken.
constexpr int kDateRows[DocumentDate::kKeywords] = {
    RowOf("MAIL_CLIENT_SUBMIT_TIME"), RowOf("MAIL_SUBMIT_TIME"),           RowOf("MAIL_RECEIVED"),
    RowOf("MAIL_CREATION_TIME"),      RowOf("MAIL_LAST_MODIFICATION_TIME"),
};

}  // namespace

#define DEDO_ROW_RULE(keyword, firstId, secondId) RuleOfKeyword(keyword),
// Expanded from the same list as kRowKeywords, so both share one row order, and lookups at run
// time need no string comparison.
const ValueRule kRuleOfRow[kValueRows] = {DEDO_FIELD_LIST(DEDO_ROW_RULE)};
#undef DEDO_ROW_RULE

const char *ValueRuleName(ValueRule rule) {
    switch (rule) {
    case ValueRule::kText: return "text";
    case ValueRule::kTime: return "time";
    case ValueRule::kTraceTime: return "trace_time";
    case ValueRule::kAddresses: return "addresses";
    case ValueRule::kInteger: return "integer";
    }
    // Reached only by a value that is none of the enumerators; it reads as text.
    return "text";
}

// Leaves out untouched on failure. The digits are summed without a range check first, and only
// long runs are read a second time.
bool ParseInteger(std::string_view text, int64_t &out) {
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    const auto *end = p + text.size();
    if (p == end || !MayBeginValue(ValueRule::kInteger, *p)) return false;
    while (p < end && mail::Is(*p, mail::kSpace)) p++;
    // A sign must touch its digits: "- 5" leaves no digits after the sign and fails below.
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) p++;
    const auto *digits = p;
    // Unsigned, so that an overlong run of digits wraps with a defined result instead of
    // overflowing a signed type.
    uint64_t v = 0;
    while (p < end && unsigned(*p) - '0' < 10) v = v * 10 + (*p++ - '0');
    // Counts leading zeros too, so a small number padded to 19 digits also takes the checked path.
    const size_t n = size_t(p - digits);
    while (p < end && mail::Is(*p, mail::kSpace)) p++;
    if (n == 0 || p != end) return false;
    // Nineteen digits and more may pass the range (or wrap): read them again
    // with a check, leading zeros first skipped.
    if (n >= 19) {
        // The negative side reaches one further: 9223372036854775808 is allowed after '-', but
        // only ...807 without it.
        const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
        while (digits < p && *digits == '0') digits++;
        v = 0;
        // p is already past the trailing white space, so the digit test has to end this loop.
        for (; digits < p && unsigned(*digits) - '0' < 10; digits++) {
            const unsigned d = unsigned(*digits) - '0';
            // Tests v * 10 + d > limit without overflowing. With v = 922337203685477580 and d = 8,
            // the positive limit gives (limit - 8) / 10 = 922337203685477579, so the value is
            // refused; the negative limit gives ...580 and it passes.
            if (v > (limit - d) / 10) return false;
            v = v * 10 + d;
        }
    }
    // Negated while unsigned, since a magnitude of 2^63 has no positive int64_t to negate.
    out = negative ? int64_t(0 - v) : int64_t(v);
    return true;
}

bool ParseTypedValueOf(ValueRule rule, std::string_view text, bool cut, TypedValue &out) {
    out.rule = rule;
    out.typed = false;
    // A cut value must not be parsed: the start of a longer number or list could match its rule
    // and give a wrong answer.
    const bool whole = !cut && text.size() <= kMaxTypedValueBytes;
    switch (rule) {
    case ValueRule::kText: break;
    case ValueRule::kTime: out.typed = whole ? ParseMailTime(text, out.time) : (out.time = MailTime(), false); break;
    case ValueRule::kTraceTime:
        out.typed = whole ? ParseTraceTime(text, out.time) : (out.time = MailTime(), false);
        break;
    case ValueRule::kAddresses:
        out.typed = whole ? ParseAddressList(text, out.addresses) : (out.addresses.Clear(), false);
        break;
    // Unlike the times and addresses, which are emptied when not parsed, integer keeps its former
    // value on failure, so read it only when typed is set.
    case ValueRule::kInteger: out.typed = whole && ParseInteger(text, out.integer); break;
    }
    return out.typed;
}

// Keeps one slot per date keyword, holding the field with the lowest order offered so far.
void DocumentDate::Offer(int row, uint64_t order, const MailTime *time) {
    for (int k = 0; k < kKeywords; k++) {
        if (kDateRows[k] != row) continue;
        Slot &s = slots_[k];
        // An equal order keeps the field already held.
        if (s.seen && s.order <= order) return;
        s.seen = true;
        s.order = order;
        // A field without a time still takes the slot. If order 40 brought a time and order 10
        // then comes without one, the keyword ends up with no time.
        s.hasTime = time != nullptr;
        s.time = time ? *time : MailTime();
        return;
    }
}

// Slot order is priority order. The answer can change with each Offer, so it is final only once
// the document's fields have all been offered.
int DocumentDate::Best() const {
    for (int k = 0; k < kKeywords; k++)
        if (slots_[k].hasTime) return k;
    return -1;
}

bool DocumentDate::Have() const { return Best() >= 0; }

int DocumentDate::Row() const {
    const int k = Best();
    return k < 0 ? -1 : kDateRows[k];
}

// The reference points into a slot, so a later Offer or Clear can change what it shows. With no
// date it is a shared empty MailTime with month 0, which is no real date; ask Have() first.
const MailTime &DocumentDate::Time() const {
    static const MailTime kNone;
    const int k = Best();
    return k < 0 ? kNone : slots_[k].time;
}

// Needed between documents: a low order left from the last one would shut out the next one's
// fields.
void DocumentDate::Clear() {
    for (Slot &s : slots_) s = Slot();
}

}  // namespace dedo::host
