// Answers to the host's numbered information requests: constants of the
// filter, the format's file-type number and the build date and time.
#include <string.h>

#include "dedofields.h"

namespace dedo {

// The format this filter reads: its file-type number and its name.
struct FormatDescription {
    uint16_t fileType;
    char name[sizeof(DEDO_FORMAT_NAME)];
};

static const FormatDescription kFormatDescription = {DEDO_FILE_TYPE, DEDO_FORMAT_NAME};

// The compiler's build date ("Mmm dd yyyy", day padded with a blank) and
// time ("hh:mm:ss"); SOURCE_DATE_EPOCH pins both for reproducible builds.
static const char kBuildDate[DEDO_INFO_DATE_SIZE] = __DATE__;
static const char kBuildTime[DEDO_INFO_TIME_SIZE] = __TIME__;
static_assert(sizeof(__DATE__) == DEDO_INFO_DATE_SIZE && sizeof(__TIME__) == DEDO_INFO_TIME_SIZE,
              "build date and time widths");

static void Put16(void *buffer, uint16_t v) {
    unsigned char *b = static_cast<unsigned char *>(buffer);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
}

static void Put32(void *buffer, uint32_t v) {
    unsigned char *b = static_cast<unsigned char *>(buffer);
    for (int i = 0; i < 4; i++) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace dedo

extern "C" DEDO_API uint32_t DEDO_CALL VwGetInfo(void *buffer, uint32_t request) {
    using namespace dedo;
    switch (request & 0xFFFFu) {
    case DEDO_INFO_SAVE_SIZE: Put16(buffer, DEDO_SAVE_RECORD_SIZE); return 1;
    case DEDO_INFO_2: Put16(buffer, DEDO_INFO_2_VALUE); return 1;
    case DEDO_INFO_3: Put16(buffer, DEDO_INFO_3_VALUE); return 1;
    case DEDO_INFO_4: Put16(buffer, DEDO_INFO_4_VALUE); return 1;
    case DEDO_INFO_5: Put16(buffer, DEDO_INFO_5_VALUE); return 1;
    case DEDO_INFO_6: Put16(buffer, DEDO_INFO_6_VALUE); return 1;
    case DEDO_INFO_FILE_TYPE: Put16(buffer, kFormatDescription.fileType); return 1;
    case DEDO_INFO_BUILD_DATE: memcpy(buffer, kBuildDate, sizeof kBuildDate); return 1;
    case DEDO_INFO_BUILD_TIME: memcpy(buffer, kBuildTime, sizeof kBuildTime); return 1;
    case DEDO_INFO_10: Put16(buffer, DEDO_INFO_10_VALUE); return 1;
    case DEDO_INFO_11: Put16(buffer, DEDO_INFO_11_VALUE); return 1;
    case DEDO_INFO_12: Put32(buffer, DEDO_INFO_12_VALUE); return 1;
    case DEDO_INFO_13: Put32(buffer, DEDO_INFO_13_VALUE); return 1;
    default: return 0;
    }
}
