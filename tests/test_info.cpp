// The information requests: the exact bytes each one writes, nothing
// beyond them, and the forms of the build date and time.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

using namespace dedo;

namespace {

// A stray write shows up only if it differs from this value, so no expected byte in the table
// below is 0xCC.
const unsigned char kGuard = 0xCC;

struct Answer {
    uint32_t result;
    std::vector<unsigned char> buffer;  // the whole buffer afterwards
};

// The request goes through whole, high half included, and the buffer is refilled for each call so
// that no earlier answer can show through.
Answer Ask(uint32_t request) {
    Answer a;
    a.buffer.assign(24, kGuard);
    a.result = test::Api().getInfo(a.buffer.data(), request);
    return a;
}

// The written bytes, checking that the rest of the buffer is untouched.
std::vector<unsigned char> Written(const Answer &a, size_t width) {
    // A width of 0 checks the whole buffer, which is how the refused requests are shown to write
    // nothing.
    for (size_t i = width; i < a.buffer.size(); i++)
        EXPECT_EQ(a.buffer[i], kGuard) << "byte " << i << " beyond the answer was written";
    return std::vector<unsigned char>(a.buffer.begin(), a.buffer.begin() + static_cast<long>(width));
}

}  // namespace

TEST(Info, EveryNumericRequestWritesExactlyItsLittleEndianValue) {
    struct Case {
        uint32_t request;
        std::vector<unsigned char> bytes;
    };
    // The length of each byte list is also the width that must be written: two bytes for most
    // requests, four for 12 and 13. The low byte comes first, so {0x90, 0x01} is 0x0190, or 400.
    const Case cases[] = {
        {1, {16, 0}},    {2, {28, 0}},    {3, {0x5C, 0x28}}, {4, {0x90, 0x01}},
        {5, {0xB8, 0x01}}, {6, {1, 0}},   {7, {0x15, 0x05}}, {10, {0, 0}},
        {11, {0, 0}},    {12, {0x78, 0x56, 0x34, 0x12}},   {13, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Only the low 16 bits choose the request: 0x00010001 and 0xFFFF0001 must both answer as 1
        // does.
        for (uint32_t high : {0u, 0x00010000u, 0xFFFF0000u}) {
            SCOPED_TRACE(testing::Message() << "request 0x" << std::hex << (c.request | high));
            const Answer a = Ask(c.request | high);
            EXPECT_EQ(a.result, 1u);
            EXPECT_EQ(Written(a, c.bytes.size()), c.bytes);
        }
    }
}

TEST(Info, RequestsOutsideOneToThirteenAnswerZeroAndLeaveTheBuffer) {
    // 0x0107 is refused although its low byte is 7, so the whole low half counts. 0x10000 and
    // 0x1000E have the low halves 0 and 14 and fail as those do.
    for (uint32_t request : {0u, 14u, 15u, 0x0107u, 0xFFFFu, 0x10000u, 0x1000Eu, 0xFFFFFFFFu}) {
        const Answer a = Ask(request);
        EXPECT_EQ(a.result, 0u) << std::hex << request;
        EXPECT_EQ(Written(a, 0), std::vector<unsigned char>{});
    }
}

TEST(Info, BuildDateIsTwelveBytesMonthDayYear) {
    const Answer a = Ask(DEDO_INFO_BUILD_DATE);
    ASSERT_EQ(a.result, 1u);
    const std::vector<unsigned char> d = Written(a, 12);
    ASSERT_EQ(d[11], 0);
    const std::string text(d.begin(), d.begin() + 11);
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool month = false;
    for (const char *m : kMonths) month |= text.compare(0, 3, m) == 0;
    EXPECT_TRUE(month) << text;
    EXPECT_EQ(text[3], ' ') << text;
    // The day: a blank instead of a leading zero, 1 to 31.
    EXPECT_TRUE(text[4] == ' ' || (text[4] >= '1' && text[4] <= '3')) << text;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[5]))) << text;
    // A blank counts as zero tens, so " 7" gives 7. The range check catches what the character
    // checks let through, such as " 0" or "39".
    const int day = (text[4] == ' ' ? 0 : text[4] - '0') * 10 + (text[5] - '0');
    EXPECT_TRUE(day >= 1 && day <= 31) << text;
    EXPECT_EQ(text[6], ' ') << text;
    for (int i = 7; i < 11; i++) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
}

TEST(Info, BuildTimeIsNineBytesHoursMinutesSeconds) {
    const Answer a = Ask(DEDO_INFO_BUILD_TIME);
    ASSERT_EQ(a.result, 1u);
    const std::vector<unsigned char> t = Written(a, 9);
    ASSERT_EQ(t[8], 0);
    const std::string text(t.begin(), t.begin() + 8);
    ASSERT_EQ(text[2], ':') << text;
    ASSERT_EQ(text[5], ':') << text;
    // These must stop the test on failure, because std::stoi below throws when it finds no number.
    for (int i : {0, 1, 3, 4, 6, 7}) ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    EXPECT_LE(std::stoi(text.substr(0, 2)), 23) << text;
    EXPECT_LE(std::stoi(text.substr(3, 2)), 59) << text;
    // 60 is allowed because a leap second can carry that value.
    EXPECT_LE(std::stoi(text.substr(6, 2)), 60) << text;
}
