// "dedo show": each field on a line of its own as KEYWORD: text, then the
// text outside the fields with its paragraphs.
#include <cstdio>

#include "output.h"

namespace dedo::tool {

// Sixteen bytes are ample: "0x", at most eight digits and the final NUL take eleven. There is no
// zero padding, so 255 gives "0xff".
static std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// Strips line breaks at both ends and keeps those inside: for "\n\na\nb\n" the first other
// character is at 2 and the last at 4, so three characters, "a\nb", remain.
static std::string TrimBreaks(const std::string &s) {
    const size_t b = s.find_first_not_of('\n');
    // Text that is empty or nothing but breaks ends here; substr would throw on a start of npos.
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of('\n') - b + 1);
}

// A field's later lines are indented under its first.
static std::string FieldText(const std::string &text) {
    std::string out;
    for (char c : TrimBreaks(text)) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

// Fields and body are built in separate strings, so that the blank line between them can depend on
// both having something.
std::string RenderShow(const DocumentResult &r, bool header) {
    std::string out;
    if (header) out += "== " + r.name + "\n";
    if (!r.doc) return out;
    const DocumentBuilder &d = *r.doc;

    std::string fields;
    for (const Mark &m : d.marks) {
        if (m.kind == Mark::kEndWithoutBegin) {
            fields += "[end of field " + std::to_string(m.number) + " without a begin]\n";
            continue;
        }
        if (m.keyword != nullptr)
            fields += m.keyword;
        else
            fields += "(unknown field " + (m.firstIdSeen ? Hex(m.firstId) : std::string("?")) + " " +
                      Hex(m.secondId) + ")";
        fields += ": " + FieldText(m.text);
        if (m.cut) fields += " [cut]";
        // A paired field gets no note; just the two unusual closings are spelled out.
        if (m.close == Mark::kNoEnd) fields += " [no end]";
        if (m.close == Mark::kBegunAgain) fields += " [begun again before its end]";
        fields += '\n';
    }
    if (d.marksDropped)
        fields += "[" + std::to_string(d.marksDropped) + " more field marks not kept (--max-fields)]\n";

    std::string body = TrimBreaks(d.body.utf8);
    // The break goes in before the notice below, which thus stands on its own line, or alone when
    // the limit left no body.
    if (!body.empty()) body += '\n';
    if (d.body.cut) body += "[text cut at " + std::to_string(r.maxChars) + " characters (--max-chars)]\n";

    out += fields;
    if (!fields.empty() && !body.empty()) out += '\n';
    out += body;
    return out;
}

// Unlike RenderShow, this keeps leading and trailing breaks as they are, and adds one at the end
// only to text that lacks it.
std::string RenderText(const DocumentResult &r) {
    if (!r.doc) return std::string();
    const Text &t = r.doc->full;
    std::string out = t.utf8;
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (t.cut) out += "[text cut at " + std::to_string(r.maxChars) + " characters (--max-chars)]\n";
    return out;
}

}  // namespace dedo::tool
