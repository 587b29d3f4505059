// The trace's lines: each routine call named and counted out by the
// routine table, with a comment on what it means, each file operation, and
// the entry points around them.
#include "trace.h"

#include "encoding/utf8.h"
#include "library/field_names.h"
#include "library/routines.h"

namespace dedo::tool {

// Turns calls, file operations and entry points into text lines on a stdio stream. EntryEnter only
// stores its text; the first line that passes through Inner writes it with an opening brace, and
// EntryLeave then closes the brace, or puts call and result on one line if nothing came between.
// FieldId and WrongUserWords leave state behind for a later call to use up, so the order in which
// calls arrive matters.
std::string DescribeCall(const host::Call &c) {
    // A number of no row is shown with all three arguments.
    const host::RoutineInfo *r = host::FindRoutine(c.id);
    std::string s = std::to_string(c.id) + " " + (r != nullptr ? r->name : "routine") + "(";
    const int n = r != nullptr ? r->arity : 3;
    for (int i = 0; i < n; i++) {
        if (i) s += ", ";
        if (c.id == DEDO_SO_FIELD_BEGIN && i == 2)
            s += "&" + host::HexId(c.secondId);  // the address of a word holding this
        else
            s += host::HexId(c.args[i]);
    }
    return s + ") = " + std::to_string(c.answer);
}

static std::string CharComment(uint32_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return std::string("'") + char(ch) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", ch);
    std::string s = buf;
    // Controls up to 0x9F and surrogates get the code alone, so 0x0A gives U+000A, while 0xE9
    // gives U+00E9 followed by the quoted character.
    const bool printable = ch >= 0xA0 && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
    if (printable) {
        s += " '";
        host::AppendUtf8(s, ch);
        s += "'";
    }
    return s;
}

TraceSink::TraceSink(std::FILE *out) : out_(out) { tracesEntries = true; }

void TraceSink::Line(const std::string &text) { std::fprintf(out_, "%s\n", text.c_str()); }

// Outside an entry the text is written without indentation and no brace is opened.
void TraceSink::Inner(const std::string &text, const std::string &comment) {
    if (inEntry_ && !opened_) {
        std::fprintf(out_, "%s {\n", pending_.c_str());
        opened_ = true;
    }
    std::string line = (inEntry_ ? "  " : "") + text;
    std::string note = comment;
    // The mark goes on whichever line comes next and is cleared at once, so WrongUserWords has to
    // arrive before the call it concerns.
    if (wrongUserWords_) {
        note += note.empty() ? "" : "; ";
        note += "WRONG USER WORDS";
        wrongUserWords_ = false;
    }
    if (!note.empty()) {
        // Pads to 48 characters so the comments line up: 30 characters of text plus the indent get
        // 16 spaces. Longer lines just push their comment to the right.
        if (line.size() < 48) line.append(48 - line.size(), ' ');
        line += " # " + note;
    }
    std::fprintf(out_, "%s\n", line.c_str());
}

// Holds one entry at a time: a second enter before the leave would replace the stored text.
void TraceSink::EntryEnter(const std::string &call) {
    pending_ = call;
    inEntry_ = true;
    opened_ = false;
}

void TraceSink::EntryLeave(const std::string &result) {
    // A result that starts with a semicolon is appended as it is; "-1" becomes " = -1", and an
    // empty one adds nothing.
    const std::string tail = result.empty() || result[0] == ';' ? result : " = " + result;
    if (opened_)
        std::fprintf(out_, "}%s\n", tail.c_str());
    else
        std::fprintf(out_, "%s%s\n", pending_.c_str(), tail.c_str());
    inEntry_ = false;
    opened_ = false;
}

using host::MakeCall;

void TraceSink::Char(uint32_t ch) { Inner(DescribeCall(MakeCall(DEDO_SO_CHAR, ch)), CharComment(ch)); }

void TraceSink::Break(uint32_t kind, uint32_t zero, int32_t answer) {
    std::string note;
    if (kind == DEDO_BREAK_LINE) note = answer == DEDO_CHUNK_DONE ? "line break, chunk ends" : "line break";
    if (kind == DEDO_BREAK_END) note = "final break";
    host::Call c = MakeCall(DEDO_SO_BREAK, kind, zero);
    // Set before DescribeCall, which prints the answer from the call itself.
    c.answer = answer;
    Inner(DescribeCall(c), note);
}

void TraceSink::FieldId(uint32_t firstId) {
    firstId_ = firstId;
    haveFirstId_ = true;
    Inner(DescribeCall(MakeCall(DEDO_SO_FIELD_ID, firstId)), "");
}

void TraceSink::FieldOpen(uint32_t one) { Inner(DescribeCall(MakeCall(DEDO_SO_FIELD_OPEN, one)), ""); }

void TraceSink::FieldBegin(uint32_t mark, uint32_t number, const uint32_t *secondId) {
    // Zero stands in for a null pointer, so MakeCall still gets the address of a real word.
    const uint32_t second = secondId != nullptr ? *secondId : 0;
    const char *keyword = haveFirstId_ && secondId != nullptr ? host::FieldKeyword(firstId_, second) : nullptr;
    std::string text = DescribeCall(MakeCall(DEDO_SO_FIELD_BEGIN, mark, number, &second));
    if (secondId == nullptr) text.replace(text.find("&0x0"), 4, "null");
    Inner(text, "field " + std::to_string(number) + " begins: " + (keyword ? keyword : "no known field"));
    // One id serves one begin; otherwise a later begin without its own id would be named from a
    // stale one.
    haveFirstId_ = false;
}

void TraceSink::FieldEnd(uint32_t mark, uint32_t number) {
    Inner(DescribeCall(MakeCall(DEDO_SO_FIELD_END, mark, number)), "field " + std::to_string(number) + " ends");
}

void TraceSink::ChunkBegin(uint32_t a, uint32_t b) {
    // Counts from 1 and runs on across entries.
    Inner(DescribeCall(MakeCall(DEDO_SO_CHUNK_BEGIN, a, b)), "chunk " + std::to_string(++chunk_));
}

void TraceSink::SectionBegin(uint32_t a, uint32_t b, uint32_t c) {
    Inner(DescribeCall(MakeCall(DEDO_SO_SECTION_BEGIN, a, b, c)), "");
}

void TraceSink::SectionType(uint32_t t) { Inner(DescribeCall(MakeCall(DEDO_SO_SECTION_TYPE, t)), ""); }

void TraceSink::WrongUserWords(uint16_t) { wrongUserWords_ = true; }

void TraceSink::FileOperation(const host::FileOp &op) {
    std::string s = "file ";
    switch (op.kind) {
    case host::FileOp::kRead:
        s += "read(&buf, " + host::HexId(op.arg) + ", &got) = " + std::to_string(op.answer);
        // The count is shown only when the read answered 0.
        if (op.answer == 0) s += ", got " + host::HexId(op.result);
        break;
    case host::FileOp::kSeek:
        s += "seek(" + host::HexId(op.whence) + ", " + host::HexId(op.arg) + ") = " + std::to_string(op.answer);
        break;
    case host::FileOp::kTell: s += "tell(&pos) = " + std::to_string(op.answer) + ", pos " + host::HexId(op.result); break;
    }
    Inner(s, "");
}

}  // namespace dedo::tool
