/*
 * Finds the keyword for a pair of ids by scanning a constant table built from DEDO_FIELD_LIST;
 * both ids must match, and a pair found in no row gives null.
 */
#include "field_names.h"

#include "dedofields.h"

namespace dedo::tool {

namespace {

struct FieldName {
    const char *keyword;
    uint32_t firstId, secondId;
};

#define DEDO_FIELD_NAME(keyword, firstId, secondId) {keyword, firstId, secondId},
const FieldName kFieldNames[] = {DEDO_FIELD_LIST(DEDO_FIELD_NAME)};
#undef DEDO_FIELD_NAME

}  // namespace

const char *FieldKeyword(uint32_t firstId, uint32_t secondId) {
    for (const FieldName &row : kFieldNames)
        if (row.firstId == firstId && row.secondId == secondId) return row.keyword;
    return nullptr;
}

}  // namespace dedo::tool
