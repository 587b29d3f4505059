// Base64 (RFC 4648, with padding) of a string of bytes: how the record
// carries a file name that is not UTF-8 (file_bytes).
#ifndef DEDO_HOST_ENCODING_BASE64_H
#define DEDO_HOST_ENCODING_BASE64_H

#include <string>
#include <string_view>

namespace dedo::host {

std::string Base64(std::string_view bytes);

}  // namespace dedo::host

#endif
