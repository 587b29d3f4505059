// The tag reader and the skip to a tag's end.
#include "markup/tag_reader.h"

namespace dedo {

static uint32_t LookupElement(const char *name, uint16_t elementSet) {
    const ElementGroup &group = ElementGroupFor(elementSet);
    for (uint16_t i = 0; i < group.count; i++)
        if (NamesEqual(name, group.rows[i].name)) return static_cast<uint32_t>(group.rows[i].number);
    return 0;
}

uint32_t ReadTag(ByteReader *r, const ProcRecord *p) {
    uint32_t flags = 0;
    if (ReaderNext(r) == '/')
        flags |= kClosingTag;
    else
        ReaderUnget(r);

    char name[kTagNameMax + 1];
    int n = 0;
    while (n < kTagNameMax) {
        const int32_t b = ReaderNext(r);
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r') break;
        if (b == '/') {
            flags |= kEmptyTag;
            break;
        }
        if (b == '>' || b < 0) {
            ReaderUnget(r);
            break;
        }
        name[n++] = static_cast<char>(b);
    }
    name[n] = 0;

    const uint32_t number = LookupElement(name, p->save.elementSet);
    return number != 0 && flags != 0 ? number | flags : number;
}

void SkipToTagEnd(ByteReader *r) {
    for (;;) {
        const int32_t b = ReaderNext(r);
        if (b == '>') return;
        if (b < 0) {
            ReaderUnget(r);
            return;
        }
    }
}

}  // namespace dedo
