// The reference matcher on the stream's reader, out of line.  The rule
// itself is DecodeReferenceFrom in references.h; the scanner's step and the
// attribute reader's values call this one.
#include "markup/references.h"

namespace dedo {

ReferenceMatch DecodeReference(ByteReader *r) {
    ReaderBytes in{r};
    return DecodeReferenceFrom(in);
}

}  // namespace dedo
