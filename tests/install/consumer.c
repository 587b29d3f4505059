/* Links the filter directly, as the CMake package and pkg-config file
   offer it, and checks that the header and the library agree. */
#include <stdio.h>

#include "dedofields.h"

#ifndef DEDO_PACKAGE_VERSION
#define DEDO_PACKAGE_VERSION "?"
#endif
#ifndef DEDO_FILTER_PATH
#define DEDO_FILTER_PATH "?"
#endif

int main(void) {
    VwEntry table[DEDO_ENTRIES_MAX] = {0};
    uint16_t fileType = 0;
    char date[DEDO_INFO_MAX_SIZE] = "";

    if (VwGetRtns(table, DEDO_RTNS_VERSION) != table || table[DEDO_ENTRY_STREAM_READ] == NULL) {
        fprintf(stderr, "consumer: VwGetRtns left the entry table empty\n");
        return 1;
    }
    if (VwGetInfo(&fileType, DEDO_INFO_FILE_TYPE) != 1 || fileType != DEDO_FILE_TYPE ||
        VwGetInfo(date, DEDO_INFO_BUILD_DATE) != 1) {
        fprintf(stderr, "consumer: unexpected information answers\n");
        return 1;
    }
    printf("dedofields %s, file type %u, built %s\n", DEDO_PACKAGE_VERSION, (unsigned)fileType, date);
    printf("filter %s\n", DEDO_FILTER_PATH);
    return 0;
}
