// The HTML document of `dedo html` (html_writer.h): the head's parts made
// in one pass over the spooled fields, each kept in a spool of its own and
// written in the order indexers expect, then the spooled body as
// paragraphs.
#include "output/html_writer.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "library/field_names.h"
#include "record/typed_fields.h"

namespace dedo::host {

namespace {

// What each byte is escaped to: nothing (length 0), a reference, or a
// blank for a control character, padded to 8 bytes so that one store
// writes it.  In text, quotes and line feeds stay.
struct HtmlEscapes {
    char to[256][8];
    uint8_t length[256];
    constexpr HtmlEscapes(bool attribute) : to(), length() {
        Set('&', "&amp;");
        Set('<', "&lt;");
        Set('>', "&gt;");
        for (int c = 0; c < 0x20; c++)
            if (c != '\t' && c != '\n') Set(c, " ");
        Set(0x7F, " ");
        if (attribute) {
            Set('"', "&quot;");
            Set('\'', "&#39;");
            Set('\n', " ");
        }
    }
    constexpr void Set(int c, const char *ref) {
        uint8_t n = 0;
        for (; ref[n] != 0; n++) to[c][n] = ref[n];
        length[c] = n;
    }
};
constexpr HtmlEscapes kText(false), kAttribute(true);

int RowOf(const char *keyword) {
    for (int row = 0; row < FieldRowCount(); row++)
        if (std::strcmp(FieldRowAt(row).keyword, keyword) == 0) return row;
    return -1;
}

// The rows the head names.
struct HeadRows {
    int subject = RowOf("MAIL_SUBJECT"), from = RowOf("MAIL_FROM"), to = RowOf("MAIL_TO"), cc = RowOf("MAIL_CC"),
        bcc = RowOf("MAIL_BCC"), messageId = RowOf("MAIL_INTERNET_MESSAGE_ID");
};

// A timestamp as indexers read a date: ISO 8601 in UTC, "2001-09-11T03:05:05Z".
std::string UtcTime(int64_t t) {
    const time_t tt = time_t(t);
    struct tm tm;
    char buf[64];
    if (gmtime_r(&tt, &tm) == nullptr) return std::string();
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// A keyword as a meta name: the field list's keywords, one ends in a blank.
std::string_view MetaName(const char *keyword) {
    std::string_view k(keyword);
    while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
    return k;
}

// Each row's meta up to its content, made once: <meta name="KEYWORD" content="
struct MetaHeads {
    std::vector<std::string> of;
    MetaHeads() {
        for (int row = 0; row < FieldRowCount(); row++)
            of.push_back("<meta name=\"" + std::string(MetaName(FieldRowAt(row).keyword)) + "\" content=\"");
    }
};

#if defined(__SSE2__)
// A bit per byte of the sixteen at p that is escaped.
inline unsigned EscapeMask16(const char *p, bool attribute) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    auto eq = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // Bytes up to 0x1F, and DEL; tab (and in text a line feed) stays.
    __m128i hit = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    hit = _mm_andnot_si128(eq('\t'), hit);
    if (!attribute) hit = _mm_andnot_si128(eq('\n'), hit);
    hit = _mm_or_si128(hit, _mm_or_si128(eq(0x7F), _mm_or_si128(eq('&'), _mm_or_si128(eq('<'), eq('>')))));
    if (attribute) hit = _mm_or_si128(hit, _mm_or_si128(eq('"'), eq('\'')));
    return unsigned(_mm_movemask_epi8(hit));
}
#endif

}  // namespace

char *EscapeHtml(char *to, std::string_view s, bool attribute) {
    const HtmlEscapes &table = attribute ? kAttribute : kText;
    const char *p = s.data(), *const end = p + s.size();
    // An escaped byte's reference goes out in one 8-byte store: the room
    // (6 bytes per byte and the 16 of a whole store) allows it.
    auto escape = [&table, &to](uint8_t c) {
        std::memcpy(to, table.to[c], 8);
        to += table.length[c];
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time: stored whole when none is escaped, else from
    // a copy that can be read 16 bytes past any of its bytes, the bytes
    // between those escaped stored whole too (the room allows it).
    char block[32] = {};
    auto escapeBlock = [&](unsigned mask, size_t size) {
        std::memcpy(block, p, size);
        size_t at = 0;
        do {
            const unsigned n = unsigned(__builtin_ctz(mask));
            mask &= mask - 1;
            std::memcpy(to, block + at, 16);
            to += n - at;
            escape(uint8_t(block[n]));
            at = n + 1;
        } while (mask != 0);
        std::memcpy(to, block + at, 16);
        to += size - at;
        p += size;
    };
    while (end - p >= 16) {
        const unsigned mask = EscapeMask16(p, attribute);
        if (mask != 0) {
            escapeBlock(mask, 16);
            continue;
        }
        std::memcpy(to, p, 16);
        p += 16;
        to += 16;
    }
    // The last bytes from the copy, read whole.
    const size_t rest = size_t(end - p);
    if (rest == 0) return to;
    std::memcpy(block, p, rest);
    const unsigned mask = EscapeMask16(block, attribute) & ((1u << rest) - 1);
    if (mask == 0) {
        std::memcpy(to, block, 16);
        return to + rest;
    }
    escapeBlock(mask, rest);
    return to;
#else
    for (; p < end; p++) {
        const uint8_t c = uint8_t(*p);
        if (table.length[c] == 0)
            *to++ = char(c);
        else
            escape(c);
    }
    return to;
#endif
}

HtmlWriter::HtmlWriter(ByteSink &out, const SpoolOptions &options)
    : SpooledDocument(options), out_(out), buf_(new char[kBuffer]) {
    for (auto &part : parts_) part.reset(new Spool(options.memory));
}

void HtmlWriter::Flush() {
    if (used_ == 0) return;
    if (!failed_ && !out_.Write(buf_.get(), used_)) failed_ = true;
    used_ = 0;
}

void HtmlWriter::WriteLong(std::string_view s) {
    Flush();
    if (s.size() > kBuffer) {
        if (!failed_ && !out_.Write(s.data(), s.size())) failed_ = true;
        return;
    }
    std::memcpy(buf_.get(), s.data(), s.size());
    used_ = s.size();
}

// In slices that fit the buffer escaped (6 bytes out per byte in at most,
// and 16 more for the last whole store).
void HtmlWriter::Escaped(std::string_view s, bool attribute) {
    constexpr size_t kSlice = (kBuffer - 16) / 6;
    while (!s.empty()) {
        const size_t n = std::min(s.size(), kSlice);
        if (6 * n + 16 > kBuffer - used_) Flush();
        used_ = size_t(EscapeHtml(buf_.get() + used_, s.substr(0, n), attribute) - buf_.get());
        s.remove_prefix(n);
    }
}

void HtmlWriter::ToPart(Part part, std::string_view s) {
    if (!s.empty() && !parts_[part]->Write(s.data(), s.size())) NoteReadError();
}

void HtmlWriter::EscapedToPart(Part part, std::string_view s, bool attribute) {
    char buf[6 * 256 + 16];
    while (!s.empty()) {
        const size_t n = std::min<size_t>(s.size(), 256);
        ToPart(part, std::string_view(buf, size_t(EscapeHtml(buf, s.substr(0, n), attribute) - buf)));
        s.remove_prefix(n);
    }
}

void HtmlWriter::WritePart(Part part) {
    const Spool &s = *parts_[part];
    if (!s.Pieces(0, s.size(), [this](std::string_view p) { Write(p); })) NoteReadError();
}

void HtmlWriter::End(const DocumentSummary &summary) {
    SpooledDocument::End(summary);
    for (auto &part : parts_) part->Clear();
    if (!shape().read) return;
    static const HeadRows rows;
    static const MetaHeads heads;
    std::string gathered;
    TypedValue value;
    DocumentDate date;
    bool titled = false;

    // The fields in mark order, each level's texts with one reader (they
    // lie in it in mark order): once for the parts before the other
    // fields, which are small, and again for the other fields, which go
    // straight to the output.
    std::vector<SpoolReader> texts;
    for (const auto &level : levels_) texts.emplace_back(*level);
    auto separate = [this](Part part, const char *sep) {
        if (parts_[part]->size() != 0) ToPart(part, sep);
    };
    ReadMarks([&](const FieldInfo *f, uint32_t, const MarkRecord &r) {
        if (f == nullptr) return;
        SpoolReader &in = texts[r.level];
        const int row = f->row;
        const Part named = row == rows.from ? kAuthor : row == rows.to ? kTo : row == rows.cc ? kCc
                         : row == rows.bcc ? kBcc : kParts;
        // The text gathered, and where it goes as it comes: a field longer
        // than a rule parses is never typed.
        gathered.clear();
        bool long_ = false;
        const bool keyword = named != kParts || row == rows.subject || row == rows.messageId;
        const bool title = row == rows.subject && !titled;
        if (keyword) separate(kKeywords, ", ");
        if (named != kParts) separate(named, ", ");
        const ValueRule rule = RuleOfRow(row);
        const bool typed = rule == ValueRule::kTime || rule == ValueRule::kTraceTime || named != kParts;
        if (!title && !keyword && !typed) {
            if (!in.Pieces(r.textLength, [](std::string_view) {})) NoteReadError();
            return;
        }
        if (!in.Pieces(r.textLength, [&](std::string_view p) {
                if (title) EscapedToPart(kTitle, p, false);
                if (keyword) EscapedToPart(kKeywords, p, true);
                if (!typed) return;
                if (!long_ && gathered.size() + p.size() <= kMaxTypedValueBytes) {
                    gathered.append(p.data(), p.size());
                    return;
                }
                // Too long to type: an address field's text goes as it comes.
                if (!long_ && named != kParts) EscapedToPart(named, gathered, true);
                long_ = true;
                if (named != kParts) EscapedToPart(named, p, true);
            }))
            NoteReadError();
        titled |= title;
        const bool isTyped = typed && !long_ && ParseFieldValue(*f, gathered, value);
        if (rule == ValueRule::kTime || rule == ValueRule::kTraceTime)
            date.Offer(row, f->mark, isTyped ? &value.time : nullptr);
        if (named == kParts || long_) return;
        // An address field as "Name <address>, ...", or its text when it has
        // no addresses.
        if (!isTyped || value.addresses.empty()) {
            EscapedToPart(named, gathered, true);
            return;
        }
        for (size_t i = 0; i < value.addresses.size(); i++) {
            const AddressList::Entry e = value.addresses[i];
            if (i) ToPart(named, ", ");
            if (!e.name.empty()) {
                EscapedToPart(named, e.name, true);
                ToPart(named, " &lt;");
            }
            EscapedToPart(named, e.address, true);
            if (!e.name.empty()) ToPart(named, "&gt;");
        }
    });

    Write("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>");
    WritePart(kTitle);
    Write("</title>\n");
    static const char *const kMetaOf[] = {nullptr, "author", "to", "cc", "bcc"};
    for (Part p : {kAuthor, kTo, kCc, kBcc}) {
        if (parts_[p]->size() == 0) continue;
        Write("<meta name=\"");
        Write(kMetaOf[p]);
        Write("\" content=\"");
        WritePart(p);
        Write("\">\n");
    }
    if (date.Have()) {
        const std::string utc = UtcTime(date.Timestamp());
        Write("<meta name=\"date\" content=\"" + utc + "\">\n");
        Write("<meta name=\"created\" content=\"" + utc + "\">\n");
    }
    // omindex indexes the title and the author only under their prefixes:
    // the keywords give their words to a plain search too.
    Write("<meta name=\"keywords\" content=\"");
    WritePart(kKeywords);
    Write("\">\n");
    texts.clear();
    for (const auto &level : levels_) texts.emplace_back(*level);
    ReadMarks([&](const FieldInfo *f, uint32_t, const MarkRecord &r) {
        if (f == nullptr) return;
        const int row = f->row;
        const bool other = f->keyword != nullptr && row != rows.subject && row != rows.from && row != rows.to &&
                           row != rows.cc && row != rows.bcc;
        if (other) Write(heads.of[size_t(row)]);
        if (!texts[r.level].Pieces(r.textLength, [&](std::string_view p) {
                if (other) Escaped(p, true);
            }))
            NoteReadError();
        if (other) Write("\">\n");
    });
    Write("</head>\n<body>\n");

    // The body: a paragraph per run of text between blank lines, a <br>
    // per line break inside one; breaks before the first text and after
    // the last are dropped.
    bool started = false;
    uint64_t breaks = 0;
    ForEachBodyPiece([&](std::string_view p) {
        size_t from = 0;
        for (size_t i = 0; i <= p.size(); i++) {
            if (i < p.size()) {
                const void *nl = std::memchr(p.data() + i, '\n', p.size() - i);
                i = nl == nullptr ? p.size() : size_t(static_cast<const char *>(nl) - p.data());
            }
            if (i > from) {
                if (!started)
                    Write("<p>");
                else if (breaks >= 2)
                    Write("</p>\n<p>");
                else if (breaks == 1)
                    Write("<br>\n");
                started = true;
                breaks = 0;
                Escaped(p.substr(from, i - from), false);
            }
            if (i < p.size()) breaks += started;
            from = i + 1;
        }
    });
    if (started) Write("</p>\n");
    Write("</body>\n</html>\n");
    Flush();
    for (auto &part : parts_) part->Clear();
}

}  // namespace dedo::host
