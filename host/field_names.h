// Names for the identifiers the host receives, from the field list of
// the public header (DEDO_FIELD_LIST).
#ifndef DEDO_HOST_FIELD_NAMES_H
#define DEDO_HOST_FIELD_NAMES_H

#include <cstdint>

namespace dedo::tool {

// The keyword of the row whose firstId and secondId are these, or null.
// First ids are unique; a second id may stand in several rows.
const char *FieldKeyword(uint32_t firstId, uint32_t secondId);

}  // namespace dedo::tool

#endif
