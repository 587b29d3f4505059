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

}  // namespace dedo

#endif
