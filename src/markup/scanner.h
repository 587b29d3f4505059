// The text scanner: one chunk of bytes into character and break calls,
// with character references and UTF-8 decoded, handing every tag to the
// tag reader and the field-mark handler.
#ifndef DEDO_MARKUP_SCANNER_H
#define DEDO_MARKUP_SCANNER_H

#include <stdint.h>

#include "interface/proc_record.h"
#include "stream/byte_reader.h"

namespace dedo {

// Scan until a break answers 1, -1 or -4, or the input ends (-1).
int16_t ScanChunk(ByteReader *r, ProcRecord *p);

// What the bytes after an "&" are: one of the five references written in
// full with its ";" (amp; apos; gt; lt; quot;), or the letters that began
// one of them before a byte that continues none, or before the end.
struct EntityMatch {
    int32_t ch;           // the character of a whole reference, else -1
    const char *letters;  // else the letters matched, in order
    uint8_t count;        // how many
    uint8_t ended;        // 1: the input ended after them
};

// Match the reference whose "&" was just read, a byte at a time.  The byte
// that continues none of the references is given back; the end of input
// is not (the caller decides).
EntityMatch DecodeEntity(ByteReader *r);

}  // namespace dedo

#endif
