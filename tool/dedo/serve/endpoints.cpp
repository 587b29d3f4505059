// The table of document endpoints, each a rendering of the tool's over the
// reader, and the status a document's summary gives.
#include "endpoints.h"

#include "../output.h"
#include "output/record_writer.h"
#include "query.h"

namespace dedo::tool::serve {

namespace {

// dedo json's record.
class JsonRendering : public Rendering {
public:
    // Of the extraction options only bufferBytes is used here; the spool options go to the writer
    // whole.
    JsonRendering(host::ByteSink &out, const host::ExtractOptions &x, const host::SpoolOptions &spool)
        : writer_(out, false, spool, x.bufferBytes) {}
    host::DocumentSink &sink() override { return writer_; }
    const host::DocumentSummary &summary() const override { return writer_.summary(); }

private:
    host::JsonRecordWriter writer_;
};

// dedo text's text.
class TextRendering : public Rendering {
public:
    // The two unnamed parameters keep the signature that Make calls for each rendering class.
    TextRendering(host::ByteSink &out, const host::ExtractOptions &, const host::SpoolOptions &) : writer_(out) {}
    host::DocumentSink &sink() override { return writer_; }
    const host::DocumentSummary &summary() const override { return writer_.summary; }

private:
    TextWriter writer_;
};

// Each instance has the plain function pointer type of DocumentEndpoint::render, so a rendering
// class fits the table once it has a constructor with these three parameters.
template <class R>
std::unique_ptr<Rendering> Make(host::ByteSink &out, const host::ExtractOptions &x, const host::SpoolOptions &spool) {
    return std::make_unique<R>(out, x, spool);
}

}  // namespace

const std::vector<DocumentEndpoint> &DocumentEndpoints() {
    // Built on the first call and shared by later ones; C++ guards that first initialization
    // against concurrent callers.
    static const std::vector<DocumentEndpoint> endpoints = {
        {"/json", "application/json", kTextOptions | kFieldOptions, Make<JsonRendering>},
        {"/text", "text/plain; charset=utf-8", kTextOptions, Make<TextRendering>},
    };
    return endpoints;
}

int StatusOfDocument(const host::DocumentSummary &summary) {
    // The order of the errors does not matter: kTooLarge sets 413 only over 200, while
    // kInterrupted overwrites it, so both together give 503 either way round.
    int status = 200;
    for (const host::RecordError &e : summary.errors) {
        switch (e.code) {
        case host::ErrorCode::kSpoolError:
        case host::ErrorCode::kOutputError:
            // A spool or output error outranks the others, so the rest of the list need not be
            // looked at.
            return 500;
        case host::ErrorCode::kInterrupted:
            status = 503;
            break;
        case host::ErrorCode::kTooLarge:
            if (status == 200) status = 413;
            break;
        default:
            break;
        }
    }
    return status;
}

// Repeated codes are kept. The vector holds the pointers from ErrorCodeName, not copies of the
// text.
std::vector<const char *> ErrorCodesOf(const host::DocumentSummary &summary) {
    std::vector<const char *> codes;
    for (const host::RecordError &e : summary.errors) codes.push_back(host::ErrorCodeName(e.code));
    return codes;
}

}  // namespace dedo::tool::serve
