// The record's names and texts (error codes, closes, the mtime) and its
// head, written member by member; the tail is record_tail.h's.
#include "record/record.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "encoding/base64.h"
#include "record/record_tail.h"

namespace dedo::host {

const char *ErrorCodeName(ErrorCode code) {
    switch (code) {
#define DEDO_ERROR_NAME(name, text) \
    case ErrorCode::name: return text;
        DEDO_ERROR_CODES(DEDO_ERROR_NAME)
#undef DEDO_ERROR_NAME
    }
    // Reached only by a value that is none of the enumerators, since the macro makes a case for
    // each listed code.
    return "open_error";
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
    // tm is not usable after a failed conversion, so this return has to come before the
    // formatting.
    if (gmtime_r(&t, &tm) == nullptr) return "1970-01-01T00:00:00.000000000Z";
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09uZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, unsigned(nanoseconds % 1000000000u));
    return buf;
}

// The order of the calls is the order of the members in the output. The outer object is still open
// on return, whatever the shape, and is left for the tail to close.
void VisitRecordHead(const InputFacts &facts, const RecordShape &shape, RecordVisitor &v) {
    v.BeginObject();
    v.Key("schema_version");
    v.Uint(kRecordSchemaVersion);
    if (!facts.name.empty()) {
        bool changed = false;
        const std::string name = RepairUtf8(facts.name, &changed);
        v.Key("file");
        v.String(name);
        // The repaired name can be the same for two different inputs, as each bad sequence becomes
        // U+FFFD; the Base64 of the original bytes tells them apart.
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
        // The four limits share one loop so that each is written the same way: kNoLimit as null,
        // while 0 is a real limit and is written as 0.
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
    // The string is begun even if no text follows, so an empty document still has a text member.
    // Between this and the tail, only Piece calls fit.
    if (shape.read && shape.text) {
        v.Key("text");
        v.BeginString();
    }
}

void VisitRecordTail(const RecordShape &shape, const DocumentSummary &s, const RecordContent &content,
                     RecordVisitor &v) {
    // ContentOf adapts the virtual RecordContent to the form that VisitRecordTailWith takes.
    VisitRecordTailWith(shape, s, ContentOf(content), v);
}

}  // namespace dedo::host
