// Reading documents through the filter, for the dedo tool and the bindings:
// one set of options with their defaults, the reader that drives the filter
// over an input and reports the document to a sink as the filter reports
// it, and two sinks, an in-memory Document and the streaming JSON record
// writer (json_writer.h).
//
//   Input in = OpenInput(path);                    // file_object.h; or
//   Input in = SourceInput(std::make_shared<MemorySource>(bytes));
//   DocumentBuilder b;                             // in memory
//   ReadDocument(api, in, ExtractOptions(), b);
//   VisitRecord(b.doc, visitor);                   // the record's members
//
//   FdSink out(1);                                 // streamed, bounded memory
//   JsonRecordWriter w(out);
//   ReadDocument(api, in, options, w);             // one line of JSON
//
// A sink receives, in this order: Begin; then, as the filter reports them,
// Text and Body pieces (valid UTF-8, cut only between characters; the
// text holds every character with "\n" for each line break, the body those
// outside every field), FieldBegin / FieldText / FieldEnd and
// EndWithoutBegin; and last End with the chunks, counts, cuts and errors.
// A field's text pieces name its mark; fields may nest only with filters
// that number their marks differently from this one.
//
// The limits count characters (a break is one) and are off by default:
// whatever a limit cuts is marked (text_cut, body_cut, a field's cut,
// counts.marks_not_kept) and nothing is cut unasked.  The chunk policy
// defaults to chars:4096; it changes how many reads are made, never what
// is reported.
#ifndef DEDO_HOST_EXTRACT_H
#define DEDO_HOST_EXTRACT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chunking.h"
#include "file_object.h"
#include "filter_api.h"
#include "record.h"
#include "stop.h"

namespace dedo::host {

// The limits and no_text (record.h), which the record carries, and how
// the reading is done, which changes nothing of what it holds.
struct ExtractOptions : RecordOptions {
    ChunkPolicy chunk;                  // where chunks end (default chars:4096)
    size_t bufferBytes = size_t(64) << 10;  // the read cache and the reader's text buffer
    // When set, the bytes of the input read so far are added to it as the
    // filter reads them (each byte once), for a progress line.
    std::atomic<uint64_t> *progress = nullptr;
};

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

// Reads the input through the filter and reports it to the sink.  An input
// that could not be opened gives Begin (shape.read false) and End with its
// error.  Errors while reading (read_error, filter_error, interrupted) end
// up in the summary; the document read so far is still reported.
void ReadDocument(const FilterApi &api, const Input &input, const ExtractOptions &options, DocumentSink &sink);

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
// ... as one line of JSON, newline included.
std::string RecordJson(const Document &doc);

}  // namespace dedo::host

#endif
