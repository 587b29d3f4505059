// SHA-256 (FIPS 180-4) of a string of bytes, for names that must be the
// same for the same input on every run and every machine.
#ifndef DEDO_HOST_SHA256_H
#define DEDO_HOST_SHA256_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dedo::host {

std::array<uint8_t, 32> Sha256(std::string_view bytes);
// The digest as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace dedo::host

#endif
