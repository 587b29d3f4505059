// The benchmark documents.  A small fixed pseudo-random generator picks
// words, keywords and lengths, so the bytes depend on size and seed alone.
#include "generator.h"

#include <cstdio>
#include <cstring>

#include "library/field_names.h"

namespace dedo::bench {

namespace {

// splitmix64: fixed arithmetic, the same sequence everywhere.
struct Rng {
    uint64_t s;
    // Each call moves the state on by one step, so adding, removing or reordering a draw changes
    // the bytes written after it. Any seed works, zero included, since a constant is added first.
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be zero.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    // Both ends are included: Between(1, 3) is 1 + Below(3), so 1, 2 or 3.
    uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
};

// Text writes these as they stand, so an entry must not hold a raw angle bracket or ampersand.
// Words are drawn by index, so adding or moving one changes the documents for a given seed.
const char *const kWords[] = {
    "the",     "of",       "and",     "to",      "in",       "a",        "is",       "that",    "for",
    "it",      "as",       "was",     "with",    "be",       "by",       "on",       "not",     "he",
    "this",    "are",      "or",      "his",     "from",     "at",       "which",    "but",     "have",
    "an",      "had",      "they",    "you",     "were",     "their",    "one",      "all",     "we",
    "can",     "her",      "has",     "there",   "been",     "if",       "more",     "when",    "will",
    "would",   "who",      "so",      "no",      "report",   "meeting",  "quarter",  "budget",  "review",
    "draft",   "schedule", "project", "team",    "customer", "delivery", "contract", "invoice", "attached",
    "please",  "thanks",   "regards", "tomorrow", "morning", "afternoon", "figures", "numbers", "update",
    "office",  "travel",   "approval", "question", "answer", "details",  "summary",  "version", "release",
    "server",  "archive",  "message", "folder",  "account",  "password", "network",  "printer", "weekend",
};

// Words with a few 2- and 3-byte characters, for prose that is mostly ASCII.
const char *const kLatinWords[] = {
    "café", "naïve", "Zürich", "façade", "résumé", "São Paulo", "Ångström", "déjà vu", "crème brûlée",
    "Málaga", "Kraków", "€12", "50 €", "“quoted”", "it’s", "—", "…", "½", "µs", "© 2024",
};

// Words of 2-byte (Cyrillic, Greek) and 3-byte (CJK, kana, Hangul) characters.
const char *const kWideWords[] = {
    "привет",  "письмо",  "отчёт",   "встреча", "бюджет",  "проект",  "сегодня", "завтра",  "спасибо",
    "καλημέρα", "μήνυμα",  "έκθεση",  "σύσκεψη", "ευχαριστώ", "αύριο", "日本語",   "会議",     "報告書",
    "予算",     "明日",     "ありがとう", "メール",  "添付",     "確認",     "中文",     "邮件",     "项目",
    "客户",     "안녕하세요", "회의",    "보고서",   "감사합니다", "שלום",   "مرحبا",   "ข้อความ",  "Ελλάδα",
};

// Characters beyond U+FFFF: emoji and CJK Extension B ideographs.
const char *const kAstralChars[] = {
    "😀", "🚚", "📎", "👍", "🎉", "📅", "🙂", "💡", "🔥", "📈", "😂", "🙏",
    "𠀋", "𠮷", "𡈽", "𤭢", "𩸽", "𠀀", "𪚲", "𡚴",
};

const char *const kNames[] = {"Alice Martin", "Bob Stone",  "Carol Diaz",  "David Okafor", "Erin Walsh",
                              "Frank Li",     "Grace Kim",  "Hector Ruiz", "Ivy Chen",     "Jon Berg"};
const char *const kWideNames[] = {"Иван Петров", "Мария Смирнова", "山田太郎", "佐藤花子",
                                  "Γιώργος Παπαδόπουλος", "김민준", "王芳", "Анна Кузнецова"};
const char *const kHosts[] = {"example.org", "mail.example.com", "corp.example.net", "lists.example.edu"};

// Characters that field values are made of (the references add the rest).
const char kValueChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;-_@#%+=/()[]!?*'\"";

// The five references that XML predefines, so an XML parser resolves them without a DTD.
const char *const kRefs[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

template <typename T, size_t N>
constexpr uint32_t Count(const T (&)[N]) {
    return static_cast<uint32_t>(N);
}

// Appends to out and keeps stats and the column in step with it. Code that appends to out
// directly, as Address does, has to add to stats itself.
class Writer {
public:
    std::string out;
    DocStats stats;

    // UTF-8 text without markup: one unit per character, two for one
    // beyond U+FFFF (a 4-byte sequence).
    void Text(const char *s) {
        for (; *s; s++) {
            const uint8_t b = static_cast<uint8_t>(*s);
            out += *s;
            // Continuation bytes (10xxxxxx) count nothing. The letter é is C3 A9 and counts 1 at
            // C3; the emoji 😀 is F0 9F 98 80 and counts 2 at F0.
            if ((b & 0xC0) != 0x80) stats.units += b >= 0xF0 ? 2 : 1;
            // The column counts bytes, so é takes two.
            column_++;
        }
    }
    void Char(char c) {
        out += c;
        stats.units++;
        column_++;
    }
    // A reference is one unit but fills its written length: the one for the ampersand adds 5
    // columns.
    void Ref(Rng &rng) {
        const char *r = kRefs[rng.Below(Count(kRefs))];
        out += r;
        stats.units++;
        column_ += std::strlen(r);
    }
    // Line feeds are counted apart from units, and each starts the column again at 0, which Prose
    // relies on.
    void LineFeed() {
        out += '\n';
        stats.lineFeeds++;
        column_ = 0;
    }
    size_t column() const { return column_; }

    void BeginField(const char *keyword) {
        out += "<begin_tag type=\"";
        out += keyword;
        out += "\"/>";
    }
    // The field is counted here, so each BeginField needs its EndField for the count to match the
    // pairs.
    void EndField() {
        out += "<end_tag/>";
        stats.fields++;
    }
    void OpenParagraph() { out += "<p>"; }
    void CloseParagraph() {
        out += "</p>";
        stats.paragraphs++;
    }

private:
    size_t column_ = 0;
};

const char *Keyword(int row) { return host::FieldRowAt(row).keyword; }

// The name must be in the table: an unknown one gives 0, the same as the first row.
int RowOf(const char *name) {
    for (int i = 0; i < host::FieldRowCount(); i++)
        if (std::strcmp(host::FieldRowAt(i).keyword, name) == 0) return i;
    return 0;
}

void Address(Writer &w, Rng &rng, bool wide) {
    const char *name = wide ? kWideNames[rng.Below(Count(kWideNames))] : kNames[rng.Below(Count(kNames))];
    w.Text(name);
    w.Text(" ");
    // Four bytes that read back as one character, so one unit is added by hand. The column is left
    // alone, as only Prose uses it.
    w.out += "&lt;";
    w.stats.units++;
    // The wide names have no ASCII letters to build from, so the local part is "user" and a number
    // from 0 to 999.
    if (wide) {
        char local[16];
        std::snprintf(local, sizeof local, "user%u", rng.Below(1000));
        w.Text(local);
    } else {
        // Capitals become small letters (A is 65, a is 97) and the space becomes a dot: Bob Stone
        // gives bob.stone.
        for (const char *c = name; *c; c++) {
            const uint8_t b = static_cast<uint8_t>(*c);
            if (b >= 'A' && b <= 'Z')
                w.Char(static_cast<char>(b + 32));
            else if (b == ' ')
                w.Char('.');
            else
                w.Char(*c);
        }
    }
    w.Char('@');
    w.Text(kHosts[rng.Below(Count(kHosts))]);
    w.out += "&gt;";
    w.stats.units++;
}

void Date(Writer &w, Rng &rng) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2024-%02u-%02u %02u:%02u:%02u", rng.Between(1, 12), rng.Between(1, 28),
                  rng.Below(24), rng.Below(60), rng.Below(60));
    w.Text(buf);
}

// A date-time as mail writes it (RFC 5322): "Tue, 10 Sep 2024 23:05:05 -0400".
void MailDate(Writer &w, Rng &rng) {
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char *const kZones[] = {"+0000", "-0400", "+0200", "-0800", "+0530", "+0100"};
    const uint32_t month = rng.Between(1, 12), day = rng.Between(1, 28);
    // The day of the week of that day in 2024 (1 January was a Monday).
    static const uint16_t kBefore[] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
    // The sum counts on from Sunday = 0, and kBefore holds the days before each month of a leap
    // year. For 10 September: (1 + 244 + 10 - 1) % 7 = 254 % 7 = 2, which is Tue.
    const uint32_t weekday = (1 + kBefore[month - 1] + day - 1) % 7;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s, %u %s 2024 %02u:%02u:%02u %s", kDays[weekday], day, kMonths[month - 1],
                  rng.Below(24), rng.Below(60), rng.Below(60), kZones[rng.Below(Count(kZones))]);
    w.Text(buf);
}

// A field value of 1 to 40 characters, some of them references.
void Value(Writer &w, Rng &rng) {
    const uint32_t n = rng.Between(1, 40);
    for (uint32_t i = 0; i < n; i++) {
        if (rng.OneIn(12))
            w.Ref(rng);
        else
            w.Char(kValueChars[rng.Below(sizeof kValueChars - 1)]);
    }
}

// Lines of prose up to about 72 columns inside one paragraph.
void Prose(Writer &w, Rng &rng, uint32_t lines, DocKind kind) {
    for (uint32_t line = 0; line < lines; line++) {
        const size_t width = rng.Between(56, 76);
        bool first = true;
        // The check comes before each word, so a line may run past its width by the last word and
        // what follows it. As columns are bytes, a line of Cyrillic has about half as many
        // characters.
        while (w.column() < width) {
            if (!first) w.Char(' ');
            first = false;
            if (kind == DocKind::kUtf8 || kind == DocKind::kAstral) {
                if (rng.OneIn(6))
                    w.Text(kWords[rng.Below(Count(kWords))]);
                else
                    w.Text(kWideWords[rng.Below(Count(kWideWords))]);
                // The kind is tested first, so the utf8 kind makes no draw here. In the astral
                // kind about three words in four get such a character.
                if (kind == DocKind::kAstral && !rng.OneIn(4)) w.Text(kAstralChars[rng.Below(Count(kAstralChars))]);
                if (rng.OneIn(10)) w.Char(rng.OneIn(2) ? ',' : '.');
            } else {
                // The second draw is made only when the first fails, so a reference comes up in
                // 29/30 * 1/60, about 1.6 percent, of the turns.
                if (rng.OneIn(30))
                    w.Text(kLatinWords[rng.Below(Count(kLatinWords))]);
                else if (rng.OneIn(60))
                    w.Ref(rng);
                else
                    w.Text(kWords[rng.Below(Count(kWords))]);
                if (rng.OneIn(12)) w.Char(rng.OneIn(3) ? ',' : '.');
            }
        }
        // No line feed after the last line: the closing tag follows the text directly, and
        // Paragraph adds a line feed after it, so n lines give n line feeds in all.
        if (line + 1 < lines) w.LineFeed();
    }
}

void Paragraph(Writer &w, Rng &rng, uint32_t lines, DocKind kind) {
    w.OpenParagraph();
    Prose(w, rng, lines, kind);
    w.CloseParagraph();
    w.LineFeed();
}

// Writes four fields, one per line; the second line feed at the end leaves a blank line before the
// body.
void HeaderFields(Writer &w, Rng &rng, bool wide) {
    w.BeginField("MAIL_FROM");
    Address(w, rng, wide);
    w.EndField();
    w.LineFeed();
    const uint32_t to = rng.Between(1, 3);
    w.BeginField("MAIL_TO");
    for (uint32_t i = 0; i < to; i++) {
        if (i) w.Text(", ");
        Address(w, rng, wide);
    }
    w.EndField();
    w.LineFeed();
    w.BeginField("MAIL_SUBJECT");
    const uint32_t words = rng.Between(2, 7);
    for (uint32_t i = 0; i < words; i++) {
        if (i) w.Char(' ');
        w.Text(wide ? kWideWords[rng.Below(Count(kWideWords))] : kWords[rng.Below(Count(kWords))]);
    }
    w.EndField();
    w.LineFeed();
    w.BeginField("MAIL_CLIENT_SUBMIT_TIME");
    Date(w, rng);
    w.EndField();
    w.LineFeed();
    w.LineFeed();
}

void TextMessage(Writer &w, Rng &rng, DocKind kind) {
    HeaderFields(w, rng, kind == DocKind::kUtf8 || kind == DocKind::kAstral);
    const uint32_t paragraphs = rng.Between(3, 8);
    for (uint32_t i = 0; i < paragraphs; i++) Paragraph(w, rng, rng.Between(2, 8), kind);
    w.LineFeed();
}

// Many short fields, cycling through all 82 keywords, then a short body.
// Senders and recipients are address lists, times half RFC 5322 date-times
// and half zoneless, so that their typed values are parsed.
void FieldMessage(Writer &w, Rng &rng, int &nextRow) {
    const uint32_t fields = rng.Between(24, 40);
    for (uint32_t i = 0; i < fields; i++) {
        const int row = nextRow;
        // nextRow belongs to Generate and runs on across messages: after a first message of 30
        // fields, the next starts at row 30. The remainder wraps it to 0 after the last row.
        nextRow = (nextRow + 1) % host::FieldRowCount();
        w.BeginField(Keyword(row));
        if (row == RowOf("MAIL_FROM")) {
            Address(w, rng, false);
        } else if (row == RowOf("MAIL_TO") || row == RowOf("MAIL_CC")) {
            // An address list of one to three mailboxes.
            const uint32_t n = rng.Between(1, 3);
            for (uint32_t k = 0; k < n; k++) {
                if (k) w.Text(", ");
                Address(w, rng, false);
            }
        } else if (std::strstr(Keyword(row), "_TIME") != nullptr || row == RowOf("MAIL_RECEIVED")) {
            // Half as mail writes dates, half in the zoneless form.
            if (rng.OneIn(2))
                MailDate(w, rng);
            else
                Date(w, rng);
        } else {
            Value(w, rng);
        }
        w.EndField();
        w.LineFeed();
    }
    const uint32_t paragraphs = rng.Between(1, 2);
    for (uint32_t i = 0; i < paragraphs; i++) Paragraph(w, rng, rng.Between(1, 2), DocKind::kText);
    w.LineFeed();
}

}  // namespace

const char *KindName(DocKind kind) {
    switch (kind) {
    case DocKind::kText: return "text";
    case DocKind::kField: return "field";
    case DocKind::kUtf8: return "utf8";
    case DocKind::kAstral: return "astral";
    }
    return "?";
}

// The match is exact and case-sensitive. On failure kind keeps its old value.
bool KindFromName(const std::string &name, DocKind &kind) {
    for (DocKind k : kAllKinds)
        if (name == KindName(k)) {
            kind = k;
            return true;
        }
    return false;
}

std::string Generate(DocKind kind, size_t size, uint64_t seed, DocStats *stats) {
    // Adding the kind starts each kind from a different state for the same seed.
    Rng rng{seed * 0x2545F4914F6CDD1Dull + static_cast<uint64_t>(kind)};
    Writer w;
    w.out.reserve(size + 16384);
    int nextRow = 0;
    // The size is tested between messages only, so the last one is always whole. A size of 0 gives
    // an empty document.
    while (w.out.size() < size) {
        if (kind == DocKind::kField)
            FieldMessage(w, rng, nextRow);
        else
            TextMessage(w, rng, kind);
    }
    if (stats != nullptr) *stats = w.stats;
    // out is a member, which a plain return would copy, so it is moved explicitly.
    return std::move(w.out);
}

// A document has many elements at top level, while XML allows one root. The tags add 13 bytes and
// no text.
std::string XmlTwin(const std::string &doc) { return "<mail>" + doc + "</mail>"; }

}  // namespace dedo::bench
