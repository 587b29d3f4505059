// The element table: the format's three element names and their numbers.
// Constant data, kept in this one place.
#ifndef DEDO_MARKUP_ELEMENT_TABLE_H
#define DEDO_MARKUP_ELEMENT_TABLE_H

#include <stdint.h>

namespace dedo {

enum : uint32_t {
    kElementP = 1,
    kElementBeginTag = 2,
    kElementEndTag = 3,
    kClosingTag = 0x80000000u,  // "/" right after the "<"
    kEmptyTag = 0x40000000u,    // the name was ended by "/"
};

struct ElementRow {
    int32_t number;  // nonzero in every filled row
    char name[32];
};

struct ElementGroup {
    uint16_t count;  // filled rows; the search stops here
    ElementRow rows[40];
};

inline constexpr ElementGroup kElementGroup0 = {3, {{1, "p"}, {2, "begin_tag"}, {3, "end_tag"}}};

// The groups that elementSet selects.  Only group 0 has rows; any other
// value (which only a restored SaveRecord can bring) selects an empty one.
inline constexpr ElementGroup kEmptyElementGroup = {0, {}};

inline const ElementGroup &ElementGroupFor(uint16_t elementSet) {
    return elementSet == 0 ? kElementGroup0 : kEmptyElementGroup;
}

}  // namespace dedo

#endif
