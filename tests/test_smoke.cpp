// End-to-end: a document with a field, through the exports.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace dedo;

TEST(EndToEnd, OneFieldEventReachesTheHostInOrder) {
    EXPECT_EQ(test::Calls("<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>"),
              "[88][97:1366a][2][49:0,1366a]Bob[50:0][5:2]");
}

TEST(EndToEnd, ParagraphsAndLineEndsAreBreaks) {
    EXPECT_EQ(test::Calls("a\r\nb</p>c"), "[88]a[5:1][5:1]b[5:1]c[5:2]");
}
