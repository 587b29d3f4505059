// JSON for records: a RecordVisitor that writes compact JSON to a byte
// sink, the document sink that spools what a record holds after its text
// (the body, the fields, the ends without a begin) so that memory stays
// bounded whatever the document, and the streaming record writer built on
// both: the record's head and text go out as the filter reports them, the
// rest once the document ends.
#ifndef DEDO_HOST_JSON_WRITER_H
#define DEDO_HOST_JSON_WRITER_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extract.h"
#include "field_names.h"
#include "spool.h"
#include "typed_fields.h"

namespace dedo::host {

// Collects bytes in memory.
class StringSink : public ByteSink {
public:
    bool Write(const char *data, size_t size) override {
        bytes.append(data, size);
        return true;
    }
    std::string bytes;
};

class JsonWriter final : public RecordVisitor {
public:
    // terminal: also escape DEL and the C1 controls (U+0080 to U+009F),
    // which a terminal may take as commands; the JSON means the same.
    explicit JsonWriter(ByteSink &out, bool terminal = false, size_t bufferBytes = size_t(64) << 10);
    ~JsonWriter() override;

    // Small and called per member: defined here, so that a caller that
    // knows it has a JsonWriter (VisitRecordTailWith) has them inline.
    void BeginObject() override { Open('{'); }
    void EndObject() override { Close('}'); }
    void BeginArray() override { Open('['); }
    void EndArray() override { Close(']'); }
    // The record's keys are its own names, plain ASCII: written as they stand.
    void Key(std::string_view name) override {
        Value();
        if (name.size() <= 60 && capacity_ - used_ >= 64) {
            char *to = buf_.get() + used_;
            to[0] = '"';
            CopyShort(to + 1, name.data(), name.size());
            to[name.size() + 1] = '"';
            to[name.size() + 2] = ':';
            used_ += name.size() + 3;
        } else {
            Raw("\"", 1);
            Raw(name.data(), name.size());
            Raw("\":", 2);
        }
        afterKey_ = true;
    }
    void Null() override {
        Value();
        Raw("null", 4);
    }
    void Bool(bool value) override {
        Value();
        if (value)
            Raw("true", 4);
        else
            Raw("false", 5);
    }
    void Uint(uint64_t value) override {
        Value();
        if (capacity_ - used_ < 20) Flush();
        used_ = size_t(Digits(buf_.get() + used_, value) - buf_.get());
    }
    void Int(int64_t value) override {
        Value();
        if (capacity_ - used_ < 21) Flush();
        char *to = buf_.get() + used_;
        if (value < 0) *to++ = '-';
        used_ = size_t(Digits(to, value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value)) - buf_.get());
    }
    // The decimal digits of value at to (20 at most); answers their end.
    static char *Digits(char *to, uint64_t value);
    void String(std::string_view utf8) override {
        BeginString();
        Escaped(utf8);
        EndString();
    }
    // A short string that needs no escape, as it stands.
    void PlainString(std::string_view s) {
        Value();
        if (s.size() <= 60 && capacity_ - used_ >= 64) {
            char *to = buf_.get() + used_;
            to[0] = '"';
            CopyShort(to + 1, s.data(), s.size());
            to[s.size() + 1] = '"';
            used_ += s.size() + 2;
        } else {
            Raw("\"", 1);
            Raw(s.data(), s.size());
            Raw("\"", 1);
        }
    }
    void BeginString() override {
        Value();
        Raw("\"", 1);
    }
    void Piece(std::string_view utf8) override { Escaped(utf8); }
    void EndString() override { Raw("\"", 1); }

    // Part of a string that this writer escaped before (EscapeSlice): its
    // bytes as they stand.
    void EscapedPiece(std::string_view escaped) { Raw(escaped.data(), escaped.size()); }
    // Escapes the longest start of s that fits the buffer at once, takes
    // it off s, and answers the escaped bytes, valid until the next write.
    // With keep they are part of the output, as Piece would make them;
    // without, they are only lent to the caller.  Piece by piece, the
    // result is Piece's whatever the pieces.
    std::string_view EscapeSlice(std::string_view &s, bool keep);

    // A field's members after its number up to its text, and after its
    // text (record_tail.h): for a field of the field list, and for every
    // close, bytes made once from the record's own definition.
    void FieldUpToText(const FieldHead &f) {
        if (fragments_ != nullptr && f.row >= 0 && size_t(f.row) < fragments_->upToText.size() && AfterValue()) {
            const std::string &bytes = fragments_->upToText[size_t(f.row)];
            Raw(bytes.data(), bytes.size());
        } else {
            FieldUpToTextAside(f);
        }
    }
    void FieldAfterText(const FieldInfo &f) {
        if (fragments_ != nullptr && unsigned(f.close) <= 2 && AfterValue()) {
            const std::string &bytes = fragments_->afterText[f.cut][unsigned(f.close)];
            Raw(bytes.data(), bytes.size());
        } else {
            FieldAfterTextAside(f);
        }
    }
    // The bytes a JsonWriter writes for those members, as they follow the
    // field's number and the start of its text.
    struct FieldFragments {
        std::vector<std::string> upToText;  // per row of the field list
        std::string afterText[2][3];        // per cut and close
    };

    void Newline() { Raw("\n", 1); }
    // Hands the buffer to the sink; false once any write failed.
    bool Flush();
    bool failed() const { return failed_; }

private:
    // The comma before a value or a key, when one is due.
    void Value() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        const uint64_t bit = uint64_t(1) << (depth_ & 63);
        if (depth_ != 0 && !(empty_ & bit)) Raw(",", 1);
        empty_ &= ~bit;
    }
    void Open(char c) {
        Value();
        Raw(&c, 1);
        empty_ |= uint64_t(1) << (++depth_ & 63);
    }
    void Close(char c) {
        depth_--;
        Raw(&c, 1);
    }
    void Raw(const char *data, size_t size) {
        if (size <= capacity_ - used_) {
            CopyBytes(buf_.get() + used_, data, size);
            used_ += size;
        } else {
            RawAside(data, size);
        }
    }
    void RawAside(const char *data, size_t size);
    void Escaped(std::string_view s);
    void FieldUpToTextAside(const FieldHead &f);
    void FieldAfterTextAside(const FieldInfo &f);
    // Inside a container, after a value in it (or inside a string begun
    // there): where a comma comes next.
    bool AfterValue() const { return !afterKey_ && depth_ != 0 && !((empty_ >> (depth_ & 63)) & 1); }

    ByteSink &out_;
    // Made once and shared by every writer, fetched by the first field's
    // members (the writers that make them write none).
    const FieldFragments *fragments_ = nullptr;
    bool terminal_;
    size_t capacity_;
    size_t slice_;  // the most EscapeSlice takes at once
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
    bool failed_ = false;
    // The open containers, and for each (a bit per depth) whether nothing
    // is in it yet.  Records nest three deep.
    unsigned depth_ = 0;
    uint64_t empty_ = 0;
    bool afterKey_ = false;
};

// How record_tail.h writes these members to a JsonWriter.
inline void VisitFieldUpToTextOf(const FieldHead &f, JsonWriter &v) { v.FieldUpToText(f); }
inline void VisitFieldAfterTextOf(const FieldInfo &f, JsonWriter &v) { v.FieldAfterText(f); }
inline void VisitPlainStringOf(std::string_view s, JsonWriter &v) { v.PlainString(s); }

// The text of a JSON string's inside as this writer escaped it.  Answers
// escaped itself when it has no escape, else its text in scratch.
std::string_view UnescapeJson(std::string_view escaped, std::string &scratch);

struct SpoolOptions {
    size_t memory = Spool::kDefaultMemory;  // per spool, before it moves to a file
    bool body = true;                       // keep the body
};

// Keeps a document's body, field marks and field texts in spools and gives
// them back in record order.  What it keeps of the body and of a field's
// text are the pieces as they come, or what a class built on it hands to
// KeepBody and KeepFieldText instead (the JSON record writer keeps them
// escaped).
class SpooledDocument : public DocumentSink, public RecordContent {
public:
    explicit SpooledDocument(const SpoolOptions &options = SpoolOptions());
    ~SpooledDocument() override;

    void Begin(const InputFacts &facts, const RecordShape &shape) override;
    void Body(std::string_view piece) override { KeepBody(piece); }
    void FieldBegin(const FieldHead &head) override;
    void FieldText(uint64_t mark, std::string_view piece) override { KeepFieldText(mark, piece); }
    void FieldEnd(const FieldInfo &info) override;
    void EndWithoutBegin(uint64_t mark, uint32_t number) override;
    void End(const DocumentSummary &summary) override;

    void ForEachBodyPiece(const PieceFn &piece) const override;
    // A field's value is typed from its text as it is read back.
    void ForEachField(const FieldFn &field) const override;
    void ForEachEndWithoutBegin(const std::function<void(uint32_t)> &number) const override;
    // Fields and ends without a begin in document order: field is null for
    // an end, which then has its number.
    void ForEachMark(const std::function<void(const FieldInfo *field, uint32_t endNumber, const FieldTextFn &text)>
                         &mark) const;

    const InputFacts &facts() const { return facts_; }
    const RecordShape &shape() const { return shape_; }
    // The summary given to End, with a spool_error added if a spool failed.
    const DocumentSummary &summary() const { return summary_; }

    // A mark as it is read back.  A field's text is the next textLength
    // bytes of its level's spool after the texts of the fields before it
    // on that level: a level is written by one open field at a time, so
    // its texts lie in it one after another in mark order.
    struct MarkRecord {
        uint64_t textLength;
        uint32_t number;
        int16_t row;  // the field's row in the field list; -1 for none
        uint8_t level;
        uint8_t flags;  // kIsEnd, kCut, kHaveFirstId, and the close in the bits above
    };
    struct IdsRecord {
        uint32_t firstId, secondId;
        uint64_t unused;
    };
    enum : uint8_t { kIsEnd = 1, kCut = 2, kHaveFirstId = 4, kCloseShift = 4 };
    // ... and as it is kept, one of:
    //   a field of a row on level 0 to 15, written at its end: a byte of
    //     its close (bits 5 and 6), cut (bit 4) and level, a byte of its
    //     row, then its number's difference from the last field's (zigzag)
    //     and its text's length, as varints: four bytes, mostly;
    //   kFullField and a MarkRecord (with an IdsRecord for a field of no
    //     row): any other field, and one still open when a mark after it
    //     is written, rewritten in place at its end;
    //   kFullEnd and the number of an end without a begin.
    enum : uint8_t { kFullField = 0x80, kFullEnd = 0x81 };

protected:
    void KeepBody(std::string_view bytes) {
        if (options_.body && !body_.Write(bytes.data(), bytes.size())) Note(body_);
    }
    // Most often to the field opened last.
    void KeepFieldText(uint64_t mark, std::string_view bytes) {
        if (open_.empty() || open_.back().mark != mark) {
            KeepFieldTextAside(mark, bytes);
            return;
        }
        AppendText(open_.back(), bytes);
    }
    // The marks in order: fn(const FieldInfo *field, uint32_t endNumber,
    // const MarkRecord &r), field null for an end without a begin.  False
    // when the marks could not be read back.
    template <typename Fn>
    bool ReadMarks(Fn &&fn) const;
    void NoteReadError();

    Spool body_;
    // Field texts: a field's text is one range of one level's spool, the
    // lowest level no other open field writes to.
    std::vector<std::unique_ptr<Spool>> levels_;
    uint64_t ends_ = 0;  // ends without a begin kept
    DocumentSummary summary_;

private:
    // A field begun and not yet ended.  Its record is written at its end,
    // or before the next mark while it is still open, and then rewritten
    // at its end, so that records stay in mark order.
    static constexpr uint64_t kNotWritten = ~uint64_t(0);
    struct OpenText {
        uint64_t mark;
        uint64_t recordAt;  // where its MarkRecord is in marks_, or kNotWritten
        MarkRecord record;
        IdsRecord ids;
    };
    void KeepFieldTextAside(uint64_t mark, std::string_view bytes);
    void AppendText(OpenText &o, std::string_view bytes) {
        Spool &s = *levels_[o.record.level];
        if (!s.Write(bytes.data(), bytes.size())) Note(s);
        o.record.textLength += bytes.size();
    }
    // done: the field is closed and its record final.
    void WriteRecord(OpenText &o, bool done);
    void WriteOpenRecords();
    void Note(const Spool &s);

    SpoolOptions options_;
    InputFacts facts_;
    RecordShape shape_;
    Spool marks_;  // the marks' records in mark order
    uint32_t lastNumber_ = 0;  // the number of the last field record written
    std::vector<OpenText> open_;
    std::string spoolError_;
};

template <typename Fn>
bool SpooledDocument::ReadMarks(Fn &&fn) const {
    SpoolReader in(marks_);
    const uint64_t end = marks_.size();
    uint64_t index = 0;
    uint32_t lastNumber = 0;
    while (in.position() < end) {
        uint8_t tag;
        if (!in.Byte(tag)) return false;
        MarkRecord r{};
        IdsRecord ids{};
        if (tag == kFullEnd) {
            r.flags = kIsEnd;
            r.row = -1;
            if (!in.Copy(&r.number, sizeof r.number)) return false;
            index++;
            fn(static_cast<const FieldInfo *>(nullptr), r.number, r);
            continue;
        }
        if (tag == kFullField) {
            if (!in.Copy(&r, sizeof r)) return false;
            if (r.row < 0 && !in.Copy(&ids, sizeof ids)) return false;
        } else {
            uint8_t row;
            uint64_t delta;
            if (!in.Byte(row) || !in.Varint(delta) || !in.Varint(r.textLength)) return false;
            r.row = row;
            r.level = tag & 15;
            r.flags = uint8_t(kHaveFirstId | ((tag & 0x10) ? kCut : 0) | ((tag >> 5) & 3) << kCloseShift);
            r.number = lastNumber + uint32_t(delta >> 1 ^ -(delta & 1));
        }
        lastNumber = r.number;
        FieldInfo f;
        f.mark = index++;
        f.number = r.number;
        f.row = r.row;
        if (r.row >= 0) {
            const FieldRowInfo row = FieldRowAt(r.row);
            f.haveFirstId = true;
            f.firstId = row.firstId;
            f.secondId = row.secondId;
            f.keyword = row.keyword;
        } else {
            f.haveFirstId = (r.flags & kHaveFirstId) != 0;
            f.firstId = ids.firstId;
            f.secondId = ids.secondId;
        }
        f.close = FieldClose(r.flags >> kCloseShift);
        f.cut = (r.flags & kCut) != 0;
        fn(static_cast<const FieldInfo *>(&f), uint32_t(0), r);
    }
    return true;
}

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

}  // namespace dedo::host

#endif
