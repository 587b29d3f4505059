// dedo: loads the filter as a host does and shows what it reports.
// First form: "dedo show FILE" prints each mail field and then the text.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "filter_api.h"
#include "markup/field_table.h"
#include "session.h"

using namespace dedo;

static std::string Utf8(uint32_t ch) {
    std::string s;
    if (ch < 0x80) {
        s += char(ch);
    } else if (ch < 0x800) {
        s += char(0xC0 | (ch >> 6));
        s += char(0x80 | (ch & 0x3F));
    } else {
        if (ch >= 0xD800 && ch <= 0xDFFF) ch = 0xFFFD;
        s += char(0xE0 | (ch >> 12));
        s += char(0x80 | ((ch >> 6) & 0x3F));
        s += char(0x80 | (ch & 0x3F));
    }
    return s;
}

static const char *FieldName(uint32_t firstId) {
    for (int i = 0; i < kFieldTable.count; i++)
        if (kFieldTable.rows[i].firstId == firstId) return kFieldTable.rows[i].name;
    return "?";
}

int main(int argc, char **argv) {
    if (argc != 3 || std::string(argv[1]) != "show") {
        std::fprintf(stderr, "usage: dedo show FILE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "dedo: %s: cannot open\n", argv[2]);
        return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    host::FilterApi api;
    std::string error;
    if (!host::LoadFilter(DEDO_DEFAULT_LIBRARY, api, error)) {
        std::fprintf(stderr, "dedo: %s\n", error.c_str());
        return 1;
    }
    host::Session s(api, bytes);
    s.ReadAll();

    std::string fields, text, *out = &text;
    uint32_t firstId = 0;
    for (const host::Call &c : s.rec.calls) {
        switch (c.id) {
        case DEDO_SO_FIELD_ID: firstId = c.args[0]; break;
        case DEDO_SO_FIELD_BEGIN:
            fields += std::string(FieldName(firstId)) + ": ";
            out = &fields;
            break;
        case DEDO_SO_FIELD_END:
            if (out == &fields) fields += '\n';
            out = &text;
            break;
        case DEDO_SO_CHAR: *out += Utf8(c.args[0]); break;
        case DEDO_SO_BREAK:
            if (c.args[0] == DEDO_BREAK_LINE) *out += '\n';
            break;
        }
    }
    std::fputs(fields.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(text.c_str(), stdout);
    return 0;
}
