#include "json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <type_traits>

#include "field_names.h"
#include "record_tail.h"

namespace dedo::host {

namespace {

// Which bytes a JSON string cannot hold as they are: the quote, the
// backslash and the C0 controls; for a terminal also DEL and the lead byte
// 0xC2 of the C1 controls, which Escaped looks at with the byte after it.
struct EscapeTable {
    uint8_t byte[256];
    constexpr explicit EscapeTable(bool terminal) : byte() {
        for (int b = 0; b < 0x20; b++) byte[b] = 1;
        byte[uint8_t('"')] = 1;
        byte[uint8_t('\\')] = 1;
        if (terminal) {
            byte[0x7F] = 1;
            byte[0xC2] = 1;
        }
    }
};
constexpr EscapeTable kPlain(false), kTerminal(true);

const char kHex[] = "0123456789abcdef";

}  // namespace

JsonWriter::JsonWriter(ByteSink &out, bool terminal, size_t bufferBytes)
    : out_(out), escape_(terminal ? kTerminal.byte : kPlain.byte), capacity_(std::max<size_t>(bufferBytes, 64)),
      buf_(new char[capacity_]) {}

JsonWriter::~JsonWriter() = default;

bool JsonWriter::Flush() {
    if (used_ > 0 && !failed_ && !out_.Write(buf_.get(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
}

void JsonWriter::RawAside(const char *data, size_t size) {
    Flush();
    if (size > capacity_) {
        if (!failed_ && !out_.Write(data, size)) failed_ = true;
        return;
    }
    std::memcpy(buf_.get(), data, size);
    used_ = size;
}

void JsonWriter::Uint(uint64_t value) {
    Value();
    if (value < 10) {
        const char digit = char('0' + value);
        Raw(&digit, 1);
        return;
    }
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    Raw(digits, size_t(r.ptr - digits));
}

// Whether any of eight bytes is a C0 control, a quote or a backslash (the
// bytes kPlain escapes), a word at a time.
static inline bool AnyPlainEscape(const uint8_t *p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
    return (((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
}

// Each escape writes at most 6 bytes per byte read: a slice of the input
// that small is escaped straight into the buffer, with no check of room.
void JsonWriter::Escaped(std::string_view s) {
    const size_t slice = capacity_ / 6;
    while (s.size() > slice) {
        Escaped(s.substr(0, slice));
        s.remove_prefix(slice);
    }
    if (capacity_ - used_ < 6 * s.size()) Flush();
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    const uint8_t *end = p + s.size();
    char *to = buf_.get() + used_;
    const bool plain = escape_ == kPlain.byte;
    while (p < end) {
        if (plain)
            for (; end - p >= 8 && !AnyPlainEscape(p); p += 8, to += 8) std::memcpy(to, p, 8);
        while (p < end && !escape_[*p]) *to++ = char(*p++);
        if (p == end) break;
        uint8_t c = *p++;
        if (c == 0xC2) {
            if (p == end || *p < 0x80 || *p > 0x9F) {
                *to++ = char(0xC2);
                continue;
            }
            c = *p++;  // a C1 control, written as \u0080 to \u009f
        }
        *to++ = '\\';
        switch (c) {
        case '"': *to++ = '"'; break;
        case '\\': *to++ = '\\'; break;
        case '\n': *to++ = 'n'; break;
        case '\t': *to++ = 't'; break;
        case '\r': *to++ = 'r'; break;
        case '\b': *to++ = 'b'; break;
        case '\f': *to++ = 'f'; break;
        default:
            *to++ = 'u';
            *to++ = '0';
            *to++ = '0';
            *to++ = kHex[c >> 4];
            *to++ = kHex[c & 15];
        }
    }
    used_ = size_t(to - buf_.get());
}

struct SpooledDocument::MarkRecord {
    uint64_t textOffset, textLength;
    uint32_t number, firstId, secondId;
    int16_t row;  // the field's row in the field list, -1 for none
    uint8_t level;
    uint8_t flags;  // kIsEnd, kCut, kHaveFirstId, and the close in the bits above
};
static_assert(sizeof(SpooledDocument::MarkRecord) == 32, "a mark in 32 bytes");

namespace {
enum : uint8_t { kIsEnd = 1, kCut = 2, kHaveFirstId = 4, kCloseShift = 4 };
}  // namespace
static_assert(std::is_trivially_copyable<SpooledDocument::MarkRecord>::value, "spooled as bytes");

SpooledDocument::SpooledDocument(const SpoolOptions &options)
    : options_(options), body_(options.memory), marks_(options.memory) {}

SpooledDocument::~SpooledDocument() = default;

void SpooledDocument::Begin(const InputFacts &facts, const RecordShape &shape) {
    facts_ = facts;
    shape_ = shape;
    summary_ = DocumentSummary();
    body_.Clear();
    marks_.Clear();
    levels_.clear();
    open_.clear();
    spoolError_.clear();
}

Spool &SpooledDocument::Level(unsigned level) {
    while (levels_.size() <= level) levels_.emplace_back(new Spool(options_.memory));
    return *levels_[level];
}

void SpooledDocument::Body(std::string_view piece) {
    if (options_.body && !body_.Write(piece.data(), piece.size()) && spoolError_.empty())
        spoolError_ = body_.error();
}

void SpooledDocument::FieldBegin(const FieldHead &head) {
    unsigned level = 0;
    while (std::any_of(open_.begin(), open_.end(), [level](const OpenText &o) { return o.level == level; })) level++;
    MarkRecord r{};
    r.number = head.number;
    r.firstId = head.firstId;
    r.secondId = head.secondId;
    r.flags = head.haveFirstId ? kHaveFirstId : 0;
    r.row = head.row;
    r.level = uint8_t(level);
    r.textOffset = Level(level).size();
    if (!marks_.Write(reinterpret_cast<const char *>(&r), sizeof r) && spoolError_.empty())
        spoolError_ = marks_.error();
    open_.push_back(OpenText{head.mark, level, r.textOffset, 0});
}

void SpooledDocument::FieldText(uint64_t mark, std::string_view piece) {
    for (size_t i = open_.size(); i-- > 0;) {
        OpenText &o = open_[i];
        if (o.mark != mark) continue;
        Spool &s = Level(o.level);
        if (!s.Write(piece.data(), piece.size()) && spoolError_.empty()) spoolError_ = s.error();
        o.length += piece.size();
        return;
    }
}

void SpooledDocument::FieldEnd(const FieldInfo &info) {
    for (size_t i = open_.size(); i-- > 0;) {
        const OpenText o = open_[i];
        if (o.mark != info.mark) continue;
        open_.erase(open_.begin() + long(i));
        MarkRecord r{};
        r.number = info.number;
        r.firstId = info.firstId;
        r.secondId = info.secondId;
        r.flags = uint8_t((info.haveFirstId ? kHaveFirstId : 0) | (info.cut ? kCut : 0) |
                          uint8_t(info.close) << kCloseShift);
        r.row = info.row;
        r.level = uint8_t(o.level);
        r.textOffset = o.offset;
        r.textLength = o.length;
        if (!marks_.Overwrite(info.mark * sizeof r, &r, sizeof r) && spoolError_.empty())
            spoolError_ = marks_.failed() ? marks_.error() : "a field's mark is missing";
        return;
    }
}

void SpooledDocument::EndWithoutBegin(uint64_t, uint32_t number) {
    MarkRecord r{};
    r.number = number;
    r.row = -1;
    r.flags = kIsEnd;
    if (!marks_.Write(reinterpret_cast<const char *>(&r), sizeof r) && spoolError_.empty())
        spoolError_ = marks_.error();
}

void SpooledDocument::End(const DocumentSummary &summary) {
    summary_ = summary;
    if (!spoolError_.empty())
        summary_.errors.push_back(RecordError{ErrorCode::kSpoolError, "cannot keep the record: " + spoolError_});
}

bool SpooledDocument::ReadMarks(const std::function<void(const MarkRecord &)> &each) const {
    constexpr size_t kBatch = 256;
    MarkRecord batch[kBatch];
    const uint64_t count = marks_.size() / sizeof(MarkRecord);
    for (uint64_t at = 0; at < count;) {
        const size_t n = size_t(std::min<uint64_t>(kBatch, count - at));
        if (!marks_.Read(at * sizeof(MarkRecord), batch, n * sizeof(MarkRecord))) return false;
        for (size_t i = 0; i < n; i++) each(batch[i]);
        at += n;
    }
    return true;
}

void SpooledDocument::ForEachMark(
    const std::function<void(const FieldInfo *field, uint32_t endNumber, const FieldTextFn &text)> &mark) const {
    uint64_t index = 0;
    ReadMarks([&](const MarkRecord &r) {
        if (r.flags & kIsEnd) {
            mark(nullptr, r.number, [](const PieceFn &) {});
            index++;
            return;
        }
        FieldInfo f;
        f.mark = index++;
        f.number = r.number;
        f.haveFirstId = (r.flags & kHaveFirstId) != 0;
        f.firstId = r.firstId;
        f.secondId = r.secondId;
        f.row = r.row;
        f.keyword = r.row >= 0 ? FieldRowAt(r.row).keyword : nullptr;
        f.close = FieldClose(r.flags >> kCloseShift);
        f.cut = (r.flags & kCut) != 0;
        mark(&f, 0, [this, &r](const PieceFn &piece) {
            if (r.textLength > 0) levels_[r.level]->Pieces(r.textOffset, r.textLength, piece, true);
        });
    });
}

void SpooledDocument::ForEachBodyPiece(const PieceFn &piece) const { body_.Pieces(0, body_.size(), piece, true); }

void SpooledDocument::ForEachField(const std::function<void(const FieldInfo &, const FieldTextFn &)> &field) const {
    ForEachMark([&field](const FieldInfo *f, uint32_t, const FieldTextFn &text) {
        if (f != nullptr) field(*f, text);
    });
}

void SpooledDocument::ForEachEndWithoutBegin(const std::function<void(uint32_t)> &number) const {
    ReadMarks([&number](const MarkRecord &r) {
        if (r.flags & kIsEnd) number(r.number);
    });
}

JsonRecordWriter::JsonRecordWriter(ByteSink &out, bool terminal, const SpoolOptions &options, size_t bufferBytes)
    : SpooledDocument(options), json_(out, terminal, bufferBytes) {}

void JsonRecordWriter::Begin(const InputFacts &facts, const RecordShape &shape) {
    SpooledDocument::Begin(facts, shape);
    VisitRecordHead(facts, shape, json_);
}

void JsonRecordWriter::End(const DocumentSummary &summary) {
    SpooledDocument::End(summary);
    VisitRecordTailWith(shape(), this->summary(), *this, json_);
    json_.Newline();
    json_.Flush();
}

}  // namespace dedo::host
