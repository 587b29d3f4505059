// The reader: the filter's calls turned into the document's text, body and
// field marks, with the limits applied, handed to a sink in pieces.
#include "read/extract.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "drive/driver.h"
#include "encoding/utf16.h"
#include "encoding/utf8.h"
#include "files/fd_io.h"
#include "files/stop.h"
#include "library/field_names.h"

namespace dedo::host {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
// Open fields tracked at once; deeper ones only come from a filter that
// numbers its marks unlike this one, and are closed at once (see Begin).
constexpr size_t kMaxOpenFields = 64;

// Characters gather in a buffer and go to the sink as one piece per
// destination: the text, the body, the innermost open field.  A piece ends
// when the buffer fills, when the destinations change (a field begins or
// ends) and when a limit is reached.
//
// The hot path is one character of ASCII: a comparison, a store and an
// increment of the buffer's end.  The limit is how far the buffer may fill
// before anything needs a look: no further than room for characters of
// four bytes, and no further than any destination's limit allows (a
// character counts one byte there; longer ones only reach it sooner); and
// while a high surrogate waits for its low half, no further than where the
// buffer ends now, so that the next character takes the slow way.
// When it is reached, Refill accounts for what went in, hands a full buffer
// on, marks a destination cut when a character arrives for it after its
// limit, and sets a new limit.  Routine 1 calls are counted without a word
// in the hot path: each of its characters is one byte, and every other
// way into the buffer counts its own bytes.
class Extractor final : public CallSink {
public:
    Extractor(const ExtractOptions &o, DocumentSink &sink)
        : o_(o), sink_(sink), bufferBytes_(std::max<size_t>(o.bufferBytes, 1024)), buf_(new char[bufferBytes_]),
          textLeft_(o.maxTextChars), bodyLeft_(o.maxBodyChars),
          unlimited_(o.maxTextChars == kNoLimit && o.maxBodyChars == kNoLimit && o.maxFieldChars == kNoLimit) {
        pos_ = buf_.get();
        end_ = buf_.get() + bufferBytes_;
        Route();
    }

    // Routine 1, installed in the driver's place.  A character of ASCII
    // with room before the limit is stored here and now; everything else
    // takes the driver's way.
    static int32_t DEDO_CALL OnChar(uint32_t ch, uintptr_t u1, uintptr_t u2) {
        Extractor *x = static_cast<Extractor *>(Driver::FromUserWord(u1)->sink);
        if (u2 == kUserWord2 && ch < 0x80 && x->pos_ < x->limit_) {
            *x->pos_++ = char(ch);
            return 0;
        }
        return Other(ch, u1, u2);
    }
    __attribute__((noinline)) static int32_t Other(uint32_t ch, uintptr_t u1, uintptr_t u2) {
        Driver *d = Driver::FromUserWord(u1);
        d->CheckCharWords(u2);
        Extractor *x = static_cast<Extractor *>(d->sink);
        x->slowCalls_++;
        x->Char(ch);
        return 0;
    }
    SoRoutine CharRoutine() const override { return DEDO_AS_ROUTINE(OnChar); }
    uint64_t CharCalls() const override {
        const uint64_t bytes = flushedBytes_ + uint64_t(pos_ - buf_.get());
        return bytes - slowBytes_ + slowCalls_;
    }

    void Char(uint32_t ch) override {
        if (ch < 0x80 && pendingHigh_ == 0) {
            Put(ch);
            return;
        }
        Unusual(ch);
    }

    void Break(uint32_t kind, uint32_t, int32_t) override {
        FlushSurrogate();
        if (kind != DEDO_BREAK_LINE) return;
        counts.breaks++;
        Put('\n');
    }

    void FieldId(uint32_t firstId) override {
        pendingFirstId_ = firstId;
        havePendingFirstId_ = true;
    }
    void FieldOpen(uint32_t) override {}
    void FieldBegin(uint32_t mark, uint32_t number, const uint32_t *secondId) override;
    void FieldEnd(uint32_t mark, uint32_t number) override;
    void WrongUserWords(uint16_t) override { wrongUserWords++; }

    // Closes the fields still open and hands over the last piece.
    void Finish(DocumentSummary &s);

    Counts counts;
    uint64_t wrongUserWords = 0;
    bool stopped = false;

private:
    struct Open {
        uint32_t number;
        bool kept;
        uint64_t left;  // characters the field may still take
        FieldInfo info;
    };

    // A character of ASCII, or a break's "\n", on the way that is not
    // routine 1's own.
    void Put(uint32_t ch) {
        if (pos_ >= limit_) Refill();
        *pos_++ = char(ch);
        slowBytes_++;
    }
    void Emit(uint32_t cp) {
        if (pos_ >= limit_) Refill();
        char *from = pos_;
        pos_ = EncodeUtf8(pos_, cp);
        slowBytes_ += uint64_t(pos_ - from);
        extra_ += uint64_t(pos_ - from) - 1;
    }
    void Unusual(uint32_t ch);
    void FlushSurrogate();
    void Account();
    void Flush();
    __attribute__((noinline)) void Refill();
    void Route();
    void Grant();
    uint8_t Wanted() const;
    bool KeepsMark();

    const ExtractOptions &o_;
    DocumentSink &sink_;
    size_t bufferBytes_;
    std::unique_ptr<char[]> buf_;
    char *pos_ = nullptr, *end_ = nullptr;
    char *limit_ = nullptr;  // pos_ may reach it before Refill; pos_ itself while pendingHigh_ is set
    char *mark_ = nullptr;   // pos_ when the limit was set
    uint64_t extra_ = 0;     // bytes beyond one per character since then
    uint64_t limitRoom_ = kNoLimit;  // what the destinations' limits allow; 0: a cut to mark
    uint64_t flushedBytes_ = 0;      // bytes handed on (or dropped) so far
    uint64_t slowBytes_ = 0;         // bytes that did not come from routine 1's own way
    uint64_t slowCalls_ = 0;         // routine 1 calls that took the driver's way
    uint8_t dest_ = 0;      // where the buffer goes
    uint64_t textLeft_, bodyLeft_;
    const bool unlimited_;  // no limit on the characters of any destination
    bool textCut_ = false, bodyCut_ = false;
    uint64_t fieldsCut_ = 0;
    std::vector<Open> open_;
    uint64_t marks_ = 0;  // kept so far
    uint32_t pendingHigh_ = 0;  // a high surrogate waiting for its low half
    uint32_t pendingFirstId_ = 0;
    bool havePendingFirstId_ = false;
};

uint8_t Extractor::Wanted() const {
    if (stopped) return 0;
    uint8_t want = 0;
    if (!o_.noText) want |= open_.empty() ? kToText | kToBody : kToText;
    if (!open_.empty() && open_.back().kept) want |= kToField;
    return want;
}

// The characters put since the budget was granted count against the
// limits of the destinations they go to.
void Extractor::Account() {
    const uint64_t n = uint64_t(pos_ - mark_) - extra_;
    mark_ = pos_;
    extra_ = 0;
    if (n == 0) return;
    if (dest_ & kToText) textLeft_ -= n;
    if (dest_ & kToBody) bodyLeft_ -= n;
    if (dest_ & kToField) open_.back().left -= n;
    limitRoom_ -= limitRoom_ == kNoLimit ? 0 : n;
}

void Extractor::Grant() {
    const uint64_t room = uint64_t(end_ - pos_) / 4;
    limit_ = pos_ + std::min(limitRoom_, room);
    mark_ = pos_;
    extra_ = 0;
}

// Sets the destinations for what follows, the buffer flushed.  A wanted
// destination that has no room left and is not yet marked cut makes the
// next character mark it.
void Extractor::Route() {
    const uint8_t want = Wanted();
    if (unlimited_) {
        // No limit can be reached: what is wanted is where it goes.
        dest_ = want;
        limitRoom_ = kNoLimit;
        Grant();
        return;
    }
    dest_ = 0;
    limitRoom_ = kNoLimit;
    bool cutPending = false;
    auto consider = [&](uint8_t d, uint64_t left, bool cut) {
        if (!(want & d)) return;
        if (left == 0) {
            cutPending |= !cut;
            return;
        }
        dest_ |= d;
        limitRoom_ = std::min(limitRoom_, left);
    };
    consider(kToText, textLeft_, textCut_);
    consider(kToBody, bodyLeft_, bodyCut_);
    if (!open_.empty()) consider(kToField, open_.back().left, open_.back().info.cut);
    if (cutPending) limitRoom_ = 0;
    Grant();
}

// The budget ran out: the buffer is nearly full, or a destination's limit
// is reached, or a cut waits to be marked now that a character came.
void Extractor::Refill() {
    Account();
    if (limitRoom_ == 0) {
        const uint8_t want = Wanted();
        if ((want & kToText) && textLeft_ == 0) textCut_ = true;
        if ((want & kToBody) && bodyLeft_ == 0) bodyCut_ = true;
        if ((want & kToField) && open_.back().left == 0 && !open_.back().info.cut) {
            open_.back().info.cut = true;
            fieldsCut_++;
        }
        Flush();
        Route();
    }
    if (uint64_t(end_ - pos_) < 256) Flush();
    Grant();
}

void Extractor::Flush() {
    Account();
    if (pos_ != buf_.get()) {
        const std::string_view piece(buf_.get(), size_t(pos_ - buf_.get()));
        if (dest_ != 0) sink_.PieceFor(dest_, (dest_ & kToField) ? open_.back().info.mark : 0, piece);
        flushedBytes_ += piece.size();
        pos_ = mark_ = buf_.get();
    }
    if (!stopped && StopRequested()) {
        stopped = true;
        dest_ = 0;
    }
}

void Extractor::FlushSurrogate() {
    if (pendingHigh_ == 0) return;
    pendingHigh_ = 0;
    counts.replaced_characters++;
    Emit(kReplacement);
}

// The filter reports UTF-16 code units, paired as encoding/utf16.h says; a
// lone surrogate is not a character, and is written as U+FFFD.
void Extractor::Unusual(uint32_t ch) {
    if (IsHighSurrogate(ch)) {
        FlushSurrogate();
        pendingHigh_ = ch;
        limit_ = pos_;  // the next character takes the slow way
        return;
    }
    if (IsLowSurrogate(ch)) {
        if (pendingHigh_ != 0) {
            const uint32_t cp = JoinSurrogates(pendingHigh_, ch);
            pendingHigh_ = 0;
            Emit(cp);
        } else {
            counts.replaced_characters++;
            Emit(kReplacement);
        }
        return;
    }
    FlushSurrogate();
    if (ch > 0x10FFFF) {
        counts.replaced_characters++;
        Emit(kReplacement);
        return;
    }
    if (ch == kReplacement) counts.filter_replacements++;
    Emit(ch);
}

// Whether a new mark is kept; one past the limit is only counted.
bool Extractor::KeepsMark() {
    if (marks_ < o_.maxFields) return true;
    counts.marks_not_kept++;
    return false;
}

void Extractor::FieldBegin(uint32_t, uint32_t number, const uint32_t *secondId) {
    FlushSurrogate();
    Flush();
    counts.fields++;
    // A begin whose number is still open closes that field unpaired: the
    // filter numbers a begin with the count of ends so far, so this is a
    // second begin before the first one's end.
    for (size_t i = open_.size(); i-- > 0;) {
        if (open_[i].number != number) continue;
        if (open_[i].kept) {
            open_[i].info.close = FieldClose::kBegunAgain;
            sink_.FieldEnd(open_[i].info);
        }
        counts.begun_again++;
        open_.erase(open_.begin() + long(i));
        break;
    }
    Open o{number, KeepsMark(), o_.maxFieldChars, FieldInfo()};
    if (o.kept) {
        FieldInfo &f = o.info;
        f.mark = marks_++;
        f.number = number;
        f.haveFirstId = havePendingFirstId_;
        f.firstId = pendingFirstId_;
        f.secondId = secondId != nullptr ? *secondId : 0;
        f.row = int16_t(f.haveFirstId && secondId != nullptr ? FieldRow(f.firstId, f.secondId) : -1);
        f.keyword = f.row >= 0 ? FieldRowAt(f.row).keyword : nullptr;
        sink_.FieldBegin(f);
    }
    havePendingFirstId_ = false;
    pendingFirstId_ = 0;
    if (open_.size() < kMaxOpenFields) {
        open_.push_back(o);
    } else {
        // Nested too deep to follow: closed at once, its text left to the
        // fields around it; its end will come as an end without a begin.
        counts.begins_without_end++;
        if (o.kept) {
            o.info.close = FieldClose::kNoEnd;
            o.info.cut = true;
            fieldsCut_++;
            sink_.FieldEnd(o.info);
        }
    }
    Route();
}

void Extractor::FieldEnd(uint32_t, uint32_t number) {
    FlushSurrogate();
    Flush();
    for (size_t i = open_.size(); i-- > 0;) {
        if (open_[i].number != number) continue;
        if (open_[i].kept) sink_.FieldEnd(open_[i].info);
        open_.erase(open_.begin() + long(i));
        Route();
        return;
    }
    counts.ends_without_begin++;
    if (KeepsMark()) sink_.EndWithoutBegin(marks_++, number);
}

void Extractor::Finish(DocumentSummary &s) {
    FlushSurrogate();
    Flush();
    for (Open &o : open_) {
        counts.begins_without_end++;
        if (!o.kept) continue;
        o.info.close = FieldClose::kNoEnd;
        sink_.FieldEnd(o.info);
    }
    open_.clear();
    s.counts = counts;
    s.textCut = textCut_;
    s.bodyCut = bodyCut_;
    s.fieldsCut = fieldsCut_;
}

// The input holds as many bytes as when it was opened: it did not end
// before them, and, once all were read, there is none after them.  Else
// the record says so, and counts the bytes that were read.
void CheckUnchanged(FileObject &file, DocumentSummary &s) {
    const uint64_t size = file.size();
    if (file.endedAt < size) {
        s.counts.bytes = file.endedAt;
        s.errors.push_back(RecordError{ErrorCode::kChanged, "the input changed while it was read: it ended after " +
                                                                std::to_string(file.endedAt) + " of its " +
                                                                std::to_string(size) + " bytes"});
        return;
    }
    if (!file.askedPastEnd || file.readErrno != 0) return;
    char byte;
    int error = 0;
    if (file.source->ReadAt(size, &byte, 1, error) > 0)
        s.errors.push_back(RecordError{ErrorCode::kChanged, "the input changed while it was read: it has more than "
                                                            "the " + std::to_string(size) + " bytes it had when opened"});
}

}  // namespace

void ReadDocument(const FilterApi &api, const Input &input, const ExtractOptions &options, DocumentSink &sink) {
    const RecordShape shape{input.source != nullptr, !options.noText, options};
    sink.Begin(input.facts, shape);
    DocumentSummary s;
    if (input.source == nullptr) {
        s.errors.push_back(input.error);
        sink.End(s);
        return;
    }
    Extractor x(options, sink);
    x.counts.bytes = input.source->size();
    uint64_t characters = 0;
    FileObject file(input.source, options.bufferBytes);
    file.progress = options.progress;
    {
        Driver d(api, file, x, options.chunk);
        // A stop ends the chunk at its next line break, and the read with it.
        d.stopRequested = StopRequested;
        std::string error;
        if (!d.Begin(error) || !d.ReadAll(error)) s.errors.push_back(RecordError{ErrorCode::kFilterError, error});
        s.chunks = d.chunks;
        characters = d.characters();
    }
    x.Finish(s);
    s.counts.characters = characters;
    s.binary = file.sawNul;
    if (file.readErrno != 0)
        s.errors.push_back(RecordError{ErrorCode::kReadError, "read error: " + ErrorText(file.readErrno)});
    CheckUnchanged(file, s);
    if (x.wrongUserWords != 0)
        s.errors.push_back(RecordError{ErrorCode::kFilterError, "the filter passed wrong user words in " +
                                                                    std::to_string(x.wrongUserWords) + " calls"});
    if (x.stopped || StopRequested()) s.errors.push_back(RecordError{ErrorCode::kInterrupted, "interrupted"});
    sink.End(s);
}

}  // namespace dedo::host
