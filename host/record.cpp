/*
 * Turns what is known of an input into the opening part of its record, sent as events to a
 * RecordVisitor, with the conversions of codes, times and bytes that go with it. VisitRecordHead
 * opens the record's object and, for a reading with text, a string that it leaves open, so the
 * caller sends the text pieces next and then calls VisitRecordTail with the same shape. A name
 * that is not valid UTF-8 goes through RepairUtf8 for display and through Base64 for its exact
 * bytes. No state is kept between calls.
 */
#include "record.h"

#include "record_tail.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace dedo::host {

const char *ErrorCodeName(ErrorCode code) {
    switch (code) {
// Each entry of DEDO_ERROR_CODES expands to one case here, so a code added to that list gets its
// name without an edit to this switch.
#define DEDO_ERROR_NAME(name, text) \
    case ErrorCode::name: return text;
        DEDO_ERROR_CODES(DEDO_ERROR_NAME)
#undef DEDO_ERROR_NAME
    }
    return "open_error";
}

ErrorCode ErrorCodeOfErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return ErrorCode::kNotFound;
    case EACCES:
    case EPERM: return ErrorCode::kPermission;
    case EISDIR: return ErrorCode::kIsDirectory;
    case ELOOP: return ErrorCode::kLoop;
    case EFBIG:
    case EOVERFLOW: return ErrorCode::kTooLarge;
    default: return ErrorCode::kOpenError;
    }
}

const char *FieldCloseName(FieldClose close) {
    switch (close) {
    case FieldClose::kEnd: return "end";
    case FieldClose::kNoEnd: return "no_end";
    case FieldClose::kBegunAgain: return "begun_again";
    }
    return "end";
}

std::string FormatMtime(int64_t seconds, uint32_t nanoseconds) {
    const time_t t = time_t(seconds);
    struct tm tm;
    char buf[64];
    // gmtime_r fails when the year does not fit in tm_year; the epoch stands in, so the result
    // keeps its format.
    if (gmtime_r(&t, &tm) == nullptr) return "1970-01-01T00:00:00.000000000Z";
    // The remainder holds the fraction to nine digits: 1000000005 nanoseconds print as .000000005,
    // with no carry into the seconds.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09uZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, unsigned(nanoseconds % 1000000000u));
    return buf;
}

std::string RepairUtf8(std::string_view s, bool *changed) {
    std::string out;
    out.reserve(s.size());
    bool repaired = false;
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = p[i];
        // len stays 0 for a byte that cannot lead a sequence (80 to C1, F5 to FF), which is then
        // replaced alone.
        size_t len = 0;
        uint32_t min = 0, cp = 0;
        if (b < 0x80) {
            out += char(b);
            i++;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, min = 0x80, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, min = 0x800, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, min = 0x10000, cp = b & 0x07;
        }
        // The longest run of continuation bytes that the lead allows.
        size_t got = 1;
        // Each continuation byte adds six bits: E2 82 AC takes cp from 2 to 0x82 to 0x20AC.
        if (len) {
            while (got < len && i + got < n && (p[i + got] & 0xC0) == 0x80) cp = (cp << 6) | (p[i + got++] & 0x3F);
        }
        // min refuses overlong forms: E0 80 80 is complete, but its cp of 0 is below 0x800.
        // Surrogates and values past 0x10FFFF are refused too.
        const bool ok = len && got == len && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(s.data() + i, len);
        } else {
            out += "\xEF\xBF\xBD";
            repaired = true;
        }
        // A bad sequence is skipped together with the continuation bytes it took: E2 82 41 gives
        // one U+FFFD, and 41 is then read afresh as "A". got is at least 1, so the loop always
        // advances.
        i += ok ? len : got;
    }
    if (changed) *changed = repaired;
    return out;
}

std::string Base64(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        for (int k = 3; k >= 0; k--) out += kAlphabet[(v >> (6 * k)) & 63];
    }
    // One or two bytes are left over; missing ones count as zero bits and "=" fills the group to
    // four. "M" (4D) gives indexes 19 and 16, so "TQ==".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = uint32_t(p[i]) << 16 | (two ? uint32_t(p[i + 1]) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

void VisitRecordHead(const InputFacts &facts, const RecordShape &shape, RecordVisitor &v) {
    v.BeginObject();
    v.Key("schema_version");
    v.Uint(kRecordSchemaVersion);
    if (!facts.name.empty()) {
        bool changed = false;
        const std::string name = RepairUtf8(facts.name, &changed);
        v.Key("file");
        v.String(name);
        if (changed) {
            v.Key("file_bytes");
            v.String(Base64(facts.name));
        }
    }
    if (facts.haveSize) {
        v.Key("size");
        v.Uint(facts.size);
    }
    if (facts.haveMtime) {
        v.Key("mtime");
        v.String(FormatMtime(facts.mtimeSeconds, facts.mtimeNanoseconds));
    }
    if (shape.read) {
        const RecordOptions &o = shape.options;
        v.Key("options");
        v.BeginObject();
        for (const auto &[name, value] : {std::pair<const char *, uint64_t>{"max_text_chars", o.maxTextChars},
                                          {"max_body_chars", o.maxBodyChars},
                                          {"max_field_chars", o.maxFieldChars},
                                          {"max_fields", o.maxFields}}) {
            v.Key(name);
            if (value == kNoLimit)
                v.Null();
            else
                v.Uint(value);
        }
        v.Key("no_text");
        v.Bool(o.noText);
        if (o.byKeyword) {
            v.Key("by_keyword");
            v.Bool(true);
        }
        v.EndObject();
    }
    if (shape.read && shape.text) {
        v.Key("text");
        v.BeginString();
    }
}

void VisitRecordTail(const RecordShape &shape, const DocumentSummary &s, const RecordContent &content,
                     RecordVisitor &v) {
    VisitRecordTailWith(shape, s, ContentOf(content), v);
}

}  // namespace dedo::host
