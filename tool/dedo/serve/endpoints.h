// The document endpoints: each is a sink for the document reader (the same
// renderings as dedo json and dedo text) and a content type, with the
// query options it takes.  What the document's record says decides the
// response's status.
#ifndef DEDO_TOOL_SERVE_ENDPOINTS_H
#define DEDO_TOOL_SERVE_ENDPOINTS_H

#include <memory>
#include <string>
#include <vector>

#include "files/sinks.h"
#include "output/spooled_document.h"
#include "read/extract.h"

namespace dedo::tool::serve {

// One document rendered into a byte sink.
class Rendering {
public:
    virtual ~Rendering() = default;
    virtual host::DocumentSink &sink() = 0;
    // The summary given at the document's end (with a spool_error added
    // when a spool of the rendering failed).
    virtual const host::DocumentSummary &summary() const = 0;
};

struct DocumentEndpoint {
    const char *path;
    const char *contentType;
    unsigned options;  // OptionSet (query.h)
    std::unique_ptr<Rendering> (*render)(host::ByteSink &out, const host::ExtractOptions &x,
                                         const host::SpoolOptions &spool);
};

// /json and /text.
const std::vector<DocumentEndpoint> &DocumentEndpoints();

// The HTTP status of a document's response: 200 for a record, errors in
// it included; 413 for too_large; 500 when the server's own spool or
// output failed; 503 when the document was cut by a stop.
int StatusOfDocument(const host::DocumentSummary &summary);

// The error codes of a summary, in order.
std::vector<const char *> ErrorCodesOf(const host::DocumentSummary &summary);

}  // namespace dedo::tool::serve

#endif
