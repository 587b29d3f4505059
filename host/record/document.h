// A document in memory: the sink that builds it, and its record visited
// member by member (record.h).
#ifndef DEDO_HOST_RECORD_DOCUMENT_H
#define DEDO_HOST_RECORD_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/document_sink.h"
#include "record/record.h"

namespace dedo::host {

// The document in memory.
struct Field {
    FieldInfo info;
    std::string text;
};

struct Document {
    InputFacts facts;
    RecordShape shape;
    std::string text, body;
    std::vector<Field> fields;              // in document order
    std::vector<uint32_t> endsWithoutBegin;  // their numbers, in order
    DocumentSummary summary;
};

class DocumentBuilder : public DocumentSink {
public:
    Document doc;
    // The input's size where the caller knows it (else the file's): the
    // text, the body and the fields are made room for at once (the text and
    // the body that large, up to 64 MiB each), so that they do not grow by
    // copying; what the document leaves unused is given back at its end.
    uint64_t sizeHint = 0;

    void Begin(const InputFacts &facts, const RecordShape &shape) override;
    void Text(std::string_view piece) override { doc.text.append(piece); }
    void Body(std::string_view piece) override { doc.body.append(piece); }
    void FieldBegin(const FieldHead &head) override;
    void FieldText(uint64_t mark, std::string_view piece) override;
    void PieceFor(uint8_t to, uint64_t mark, std::string_view piece) override {
        if (to & kToText) doc.text.append(piece);
        if (to & kToBody) doc.body.append(piece);
        if (to & kToField) FieldText(mark, piece);
    }
    void FieldEnd(const FieldInfo &info) override;
    void EndWithoutBegin(uint64_t, uint32_t number) override { doc.endsWithoutBegin.push_back(number); }
    void End(const DocumentSummary &summary) override;

private:
    std::vector<std::pair<uint64_t, size_t>> markToField_;  // open fields: mark, index in doc.fields
    size_t FieldIndex(uint64_t mark);
};

// The record of a document in memory, member by member (record.h).
void VisitRecord(const Document &doc, RecordVisitor &v);

}  // namespace dedo::host

#endif
