// The record's members after its text, defined once for every visitor: a
// template, so that a writer of its own class (the JSON writer) and a
// content of its own (the JSON record writer's spools) are called directly
// rather than through RecordVisitor and RecordContent.  VisitRecordTail
// (record.h) is this for any RecordVisitor and RecordContent.
#ifndef DEDO_HOST_RECORD_TAIL_H
#define DEDO_HOST_RECORD_TAIL_H

#include <vector>

#include "library/field_names.h"
#include "record/record.h"

namespace dedo::host {

// A field's members after its number, in two parts around its text's
// pieces: those that name it, to the text's start; from the text's end,
// those that tell how it ended.
template <typename Visitor>
void VisitFieldUpToText(const FieldHead &f, Visitor &v) {
    v.Key("keyword");
    if (f.keyword != nullptr)
        v.String(f.keyword);
    else
        v.Null();
    v.Key("first_id");
    if (f.haveFirstId)
        v.Uint(f.firstId);
    else
        v.Null();
    v.Key("second_id");
    v.Uint(f.secondId);
    v.Key("text");
    v.BeginString();
}
template <typename Visitor>
void VisitFieldAfterText(const FieldInfo &f, Visitor &v) {
    v.EndString();
    v.Key("cut");
    v.Bool(f.cut);
    v.Key("closed_by");
    v.String(FieldCloseName(f.close));
}
// A string that needs no escape (digits, signs, letters of a time); a
// visitor may write it its own way (json_writer.h).
inline void VisitPlainStringOf(std::string_view s, RecordVisitor &v) { v.String(s); }
// An address list as a list of {name, address}; a visitor may write it
// its own way (json_writer.h).
inline void VisitAddressesOf(const AddressList &list, RecordVisitor &v) {
    v.BeginArray();
    for (size_t i = 0; i < list.size(); i++) {
        const AddressList::Entry e = list[i];
        v.BeginObject();
        v.Key("name");
        v.String(e.name);
        v.Key("address");
        v.String(e.address);
        v.EndObject();
    }
    v.EndArray();
}

// A field's typed members, after closed_by, when its value has them
// (values/values.h): time and, with a zone, timestamp; addresses as a
// list of {name, address}; value.
template <typename Visitor>
void VisitTypedMembers(const TypedValue &t, Visitor &v) {
    if (!t.typed) return;
    switch (t.rule) {
    case ValueRule::kTime:
    case ValueRule::kTraceTime: {
        char buf[MailTime::kFormatBytes];
        const size_t n = t.time.Format(buf);
        v.Key("time");
        VisitPlainStringOf(std::string_view(buf, n), v);
        if (t.time.HasZone()) {
            v.Key("timestamp");
            v.Int(t.time.Timestamp());
        }
        break;
    }
    case ValueRule::kAddresses:
        v.Key("addresses");
        VisitAddressesOf(t.addresses, v);
        break;
    case ValueRule::kInteger:
        v.Key("value");
        v.Int(t.integer);
        break;
    case ValueRule::kText: break;
    }
}

// The document's date: {keyword, time, timestamp}, a zoneless time's
// timestamp taken as UTC; null when no field gives one.
template <typename Visitor>
void VisitDocumentDate(const DocumentDate &d, Visitor &v) {
    v.Key("date");
    if (!d.Have()) {
        v.Null();
        return;
    }
    char buf[MailTime::kFormatBytes];
    const size_t n = d.Time().Format(buf);
    v.BeginObject();
    v.Key("keyword");
    v.String(FieldRowAt(d.Row()).keyword);
    v.Key("time");
    v.String(std::string_view(buf, n));
    v.Key("timestamp");
    v.Int(d.Timestamp());
    v.EndObject();
}

// A visitor may write them its own way (json_writer.h's overloads, from
// bytes it made once with the templates above).
inline void VisitFieldUpToTextOf(const FieldHead &f, RecordVisitor &v) { VisitFieldUpToText(f, v); }
inline void VisitFieldAfterTextOf(const FieldInfo &f, RecordVisitor &v) { VisitFieldAfterText(f, v); }

// A RecordContent as the tail's content.  A content has:
//   Body(v)                     the body's pieces to the visitor;
//   ForEachField(fn)            fn(const FieldInfo &, text, typed) per field
//                               in order, where text(v) writes its text's
//                               pieces and then typed() answers its value
//                               under its rule (a const TypedValue *, null
//                               when its keyword has none);
//   ForEachFieldHead(fn)        fn(const FieldInfo &) per field in order;
//   ForEachTextOf(row, fn)      fn(text) per field of that row of the field
//                               list, in order (text as for ForEachField);
//   ForEachEndWithoutBegin(fn)  fn(uint32_t number) per end without a begin.
// Every field's text is read with ForEachField; with by_keyword, the texts
// of each keyword's fields once more.
class ContentOf {
public:
    explicit ContentOf(const RecordContent &c) : c_(c) {}
    template <typename Visitor>
    void Body(Visitor &v) const {
        c_.ForEachBodyPiece([&v](std::string_view p) { v.Piece(p); });
    }
    template <typename Fn>
    void ForEachField(Fn &&fn) const {
        c_.ForEachField([&fn](const FieldInfo &f, const FieldTextFn &text, const TypedValue *typed) {
            fn(
                f, [&text](auto &v) { text([&v](std::string_view p) { v.Piece(p); }); },
                [typed] { return typed; });
        });
    }
    template <typename Fn>
    void ForEachFieldHead(Fn &&fn) const {
        c_.ForEachField([&fn](const FieldInfo &f, const FieldTextFn &, const TypedValue *) { fn(f); });
    }
    template <typename Fn>
    void ForEachTextOf(int16_t row, Fn &&fn) const {
        c_.ForEachField([&fn, row](const FieldInfo &f, const FieldTextFn &text, const TypedValue *) {
            if (f.row == row) fn([&text](auto &v) { text([&v](std::string_view p) { v.Piece(p); }); });
        });
    }
    template <typename Fn>
    void ForEachEndWithoutBegin(Fn &&fn) const {
        c_.ForEachEndWithoutBegin(fn);
    }

private:
    const RecordContent &c_;
};

// by_keyword: each keyword of the field list that the fields have, in the
// list's order, with the texts of its fields in document order.  Fields of
// no keyword are left out.
template <typename Visitor, typename Content>
void VisitByKeyword(const Content &content, Visitor &v) {
    std::vector<bool> seen(size_t(FieldRowCount()), false);
    content.ForEachFieldHead([&seen](const FieldInfo &f) {
        if (f.row >= 0 && size_t(f.row) < seen.size()) seen[size_t(f.row)] = true;
    });
    v.Key("by_keyword");
    v.BeginObject();
    for (size_t row = 0; row < seen.size(); row++) {
        if (!seen[row]) continue;
        v.Key(FieldRowAt(int(row)).keyword);
        v.BeginArray();
        content.ForEachTextOf(int16_t(row), [&v](const auto &text) {
            v.BeginString();
            text(v);
            v.EndString();
        });
        v.EndArray();
    }
    v.EndObject();
}

// The summary's errors are read last, after the content: a content that
// fails to give back what it kept may add to them while it is read.
template <typename Visitor, typename Content>
void VisitRecordTailWith(const RecordShape &shape, const DocumentSummary &s, const Content &content, Visitor &v) {
    if (shape.read) {
        if (shape.text) {
            v.EndString();
            v.Key("text_cut");
            v.Bool(s.textCut);
            v.Key("body");
            v.BeginString();
            content.Body(v);
            v.EndString();
            v.Key("body_cut");
            v.Bool(s.bodyCut);
        }
        v.Key("fields");
        v.BeginArray();
        DocumentDate date;
        content.ForEachField([&v, &date](const FieldInfo &f, const auto &text, const auto &typed) {
            v.BeginObject();
            v.Key("number");
            v.Uint(f.number);
            VisitFieldUpToTextOf(f, v);
            text(v);
            VisitFieldAfterTextOf(f, v);
            // After its text: a content may type the field from what it read.
            if (const TypedValue *t = typed()) {
                if (t->typed) VisitTypedMembers(*t, v);
                if (t->rule == ValueRule::kTime || t->rule == ValueRule::kTraceTime) date.Offer(f.row, f.mark, *t);
            }
            v.EndObject();
        });
        v.EndArray();
        VisitDocumentDate(date, v);
        if (shape.options.byKeyword) VisitByKeyword(content, v);
        v.Key("ends_without_begin");
        v.BeginArray();
        content.ForEachEndWithoutBegin([&v](uint32_t number) { v.Uint(number); });
        v.EndArray();
        v.Key("chunks");
        v.Uint(s.chunks);
        v.Key("counts");
        v.BeginObject();
#define DEDO_COUNT_VISIT(name) \
    v.Key(#name);              \
    v.Uint(s.counts.name);
        DEDO_RECORD_COUNTS(DEDO_COUNT_VISIT)
#undef DEDO_COUNT_VISIT
        v.EndObject();
        v.Key("binary");
        v.Bool(s.binary);
    } else {
        // Present, as in every record, with no value: a table of records
        // has the same columns whatever each record is.
        for (const char *name : {"text_cut", "body_cut", "binary"}) {
            v.Key(name);
            v.Null();
        }
    }
    v.Key("errors");
    v.BeginArray();
    for (const RecordError &e : s.errors) {
        v.BeginObject();
        v.Key("code");
        v.String(ErrorCodeName(e.code));
        v.Key("message");
        v.String(RepairUtf8(e.message));
        v.EndObject();
    }
    v.EndArray();
    v.EndObject();
}

}  // namespace dedo::host

#endif
