// The 82 mail fields as the filter searches them: the keyword written in a
// begin_tag's type attribute and the two identifiers the host receives,
// laid out from the public header's DEDO_FIELD_LIST.
#ifndef DEDO_MARKUP_FIELD_TABLE_H
#define DEDO_MARKUP_FIELD_TABLE_H

#include <stdint.h>

#include "dedofields.h"

namespace dedo {

struct FieldRow {
    char name[64];     // NUL-terminated; the longest has 41 bytes
    uint32_t firstId;  // passed by value to routine 97
    uint32_t secondId; // passed by address to routine 49
};

struct FieldTable {
    uint16_t count;  // filled rows; the search stops here
    FieldRow rows[85];
};

// The rows are the header's field list, so the filter, its tools and every
// host read the one definition.
#define DEDO_FIELD_ROW(keyword, firstId, secondId) {keyword, firstId, secondId},
inline constexpr FieldTable kFieldTable = {DEDO_FIELD_COUNT, {DEDO_FIELD_LIST(DEDO_FIELD_ROW)}};
#undef DEDO_FIELD_ROW

#define DEDO_FIELD_ONE(keyword, firstId, secondId) +1
static_assert(0 DEDO_FIELD_LIST(DEDO_FIELD_ONE) == DEDO_FIELD_COUNT, "DEDO_FIELD_COUNT counts the list");
#undef DEDO_FIELD_ONE

}  // namespace dedo

#endif
