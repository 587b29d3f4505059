#include "document.h"

#include "field_names.h"

namespace dedo::tool {

static constexpr uint32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string &s, uint32_t cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

DocumentBuilder::DocumentBuilder(const Limits &limits, unsigned keep) : limits_(limits), keep_(keep) {}

void DocumentBuilder::Append(Text &t, uint32_t cp) {
    if (t.chars >= limits_.maxChars) {
        t.cut = true;
        return;
    }
    AppendUtf8(t.utf8, cp);
    t.chars++;
}

void DocumentBuilder::Emit(uint32_t cp) {
    if (keep_ & kFullText) Append(full, cp);
    if (!open_.empty()) {
        const int64_t index = open_.back().index;
        if (index < 0) return;
        Mark &m = marks[size_t(index)];
        if (fieldChars_ >= limits_.maxChars) {
            m.cut = true;
            fieldTextCut = true;
            return;
        }
        AppendUtf8(m.text, cp);
        fieldChars_++;
    } else if (keep_ & kBodyText) {
        Append(body, cp);
    }
}

void DocumentBuilder::FlushSurrogate() {
    if (pendingHigh_ == 0) return;
    pendingHigh_ = 0;
    replaced++;
    Emit(kReplacement);
}

// The filter reports UTF-16 code units: a high and a low surrogate in a row
// make one character; a surrogate on its own is not a character.
void DocumentBuilder::Char(uint32_t ch) {
    characters++;
    if (ch >= 0xD800 && ch <= 0xDBFF) {
        FlushSurrogate();
        pendingHigh_ = ch;
        return;
    }
    if (ch >= 0xDC00 && ch <= 0xDFFF) {
        if (pendingHigh_ != 0) {
            const uint32_t cp = 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (ch - 0xDC00);
            pendingHigh_ = 0;
            Emit(cp);
        } else {
            replaced++;
            Emit(kReplacement);
        }
        return;
    }
    FlushSurrogate();
    if (ch > 0x10FFFF) {
        replaced++;
        Emit(kReplacement);
        return;
    }
    Emit(ch);
}

void DocumentBuilder::Break(uint32_t kind, uint32_t, int32_t) {
    FlushSurrogate();
    if (kind != DEDO_BREAK_LINE) return;
    breaks++;
    Emit('\n');
}

// Whether a new mark gets a record; one past the limit is only counted.
// Without kFields nothing is recorded, but pairing still runs.
bool DocumentBuilder::KeepsMark() {
    if (!(keep_ & kFields)) return false;
    if (marks.size() < limits_.maxFields) return true;
    marksDropped++;
    return false;
}

void DocumentBuilder::FieldId(uint32_t firstId) {
    pendingFirstId_ = firstId;
    havePendingFirstId_ = true;
}

void DocumentBuilder::FieldBegin(uint32_t, uint32_t number, const uint32_t *secondId) {
    FlushSurrogate();
    fieldBegins++;
    // A begin whose number is still open closes that field unpaired: the
    // filter numbers a begin with the count of ends so far, so this is a
    // second begin before the first one's end.
    for (size_t i = open_.size(); i-- > 0;) {
        if (open_[i].number != number) continue;
        if (open_[i].index >= 0) marks[size_t(open_[i].index)].close = Mark::kBegunAgain;
        begunAgain++;
        open_.erase(open_.begin() + long(i));
        break;
    }
    int64_t index = -1;
    if (KeepsMark()) {
        Mark m;
        m.number = number;
        m.firstIdSeen = havePendingFirstId_;
        m.firstId = pendingFirstId_;
        m.secondId = secondId != nullptr ? *secondId : 0;
        m.keyword = m.firstIdSeen && secondId != nullptr ? FieldKeyword(m.firstId, m.secondId) : nullptr;
        index = int64_t(marks.size());
        marks.push_back(std::move(m));
    }
    if (open_.size() < limits_.maxFields) open_.push_back(Open{number, index});
    havePendingFirstId_ = false;
    pendingFirstId_ = 0;
}

void DocumentBuilder::FieldEnd(uint32_t, uint32_t number) {
    FlushSurrogate();
    for (size_t i = open_.size(); i-- > 0;) {
        if (open_[i].number != number) continue;
        open_.erase(open_.begin() + long(i));
        return;
    }
    endsWithoutBegin++;
    if (KeepsMark()) {
        Mark m;
        m.kind = Mark::kEndWithoutBegin;
        m.number = number;
        marks.push_back(std::move(m));
    }
}

void DocumentBuilder::Finish() {
    FlushSurrogate();
    for (const Open &o : open_) {
        if (o.index >= 0) marks[size_t(o.index)].close = Mark::kNoEnd;
        beginsWithoutEnd++;
    }
    open_.clear();
}

}  // namespace dedo::tool
