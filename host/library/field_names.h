// Names for the identifiers the host receives, from the field list of
// the public header (DEDO_FIELD_LIST).
#ifndef DEDO_HOST_FIELD_NAMES_H
#define DEDO_HOST_FIELD_NAMES_H

#include <cstdint>
#include <string>

namespace dedo::host {

// The keyword of the row whose firstId and secondId are these, or null.
// First ids are unique; a second id may stand in several rows.
const char *FieldKeyword(uint32_t firstId, uint32_t secondId);
// That row's index in the list, or -1.
int FieldRow(uint32_t firstId, uint32_t secondId);

struct FieldRowInfo {
    const char *keyword;
    uint32_t firstId, secondId;
};
int FieldRowCount();
FieldRowInfo FieldRowAt(int row);

// An id or word as the tools show it: "0x" and its hex digits, lower case
// unless asked (the field table's columns are upper case).
std::string HexId(uint32_t v, bool upperCase = false);

}  // namespace dedo::host

#endif
