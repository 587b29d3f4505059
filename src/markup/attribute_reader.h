// The attribute reader: name="value" pairs of the current tag, read
// leniently into fixed buffers, and the search for one name.
#ifndef DEDO_MARKUP_ATTRIBUTE_READER_H
#define DEDO_MARKUP_ATTRIBUTE_READER_H

#include <stdint.h>

#include "interface/proc_record.h"
#include "stream/byte_reader.h"

namespace dedo {

enum {
    kAttributeNameMax = 45,   // name bytes; the buffer holds one more
    kAttributeValueMax = 64,  // value bytes; the buffer holds one more
};

// Read the next pair into name (46 bytes) and value (65 bytes): 1 when a
// pair was read, 0 when no further attribute could be.
int ReadAttribute(char *name, char *value, ByteReader *r);

// Search the current tag, from tagEndPos on, for the attribute called
// wanted: 1 with its value in value (65 bytes), or 0.
int FindAttribute(const char *wanted, char *value, ByteReader *r, const ProcRecord *p);

}  // namespace dedo

#endif
