// Date-times of mail fields: RFC 5322's date-time with its obsolete forms
// (comments and white space between the parts, two- and three-digit years,
// named and military zones) and ISO 8601's extended form; the calendar
// checks, the timestamp and the RFC 3339 form.
#include "values/values.h"

#include <cstring>

#include "values/general.h"
#include "values/mail_lexer.h"

namespace dedo::host {

namespace {

using mail::Is;
using mail::kAlpha;
using mail::kDigit;
using mail::kSpace;
using mail::SkipCfws;

using Byte = const uint8_t *;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (years 1..9999).
int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int era = y / 400;  // y >= 0 here
    const int yoe = y - era * 400;
    const int doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return int64_t(era) * 146097 + doe - 719468;
}

// 0 = Sunday.
int Weekday(int64_t days) {
    const int w = int((days + 4) % 7);
    return w < 0 ? w + 7 : w;
}

// The letters at p, lower-cased, packed into one word; n is how many there
// are (the run of letters stops at the first other byte).
uint32_t Letters(Byte &p, Byte end, int &n) {
    uint32_t word = 0;
    n = 0;
    while (p < end && Is(*p, kAlpha)) {
        if (n < 4) word = (word << 8) | (*p | 0x20);
        n++;
        p++;
    }
    return word;
}

constexpr uint32_t Pack(const char *s) {
    uint32_t w = 0;
    for (; *s; s++) w = (w << 8) | uint8_t(*s);
    return w;
}

int MonthOf(uint32_t word) {
    switch (word) {
    case Pack("jan"): return 1;
    case Pack("feb"): return 2;
    case Pack("mar"): return 3;
    case Pack("apr"): return 4;
    case Pack("may"): return 5;
    case Pack("jun"): return 6;
    case Pack("jul"): return 7;
    case Pack("aug"): return 8;
    case Pack("sep"): return 9;
    case Pack("oct"): return 10;
    case Pack("nov"): return 11;
    case Pack("dec"): return 12;
    default: return 0;
    }
}

int WeekdayOf(uint32_t word) {  // 0 = Sunday, -1 none
    switch (word) {
    case Pack("sun"): return 0;
    case Pack("mon"): return 1;
    case Pack("tue"): return 2;
    case Pack("wed"): return 3;
    case Pack("thu"): return 4;
    case Pack("fri"): return 5;
    case Pack("sat"): return 6;
    default: return -1;
    }
}

// The zones RFC 5322 names, and UTC, whose meaning is as well known:
// minutes east of UTC, or -1 for a word that names none of them.
int NamedZone(uint32_t word) {
    switch (word) {
    case Pack("ut"):
    case Pack("gmt"):
    case Pack("utc"): return 0;
    case Pack("est"): return -5 * 60;
    case Pack("edt"): return -4 * 60;
    case Pack("cst"): return -6 * 60;
    case Pack("cdt"): return -5 * 60;
    case Pack("mst"): return -7 * 60;
    case Pack("mdt"): return -6 * 60;
    case Pack("pst"): return -8 * 60;
    case Pack("pdt"): return -7 * 60;
    default: return -1;
    }
}

// Up to max digits at p, at least min, and no digit right after them.
bool Digits(Byte &p, Byte end, int min, int max, int &value) {
    int n = 0, v = 0;
    while (p < end && Is(*p, kDigit)) {
        if (++n > max) return false;
        v = v * 10 + (*p++ - '0');
    }
    value = v;
    return n >= min;
}

bool CheckAndWeekday(const MailTime &t, int weekday) {
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return false;
    if (t.hour > 23 || t.minute > 59 || t.second > 60) return false;
    return weekday < 0 || Weekday(DaysFromCivil(t.year, t.month, t.day)) == weekday;
}

// A numeric zone's hours and minutes: at most 23 and 59.
bool SetOffset(MailTime &t, bool negative, int hours, int minutes) {
    if (hours > 23 || minutes > 59) return false;
    if (negative && hours == 0 && minutes == 0) {
        t.zone = MailTime::Zone::kUnknown;
    } else {
        t.zone = MailTime::Zone::kOffset;
        t.offsetMinutes = int16_t((negative ? -1 : 1) * (hours * 60 + minutes));
    }
    return true;
}

// RFC 5322 date-time, p after the leading CFWS:
//   [day-name ","] day month year hour ":" minute [":" second] [zone]
// with CFWS allowed between any two parts (the obsolete forms).
bool ParseRfc5322(Byte p, Byte end, MailTime &t) {
    int weekday = -1, n;
    if (Is(*p, kAlpha)) {
        weekday = WeekdayOf(Letters(p, end, n));
        if (n != 3 || weekday < 0 || !SkipCfws(p, end) || p == end || *p != ',') return false;
        p++;
        if (!SkipCfws(p, end)) return false;
    }
    int day, month, year, yearDigits, hour, minute, second = 0;
    if (!Digits(p, end, 1, 2, day) || !SkipCfws(p, end)) return false;
    month = MonthOf(Letters(p, end, n));
    if (n != 3 || month == 0 || !SkipCfws(p, end)) return false;
    // 4DIGIT, or the obsolete two and three digits (five or more would
    // be past 9999).
    Byte yearStart = p;
    if (!Digits(p, end, 2, 4, year)) return false;
    yearDigits = int(p - yearStart);
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    if (yearDigits == 3) year += 1900;
    if (!SkipCfws(p, end)) return false;
    if (!Digits(p, end, 2, 2, hour) || !SkipCfws(p, end) || p == end || *p++ != ':' || !SkipCfws(p, end) ||
        !Digits(p, end, 2, 2, minute) || !SkipCfws(p, end))
        return false;
    if (p < end && *p == ':') {
        p++;
        if (!SkipCfws(p, end) || !Digits(p, end, 2, 2, second) || !SkipCfws(p, end)) return false;
    }
    t.year = int16_t(year), t.month = uint8_t(month), t.day = uint8_t(day);
    t.hour = uint8_t(hour), t.minute = uint8_t(minute), t.second = uint8_t(second);
    if (p < end) {
        if (*p == '+' || *p == '-') {
            const bool negative = *p++ == '-';
            int hhmm;
            if (!Digits(p, end, 4, 4, hhmm) || !SetOffset(t, negative, hhmm / 100, hhmm % 100)) return false;
        } else if (Is(*p, kAlpha)) {
            const uint32_t word = Letters(p, end, n);
            const int offset = n <= 3 ? NamedZone(word) : -1;
            if (n > 5) return false;
            if (offset != -1) {
                t.zone = MailTime::Zone::kOffset;
                t.offsetMinutes = int16_t(offset);
            } else if (n == 1 && word == 'j') {
                return false;  // the one letter that is no military zone
            } else {
                // Military zones, and other alphabetic zones whose meaning is
                // not known, are taken as "-0000".
                t.zone = MailTime::Zone::kUnknown;
            }
        } else {
            return false;
        }
        if (!SkipCfws(p, end)) return false;
    }
    return p == end && CheckAndWeekday(t, weekday);
}

// A digit's value, or 0xF0 for any other byte.
struct DigitValues {
    uint8_t v[256];
    constexpr DigitValues() : v() {
        for (int b = 0; b < 256; b++) v[b] = b >= '0' && b <= '9' ? uint8_t(b - '0') : 0xF0;
    }
};
constexpr DigitValues kDigit10;

// Two (four) digits at p, or -1.
inline int D2(Byte p) {
    const unsigned a = kDigit10.v[p[0]], b = kDigit10.v[p[1]];
    return (a | b) & 0xF0 ? -1 : int(a * 10 + b);
}
inline int D4(Byte p) {
    const unsigned a = kDigit10.v[p[0]], b = kDigit10.v[p[1]], c = kDigit10.v[p[2]], d = kDigit10.v[p[3]];
    return (a | b | c | d) & 0xF0 ? -1 : int(((a * 10 + b) * 10 + c) * 10 + d);
}

// ISO 8601 extended form, p at the year's first digit:
//   YYYY-MM-DD ('T' | ' ') HH:MM[:SS[('.' | ',') 1*9DIGIT]] [ws] [zone] [ws]
// with zone 'Z', or '+'/'-' and HH, HHMM or HH:MM.
bool ParseIso8601(Byte p, Byte end, MailTime &t) {
    // YYYY-MM-DDTHH:MM
    if (end - p < 16 || p[4] != '-' || p[7] != '-' || p[13] != ':') return false;
    if (p[10] != 'T' && p[10] != 't' && p[10] != ' ') return false;
    const int year = D4(p), month = D2(p + 5), day = D2(p + 8), hour = D2(p + 11), minute = D2(p + 14);
    if ((year | month | day | hour | minute) < 0) return false;
    t.year = int16_t(year), t.month = uint8_t(month), t.day = uint8_t(day);
    t.hour = uint8_t(hour), t.minute = uint8_t(minute);
    p += 16;
    if (p < end && *p == ':') {
        const int second = end - p < 3 ? -1 : D2(p + 1);
        if (second < 0) return false;
        t.second = uint8_t(second);
        p += 3;
        if (p < end && (*p == '.' || *p == ',')) {
            p++;
            Byte start = p;
            int fraction;
            if (!Digits(p, end, 1, 9, fraction)) return false;
            t.fractionDigits = uint8_t(p - start);
            t.fraction = uint32_t(fraction);
        }
    }
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    if (p < end && (*p == 'Z' || *p == 'z')) {
        p++;
        t.zone = MailTime::Zone::kZ;
    } else if (p < end && (*p == '+' || *p == '-')) {
        const bool negative = *p++ == '-';
        int hours, minutes = 0;
        if (end - p < 2 || (hours = D2(p)) < 0) return false;
        p += 2;
        if (p < end && *p == ':') p++;
        if (p < end && Is(*p, kDigit)) {
            if (end - p < 2 || (minutes = D2(p)) < 0) return false;
            p += 2;
        } else if (p[-1] == ':') {
            return false;
        }
        if (!SetOffset(t, negative, hours, minutes)) return false;
    }
    while (p < end && Is(*p, kSpace)) p++;
    return p == end && CheckAndWeekday(t, -1);
}

// The form most mail writes, "[Ddd, ]D[D] Mmm YYYY HH:MM[:SS] zone" with
// single blanks, a four-digit year, and a numeric or named zone, read by
// position.  Answers true only for a valid date-time in exactly that form;
// anything else (and an invalid date in it) goes to ParseRfc5322, which
// gives the same answer for every value this one takes.
bool FastRfc5322(Byte p, Byte end, MailTime &t) {
    int weekday = -1;
    if (end - p < 19) return false;  // "1 Jan 2000 00:00 UT"
    if (Is(p[0], kAlpha)) {
        if (p[3] != ',' || p[4] != ' ') return false;
        weekday = WeekdayOf(uint32_t(p[0] | 0x20) << 16 | uint32_t(p[1] | 0x20) << 8 | uint32_t(p[2] | 0x20));
        if (weekday < 0) return false;
        p += 5;
        if (end - p < 19) return false;
    }
    int day = D2(p);
    if (day >= 0 && p[2] == ' ') {
        p += 3;
    } else if (unsigned(p[0]) - '0' < 10 && p[1] == ' ') {
        day = p[0] - '0';
        p += 2;
    } else {
        return false;
    }
    // Mmm YYYY HH:MM: 14 bytes, then ":SS" or not, then " " and the zone.
    if (end - p < 17 || p[3] != ' ' || p[8] != ' ' || p[11] != ':') return false;
    const int month = MonthOf(uint32_t(p[0] | 0x20) << 16 | uint32_t(p[1] | 0x20) << 8 | uint32_t(p[2] | 0x20));
    const int year = D4(p + 4), hour = D2(p + 9), minute = D2(p + 12);
    if (month == 0 || (year | hour | minute) < 0) return false;
    p += 14;
    int second = 0;
    if (*p == ':') {
        if (end - p < 5 || (second = D2(p + 1)) < 0) return false;
        p += 3;
    }
    if (*p != ' ') return false;
    p++;
    t.year = int16_t(year), t.month = uint8_t(month), t.day = uint8_t(day);
    t.hour = uint8_t(hour), t.minute = uint8_t(minute), t.second = uint8_t(second);
    const ptrdiff_t left = end - p;
    if (left == 5 && (p[0] == '+' || p[0] == '-')) {
        const int hhmm = D4(p + 1);
        if (hhmm < 0 || !SetOffset(t, p[0] == '-', hhmm / 100, hhmm % 100)) return false;
    } else if ((left == 2 || left == 3) && Is(p[0], kAlpha) && Is(p[1], kAlpha) && Is(p[left - 1], kAlpha)) {
        uint32_t word = 0;
        for (ptrdiff_t i = 0; i < left; i++) word = word << 8 | (p[i] | 0x20);
        const int offset = NamedZone(word);
        if (offset == -1) return false;
        t.zone = MailTime::Zone::kOffset;
        t.offsetMinutes = int16_t(offset);
    } else {
        return false;
    }
    return CheckAndWeekday(t, weekday);
}

// "00" to "99", two bytes each.
struct DigitPairs {
    char pair[200];
    constexpr DigitPairs() : pair() {
        for (int v = 0; v < 100; v++) {
            pair[2 * v] = char('0' + v / 10);
            pair[2 * v + 1] = char('0' + v % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs;

// v in 0..99.
char *TwoDigits(char *o, int v) {
    std::memcpy(o, kDigitPairs.pair + 2 * v, 2);
    return o + 2;
}

}  // namespace

int64_t MailTime::Timestamp() const {
    int64_t s = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    if (zone == Zone::kOffset) s -= offsetMinutes * 60;
    return s;
}

size_t MailTime::Format(char (&out)[kFormatBytes]) const {
    char *o = out;
    o = TwoDigits(TwoDigits(o, year / 100), year % 100);
    *o++ = '-';
    o = TwoDigits(o, month);
    *o++ = '-';
    o = TwoDigits(o, day);
    *o++ = 'T';
    o = TwoDigits(o, hour);
    *o++ = ':';
    o = TwoDigits(o, minute);
    *o++ = ':';
    o = TwoDigits(o, second);
    if (fractionDigits > 0) {
        *o++ = '.';
        uint32_t f = fraction;
        for (int i = fractionDigits - 1; i >= 0; i--, f /= 10) o[i] = char('0' + f % 10);
        o += fractionDigits;
    }
    switch (zone) {
    case Zone::kNone: break;
    case Zone::kZ: *o++ = 'Z'; break;
    case Zone::kUnknown:
        for (const char *s = "-00:00"; *s; s++) *o++ = *s;
        break;
    case Zone::kOffset: {
        const int m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        *o++ = offsetMinutes < 0 ? '-' : '+';
        o = TwoDigits(o, m / 60);
        *o++ = ':';
        o = TwoDigits(o, m % 60);
        break;
    }
    }
    return size_t(o - out);
}

std::string MailTime::ToString() const {
    char buf[kFormatBytes];
    return std::string(buf, Format(buf));
}

namespace {

bool ParseMailTimeWith(std::string_view text, MailTime &out, bool fast) {
    out = MailTime();
    Byte p = reinterpret_cast<Byte>(text.data());
    Byte end = p + text.size();
    // ISO 8601 values have white space around them, never comments.
    while (p < end && Is(*p, kSpace)) p++;
    bool ok;
    if (end - p >= 5 && Is(p[0], kDigit) && Is(p[1], kDigit) && Is(p[2], kDigit) && Is(p[3], kDigit) &&
        p[4] == '-') {
        ok = ParseIso8601(p, end, out);
    } else if (fast && FastRfc5322(p, end, out)) {
        return true;
    } else {
        // Text without a ':' is passed over at once.
        out = MailTime();
        ok = p < end && MayHoldValue(ValueRule::kTime, std::string_view(reinterpret_cast<const char *>(p), size_t(end - p))) &&
             SkipCfws(p, end) && p < end && ParseRfc5322(p, end, out);
    }
    if (!ok) out = MailTime();
    return ok;
}

}  // namespace

bool ParseMailTime(std::string_view text, MailTime &out) { return ParseMailTimeWith(text, out, true); }

bool ParseMailTimeGeneral(std::string_view text, MailTime &out) { return ParseMailTimeWith(text, out, false); }

bool ParseTraceTime(std::string_view text, MailTime &out) {
    if (ParseMailTime(text, out)) return true;
    if (text.find(';') == std::string_view::npos) return false;
    // The last ';' outside comments and quoted strings.
    Byte begin = reinterpret_cast<Byte>(text.data());
    Byte end = begin + text.size();
    Byte semicolon = nullptr;
    size_t depth = 0;
    bool quoted = false;
    for (Byte p = begin; p < end; p++) {
        const uint8_t b = *p;
        if (b >= 0x80) {
            const size_t n = mail::Utf8Length(p, end);
            if (n == 0) return false;
            p += n - 1;
        } else if (b == '\\' && (quoted || depth > 0)) {
            p++;
        } else if (quoted) {
            quoted = b != '"';
        } else if (b == '(') {
            depth++;
        } else if (b == ')' && depth > 0) {
            depth--;
        } else if (depth == 0) {
            if (b == '"') quoted = true;
            if (b == ';') semicolon = p;
        }
    }
    if (semicolon == nullptr) return false;
    return ParseMailTime(text.substr(size_t(semicolon + 1 - begin)), out);
}

}  // namespace dedo::host
