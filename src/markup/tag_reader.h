// The tag reader: classifies the tag after a "<" into an element code and
// consumes what is left of a tag.
#ifndef DEDO_MARKUP_TAG_READER_H
#define DEDO_MARKUP_TAG_READER_H

#include <stdint.h>

#include "interface/proc_record.h"
#include "markup/element_table.h"
#include "stream/byte_reader.h"

namespace dedo {

enum { kTagNameMax = 30 };

// Read the name of the tag whose "<" was just read and answer its element
// code.  Afterwards the reader stands after the blank or "/" that ended the
// name, on the ">" or end that ended it, or after the 30th name byte.
uint32_t ReadTag(ByteReader *r, const ProcRecord *p);

// The whole of SkipToTagEnd, out of line, for a tag that does not end at once.
void SkipToTagEndScan(ByteReader *r);

// Consume up to and including the next ">", or up to the end of input,
// which is given back.  Most tags end at once, with the ">" that ended
// their name or stands after their last attribute.
inline void SkipToTagEnd(ByteReader *r) {
    if (r->remaining > 0 && *r->cursor == '>') {
        r->cursor++;
        r->remaining = static_cast<int16_t>(r->remaining - 1);
        return;
    }
    SkipToTagEndScan(r);
}

// Byte-for-byte equality of two NUL-terminated strings.
inline bool NamesEqual(const char *a, const char *b) {
    while (*a == *b) {
        if (*a == 0) return true;
        a++;
        b++;
    }
    return false;
}

}  // namespace dedo

#endif
