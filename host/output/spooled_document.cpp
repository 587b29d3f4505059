// The spooled document: the body and each level of field texts in spools
// of their own, the marks as compact records in mark order, read back for
// the record in that order.
#include "output/spooled_document.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "record/typed_fields.h"

namespace dedo::host {

// Takes a document's events between Begin and End and writes them to append-only spools, so that
// the record can be read back afterwards in the order the marks came. Texts go to a level spool
// that one open field holds at a time, while the marks go to a spool of their own, holding lengths
// rather than offsets. Readers walk the marks and add up the lengths to find each text, so records
// must stay in begin order. Write failures are gathered and reach the summary at End.
static_assert(sizeof(SpooledDocument::MarkRecord) == 16, "a full mark in 16 bytes");
static_assert(sizeof(SpooledDocument::IdsRecord) == 16, "its ids in 16 more");
static_assert(std::is_trivially_copyable<SpooledDocument::MarkRecord>::value, "spooled as bytes");

SpooledDocument::SpooledDocument(const SpoolOptions &options)
    : body_(options.memory), options_(options), marks_(options.memory) {}

SpooledDocument::~SpooledDocument() = default;

void SpooledDocument::Begin(const InputFacts &facts, const RecordShape &shape) {
    facts_ = facts;
    shape_ = shape;
    summary_ = DocumentSummary();
    body_.Clear();
    marks_.Clear();
    levels_.clear();
    open_.clear();
    ends_ = 0;
    spoolError_.clear();
}

// The first spool that fails is the one the record names.
void SpooledDocument::Note(const Spool &s) {
    // A failure without a message still needs a text here, since End takes an empty spoolError_ to
    // mean that nothing failed.
    if (spoolError_.empty()) spoolError_ = s.error().empty() ? "a field's mark is missing" : s.error();
}

// Searches from the newest open field back; a piece whose mark is not open is dropped.
void SpooledDocument::KeepFieldTextAside(uint64_t mark, std::string_view bytes) {
    for (size_t i = open_.size(); i-- > 0;) {
        OpenText &o = open_[i];
        if (o.mark != mark) continue;
        AppendText(o, bytes);
        return;
    }
}

namespace {
// Seven bits a byte, lowest first, with bit 7 set on all but the last: 300 becomes 0xAC 0x02.
char *PutVarint(char *to, uint64_t v) {
    for (; v >= 0x80; v >>= 7) *to++ = char(v | 0x80);
    *to++ = char(v);
    return to;
}
}  // namespace

void SpooledDocument::WriteRecord(OpenText &o, bool done) {
    const MarkRecord &r = o.record;
    if (o.recordAt != kNotWritten) {
        // The +1 skips the tag byte. Only the MarkRecord is replaced, so the size stays the same
        // and any ids after it stand. lastNumber_ is left alone, because this number already took
        // its place in the chain of differences.
        if (!marks_.Overwrite(o.recordAt + 1, &r, sizeof r)) Note(marks_);
        return;
    }
    o.recordAt = marks_.size();
    char buf[64];  // 1 + sizeof r + sizeof o.ids at most; the rest lets a copy of it be whole moves
    char *to = buf;
    // An unfinished record can't be compact: its text may still grow, and a longer varint would
    // not fit in place.
    if (done && r.row >= 0 && r.row <= 0xFF && r.level < 16) {
        static_assert(kFullField > 0x7F, "a compact record's first byte has bit 7 clear");
        *to++ = char((r.flags >> kCloseShift) << 5 | ((r.flags & kCut) ? 0x10 : 0) | r.level);
        *to++ = char(r.row);
        const uint32_t delta = r.number - lastNumber_;
        // Zigzag keeps small steps back short: from 7 to 5 the difference is -2, stored as 3,
        // which ReadMarks turns back into -2.
        const uint32_t zigzag = delta << 1 ^ uint32_t(-(delta >> 31));
        to = PutVarint(to, zigzag);
        to = PutVarint(to, r.textLength);
    } else {
        *to++ = char(kFullField);
        std::memcpy(to, &r, sizeof r);
        to += sizeof r;
        if (r.row < 0) {
            std::memcpy(to, &o.ids, sizeof o.ids);
            to += sizeof o.ids;
        }
    }
    // Set after full records too, as ReadMarks does, or the next compact record's difference would
    // start from the wrong number.
    lastNumber_ = r.number;
    if (!marks_.Write(buf, size_t(to - buf))) Note(marks_);
}

// Before a mark is written, the fields begun before it that are still open.
void SpooledDocument::WriteOpenRecords() {
    for (OpenText &o : open_)
        if (o.recordAt == kNotWritten) WriteRecord(o, false);
}

// Takes the lowest free level: with fields open on 0 and 1, once the first ends the next begun
// gets 0 again. That level is at most levels_.size(), so adding one spool is enough.
void SpooledDocument::FieldBegin(const FieldHead &head) {
    unsigned level = 0;
    if (!open_.empty()) {
        WriteOpenRecords();
        while (std::any_of(open_.begin(), open_.end(), [level](const OpenText &o) { return o.record.level == level; }))
            level++;
    }
    if (level >= levels_.size()) levels_.emplace_back(new Spool(options_.memory));
    OpenText o{head.mark, kNotWritten, MarkRecord{}, IdsRecord{head.firstId, head.secondId, 0}};
    o.record.number = head.number;
    o.record.row = head.row;
    o.record.level = uint8_t(level);
    o.record.flags = head.haveFirstId ? kHaveFirstId : 0;
    open_.push_back(o);
}

void SpooledDocument::FieldEnd(const FieldInfo &info) {
    for (size_t i = open_.size(); i-- > 0;) {
        OpenText &o = open_[i];
        if (o.mark != info.mark) continue;
        o.record.flags = uint8_t((info.haveFirstId ? kHaveFirstId : 0) | (info.cut ? kCut : 0) |
                                 uint8_t(info.close) << kCloseShift);
        // Still unwritten here means no mark came after this field began, so appending keeps the
        // order.
        WriteRecord(o, true);
        open_.erase(open_.begin() + long(i));
        return;
    }
}

void SpooledDocument::EndWithoutBegin(uint64_t, uint32_t number) {
    WriteOpenRecords();
    char buf[1 + sizeof number];
    buf[0] = char(kFullEnd);
    std::memcpy(buf + 1, &number, sizeof number);
    // ReadMarks leaves its last number unchanged at an end, so lastNumber_ isn't touched here
    // either.
    if (!marks_.Write(buf, sizeof buf)) Note(marks_);
    ends_++;
}

void SpooledDocument::End(const DocumentSummary &summary) {
    // A field still open has its record written all the same, its text's
    // length with it, so that the texts after it on its level are found.
    for (OpenText &o : open_) WriteRecord(o, true);
    open_.clear();
    summary_ = summary;
    if (!spoolError_.empty())
        summary_.errors.push_back(RecordError{ErrorCode::kSpoolError, "cannot keep the record: " + spoolError_});
}

void SpooledDocument::NoteReadError() {
    // One spool error is enough, whether it came from writing or from an earlier read.
    for (const RecordError &e : summary_.errors)
        if (e.code == ErrorCode::kSpoolError) return;
    summary_.errors.push_back(RecordError{ErrorCode::kSpoolError, "cannot read back the record's temporary files"});
}

void SpooledDocument::ForEachMark(
    const std::function<void(const FieldInfo *field, uint32_t endNumber, const FieldTextFn &text)> &mark) const {
    std::vector<uint64_t> at(levels_.size(), 0);  // where the next text of each level starts
    ReadMarks([&](const FieldInfo *f, uint32_t endNumber, const MarkRecord &r) {
        if (f == nullptr) {
            mark(nullptr, endNumber, [](const PieceFn &) {});
            return;
        }
        // Texts of 5 and 3 bytes on one level start at 0 and 5. The sum advances even if the
        // callback never asks for the text.
        const uint64_t offset = at[r.level];
        at[r.level] += r.textLength;
        mark(f, 0, [this, &r, offset](const PieceFn &piece) {
            if (r.textLength > 0) levels_[r.level]->Pieces(offset, r.textLength, piece, true);
        });
    });
}

void SpooledDocument::ForEachBodyPiece(const PieceFn &piece) const { body_.Pieces(0, body_.size(), piece, true); }

void SpooledDocument::ForEachField(const FieldFn &field) const {
    std::string scratch;
    TypedValue value;
    ForEachMark([&](const FieldInfo *f, uint32_t, const FieldTextFn &text) {
        if (f != nullptr) field(*f, text, TypedValueOfPieces(*f, text, scratch, value));
    });
}

void SpooledDocument::ForEachEndWithoutBegin(const std::function<void(uint32_t)> &number) const {
    // Saves a pass over all the marks when there is no end to report.
    if (ends_ == 0) return;
    ReadMarks([&number](const FieldInfo *f, uint32_t endNumber, const MarkRecord &) {
        if (f == nullptr) number(endNumber);
    });
}

}  // namespace dedo::host
