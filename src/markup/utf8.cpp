// The UTF-8 decoder on the stream's reader, out of line.  The rule itself is
// DecodeUtf8From in utf8.h; this is the step that the scanner calls for
// every sequence it does not take in place.
#include "markup/utf8.h"

namespace dedo {

Utf8Units DecodeUtf8(ByteReader *r, uint8_t lead) {
    ReaderBytes in{r};
    return DecodeUtf8From(in, lead);
}

}  // namespace dedo
