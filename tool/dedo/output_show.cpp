// "dedo show" and "dedo text", and what a terminal is given of them.

#include "library/field_names.h"
#include "output.h"
#include "record/typed_fields.h"

namespace dedo::tool {

namespace {

// Writes a text without the line breaks at its start and end; each break
// inside is followed by indent.
class Trimmed {
public:
    // The indent is held as a view, not copied, so the characters passed must outlive this object;
    // the callers here pass literals.
    Trimmed(host::BufferedSink &out, const char *indent) : out_(out), indent_(indent) {}
    // Called before the first character that is written.
    std::function<void()> beforeFirst;

    // May be called many times for one text, cut anywhere, as started_ and breaks_ carry over.
    // With an indent of two spaces, "\nab\n" then "\ncd\n" gives "ab", two breaks each followed by
    // the indent, then "cd"; the last break stays owed and is never written.
    void Piece(std::string_view s) {
        size_t from = 0;
        for (size_t i = 0; i < s.size(); i++) {
            if (s[i] != '\n') continue;
            Run(s.substr(from, i - from));
            if (started_) breaks_++;
            from = i + 1;
        }
        Run(s.substr(from));
    }
    bool started() const { return started_; }

private:
    void Run(std::string_view run) {
        // An empty run must not count as a start, or leading breaks would be kept and trailing
        // ones written.
        if (run.empty()) return;
        if (!started_) {
            started_ = true;
            if (beforeFirst) beforeFirst();
        }
        for (; breaks_ > 0; breaks_--) {
            out_.Write("\n", 1);
            out_.Write(indent_);
        }
        out_.Write(run);
    }

    host::BufferedSink &out_;
    std::string_view indent_;
    bool started_ = false;
    // Breaks met since the last run was written, owed until more text follows.
    uint64_t breaks_ = 0;
};

const char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

// Makes control characters visible: 0x1B becomes "^[" (0x1B + 0x40 is '['), 0x7F becomes "^?", and
// U+0080 to U+009F, in UTF-8 the pairs C2 80 to C2 9F, become U+FFFD. Other bytes pass unchanged.
bool TerminalSink::Write(const char *data, size_t size) {
    std::string out;
    out.reserve(size + 8);
    size_t i = 0;
    // A C2 that ended the previous call is settled by the first byte of this one: 0x9B completes a
    // control and is skipped, while before 0xA9 the C2 is written and the loop adds the 0xA9.
    if (carried_) {
        carried_ = false;
        if (size > 0 && uint8_t(data[0]) >= 0x80 && uint8_t(data[0]) <= 0x9F) {
            out += kReplacement;
            i = 1;
        } else {
            out += '\xC2';
        }
    }
    for (; i < size; i++) {
        const uint8_t c = uint8_t(data[i]);
        if ((c < 0x20 && !(lineBreaks_ && (c == '\n' || c == '\t'))) || c == 0x7F) {
            out += '^';
            out += char(c == 0x7F ? '?' : c + 0x40);
        } else if (c == 0xC2) {
            if (i + 1 == size) {
                carried_ = true;
            } else if (uint8_t(data[i + 1]) >= 0x80 && uint8_t(data[i + 1]) <= 0x9F) {
                out += kReplacement;
                i++;
            } else {
                out += char(c);
            }
        } else {
            out += char(c);
        }
    }
    if (out_.Write(out.data(), out.size())) return true;
    error_ = out_.error();
    return false;
}

// The repair comes first because the sink knows the upper controls only as two-byte pairs, and
// would pass a lone 0x9B through.
std::string TerminalSafe(const std::string &s) {
    host::StringSink out;
    TerminalSink t(out, false);
    const std::string valid = host::RepairUtf8(s);
    t.Write(valid.data(), valid.size());
    return out.bytes;
}

ShowWriter::ShowWriter(host::ByteSink &out, bool header, bool terminal, const host::ExtractOptions &limits,
                       const host::SpoolOptions &spool)
    : SpooledDocument(spool), out_(out), header_(header), terminal_(terminal), limits_(limits) {}

void ShowWriter::Begin(const host::InputFacts &facts, const host::RecordShape &shape) {
    SpooledDocument::Begin(facts, shape);
    if (header_) out_.Write("== " + (terminal_ ? TerminalSafe(facts.name) : facts.name) + "\n");
}

void ShowWriter::End(const host::DocumentSummary &summary) {
    SpooledDocument::End(summary);
    // Even with nothing more to show, the header may still sit in the buffer.
    if (!shape().read) {
        out_.Flush();
        return;
    }
    bool anyField = false;
    std::string scratch;
    host::TypedValue value;
    ForEachMark([&](const host::FieldInfo *f, uint32_t endNumber, const host::FieldTextFn &text) {
        anyField = true;
        // Without a begin there is no field to describe, only the number of the end.
        if (f == nullptr) {
            out_.Write("[end of field " + std::to_string(endNumber) + " without a begin]\n");
            return;
        }
        if (f->keyword != nullptr)
            out_.Write(f->keyword);
        else
            out_.Write("(unknown field " + (f->haveFirstId ? host::HexId(f->firstId) : std::string("?")) + " " +
                       host::HexId(f->secondId) + ")");
        out_.Write(": ", 2);
        // A new one for each field, so that no owed breaks pass from one field to the next.
        Trimmed t(out_, "  ");
        text([&t](std::string_view piece) { t.Piece(piece); });
        // A time beside its text as the record has it (RFC 3339).
        const host::ValueRule rule = host::RuleOfRow(f->row);
        // The text is gone through again here, for the two time rules only; a time that yields no
        // typed value is shown as text alone.
        if ((rule == host::ValueRule::kTime || rule == host::ValueRule::kTraceTime) &&
            host::TypedValueOfPieces(*f, text, scratch, value) != nullptr && value.typed)
            out_.Write(" [" + value.time.ToString() + "]");
        // The cut is independent of how the field closed, so a line may end " [cut] [no end]".
        if (f->cut) out_.Write(" [cut]");
        if (f->close == host::FieldClose::kNoEnd) out_.Write(" [no end]");
        if (f->close == host::FieldClose::kBegunAgain) out_.Write(" [begun again before its end]");
        out_.Write("\n", 1);
    });
    // The parameter hides the method of the same name, hence this->.
    const host::Counts &c = this->summary().counts;
    if (c.marks_not_kept) {
        anyField = true;
        out_.Write("[" + std::to_string(c.marks_not_kept) + " more field marks not kept (--max-fields)]\n");
    }
    Trimmed body(out_, "");
    // The blank line appears only between fields and a body that has something to show.
    body.beforeFirst = [&] {
        if (anyField) out_.Write("\n", 1);
    };
    ForEachBodyPiece([&body](std::string_view piece) { body.Piece(piece); });
    if (body.started()) out_.Write("\n", 1);
    if (this->summary().bodyCut)
        out_.Write("[body cut at " + std::to_string(limits_.maxBodyChars) + " characters (--max-body-chars)]\n");
    out_.Flush();
}

TextWriter::TextWriter(host::ByteSink &out) : out_(out) {}

void TextWriter::Text(std::string_view piece) {
    // back() needs a character, and an empty piece must leave last_ as it was.
    if (piece.empty()) return;
    out_.Write(piece);
    last_ = piece.back();
}

void TextWriter::End(const host::DocumentSummary &s) {
    summary = s;
    if (last_ != '\n') out_.Write("\n", 1);
    // Reset so that a following document without text adds no break of its own.
    last_ = '\n';
    out_.Flush();
}

}  // namespace dedo::tool
