// The document in memory: its text, body and fields built from the
// reader's pieces, and read back as the content of its record.
#include "record/document.h"

#include <algorithm>

#include "record/typed_fields.h"

namespace dedo::host {

void DocumentBuilder::Begin(const InputFacts &facts, const RecordShape &shape) {
    doc = Document();
    doc.facts = facts;
    doc.shape = shape;
    const uint64_t size = sizeHint ? sizeHint : facts.haveSize ? facts.size : 0;
    if (shape.read && size > 0) {
        if (shape.text) {
            const size_t reserve = size_t(std::min<uint64_t>(size, uint64_t(64) << 20));
            doc.text.reserve(reserve);
            doc.body.reserve(reserve);
        }
        // A field takes some 50 bytes of input at the least.
        doc.fields.reserve(size_t(std::min<uint64_t>(size / 48, uint64_t(1) << 20)));
    }
    markToField_.clear();
}

namespace {

// Gives back the room of a string or vector that is mostly unused (more
// than half: never after growing by doubling, only where the size hint
// made more room than the document took).
template <class C>
void ShrinkIfMostlyUnused(C &c) {
    if (c.capacity() - c.size() > c.size() + 4096 / sizeof(c[0])) c.shrink_to_fit();
}

}  // namespace

void DocumentBuilder::End(const DocumentSummary &summary) {
    doc.summary = summary;
    ShrinkIfMostlyUnused(doc.text);
    ShrinkIfMostlyUnused(doc.body);
    ShrinkIfMostlyUnused(doc.fields);
}

size_t DocumentBuilder::FieldIndex(uint64_t mark) {
    for (size_t i = markToField_.size(); i-- > 0;)
        if (markToField_[i].first == mark) return markToField_[i].second;
    return ~size_t(0);
}

void DocumentBuilder::FieldBegin(const FieldHead &head) {
    Field f;
    static_cast<FieldHead &>(f.info) = head;
    markToField_.emplace_back(head.mark, doc.fields.size());
    doc.fields.push_back(std::move(f));
}

void DocumentBuilder::FieldText(uint64_t mark, std::string_view piece) {
    const size_t i = FieldIndex(mark);
    if (i != ~size_t(0)) doc.fields[i].text.append(piece);
}

void DocumentBuilder::FieldEnd(const FieldInfo &info) {
    for (size_t i = markToField_.size(); i-- > 0;) {
        if (markToField_[i].first != info.mark) continue;
        doc.fields[markToField_[i].second].info = info;
        markToField_.erase(markToField_.begin() + long(i));
        return;
    }
}

namespace {

// A finished Document seen as the content of its record.
class DocumentContent : public RecordContent {
public:
    explicit DocumentContent(const Document &d) : d_(d) {}
    void ForEachBodyPiece(const PieceFn &piece) const override {
        if (!d_.body.empty()) piece(d_.body);
    }
    void ForEachField(const FieldFn &field) const override {
        TypedValue value;  // one for all, so that it allocates only to grow
        for (const Field &f : d_.fields) {
            const bool hasRule = RuleOfRow(f.info.row) != ValueRule::kText;
            if (hasRule) ParseFieldValue(f.info, f.text, value);
            field(
                f.info,
                [&f](const PieceFn &piece) {
                    if (!f.text.empty()) piece(f.text);
                },
                hasRule ? &value : nullptr);
        }
    }
    void ForEachEndWithoutBegin(const std::function<void(uint32_t)> &number) const override {
        for (uint32_t n : d_.endsWithoutBegin) number(n);
    }

private:
    const Document &d_;
};

}  // namespace

void VisitRecord(const Document &doc, RecordVisitor &v) {
    VisitRecordHead(doc.facts, doc.shape, v);
    if (doc.shape.read && doc.shape.text && !doc.text.empty()) v.Piece(doc.text);
    VisitRecordTail(doc.shape, doc.summary, DocumentContent(doc), v);
}

}  // namespace dedo::host
