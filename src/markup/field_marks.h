// The field-mark handler: what each element means to the host (field
// begins and ends, the paragraph break of a closing p), and the lookup of
// a type value in the field table.
#ifndef DEDO_MARKUP_FIELD_MARKS_H
#define DEDO_MARKUP_FIELD_MARKS_H

#include <stdint.h>

#include "interface/proc_record.h"
#include "stream/byte_reader.h"

namespace dedo {

enum : uint32_t { kFieldNotFound = 0xF0000000u };

// Make the host calls that the element asks for, then consume the rest of
// the tag.  Answers routine 5's answer for a closing p, else 0.
int16_t HandleElement(uint32_t element, ByteReader *r, ProcRecord *p);

// 0 with both identifiers written when a row is named value exactly, else
// kFieldNotFound with nothing written.
uint32_t LookupField(const char *value, uint32_t *firstId, uint32_t *secondId);

}  // namespace dedo

#endif
