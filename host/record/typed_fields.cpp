// Typed values of kept fields and the document's date from fields in
// memory (typed_fields.h).
#include "record/typed_fields.h"

#include <algorithm>

namespace dedo::host {

// The inner std::min keeps the unsigned subtraction from wrapping when gathered is already over
// the limit; room is then 0 and the piece adds nothing.
void GatherForValue(std::string &gathered, std::string_view piece) {
    const size_t room = kMaxTypedValueBytes + 1 - std::min(gathered.size(), kMaxTypedValueBytes + 1);
    gathered.append(piece.data(), std::min(room, piece.size()));
}

const TypedValue *TypedValueOfPieces(const FieldInfo &f, const FieldTextFn &text, std::string &scratch,
                                     TypedValue &value) {
    if (RuleOfRow(f.row) == ValueRule::kText) return nullptr;
    scratch.clear();
    // A cut field's text is not read at all: the parser gets an empty string together with the cut
    // flag.
    if (!f.cut) text([&scratch](std::string_view p) { GatherForValue(scratch, p); });
    ParseFieldValue(f, scratch, value);
    return &value;
}

DocumentDate DateOfFields(const std::vector<Field> &fields) {
    DocumentDate date;
    TypedValue value;
    for (const Field &f : fields) {
        const ValueRule rule = RuleOfRow(f.info.row);
        if (rule != ValueRule::kTime && rule != ValueRule::kTraceTime) continue;
        // One value serves each dated field in turn, so it is offered before the next parse
        // overwrites it.
        ParseFieldValue(f.info, f.text, value);
        date.Offer(f.info.row, f.info.mark, value);
    }
    return date;
}

}  // namespace dedo::host
