// The public header's field list as a table, a row found by its first id
// through a small open-addressed hash.
#include "library/field_names.h"

#include <cstdio>

#include "dedofields.h"

namespace dedo::host {

namespace {

struct FieldName {
    const char *keyword;
    uint32_t firstId, secondId;
};

#define DEDO_FIELD_NAME(keyword, firstId, secondId) {keyword, firstId, secondId},
constexpr FieldName kFieldNames[] = {DEDO_FIELD_LIST(DEDO_FIELD_NAME)};
#undef DEDO_FIELD_NAME
constexpr int kRows = int(sizeof kFieldNames / sizeof kFieldNames[0]);

// First ids are unique, so a row is found by hashing its first id into a
// table of twice the rows' count or more (linear probing), then comparing
// the second id: a field-heavy document asks once per field.
constexpr unsigned kSlots = 256;
static_assert(kSlots >= 2 * kRows, "room for every row");

constexpr unsigned Slot(uint32_t firstId) { return (firstId * 2654435761u) >> 24; }

struct Index {
    int8_t row[kSlots];
    constexpr Index() : row() {
        for (unsigned s = 0; s < kSlots; s++) row[s] = -1;
        for (int r = 0; r < kRows; r++) {
            unsigned s = Slot(kFieldNames[r].firstId);
            while (row[s] >= 0) s = (s + 1) % kSlots;
            row[s] = int8_t(r);
        }
    }
};
constexpr Index kIndex;

}  // namespace

int FieldRow(uint32_t firstId, uint32_t secondId) {
    for (unsigned s = Slot(firstId);; s = (s + 1) % kSlots) {
        const int r = kIndex.row[s];
        if (r < 0) return -1;
        if (kFieldNames[r].firstId == firstId) return kFieldNames[r].secondId == secondId ? r : -1;
    }
}

const char *FieldKeyword(uint32_t firstId, uint32_t secondId) {
    const int r = FieldRow(firstId, secondId);
    return r < 0 ? nullptr : kFieldNames[r].keyword;
}

int FieldRowCount() { return kRows; }

FieldRowInfo FieldRowAt(int row) {
    const FieldName &f = kFieldNames[row];
    return FieldRowInfo{f.keyword, f.firstId, f.secondId};
}

std::string HexId(uint32_t v, bool upperCase) {
    char buf[16];
    std::snprintf(buf, sizeof buf, upperCase ? "0x%X" : "0x%x", v);
    return buf;
}

}  // namespace dedo::host
