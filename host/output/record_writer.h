// The JSON record writers: the streaming one, whose record's head and text
// go out as the filter reports them and the rest once the document ends,
// and the record of a document in memory as one line.
#ifndef DEDO_HOST_OUTPUT_RECORD_WRITER_H
#define DEDO_HOST_OUTPUT_RECORD_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/sinks.h"
#include "output/json_writer.h"
#include "output/spooled_document.h"
#include "record/document.h"

namespace dedo::host {

// The streaming record writer: one line of JSON per document.  The body
// and the fields' texts are kept escaped, so that a piece that goes to the
// text and to the body or a field is escaped once.
class JsonRecordWriter : public SpooledDocument {
public:
    explicit JsonRecordWriter(ByteSink &out, bool terminal = false, const SpoolOptions &options = SpoolOptions(),
                              size_t bufferBytes = size_t(64) << 10);

    void Begin(const InputFacts &facts, const RecordShape &shape) override;
    void Text(std::string_view piece) override { json_.Piece(piece); }
    void Body(std::string_view piece) override { PieceFor(kToBody, 0, piece); }
    void FieldText(uint64_t mark, std::string_view piece) override { PieceFor(kToField, mark, piece); }
    void PieceFor(uint8_t to, uint64_t mark, std::string_view piece) override;
    void End(const DocumentSummary &summary) override;

    // The output could not be written (the sink's error() says why).
    bool failed() const { return json_.failed(); }

private:
    class Content;
    JsonWriter json_;
};

// The record of a document in memory as one line of JSON, newline included.
std::string RecordJson(const Document &doc);

}  // namespace dedo::host

#endif
