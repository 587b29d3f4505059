// The filter reports characters as UTF-16 code units, and this is the one
// rule that pairs them: a high surrogate (U+D800..U+DBFF) followed at once
// by a low one (U+DC00..U+DFFF) is one character, U+10000 or above; any
// other surrogate is lone.  What a lone one becomes is the reader's to
// say: text written as UTF-8 (the record) has U+FFFD in its place, counted
// as replaced_characters; the Python binding's events keep it, since a
// Python str can hold it.
#ifndef DEDO_HOST_ENCODING_UTF16_H
#define DEDO_HOST_ENCODING_UTF16_H

#include <cstdint>

namespace dedo::host {

inline bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The character of a high and a low surrogate in a row.
inline uint32_t JoinSurrogates(uint32_t high, uint32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

}  // namespace dedo::host

#endif
