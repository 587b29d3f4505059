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
#include "spool.h"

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
        Raw("\"", 1);
        Raw(name.data(), name.size());
        Raw("\":", 2);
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
    void Uint(uint64_t value) override;
    void String(std::string_view utf8) override {
        BeginString();
        Escaped(utf8);
        EndString();
    }
    void BeginString() override {
        Value();
        Raw("\"", 1);
    }
    void Piece(std::string_view utf8) override { Escaped(utf8); }
    void EndString() override { Raw("\"", 1); }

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
        char *to = buf_.get() + used_;
        if (size <= 16 && capacity_ - used_ >= 16) {
            // Keys, numbers and punctuation: two overlapping fixed-size
            // copies instead of a call.
            if (size >= 8) {
                std::memcpy(to, data, 8);
                std::memcpy(to + size - 8, data + size - 8, 8);
            } else if (size >= 4) {
                std::memcpy(to, data, 4);
                std::memcpy(to + size - 4, data + size - 4, 4);
            } else {
                for (size_t i = 0; i < size; i++) to[i] = data[i];
            }
            used_ += size;
        } else if (size <= capacity_ - used_) {
            std::memcpy(to, data, size);
            used_ += size;
        } else {
            RawAside(data, size);
        }
    }
    void RawAside(const char *data, size_t size);
    void Escaped(std::string_view s);

    ByteSink &out_;
    const uint8_t *escape_;
    size_t capacity_;
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
    bool failed_ = false;
    // The open containers, and for each (a bit per depth) whether nothing
    // is in it yet.  Records nest three deep.
    unsigned depth_ = 0;
    uint64_t empty_ = 0;
    bool afterKey_ = false;
};

struct SpoolOptions {
    size_t memory = Spool::kDefaultMemory;  // per spool, before it moves to a file
    bool body = true;                       // keep the body
};

// Keeps a document's body, field marks and field texts in spools and gives
// them back in record order.
class SpooledDocument : public DocumentSink, public RecordContent {
public:
    explicit SpooledDocument(const SpoolOptions &options = SpoolOptions());
    ~SpooledDocument() override;

    void Begin(const InputFacts &facts, const RecordShape &shape) override;
    void Body(std::string_view piece) override;
    void FieldBegin(const FieldHead &head) override;
    void FieldText(uint64_t mark, std::string_view piece) override;
    void FieldEnd(const FieldInfo &info) override;
    void EndWithoutBegin(uint64_t mark, uint32_t number) override;
    void End(const DocumentSummary &summary) override;

    void ForEachBodyPiece(const PieceFn &piece) const override;
    void ForEachField(const std::function<void(const FieldInfo &, const FieldTextFn &)> &field) const override;
    void ForEachEndWithoutBegin(const std::function<void(uint32_t)> &number) const override;
    // Fields and ends without a begin in document order: field is null for
    // an end, which then has its number.
    void ForEachMark(const std::function<void(const FieldInfo *field, uint32_t endNumber, const FieldTextFn &text)>
                         &mark) const;

    const InputFacts &facts() const { return facts_; }
    const RecordShape &shape() const { return shape_; }
    // The summary given to End, with a spool_error added if a spool failed.
    const DocumentSummary &summary() const { return summary_; }

    struct MarkRecord;

private:
    struct OpenText {
        uint64_t mark;
        unsigned level;
        uint64_t offset, length;
    };
    Spool &Level(unsigned level);
    bool ReadMarks(const std::function<void(const MarkRecord &)> &each) const;

    SpoolOptions options_;
    InputFacts facts_;
    RecordShape shape_;
    DocumentSummary summary_;
    Spool body_;
    Spool marks_;  // one MarkRecord per mark, in mark order
    // Field texts: a field's text is one range of one level's spool, the
    // lowest level no other open field writes to.
    std::vector<std::unique_ptr<Spool>> levels_;
    std::vector<OpenText> open_;
    std::string spoolError_;
};

// The streaming record writer: one line of JSON per document.
class JsonRecordWriter : public SpooledDocument {
public:
    explicit JsonRecordWriter(ByteSink &out, bool terminal = false, const SpoolOptions &options = SpoolOptions(),
                              size_t bufferBytes = size_t(64) << 10);

    void Begin(const InputFacts &facts, const RecordShape &shape) override;
    void Text(std::string_view piece) override { json_.Piece(piece); }
    void End(const DocumentSummary &summary) override;

    // The output could not be written (the sink's error() says why).
    bool failed() const { return json_.failed(); }

private:
    JsonWriter json_;
};

}  // namespace dedo::host

#endif
