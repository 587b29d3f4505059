// The HTML escaper of dedo html against a byte-at-a-time reference, on
// every length around its 16-byte blocks and with escapes at every place
// in them, in text and in attributes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "output/html_writer.h"

namespace dedo {
namespace {

std::string Reference(const std::string &s, bool attribute) {
    std::string out;
    for (const unsigned char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (attribute && c == '"')
            out += "&quot;";
        else if (attribute && c == '\'')
            out += "&#39;";
        else if ((c < 0x20 && c != '\t' && (c != '\n' || attribute)) || c == 0x7F)
            out += ' ';
        else
            out += char(c);
    }
    return out;
}

std::string Escape(const std::string &s, bool attribute) {
    std::vector<char> room(6 * s.size() + 16);
    return std::string(room.data(), size_t(host::EscapeHtml(room.data(), s, attribute) - room.data()));
}

TEST(HtmlEscape, AgreesWithTheReferenceAtEveryLengthAndDensity) {
    std::mt19937 rng(7);
    const std::string special = "&<>\"'\n\t\r\x01\x7F";
    // From no byte escaped to every byte, over lengths across three blocks.
    for (const int percent : {0, 5, 30, 100})
        for (size_t length = 0; length <= 49; length++)
            for (int round = 0; round < 8; round++) {
                std::string s;
                for (size_t i = 0; i < length; i++)
                    s += int(rng() % 100) < percent ? special[rng() % special.size()] : char('a' + rng() % 26);
                for (const bool attribute : {false, true})
                    ASSERT_EQ(Escape(s, attribute), Reference(s, attribute))
                        << "attribute " << attribute << ", \"" << s << '"';
            }
    std::string all;
    for (int c = 0; c < 256; c++) all += char(c);
    for (const bool attribute : {false, true}) EXPECT_EQ(Escape(all, attribute), Reference(all, attribute));
}

}  // namespace
}  // namespace dedo
