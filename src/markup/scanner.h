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

// The character of the reference whose "&" was just read, or -1 when the
// input ends right after the "&".
int32_t DecodeEntity(ByteReader *r);

// Length of a UTF-8 sequence from its lead byte alone: 1 for bytes below
// 0x80 and for 0x80..0xBF, else the number of leading one bits (up to 8).
int Utf8Length(uint8_t lead);

// The 16-bit unit of a 2- or 3-byte sequence (b2 unused for 2).
uint32_t DecodeUtf8(int length, uint8_t lead, uint8_t b1, uint8_t b2);

}  // namespace dedo

#endif
