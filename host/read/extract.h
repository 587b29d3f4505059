// Reading documents through the filter, for the dedo tool and the bindings:
// one set of options with their defaults, and the reader that drives the
// filter over an input and reports the document to a sink as the filter
// reports it: an in-memory Document (record/document.h), the streaming
// JSON record writer (output/record_writer.h), the HTML writer.
//
//   Input in = OpenInput(path);                    // files/file_object.h; or
//   Input in = SourceInput(std::make_shared<MemorySource>(bytes));
//   DocumentBuilder b;                             // in memory
//   ReadDocument(api, in, ExtractOptions(), b);
//   VisitRecord(b.doc, visitor);                   // the record's members
//
//   FdSink out(1);                                 // streamed, bounded memory
//   JsonRecordWriter w(out);
//   ReadDocument(api, in, options, w);             // one line of JSON
//
// A sink (record/document_sink.h) receives, in this order: Begin; then, as the filter reports them,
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
#ifndef DEDO_HOST_READ_EXTRACT_H
#define DEDO_HOST_READ_EXTRACT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "drive/chunking.h"
#include "files/file_object.h"
#include "library/filter_api.h"
#include "record/document_sink.h"
#include "record/record.h"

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

// Reads the input through the filter and reports it to the sink.  An input
// that could not be opened gives Begin (shape.read false) and End with its
// error.  Errors while reading (read_error, filter_error, interrupted) end
// up in the summary; the document read so far is still reported.
void ReadDocument(const FilterApi &api, const Input &input, const ExtractOptions &options, DocumentSink &sink);

}  // namespace dedo::host

#endif
