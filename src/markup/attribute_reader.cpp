// The attribute reader.  Blanks vanish from names, either quote closes a
// value, references in values are decoded to one byte, and anything it
// cannot read ends the search with 0.
#include "markup/attribute_reader.h"

#include "markup/scanner.h"
#include "markup/tag_reader.h"

namespace dedo {

static inline bool IsQuote(int32_t b) { return b == '"' || b == '\''; }

// After the 64th value character: pass over the rest of the value, without
// decoding, up to a quote (consumed) or a ">" or the end (given back).
static void SkipValueRest(ByteReader *r) {
    for (;;) {
        const int32_t b = ReaderNext(r);
        if (IsQuote(b)) return;
        if (b == '>' || b < 0) {
            ReaderUnget(r);
            return;
        }
    }
}

int ReadAttribute(char *name, char *value, ByteReader *r) {
    // Name phase.
    int count = 0;
    while (count < kAttributeNameMax) {
        const int32_t b = ReaderNext(r);
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r') continue;
        if (b == '/' || b == '>' || b < 0) {
            ReaderUnget(r);
            return 0;
        }
        if (b == '=') break;
        name[count++] = static_cast<char>(b);
    }
    name[count] = 0;

    // Quote test: exactly one byte, consumed whatever it is.
    if (!IsQuote(ReaderNext(r))) return 0;

    // Value phase.
    int pos = 0;
    for (;;) {
        int32_t b = ReaderNext(r);
        if (IsQuote(b)) break;
        if (b == '>' || b < 0) {
            ReaderUnget(r);
            return 0;
        }
        if (b == '&') b = DecodeEntity(r);  // whatever it yields is data
        value[pos++] = static_cast<char>(b);
        if (pos == kAttributeValueMax) {
            SkipValueRest(r);
            break;
        }
    }
    value[pos] = 0;
    return 1;
}

int FindAttribute(const char *wanted, char *value, ByteReader *r, const ProcRecord *p) {
    char name[kAttributeNameMax + 1];
    (void)ReaderSeek(r, p->save.tagEndPos);
    while (ReadAttribute(name, value, r))
        if (NamesEqual(name, wanted)) return 1;
    return 0;
}

}  // namespace dedo
