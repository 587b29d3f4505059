// The HTML document of `dedo html` (html_writer.h): the head from the
// spooled fields, read back once per part of it in the order indexers
// expect, then the spooled body as paragraphs.
#include "html_writer.h"

#include <cstring>
#include <ctime>

#include "field_names.h"
#include "typed_fields.h"

namespace dedo::host {

namespace {

// The byte classes of the escaper: 1 escaped everywhere, 2 only in an
// attribute (quotes, and a line feed), 3 a control character.
struct HtmlClasses {
    uint8_t of[256];
    constexpr HtmlClasses() : of() {
        of[uint8_t('&')] = of[uint8_t('<')] = of[uint8_t('>')] = 1;
        of[uint8_t('"')] = of[uint8_t('\'')] = 2;
        for (int c = 0; c < 0x20; c++)
            if (c != '\t' && c != '\n') of[c] = 3;
        of[0x7F] = 3;
        of[uint8_t('\n')] = 2;
    }
};
constexpr HtmlClasses kHtml;

int RowOf(const char *keyword) {
    for (int row = 0; row < FieldRowCount(); row++)
        if (std::strcmp(FieldRowAt(row).keyword, keyword) == 0) return row;
    return -1;
}

// The rows the head names.
struct HeadRows {
    int subject = RowOf("MAIL_SUBJECT"), from = RowOf("MAIL_FROM"), to = RowOf("MAIL_TO"), cc = RowOf("MAIL_CC"),
        bcc = RowOf("MAIL_BCC"), messageId = RowOf("MAIL_INTERNET_MESSAGE_ID");
    bool Named(int row) const { return row == subject || row == from || row == to || row == cc || row == bcc; }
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

}  // namespace

void AppendHtmlEscaped(std::string &out, std::string_view s, bool attribute) {
    size_t from = 0;
    for (size_t i = 0; i < s.size(); i++) {
        const uint8_t c = kHtml.of[uint8_t(s[i])];
        if (c == 0 || (c == 2 && !attribute)) continue;
        out.append(s.data() + from, i - from);
        from = i + 1;
        switch (s[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += ' '; break;  // a control character, or a line feed in an attribute
        }
    }
    out.append(s.data() + from, s.size() - from);
}

HtmlWriter::HtmlWriter(ByteSink &out, const SpoolOptions &options) : SpooledDocument(options), out_(out) {}

void HtmlWriter::Flush() {
    if (buf_.empty()) return;
    if (!failed_ && !out_.Write(buf_.data(), buf_.size())) failed_ = true;
    buf_.clear();
}

void HtmlWriter::Write(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= (size_t(64) << 10)) Flush();
}

void HtmlWriter::Escaped(std::string_view s, bool attribute) {
    AppendHtmlEscaped(buf_, s, attribute);
    if (buf_.size() >= (size_t(64) << 10)) Flush();
}

void HtmlWriter::End(const DocumentSummary &summary) {
    SpooledDocument::End(summary);
    if (!shape().read) return;
    static const HeadRows rows;
    std::string scratch;
    TypedValue value;

    // The document's date, and whether each named part has a field.
    DocumentDate date;
    bool have[5] = {false, false, false, false, false};
    const int named[5] = {rows.subject, rows.from, rows.to, rows.cc, rows.bcc};
    ForEachMark([&](const FieldInfo *f, uint32_t, const FieldTextFn &text) {
        if (f == nullptr) return;
        for (int k = 0; k < 5; k++) have[k] |= f->row == named[k];
        const ValueRule rule = RuleOfRow(f->row);
        if (rule == ValueRule::kTime || rule == ValueRule::kTraceTime)
            date.Offer(f->row, f->mark, *TypedValueOfPieces(*f, text, scratch, value));
    });

    // The fields of one row, each written by fn, with sep between them.
    auto each = [&](int row, std::string_view sep, bool firstOnly, const auto &fn) {
        bool first = true, done = false;
        ForEachMark([&](const FieldInfo *f, uint32_t, const FieldTextFn &text) {
            if (f == nullptr || f->row != row || done) return;
            if (!first) Write(sep);
            first = false;
            fn(*f, text);
            done = firstOnly;
        });
    };
    auto rawText = [&](bool attribute) {
        return [this, attribute](const FieldInfo &, const FieldTextFn &text) {
            text([this, attribute](std::string_view p) { Escaped(p, attribute); });
        };
    };
    // An address field as "Name <address>, ...", or its text when it has no
    // addresses.
    auto addresses = [&](const FieldInfo &f, const FieldTextFn &text) {
        const TypedValue *t = TypedValueOfPieces(f, text, scratch, value);
        if (t == nullptr || !t->typed || t->addresses.empty()) {
            text([this](std::string_view p) { Escaped(p, true); });
            return;
        }
        for (size_t i = 0; i < t->addresses.size(); i++) {
            const AddressList::Entry e = t->addresses[i];
            if (i) Write(", ");
            if (!e.name.empty()) {
                Escaped(e.name, true);
                Write(" &lt;");
            }
            Escaped(e.address, true);
            if (!e.name.empty()) Write("&gt;");
        }
    };

    Write("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n");
    Write("<title>");
    each(rows.subject, "", true, rawText(false));
    Write("</title>\n");
    const char *const metaOf[5] = {nullptr, "author", "to", "cc", "bcc"};
    for (int k = 1; k < 5; k++) {
        if (!have[k]) continue;
        Write("<meta name=\"");
        Write(metaOf[k]);
        Write("\" content=\"");
        each(named[k], ", ", false, addresses);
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
    bool any = false;
    for (int row : {rows.subject, rows.from, rows.to, rows.cc, rows.bcc, rows.messageId}) {
        ForEachMark([&](const FieldInfo *f, uint32_t, const FieldTextFn &text) {
            if (f == nullptr || f->row != row) return;
            if (any) Write(", ");
            any = true;
            text([this](std::string_view p) { Escaped(p, true); });
        });
    }
    Write("\">\n");
    ForEachMark([&](const FieldInfo *f, uint32_t, const FieldTextFn &text) {
        if (f == nullptr || f->keyword == nullptr || rows.Named(f->row)) return;
        Write("<meta name=\"");
        Write(MetaName(f->keyword));
        Write("\" content=\"");
        text([this](std::string_view p) { Escaped(p, true); });
        Write("\">\n");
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
            if (i < p.size() && p[i] != '\n') continue;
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
}

}  // namespace dedo::host
