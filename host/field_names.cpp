#include "field_names.h"

#include "markup/field_table.h"

namespace dedo::tool {

const char *FieldKeyword(uint32_t firstId, uint32_t secondId) {
    for (int i = 0; i < kFieldTable.count; i++) {
        const FieldRow &row = kFieldTable.rows[i];
        if (row.firstId == firstId && row.secondId == secondId) return row.name;
    }
    return nullptr;
}

}  // namespace dedo::tool
