// The record's members after its text, defined once for every visitor: a
// template, so that a writer of its own class (the JSON writer) is called
// directly rather than through RecordVisitor.  VisitRecordTail (record.h)
// is this for any RecordVisitor.
#ifndef DEDO_HOST_RECORD_TAIL_H
#define DEDO_HOST_RECORD_TAIL_H

#include "record.h"

namespace dedo::host {

// Expects the visitor to be inside the record's object, which the last EndObject here closes. With
// shape.read false only the errors are written before that.
template <typename Visitor>
void VisitRecordTailWith(const RecordShape &shape, const DocumentSummary &s, const RecordContent &content,
                         Visitor &v) {
    if (shape.read) {
        // One callback serves the body and every field's text. It holds v by reference and is used
        // only during this call.
        const PieceFn piece = [&v](std::string_view p) { v.Piece(p); };
        if (shape.text) {
            // Ends the text string that was begun before this call, so with shape.text set the
            // visitor must arrive with that string still open.
            v.EndString();
            v.Key("text_cut");
            v.Bool(s.textCut);
            v.Key("body");
            v.BeginString();
            content.ForEachBodyPiece(piece);
            v.EndString();
            v.Key("body_cut");
            v.Bool(s.bodyCut);
        }
        v.Key("fields");
        v.BeginArray();
        content.ForEachField([&](const FieldInfo &f, const FieldTextFn &text) {
            v.BeginObject();
            v.Key("number");
            v.Uint(f.number);
            v.Key("keyword");
            if (f.keyword != nullptr)
                v.String(f.keyword);
            else
                v.Null();
            v.Key("first_id");
            // An id that was never given is written as null, which keeps it apart from a real id
            // of 0.
            if (f.haveFirstId)
                v.Uint(f.firstId);
            else
                v.Null();
            v.Key("second_id");
            v.Uint(f.secondId);
            v.Key("text");
            v.BeginString();
            // The pieces go straight into the string just begun, so a long text is never joined in
            // memory here; nothing else may reach v until text returns.
            text(piece);
            v.EndString();
            v.Key("cut");
            v.Bool(f.cut);
            v.Key("closed_by");
            v.String(FieldCloseName(f.close));
            v.EndObject();
        });
        v.EndArray();
        v.Key("ends_without_begin");
        v.BeginArray();
        content.ForEachEndWithoutBegin([&v](uint32_t number) { v.Uint(number); });
        v.EndArray();
        v.Key("chunks");
        v.Uint(s.chunks);
        v.Key("counts");
        v.BeginObject();
// Expands once per name in DEDO_RECORD_COUNTS. The member's name is also the key written, so
// renaming a count changes the output.
#define DEDO_COUNT_VISIT(name) \
    v.Key(#name);              \
    v.Uint(s.counts.name);
        DEDO_RECORD_COUNTS(DEDO_COUNT_VISIT)
#undef DEDO_COUNT_VISIT
        v.EndObject();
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
