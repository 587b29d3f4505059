// Date-times of mail fields: RFC 5322's date-time with its obsolete forms
// (comments and white space between the parts, two- and three-digit years,
// named and military zones) and ISO 8601's extended form; the calendar
// checks, the timestamp and the RFC 3339 form.
#include "values.h"

#include "mail_lexer.h"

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
    constexpr uint32_t kMonths[12] = {Pack("jan"), Pack("feb"), Pack("mar"), Pack("apr"), Pack("may"), Pack("jun"),
                                      Pack("jul"), Pack("aug"), Pack("sep"), Pack("oct"), Pack("nov"), Pack("dec")};
    for (int m = 0; m < 12; m++)
        if (kMonths[m] == word) return m + 1;
    return 0;
}

int WeekdayOf(uint32_t word) {  // 0 = Sunday, -1 none
    constexpr uint32_t kDays[7] = {Pack("sun"), Pack("mon"), Pack("tue"), Pack("wed"),
                                   Pack("thu"), Pack("fri"), Pack("sat")};
    for (int d = 0; d < 7; d++)
        if (kDays[d] == word) return d;
    return -1;
}

// The zones RFC 5322 names, and UTC, whose meaning is as well known.
bool NamedZone(uint32_t word, int &offsetMinutes) {
    struct Named {
        uint32_t word;
        int16_t minutes;
    };
    static constexpr Named kZones[] = {
        {Pack("ut"), 0},          {Pack("gmt"), 0},         {Pack("utc"), 0},         {Pack("est"), -5 * 60},
        {Pack("edt"), -4 * 60},   {Pack("cst"), -6 * 60},   {Pack("cdt"), -5 * 60},   {Pack("mst"), -7 * 60},
        {Pack("mdt"), -6 * 60},   {Pack("pst"), -8 * 60},   {Pack("pdt"), -7 * 60},
    };
    for (const Named &z : kZones) {
        if (z.word == word) {
            offsetMinutes = z.minutes;
            return true;
        }
    }
    return false;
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

// Exactly n digits at p, whatever follows them.
bool Fixed(Byte &p, Byte end, int n, int &value) {
    if (end - p < n) return false;
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (!Is(p[i], kDigit)) return false;
        v = v * 10 + (p[i] - '0');
    }
    p += n;
    value = v;
    return true;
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
            int offset;
            if (n > 5) return false;
            if (n <= 4 && NamedZone(word, offset)) {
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

// ISO 8601 extended form, p at the year's first digit:
//   YYYY-MM-DD ('T' | ' ') HH:MM[:SS[('.' | ',') 1*9DIGIT]] [ws] [zone] [ws]
// with zone 'Z', or '+'/'-' and HH, HHMM or HH:MM.
bool ParseIso8601(Byte p, Byte end, MailTime &t) {
    int year, month, day, hour, minute, second = 0;
    auto sep = [&](char c) { return p < end && *p == c ? (p++, true) : false; };
    if (!Fixed(p, end, 4, year) || !sep('-') || !Fixed(p, end, 2, month) || !sep('-') ||
        !Fixed(p, end, 2, day))
        return false;
    if (p == end || (*p != 'T' && *p != 't' && *p != ' ')) return false;
    p++;
    if (!Fixed(p, end, 2, hour) || !sep(':') || !Fixed(p, end, 2, minute)) return false;
    if (sep(':')) {
        if (!Fixed(p, end, 2, second)) return false;
        if (p < end && (*p == '.' || *p == ',')) {
            p++;
            Byte start = p;
            int fraction;
            if (!Digits(p, end, 1, 9, fraction)) return false;
            t.fractionDigits = uint8_t(p - start);
            t.fraction = uint32_t(fraction);
        }
    }
    t.year = int16_t(year), t.month = uint8_t(month), t.day = uint8_t(day);
    t.hour = uint8_t(hour), t.minute = uint8_t(minute), t.second = uint8_t(second);
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    if (p < end && (*p == 'Z' || *p == 'z')) {
        p++;
        t.zone = MailTime::Zone::kZ;
    } else if (p < end && (*p == '+' || *p == '-')) {
        const bool negative = *p++ == '-';
        int hours, minutes = 0;
        if (!Fixed(p, end, 2, hours)) return false;
        if (p < end && (*p == ':' || Is(*p, kDigit))) {
            sep(':');
            if (!Fixed(p, end, 2, minutes)) return false;
        }
        if (!SetOffset(t, negative, hours, minutes)) return false;
    }
    while (p < end && Is(*p, kSpace)) p++;
    return p == end && CheckAndWeekday(t, -1);
}

char *TwoDigits(char *o, int v) {
    o[0] = char('0' + v / 10);
    o[1] = char('0' + v % 10);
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

bool ParseMailTime(std::string_view text, MailTime &out) {
    out = MailTime();
    Byte p = reinterpret_cast<Byte>(text.data());
    Byte end = p + text.size();
    // ISO 8601 values have white space around them, never comments.
    while (p < end && Is(*p, kSpace)) p++;
    const bool iso = end - p >= 5 && Is(p[0], kDigit) && Is(p[1], kDigit) && Is(p[2], kDigit) &&
                     Is(p[3], kDigit) && p[4] == '-';
    bool ok;
    if (iso) {
        ok = ParseIso8601(p, end, out);
    } else {
        ok = SkipCfws(p, end) && p < end && ParseRfc5322(p, end, out);
    }
    if (!ok) out = MailTime();
    return ok;
}

bool ParseTraceTime(std::string_view text, MailTime &out) {
    if (ParseMailTime(text, out)) return true;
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
