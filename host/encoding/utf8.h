// UTF-8 as the host writes and checks it: a scalar value encoded, and a
// string with every sequence that is not UTF-8 replaced by U+FFFD.
#ifndef DEDO_HOST_ENCODING_UTF8_H
#define DEDO_HOST_ENCODING_UTF8_H

#include <cstdint>
#include <string>
#include <string_view>

namespace dedo::host {

// Writes the UTF-8 form of a Unicode scalar value at p; answers the end.
inline char *EncodeUtf8(char *p, uint32_t cp) {
    if (cp < 0x80) {
        *p++ = char(cp);
    } else if (cp < 0x800) {
        *p++ = char(0xC0 | (cp >> 6));
        *p++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = char(0xE0 | (cp >> 12));
        *p++ = char(0x80 | ((cp >> 6) & 0x3F));
        *p++ = char(0x80 | (cp & 0x3F));
    } else {
        *p++ = char(0xF0 | (cp >> 18));
        *p++ = char(0x80 | ((cp >> 12) & 0x3F));
        *p++ = char(0x80 | ((cp >> 6) & 0x3F));
        *p++ = char(0x80 | (cp & 0x3F));
    }
    return p;
}
inline void AppendUtf8(std::string &s, uint32_t cp) {
    char buf[4];
    s.append(buf, size_t(EncodeUtf8(buf, cp) - buf));
}

// s with every byte sequence that is not UTF-8 replaced by U+FFFD; changed
// tells whether any was.
std::string RepairUtf8(std::string_view s, bool *changed = nullptr);

}  // namespace dedo::host

#endif
