// The field-mark handler and the field lookup.  The lookup hashes the
// value into a constant index over the field table, then compares the one
// candidate row exactly, so a begin costs one comparison, not 82.
#include "markup/field_marks.h"

#include "interface/host_calls.h"
#include "markup/attribute_reader.h"
#include "markup/element_table.h"
#include "markup/field_table.h"
#include "markup/tag_reader.h"

namespace dedo {

constexpr uint32_t HashName(const char *s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (; *s; s++) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
    return h;
}

enum { kFieldIndexSize = 256 };

// Open addressing over the filled rows: each slot holds a row number + 1,
// 0 for an empty slot.
struct FieldIndex {
    uint8_t slot[kFieldIndexSize];
};

constexpr FieldIndex MakeFieldIndex() {
    FieldIndex index{};
    for (int row = 0; row < kFieldTable.count; row++) {
        uint32_t s = HashName(kFieldTable.rows[row].name) % kFieldIndexSize;
        while (index.slot[s] != 0) s = (s + 1) % kFieldIndexSize;
        index.slot[s] = static_cast<uint8_t>(row + 1);
    }
    return index;
}

constexpr FieldIndex kFieldIndex = MakeFieldIndex();

uint32_t LookupField(const char *value, uint32_t *firstId, uint32_t *secondId) {
    for (uint32_t s = HashName(value) % kFieldIndexSize; kFieldIndex.slot[s] != 0; s = (s + 1) % kFieldIndexSize) {
        const FieldRow &row = kFieldTable.rows[kFieldIndex.slot[s] - 1];
        if (NamesEqual(value, row.name)) {
            *firstId = row.firstId;
            *secondId = row.secondId;
            return 0;
        }
    }
    return kFieldNotFound;
}

static void BeginField(ByteReader *r, ProcRecord *p) {
    char value[kAttributeValueMax + 1];
    uint32_t firstId, secondId;
    if (!FindAttribute("type", value, r, p)) return;
    if (LookupField(value, &firstId, &secondId) != 0) return;
    CallFieldId(p, firstId);
    CallFieldOpen(p);
    CallFieldBegin(p, p->save.fieldCounter, &secondId);
}

static void EndField(ProcRecord *p) {
    const uint32_t n = p->save.fieldCounter;
    p->save.fieldCounter = n + 1;  // already advanced while routine 50 runs
    CallFieldEnd(p, n);
}

int16_t HandleElement(uint32_t element, ByteReader *r, ProcRecord *p) {
    int16_t result = 0;
    switch (element & ~kEmptyTag) {
    case kElementBeginTag: BeginField(r, p); break;
    case kElementEndTag: EndField(p); break;
    case kClosingTag | kElementP: result = CallBreak(p, DEDO_BREAK_LINE); break;
    default: break;
    }
    SkipToTagEnd(r);
    return result;
}

}  // namespace dedo
