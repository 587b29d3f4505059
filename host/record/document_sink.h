// The sink a document is read into: what the reader hands over, in order,
// as the filter reports it (read/extract.h says when each call comes).
#ifndef DEDO_HOST_RECORD_DOCUMENT_SINK_H
#define DEDO_HOST_RECORD_DOCUMENT_SINK_H

#include <cstdint>
#include <string_view>

#include "record/record.h"

namespace dedo::host {

// Where a piece goes: flags of PieceFor.
enum PieceTo : uint8_t { kToText = 1, kToBody = 2, kToField = 4 };

class DocumentSink {
public:
    virtual ~DocumentSink() = default;
    virtual void Begin(const InputFacts &, const RecordShape &) {}
    virtual void Text(std::string_view) {}
    virtual void Body(std::string_view) {}
    virtual void FieldBegin(const FieldHead &) {}
    virtual void FieldText(uint64_t /*mark*/, std::string_view) {}
    // How the reader hands a piece on: to the text, the body and the field
    // of that mark, as the flags say.  By default Text, Body and FieldText
    // in turn; a sink that keeps the same bytes in several places may do
    // its work on them once.
    virtual void PieceFor(uint8_t to, uint64_t mark, std::string_view piece) {
        if (to & kToText) Text(piece);
        if (to & kToBody) Body(piece);
        if (to & kToField) FieldText(mark, piece);
    }
    virtual void FieldEnd(const FieldInfo &) {}
    virtual void EndWithoutBegin(uint64_t /*mark*/, uint32_t /*number*/) {}
    virtual void End(const DocumentSummary &) {}
};

}  // namespace dedo::host

#endif
