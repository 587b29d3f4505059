// The JSON writer, its escaper and number writer, the field members made
// once, and the spooled document with the record writer on it.
#include "json_writer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    : out_(out), terminal_(terminal), capacity_(std::max<size_t>(bufferBytes, 64)), slice_((capacity_ - 16) / 6),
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

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// value (below 100) as its one or two digits at to; answers their end.
inline char *UpTo2(char *to, unsigned value) {
    if (value < 10) {
        *to = char('0' + value);
        return to + 1;
    }
    std::memcpy(to, kPairs + 2 * value, 2);
    return to + 2;
}
// value (below 10000) as exactly four digits.
inline void Four(char *to, unsigned value) {
    std::memcpy(to, kPairs + 2 * (value / 100), 2);
    std::memcpy(to + 2, kPairs + 2 * (value % 100), 2);
}
// value (below 10000) as its one to four digits.
inline char *UpTo4(char *to, unsigned value) {
    if (value < 100) return UpTo2(to, value);
    to = UpTo2(to, value / 100);
    std::memcpy(to, kPairs + 2 * (value % 100), 2);
    return to + 2;
}

}  // namespace

// Groups of four digits from the top, the first group as long as it is.
char *JsonWriter::Digits(char *to, uint64_t value) {
    if (value < 10000) return UpTo4(to, unsigned(value));
    if (value < 100000000) {
        to = UpTo4(to, unsigned(value / 10000));
        Four(to, unsigned(value % 10000));
        return to + 4;
    }
    uint64_t scale = 100000000;  // 10^4 per group after the first
    unsigned groups = 2;
    while (groups < 4 && value / scale >= 10000) scale *= 10000, groups++;
    to = UpTo4(to, unsigned(value / scale));
    for (; groups > 0; groups--) {
        scale /= 10000;
        Four(to, unsigned(value / scale % 10000));
        to += 4;
    }
    return to;
}

namespace {

// Which of the 16 bytes at p must be escaped, a bit each: the quote, the
// backslash, the C0 controls, and for a terminal DEL and 0xC2 (which
// EscapeAt looks at with the byte after it).
#if defined(__SSE2__)
inline unsigned EscapeMask16(const uint8_t *p, bool terminal) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);  // x <= 0x1F
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    if (terminal) {
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xC2))));
    }
    return unsigned(_mm_movemask_epi8(hit));
}
#endif

// Whether any of eight bytes is one that a string off a terminal escapes,
// a word at a time.
inline bool AnyPlainEscape(const uint8_t *p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
    return (((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
}

// The letter of a two-byte escape, or 0 for one written \u00XX.
struct ShortEscapes {
    char letter[256];
    constexpr ShortEscapes() : letter() {
        letter[uint8_t('"')] = '"';
        letter[uint8_t('\\')] = '\\';
        letter[uint8_t('\n')] = 'n';
        letter[uint8_t('\t')] = 't';
        letter[uint8_t('\r')] = 'r';
        letter[uint8_t('\b')] = 'b';
        letter[uint8_t('\f')] = 'f';
    }
};
constexpr ShortEscapes kShort;

// p is at a byte the escape table names: writes it as it must be written
// and answers the byte after it.  A 0xC2 not followed by a C1 control's
// second byte is the start of a character like any other.
inline const uint8_t *EscapeAt(char *&to, const uint8_t *p, const uint8_t *end) {
    uint8_t c = *p++;
    if (c == 0xC2) {
        if (p == end || *p < 0x80 || *p > 0x9F) {
            *to++ = char(0xC2);
            return p;
        }
        c = *p++;  // a C1 control, written as \u0080 to \u009f
    }
    to[0] = '\\';
    if (const char letter = kShort.letter[c]) {
        to[1] = letter;
        to += 2;
        return p;
    }
    to[1] = 'u';
    to[2] = '0';
    to[3] = '0';
    to[4] = kHex[c >> 4];
    to[5] = kHex[c & 15];
    to += 6;
    return p;
}

// Escapes [p, end) to `to`, which has room for 6 bytes per byte and 16
// more; answers the end of what it wrote.
char *Escape(char *to, const uint8_t *p, const uint8_t *end, const uint8_t *table, bool terminal) {
#if defined(__SSE2__)
    const uint8_t *const begin = p;
    for (;;) {
        // Sixteen bytes at a time, stored whole: the room allows it, and
        // only those before the first to escape count.
        while (end - p >= 16) {
            const unsigned mask = EscapeMask16(p, terminal);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
            if (mask == 0) {
                p += 16;
                to += 16;
                continue;
            }
            const unsigned n = unsigned(__builtin_ctz(mask));
            p += n;
            to += n;
            p = EscapeAt(to, p, end);
        }
        if (p == end) return to;
        if (end - begin < 16) break;
        // The last bytes, seen through the sixteen that end the string.
        const size_t left = size_t(end - p);
        const unsigned mask = EscapeMask16(end - 16, terminal) >> (16 - left);
        const size_t n = mask == 0 ? left : size_t(__builtin_ctz(mask));
        CopyShort(to, reinterpret_cast<const char *>(p), n);
        p += n;
        to += n;
        if (p == end) return to;
        p = EscapeAt(to, p, end);
    }
#endif
    // A string shorter than sixteen bytes, or no SSE2.
    while (p < end) {
        if (!terminal)
            for (; end - p >= 8 && !AnyPlainEscape(p); p += 8, to += 8) std::memcpy(to, p, 8);
        while (p < end && !table[*p]) *to++ = char(*p++);
        if (p == end) break;
        p = EscapeAt(to, p, end);
    }
    return to;
}

}  // namespace

// Each byte escapes to 6 at most, and Escape stores 16 at a time: a slice
// of (capacity - 16) / 6 bytes fits an empty buffer.  On a terminal a
// slice does not end with a 0xC2 whose next byte is still to come: that
// byte tells whether the two are a C1 control.
std::string_view JsonWriter::EscapeSlice(std::string_view &s, bool keep) {
    size_t n = std::min(s.size(), slice_);
    if (terminal_ && n < s.size() && uint8_t(s[n - 1]) == 0xC2) n--;
    if (capacity_ - used_ < 6 * n + 16) Flush();
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    char *from = buf_.get() + used_;
    char *to = Escape(from, p, p + n, terminal_ ? kTerminal.byte : kPlain.byte, terminal_);
    if (keep) used_ = size_t(to - buf_.get());
    s.remove_prefix(n);
    return std::string_view(from, size_t(to - from));
}

void JsonWriter::Escaped(std::string_view s) {
    while (!s.empty()) EscapeSlice(s, true);
}

namespace {

// What members writes after a field's number, or inside its text: the
// bytes of FieldFragments, made by the record's own templates in the place
// they are written.
template <typename Fn>
std::string MakeFragment(bool inText, Fn &&members) {
    StringSink out;
    JsonWriter w(out, false, 256);
    w.BeginObject();
    w.Key("number");
    w.Uint(0);
    if (inText) {
        w.Key("text");
        w.BeginString();
    }
    w.Flush();
    const size_t head = out.bytes.size();
    members(w);
    w.Flush();
    return out.bytes.substr(head);
}

JsonWriter::FieldFragments MakeFragments() {
    JsonWriter::FieldFragments f;
    for (int row = 0; row < FieldRowCount(); row++) {
        const FieldRowInfo info = FieldRowAt(row);
        FieldHead h;
        h.haveFirstId = true;
        h.firstId = info.firstId;
        h.secondId = info.secondId;
        h.keyword = info.keyword;
        h.row = int16_t(row);
        f.upToText.push_back(MakeFragment(false, [&h](JsonWriter &w) { VisitFieldUpToText(h, w); }));
    }
    for (int cut = 0; cut < 2; cut++)
        for (int how = 0; how < 3; how++) {
            FieldInfo i;
            i.cut = cut != 0;
            i.close = FieldClose(how);
            f.afterText[cut][how] = MakeFragment(true, [&i](JsonWriter &w) { VisitFieldAfterText(i, w); });
        }
    return f;
}

}  // namespace

// The first field's members fetch the fragments; without them (a writer
// that makes them) the members are written one by one.
void JsonWriter::FieldUpToTextAside(const FieldHead &f) {
    if (fragments_ == nullptr) {
        static const FieldFragments fragments = MakeFragments();
        fragments_ = &fragments;
        FieldUpToText(f);
        return;
    }
    VisitFieldUpToText(f, *this);
}

void JsonWriter::FieldAfterTextAside(const FieldInfo &f) { VisitFieldAfterText(f, *this); }

std::string_view UnescapeJson(std::string_view escaped, std::string &scratch) {
    if (escaped.empty()) return escaped;
    const char *p = escaped.data(), *const end = p + escaped.size();
    const char *slash = static_cast<const char *>(std::memchr(p, '\\', escaped.size()));
    if (slash == nullptr) return escaped;
    scratch.clear();
    while (slash != nullptr) {
        scratch.append(p, size_t(slash - p));
        p = slash + 1;
        if (p == end) break;
        const char c = *p++;
        switch (c) {
        case 'n': scratch += '\n'; break;
        case 't': scratch += '\t'; break;
        case 'r': scratch += '\r'; break;
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'u': {
            // This writer escapes only single code units below U+00A0 so.
            uint32_t cp = 0;
            for (int i = 0; i < 4 && p < end; i++, p++) {
                const char h = *p;
                cp = cp << 4 | uint32_t(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            AppendUtf8(scratch, cp);
            break;
        }
        default: scratch += c; break;  // '"', '\\', '/'
        }
        slash = static_cast<const char *>(std::memchr(p, '\\', size_t(end - p)));
    }
    scratch.append(p, size_t(end - p));
    return scratch;
}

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
    if (spoolError_.empty()) spoolError_ = s.error().empty() ? "a field's mark is missing" : s.error();
}

void SpooledDocument::KeepFieldTextAside(uint64_t mark, std::string_view bytes) {
    for (size_t i = open_.size(); i-- > 0;) {
        OpenText &o = open_[i];
        if (o.mark != mark) continue;
        AppendText(o, bytes);
        return;
    }
}

namespace {
char *PutVarint(char *to, uint64_t v) {
    for (; v >= 0x80; v >>= 7) *to++ = char(v | 0x80);
    *to++ = char(v);
    return to;
}
}  // namespace

void SpooledDocument::WriteRecord(OpenText &o, bool done) {
    const MarkRecord &r = o.record;
    if (o.recordAt != kNotWritten) {
        if (!marks_.Overwrite(o.recordAt + 1, &r, sizeof r)) Note(marks_);
        return;
    }
    o.recordAt = marks_.size();
    char buf[64];  // 1 + sizeof r + sizeof o.ids at most; the rest lets a copy of it be whole moves
    char *to = buf;
    if (done && r.row >= 0 && r.row <= 0xFF && r.level < 16) {
        static_assert(kFullField > 0x7F, "a compact record's first byte has bit 7 clear");
        *to++ = char((r.flags >> kCloseShift) << 5 | ((r.flags & kCut) ? 0x10 : 0) | r.level);
        *to++ = char(r.row);
        const uint32_t delta = r.number - lastNumber_;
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
    lastNumber_ = r.number;
    if (!marks_.Write(buf, size_t(to - buf))) Note(marks_);
}

// Before a mark is written, the fields begun before it that are still open.
void SpooledDocument::WriteOpenRecords() {
    for (OpenText &o : open_)
        if (o.recordAt == kNotWritten) WriteRecord(o, false);
}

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
    if (ends_ == 0) return;
    ReadMarks([&number](const FieldInfo *f, uint32_t endNumber, const MarkRecord &) {
        if (f == nullptr) number(endNumber);
    });
}

// The record writer's content: what it kept, escaped, read back in order
// (each level's texts with one reader, since they lie in mark order) and
// written as it stands.
class JsonRecordWriter::Content {
public:
    explicit Content(JsonRecordWriter &w) : w_(w) {
        for (const auto &level : w.levels_) texts_.emplace_back(*level);
    }
    void Body(JsonWriter &v) const {
        SpoolReader in(w_.body_);
        Check(in.Pieces(w_.body_.size(), [&v](std::string_view p) { v.EscapedPiece(p); }));
    }
    template <typename Fn>
    void ForEachField(Fn &&fn) const {
        Check(w_.ReadMarks([&](const FieldInfo *f, uint32_t, const MarkRecord &r) {
            if (f == nullptr) return;
            // A field of a keyword with a rule is typed from its text as
            // written, unescaped (seldom needed: most values hold nothing
            // that JSON escapes).  The text in one piece is read where the
            // reader left it (a view lasts until the reader's next read);
            // in several, gathered, up to what may unescape to a value a
            // rule parses (an escape is 6 bytes at most).
            constexpr size_t kGather = 6 * (kMaxTypedValueBytes + 1);
            const bool hasRule = RuleOfRow(f->row) != ValueRule::kText;
            const bool gather = hasRule && !f->cut;
            std::string_view text;
            bool pieces = false, tooLong = false;
            fn(
                *f,
                [&](JsonWriter &v) {
                    Check(texts_[r.level].Pieces(r.textLength, [&](std::string_view p) {
                        v.EscapedPiece(p);
                        if (!gather) return;
                        if (p.size() == r.textLength) {
                            text = p;
                            return;
                        }
                        if (!pieces) gathered_.clear();
                        pieces = true;
                        tooLong |= gathered_.size() + p.size() > kGather;
                        if (!tooLong) gathered_.append(p.data(), p.size());
                        text = gathered_;
                    }));
                },
                [&]() -> const TypedValue * {
                    if (!hasRule) return nullptr;
                    if (tooLong) {
                        // Longer than any value a rule parses: as one cut.
                        FieldInfo cut = *f;
                        cut.cut = true;
                        ParseFieldValue(cut, std::string_view(), value_);
                    } else {
                        ParseFieldValue(*f, UnescapeJson(text, unescaped_), value_);
                    }
                    return &value_;
                });
        }));
    }
    template <typename Fn>
    void ForEachFieldHead(Fn &&fn) const {
        Check(w_.ReadMarks([&fn](const FieldInfo *f, uint32_t, const MarkRecord &) {
            if (f != nullptr) fn(*f);
        }));
    }
    // Each pass with readers of its own, which go past the other fields' texts.
    template <typename Fn>
    void ForEachTextOf(int16_t row, Fn &&fn) const {
        std::vector<SpoolReader> texts;
        for (const auto &level : w_.levels_) texts.emplace_back(*level);
        Check(w_.ReadMarks([&](const FieldInfo *f, uint32_t, const MarkRecord &r) {
            if (f == nullptr) return;
            bool read = false;
            if (f->row == row)
                fn([&](JsonWriter &v) {
                    read = true;
                    Check(texts[r.level].Pieces(r.textLength, [&v](std::string_view p) { v.EscapedPiece(p); }));
                });
            if (!read) Check(texts[r.level].Pieces(r.textLength, [](std::string_view) {}));
        }));
    }
    template <typename Fn>
    void ForEachEndWithoutBegin(Fn &&fn) const {
        if (w_.ends_ == 0) return;
        Check(w_.ReadMarks([&fn](const FieldInfo *f, uint32_t endNumber, const MarkRecord &) {
            if (f == nullptr) fn(endNumber);
        }));
    }

private:
    // Noted at once: the errors are written last.
    void Check(bool ok) const {
        if (ok || failed_) return;
        failed_ = true;
        w_.NoteReadError();
    }

    JsonRecordWriter &w_;
    mutable std::vector<SpoolReader> texts_;
    // The escaped text of the field being written, its text, its value.
    mutable std::string gathered_, unescaped_;
    mutable TypedValue value_;
    mutable bool failed_ = false;
};

JsonRecordWriter::JsonRecordWriter(ByteSink &out, bool terminal, const SpoolOptions &options, size_t bufferBytes)
    : SpooledDocument(options), json_(out, terminal, bufferBytes) {}

void JsonRecordWriter::Begin(const InputFacts &facts, const RecordShape &shape) {
    SpooledDocument::Begin(facts, shape);
    VisitRecordHead(facts, shape, json_);
}

// A piece for the text is escaped into the output, and what is kept of it
// for the body or a field is a copy of those bytes; one for neither is
// escaped aside and kept.
void JsonRecordWriter::PieceFor(uint8_t to, uint64_t mark, std::string_view piece) {
    while (!piece.empty()) {
        const std::string_view escaped = json_.EscapeSlice(piece, (to & kToText) != 0);
        if (to & kToBody) KeepBody(escaped);
        if (to & kToField) KeepFieldText(mark, escaped);
    }
}

void JsonRecordWriter::End(const DocumentSummary &summary) {
    SpooledDocument::End(summary);
    {
        const Content content(*this);
        VisitRecordTailWith(shape(), summary_, content, json_);
    }
    json_.Newline();
    json_.Flush();
}

}  // namespace dedo::host
