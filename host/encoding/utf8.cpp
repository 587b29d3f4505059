// The repair of strings that are not all UTF-8: each sequence that is not
// a whole, shortest, in-range scalar value becomes U+FFFD.
#include "encoding/utf8.h"

namespace dedo::host {

std::string RepairUtf8(std::string_view s, bool *changed) {
    std::string out;
    out.reserve(s.size());
    bool repaired = false;
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = p[i];
        size_t len = 0;
        uint32_t min = 0, cp = 0;
        if (b < 0x80) {
            out += char(b);
            i++;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, min = 0x80, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, min = 0x800, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, min = 0x10000, cp = b & 0x07;
        }
        // The longest run of continuation bytes that the lead allows.
        size_t got = 1;
        if (len) {
            while (got < len && i + got < n && (p[i + got] & 0xC0) == 0x80) cp = (cp << 6) | (p[i + got++] & 0x3F);
        }
        const bool ok = len && got == len && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(s.data() + i, len);
        } else {
            out += "\xEF\xBF\xBD";
            repaired = true;
        }
        i += ok ? len : got;
    }
    if (changed) *changed = repaired;
    return out;
}

}  // namespace dedo::host
