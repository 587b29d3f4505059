// What the public header promises about itself: its version macros name
// the release that the build packages.
#include <gtest/gtest.h>

#include <string>

#include "dedofields.h"

TEST(HeaderVersion, TheMacrosNameTheProjectsVersion) {
    const std::string macros = std::to_string(DEDO_VERSION_MAJOR) + "." + std::to_string(DEDO_VERSION_MINOR) +
                               "." + std::to_string(DEDO_VERSION_PATCH);
    EXPECT_EQ(macros, DEDO_PROJECT_VERSION);
    EXPECT_EQ(DEDO_VERSION_NUMBER,
              DEDO_VERSION_MAJOR * 1000000L + DEDO_VERSION_MINOR * 1000L + DEDO_VERSION_PATCH);
}
