// The contenders that a host loads as a library, as it loads the filter:
// the limit loop (2048-byte reads, one indirect call of the character
// routine per byte) and the two XML parsers in SAX mode, whose handlers do
// what the filter does for the same markup: one character call per UTF-16
// code unit of the text, a break per line feed and per closing p, and the
// three field-begin calls and the field-end call around each known field.
// Being in a loaded library, every one of their calls crosses into the host
// exactly as the filter's calls do.  Breaks are not steered (the benchmark
// host answers 0 to all of them), so each job is one pass.
#include <expat.h>
#include <libxml/parser.h>
#include <stdint.h>

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "bench_perf_host.h"
#include "library/field_names.h"

#define DEDO_LOADED_EXPORT extern "C" __attribute__((visibility("default")))

using namespace dedo;
using namespace dedo::bench;

DEDO_LOADED_EXPORT bool DedoLimitJob(HostFile file, const HostRoutines *h, uintptr_t user1) {
    uint8_t buffer[2048];
    const DedoCharFn put = h->Char;
    for (;;) {
        uint32_t got = 0;
        if (file->read(file, buffer, sizeof buffer, &got) != 0 || got == 0) return true;
        const uint32_t n = got;
        for (uint32_t i = 0; i < n; i++) put(buffer[i], user1, 0);
    }
}

namespace {

// The state of one XML job: the routines, the user word, the field number.
struct PeerJob {
    const HostRoutines &h;
    uintptr_t u1;
    uint32_t fieldCounter = 0;
    uint32_t secondId = 0;
    bool failed = false;
};

const host::FieldRowInfo *FindField(std::string_view type) {
    static const auto *const index = [] {
        auto *m = new std::unordered_map<std::string_view, host::FieldRowInfo>();
        for (int i = 0; i < host::FieldRowCount(); i++) {
            const host::FieldRowInfo row = host::FieldRowAt(i);
            (*m)[row.keyword] = row;
        }
        return m;
    }();
    const auto it = index->find(type);
    return it == index->end() ? nullptr : &it->second;
}

void BeginField(PeerJob &j, std::string_view type) {
    const host::FieldRowInfo *row = FindField(type);
    if (row == nullptr) return;
    j.h.FieldId(row->firstId, j.u1, 0);
    j.h.FieldOpen(1, j.u1, 0);
    j.secondId = row->secondId;
    j.h.FieldBegin(DEDO_FIELD_MARK, j.fieldCounter, &j.secondId, j.u1, 0);
}

void EndField(PeerJob &j) {
    const uint32_t n = j.fieldCounter++;
    j.h.FieldEnd(DEDO_FIELD_MARK, n, j.u1, 0);
}

// UTF-8 text as the parser hands it over (whole characters) into one call
// per UTF-16 code unit; line ends are breaks and tabs are dropped, as the
// filter does.
void ReportText(PeerJob &j, const uint8_t *s, size_t n) {
    const DedoCharFn put = j.h.Char;
    const uintptr_t u1 = j.u1;
    const uint8_t *const end = s + n;
    while (s < end) {
        const uint32_t b = *s;
        if (b < 0x80) {
            s++;
            if (b == '\n' || b == '\r')
                j.h.Break(DEDO_BREAK_LINE, 0, u1, 0);
            else if (b != '\t')
                put(b, u1, 0);
        } else if (b < 0xE0) {
            put(((b & 0x1Fu) << 6) | (s[1] & 0x3Fu), u1, 0);
            s += 2;
        } else if (b < 0xF0) {
            put(((b & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu), u1, 0);
            s += 3;
        } else {
            const uint32_t cp =
                ((b & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
            put(0xD800 + ((cp - 0x10000) >> 10), u1, 0);
            put(0xDC00 + ((cp - 0x10000) & 0x3FF), u1, 0);
            s += 4;
        }
    }
}

void Prologue(PeerJob &j) {
    j.h.SectionBegin(0, 0, 0, j.u1, 0);
    j.h.SectionType(DEDO_SECTION_TYPE, j.u1, 0);
    j.h.ChunkBegin(1, 0, j.u1, 0);
}

void Epilogue(PeerJob &j) { j.h.Break(DEDO_BREAK_END, 0, j.u1, 0); }

// ---- expat ----------------------------------------------------------------

void XMLCALL ExpatStart(void *user, const XML_Char *name, const XML_Char **atts) {
    PeerJob &j = *static_cast<PeerJob *>(user);
    if (std::strcmp(name, "begin_tag") == 0) {
        for (; atts[0] != nullptr; atts += 2)
            if (std::strcmp(atts[0], "type") == 0) {
                BeginField(j, atts[1]);
                break;
            }
    } else if (std::strcmp(name, "end_tag") == 0) {
        EndField(j);
    }
}

void XMLCALL ExpatEnd(void *user, const XML_Char *name) {
    PeerJob &j = *static_cast<PeerJob *>(user);
    if (name[0] == 'p' && name[1] == 0) j.h.Break(DEDO_BREAK_LINE, 0, j.u1, 0);
}

void XMLCALL ExpatText(void *user, const XML_Char *s, int len) {
    ReportText(*static_cast<PeerJob *>(user), reinterpret_cast<const uint8_t *>(s), static_cast<size_t>(len));
}

// ---- libxml2 --------------------------------------------------------------

void XmlStart(void *user, const xmlChar *name, const xmlChar *, const xmlChar *, int, const xmlChar **,
              int nAttributes, int, const xmlChar **attributes) {
    PeerJob &j = *static_cast<PeerJob *>(user);
    const char *n = reinterpret_cast<const char *>(name);
    if (std::strcmp(n, "begin_tag") == 0) {
        // Five pointers per attribute: name, prefix, URI, value, value end.
        for (int i = 0; i < nAttributes; i++) {
            const xmlChar *const *a = attributes + 5 * i;
            if (std::strcmp(reinterpret_cast<const char *>(a[0]), "type") == 0) {
                BeginField(j, std::string_view(reinterpret_cast<const char *>(a[3]),
                                               static_cast<size_t>(a[4] - a[3])));
                break;
            }
        }
    } else if (std::strcmp(n, "end_tag") == 0) {
        EndField(j);
    }
}

void XmlEnd(void *user, const xmlChar *name, const xmlChar *, const xmlChar *) {
    PeerJob &j = *static_cast<PeerJob *>(user);
    if (name[0] == 'p' && name[1] == 0) j.h.Break(DEDO_BREAK_LINE, 0, j.u1, 0);
}

void XmlText(void *user, const xmlChar *s, int len) {
    ReportText(*static_cast<PeerJob *>(user), s, static_cast<size_t>(len));
}

void XmlError(void *user, xmlErrorPtr) { static_cast<PeerJob *>(user)->failed = true; }

}  // namespace

DEDO_LOADED_EXPORT bool DedoExpatJob(HostFile file, const HostRoutines *h, uintptr_t user1) {
    PeerJob j{*h, user1};
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) return false;
    XML_SetUserData(parser, &j);
    XML_SetElementHandler(parser, ExpatStart, ExpatEnd);
    XML_SetCharacterDataHandler(parser, ExpatText);
    Prologue(j);
    bool ok = true;
    for (;;) {
        // Read straight into expat's own buffer: no copy on our side.
        void *buffer = XML_GetBuffer(parser, 2048);
        uint32_t got = 0;
        if (buffer == nullptr || file->read(file, buffer, 2048, &got) != 0) got = 0;
        if (XML_ParseBuffer(parser, static_cast<int>(got), got == 0) != XML_STATUS_OK) ok = false;
        if (!ok || got == 0) break;
    }
    XML_ParserFree(parser);
    Epilogue(j);
    return ok;
}

DEDO_LOADED_EXPORT bool DedoLibxml2Job(HostFile file, const HostRoutines *h, uintptr_t user1) {
    PeerJob j{*h, user1};
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = XmlStart;
    sax.endElementNs = XmlEnd;
    sax.characters = XmlText;
    sax.ignorableWhitespace = XmlText;
    sax.serror = XmlError;
    Prologue(j);
    char buffer[2048];
    uint32_t got = 0;
    if (file->read(file, buffer, sizeof buffer, &got) != 0) got = 0;
    // The first bytes go to the context so it can tell the encoding.
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &j, buffer, static_cast<int>(got), nullptr);
    if (ctxt == nullptr) return false;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    for (bool done = false; !done && !j.failed;) {
        got = 0;
        if (file->read(file, buffer, sizeof buffer, &got) != 0) got = 0;
        done = got == 0;
        if (xmlParseChunk(ctxt, buffer, static_cast<int>(got), done) != 0) j.failed = true;
    }
    const bool ok = !j.failed && ctxt->wellFormed;
    xmlFreeParserCtxt(ctxt);
    Epilogue(j);
    return ok;
}

