// The streaming JSON record writer: pieces escaped once for the text and
// for what is kept, the kept content read back escaped and written as it
// stands; and the record of a document in memory.
#include "output/record_writer.h"

#include "record/record_tail.h"
#include "record/typed_fields.h"

namespace dedo::host {

// The record writer's content: what it kept, escaped, read back in order
// (each level's texts with one reader, since they lie in mark order) and
// written as it stands.
class JsonRecordWriter::Content {
public:
    explicit Content(JsonRecordWriter &w) : w_(w) {
        for (const auto &level : w.levels_) texts_.emplace_back(*level);
    }
    void Body(JsonWriter &v) const {
        SpoolReader in(w_.body_);
        Check(in.Pieces(w_.body_.size(), [&v](std::string_view p) { v.EscapedPiece(p); }));
    }
    template <typename Fn>
    void ForEachField(Fn &&fn) const {
        Check(w_.ReadMarks([&](const FieldInfo *f, uint32_t, const MarkRecord &r) {
            if (f == nullptr) return;
            // A field of a keyword with a rule is typed from its text as
            // written, unescaped (seldom needed: most values hold nothing
            // that JSON escapes).  The text in one piece is read where the
            // reader left it (a view lasts until the reader's next read);
            // in several, gathered, up to what may unescape to a value a
            // rule parses (an escape is 6 bytes at most).
            constexpr size_t kGather = 6 * (kMaxTypedValueBytes + 1);
            const ValueRule rule = RuleOfRow(f->row);
            const bool hasRule = rule != ValueRule::kText;
            const bool gather = hasRule && !f->cut;
            std::string_view text;
            bool pieces = false, tooLong = false;
            fn(
                *f,
                [&](JsonWriter &v) {
                    Check(texts_[r.level].Pieces(r.textLength, [&](std::string_view p) {
                        v.EscapedPiece(p);
                        if (!gather) return;
                        if (p.size() == r.textLength) {
                            text = p;
                            return;
                        }
                        if (!pieces) gathered_.clear();
                        pieces = true;
                        tooLong |= gathered_.size() + p.size() > kGather;
                        if (!tooLong) gathered_.append(p.data(), p.size());
                        text = gathered_;
                    }));
                },
                [&]() -> const TypedValue * {
                    if (!hasRule) return nullptr;
                    if (tooLong) {
                        // Longer than any value a rule parses: as one cut.
                        FieldInfo cut = *f;
                        cut.cut = true;
                        ParseFieldValue(cut, std::string_view(), value_);
                    } else if (!text.empty() && text[0] != '\\' && !MayBeginValue(rule, uint8_t(text[0]))) {
                        // Its first character as it stands rules it out.
                        value_.rule = rule;
                        value_.typed = false;
                    } else if (const char *slash = FirstEscape(text)) {
                        // Unescaped only when its text as it stands may hold a value.
                        value_.rule = rule;
                        value_.typed = false;
                        if (MayHoldValue(rule, text))
                            ParseFieldValue(*f, UnescapeJsonFrom(slash, text, unescaped_), value_);
                    } else {
                        ParseFieldValue(*f, text, value_);
                    }
                    return &value_;
                });
        }));
    }
    template <typename Fn>
    void ForEachFieldHead(Fn &&fn) const {
        Check(w_.ReadMarks([&fn](const FieldInfo *f, uint32_t, const MarkRecord &) {
            if (f != nullptr) fn(*f);
        }));
    }
    // Each pass with readers of its own, which go past the other fields' texts.
    template <typename Fn>
    void ForEachTextOf(int16_t row, Fn &&fn) const {
        std::vector<SpoolReader> texts;
        for (const auto &level : w_.levels_) texts.emplace_back(*level);
        Check(w_.ReadMarks([&](const FieldInfo *f, uint32_t, const MarkRecord &r) {
            if (f == nullptr) return;
            bool read = false;
            if (f->row == row)
                fn([&](JsonWriter &v) {
                    read = true;
                    Check(texts[r.level].Pieces(r.textLength, [&v](std::string_view p) { v.EscapedPiece(p); }));
                });
            if (!read) Check(texts[r.level].Pieces(r.textLength, [](std::string_view) {}));
        }));
    }
    template <typename Fn>
    void ForEachEndWithoutBegin(Fn &&fn) const {
        if (w_.ends_ == 0) return;
        Check(w_.ReadMarks([&fn](const FieldInfo *f, uint32_t endNumber, const MarkRecord &) {
            if (f == nullptr) fn(endNumber);
        }));
    }

private:
    // Noted at once: the errors are written last.
    void Check(bool ok) const {
        if (ok || failed_) return;
        failed_ = true;
        w_.NoteReadError();
    }

    JsonRecordWriter &w_;
    mutable std::vector<SpoolReader> texts_;
    // The escaped text of the field being written, its text, its value.
    mutable std::string gathered_, unescaped_;
    mutable TypedValue value_;
    mutable bool failed_ = false;
};

JsonRecordWriter::JsonRecordWriter(ByteSink &out, bool terminal, const SpoolOptions &options, size_t bufferBytes)
    : SpooledDocument(options), json_(out, terminal, bufferBytes) {}

void JsonRecordWriter::Begin(const InputFacts &facts, const RecordShape &shape) {
    SpooledDocument::Begin(facts, shape);
    VisitRecordHead(facts, shape, json_);
}

// A piece for the text is escaped into the output, and what is kept of it
// for the body or a field is a copy of those bytes; one for neither is
// escaped aside and kept.
void JsonRecordWriter::PieceFor(uint8_t to, uint64_t mark, std::string_view piece) {
    while (!piece.empty()) {
        const std::string_view escaped = json_.EscapeSlice(piece, (to & kToText) != 0);
        if (to & kToBody) KeepBody(escaped);
        if (to & kToField) KeepFieldText(mark, escaped);
    }
}

void JsonRecordWriter::End(const DocumentSummary &summary) {
    SpooledDocument::End(summary);
    {
        const Content content(*this);
        VisitRecordTailWith(shape(), summary_, content, json_);
    }
    json_.Newline();
    json_.Flush();
}

std::string RecordJson(const Document &doc) {
    StringSink out;
    JsonWriter json(out);
    VisitRecord(doc, json);
    json.Newline();
    json.Flush();
    return out.bytes;
}

}  // namespace dedo::host
