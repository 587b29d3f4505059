// Typed values of a document's fields as the readers of kept documents
// take them: one call for every path, so that a field that never ended is
// typed alike everywhere, and the document's date from fields in memory.
#ifndef DEDO_HOST_RECORD_TYPED_FIELDS_H
#define DEDO_HOST_RECORD_TYPED_FIELDS_H

#include <string>
#include <string_view>
#include <vector>

#include "record/document.h"
#include "record/record.h"

namespace dedo::host {

// A field's value under its row's rule.  A field that the document ended
// before its end mark (closed_by no_end) is taken as cut: its value may
// have been cut short.
inline bool ParseFieldValue(const FieldInfo &f, std::string_view text, TypedValue &out) {
    return ParseTypedValue(f.row, text, f.cut || f.close == FieldClose::kNoEnd, out);
}

// The same from a text in pieces, gathering at most kMaxTypedValueBytes + 1
// bytes of it (one more than a rule parses says it is too long).  Null
// when the field's keyword has no rule; else value, typed or not.
const TypedValue *TypedValueOfPieces(const FieldInfo &f, const FieldTextFn &text, std::string &scratch,
                                     TypedValue &value);
// Appends a piece of a field's text to what is gathered to type it.
void GatherForValue(std::string &gathered, std::string_view piece);

// The document's date from its fields (record_tail.h writes the same for
// a record from the fields it visits).
DocumentDate DateOfFields(const std::vector<Field> &fields);

}  // namespace dedo::host

#endif
