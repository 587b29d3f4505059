// The comments of RFC 5322 (nested, with quoted pairs) skipped for the
// time and address parsers; the rest of their shared lexical rules is
// inline in mail_lexer.h.
#include "values/mail_lexer.h"

namespace dedo::host::mail {

bool SkipComments(const uint8_t *&p, const uint8_t *end) {
    for (;;) {
        size_t depth = 1;
        for (p++; depth > 0; p++) {
            if (p == end) return false;
            const uint8_t b = *p;
            if (b == '(') {
                depth++;
            } else if (b == ')') {
                depth--;
            } else if (b == '\\') {
                if (++p == end || *p == 0) return false;
                if (*p >= 0x80) {
                    const size_t n = Utf8Length(p, end);
                    if (n == 0) return false;
                    p += n - 1;
                }
            } else if (b >= 0x80) {
                const size_t n = Utf8Length(p, end);
                if (n == 0) return false;
                p += n - 1;
            } else if (b == 0) {
                return false;
            }
        }
        while (p < end && Is(*p, kSpace)) p++;
        if (p == end || *p != '(') return true;
    }
}

}  // namespace dedo::host::mail
