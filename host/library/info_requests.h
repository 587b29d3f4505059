// The filter's information requests (VwGetInfo 1 to 13): what each answer
// means and how it is laid out, and the answers of a loaded library, for
// the tool's `dedo info` and the bindings' info().
#ifndef DEDO_HOST_INFO_REQUESTS_H
#define DEDO_HOST_INFO_REQUESTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "library/filter_api.h"

namespace dedo::host {

struct InfoRequest {
    uint32_t number;
    const char *meaning;  // empty for the requests with no name
    int width;            // bytes of a little-endian number, or 0 for text
};

struct InfoAnswer {
    const InfoRequest *request;
    uint32_t answered;  // what VwGetInfo answered: 1 when it filled the buffer
    uint32_t number;    // a numeric answer
    std::string text;   // a text answer
};

// Asks every request in order.
std::vector<InfoAnswer> AskInfo(const FilterApi &api);

}  // namespace dedo::host

#endif
