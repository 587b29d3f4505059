// The information requests and their layouts; see info_requests.h.
#include "library/info_requests.h"

#include <cstring>

namespace dedo::host {

// Puts a fixed list of requests to the filter and decodes the replies. The last column picks the
// decoding: 0 for text, otherwise the number of little-endian bytes in a number. AskInfo returns
// an entry for each row, in row order, even where the filter gave no answer.
static const InfoRequest kRequests[] = {
    {DEDO_INFO_SAVE_SIZE, "position record size", 2},
    {DEDO_INFO_2, "", 2},
    {DEDO_INFO_3, "", 2},
    {DEDO_INFO_4, "", 2},
    {DEDO_INFO_5, "", 2},
    {DEDO_INFO_6, "", 2},
    {DEDO_INFO_FILE_TYPE, "file type", 2},
    {DEDO_INFO_BUILD_DATE, "build date", 0},
    {DEDO_INFO_BUILD_TIME, "build time", 0},
    {DEDO_INFO_10, "", 2},
    {DEDO_INFO_11, "", 2},
    {DEDO_INFO_12, "", 4},
    {DEDO_INFO_13, "", 4},
};

std::vector<InfoAnswer> AskInfo(const FilterApi &api) {
    std::vector<InfoAnswer> answers;
    for (const InfoRequest &q : kRequests) {
        uint8_t buf[DEDO_INFO_MAX_SIZE + 4];
        std::memset(buf, 0, sizeof buf);
        InfoAnswer a{&q, api.getInfo(buf, q.number), 0, std::string()};
        if (a.answered == 1 && q.width == 0) {
            // Bounds the text at DEDO_INFO_MAX_SIZE bytes if no terminator comes earlier.
            buf[DEDO_INFO_MAX_SIZE] = 0;
            a.text = reinterpret_cast<const char *>(buf);
        } else if (a.answered == 1) {
            // From the highest byte down: width 2 with bytes 10 00 gives 16.
            for (int i = q.width; i-- > 0;) a.number = (a.number << 8) | buf[i];
        }
        answers.push_back(std::move(a));
    }
    return answers;
}

}  // namespace dedo::host
