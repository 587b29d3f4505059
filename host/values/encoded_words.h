// RFC 2047 encoded words ("=?charset?B|Q?text?=") as display names carry
// them, and the charsets decoded here without a library: UTF-8, US-ASCII,
// ISO-8859-1, ISO-8859-15 and Windows-1252.
#ifndef DEDO_HOST_VALUES_ENCODED_WORDS_H
#define DEDO_HOST_VALUES_ENCODED_WORDS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace dedo::host::mail {

enum class Charset : uint8_t { kUnknown, kUtf8, kAscii, kLatin1, kLatin9, kWindows1252 };

// When [p, end) is exactly one encoded word in a charset named above (an
// RFC 2231 language suffix, "*en", allowed), whose encoded text decodes,
// appends the decoded bytes to bytes and answers the charset.  Otherwise
// answers kUnknown and leaves bytes as they were.
Charset DecodeEncodedWord(const uint8_t *p, const uint8_t *end, std::string &bytes);

// Writes bytes of that charset as UTF-8 at out (room for three times as
// many bytes) and moves out past them.  Answers false, and leaves out as it
// was, when they are not valid in it or decode to a control character
// (U+0000..U+001F, U+007F..U+009F).
bool WriteAsUtf8(Charset charset, std::string_view bytes, char *&out);

}  // namespace dedo::host::mail

#endif
