// The renderings of a document for people: show (each field on a line of
// its own, then the text outside the fields) and text (every character),
// written as the document is read; and the sink that keeps a terminal
// from taking a file's control characters as commands.
#ifndef DEDO_TOOL_OUTPUT_H
#define DEDO_TOOL_OUTPUT_H

#include <cstdint>
#include <string>

#include "json_writer.h"
#include "spool.h"

namespace dedo::tool {

// Passes UTF-8 on, but writes the C0 controls other than line feed and
// tab as ^@ to ^_, DEL as ^?, and the C1 controls (U+0080 to U+009F) as
// U+FFFD, so that no file can move the cursor, set the title or reach the
// clipboard.  Used only when standard output is a terminal.
class TerminalSink : public host::ByteSink {
public:
    explicit TerminalSink(host::ByteSink &out) : out_(out) {}
    bool Write(const char *data, size_t size) override;

private:
    host::ByteSink &out_;
    bool carried_ = false;  // a 0xC2 at the end of the last write
};

// The same for a string, for names and messages.
std::string TerminalSafe(const std::string &s);

// "dedo show": fields first, so the body is spooled until the end.
class ShowWriter : public host::SpooledDocument {
public:
    // header: start with "== NAME" (when several documents are shown).
    ShowWriter(host::ByteSink &out, bool header, const host::ExtractOptions &limits,
               const host::SpoolOptions &spool);
    void Begin(const host::InputFacts &facts, const host::RecordShape &shape) override;
    void End(const host::DocumentSummary &summary) override;

private:
    host::BufferedSink out_;
    bool header_;
    const host::ExtractOptions &limits_;
};

// "dedo text": the text as it comes.
class TextWriter : public host::DocumentSink {
public:
    TextWriter(host::ByteSink &out, const host::ExtractOptions &limits);
    void Text(std::string_view piece) override;
    void End(const host::DocumentSummary &summary) override;

    host::DocumentSummary summary;

private:
    host::BufferedSink out_;
    const host::ExtractOptions &limits_;
    char last_ = '\n';
};

}  // namespace dedo::tool

#endif
