// Base64 three bytes at a time, the last one or two padded with '='.
#include "encoding/base64.h"

#include <cstdint>

namespace dedo::host {

std::string Base64(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes takes four characters, so this is the exact length: 4
    // bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // For "Man" v is 0x4D616E, whose six-bit groups from the top, 19, 22, 5 and 46, spell
        // TWFu.
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        for (int k = 3; k >= 0; k--) out += kAlphabet[(v >> (6 * k)) & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        // A missing second byte counts as zero bits: the lone byte 0x4D gives 19 and 16, so TQ==.
        const uint32_t v = uint32_t(p[i]) << 16 | (two ? uint32_t(p[i + 1]) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace dedo::host
