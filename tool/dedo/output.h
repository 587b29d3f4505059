// The renderings of a document for people: show (each field on a line of
// its own, then the text outside the fields) and text (every character),
// written as the document is read; and the sink that keeps a terminal
// from taking a file's control characters as commands.
#ifndef DEDO_TOOL_OUTPUT_H
#define DEDO_TOOL_OUTPUT_H

#include <cstdint>
#include <string>

#include "commands.h"
#include "files/sinks.h"
#include "output/spooled_document.h"

namespace dedo::tool {

// Passes UTF-8 on, but writes the C0 controls other than line feed and
// tab as ^@ to ^_, DEL as ^?, and the C1 controls (U+0080 to U+009F) as
// U+FFFD, so that no file can move the cursor, set the title or reach the
// clipboard.  Used only when standard output is a terminal.
class TerminalSink : public host::ByteSink {
public:
    // lineBreaks: line feeds and tabs pass as they are.
    explicit TerminalSink(host::ByteSink &out, bool lineBreaks = true) : out_(out), lineBreaks_(lineBreaks) {}
    bool Write(const char *data, size_t size) override;

private:
    host::ByteSink &out_;
    bool lineBreaks_;
    bool carried_ = false;  // a 0xC2 at the end of the last write
};

// The same for a name, line feeds and tabs included: a name cannot break
// a line of a message.
std::string TerminalSafe(const std::string &s);

// "dedo show": fields first, so the body is spooled until the end.
class ShowWriter : public host::SpooledDocument {
public:
    // header: start with "== NAME" (when several documents are shown).
    // terminal: the name in the header made safe for one (TerminalSafe).
    ShowWriter(host::ByteSink &out, bool header, bool terminal, const host::ExtractOptions &limits,
               const host::SpoolOptions &spool);
    void Begin(const host::InputFacts &facts, const host::RecordShape &shape) override;
    void End(const host::DocumentSummary &summary) override;

private:
    host::BufferedSink out_;
    bool header_, terminal_;
    const host::ExtractOptions &limits_;
};

// "dedo text": the text as it comes.  What a limit cut is the caller's to
// say, on standard error: the output is the text alone.
class TextWriter : public host::DocumentSink {
public:
    explicit TextWriter(host::ByteSink &out);
    void Text(std::string_view piece) override;
    void End(const host::DocumentSummary &summary) override;

    host::DocumentSummary summary;

private:
    host::BufferedSink out_;
    char last_ = '\n';
};

// "dedo json --format csv|tsv": a row per document, the file name and then
// a cell per column, the texts of the column's fields joined by " ; ".
// CSV as RFC 4180 has it (a cell with a quote, comma or line end quoted,
// its quotes doubled; lines end in CR LF); TSV with tab, line feed,
// carriage return and backslash written as \t, \n, \r and \\.
class TableWriter : public host::SpooledDocument {
public:
    // columns: rows of the field list.  all: every row is a column, and
    // the document's cells go out as a row record (below) for WriteTable.
    TableWriter(host::ByteSink &out, Format format, const std::vector<int> &columns, bool all,
                const host::SpoolOptions &spool);
    void End(const host::DocumentSummary &summary) override;

    // With all: the rows of the field list this document has cells for.
    std::vector<bool> met;

private:
    host::BufferedSink out_;
    Format format_;
    const std::vector<int> &columns_;
    bool all_;
};

// The header row of a table of these columns.
std::string TableHeader(Format format, const std::vector<int> &columns);
// With --fields all, once every document is read: the header of the rows
// met and a row per row record in rows, cells of other rows empty.  A row
// record is the file's cell and, for each row met in that document in the
// list's order, the row, the cell's length and the cell, as the format
// writes it.  False when rows cannot be read back.
bool WriteTable(host::ByteSink &out, Format format, const host::Spool &rows, const std::vector<bool> &met);

}  // namespace dedo::tool

#endif
