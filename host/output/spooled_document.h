// The document sink that spools what a record holds after its text (the
// body, the fields, the ends without a begin), so that memory stays
// bounded whatever the document, and gives it back in record order as a
// RecordContent: what the JSON record writer and the HTML writer build on.
#ifndef DEDO_HOST_OUTPUT_SPOOLED_DOCUMENT_H
#define DEDO_HOST_OUTPUT_SPOOLED_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/spool.h"
#include "library/field_names.h"
#include "record/document_sink.h"
#include "record/record.h"

namespace dedo::host {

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

}  // namespace dedo::host

#endif
