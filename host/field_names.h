// Names for the identifiers the host receives, from the filter's one
// field table (src/markup/field_table.h).
#ifndef DEDO_HOST_FIELD_NAMES_H
#define DEDO_HOST_FIELD_NAMES_H

#include <cstdint>

namespace dedo::tool {

// The keyword of the row whose firstId and secondId are these, or null.
// The pair names one row; either identifier alone may be shared.
const char *FieldKeyword(uint32_t firstId, uint32_t secondId);

}  // namespace dedo::tool

#endif
