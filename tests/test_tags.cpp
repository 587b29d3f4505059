// The tag reader, seen from the host: which element each tag names (the
// calls it makes), where the reader stands after the name (tagEndPos and
// where the attribute search starts), and what the skip to the tag's end
// leaves for the text that follows.  Every case goes through the chunking
// harness.
#include <gtest/gtest.h>

#include <string>

#include "markup_support.h"

using namespace dedo;
using namespace std::string_literals;
using test::kToBegin;

namespace {

struct TagCase {
    std::string input;
    std::string calls;  // between [88] and the final [5:2]
    uint32_t tagEndPos;
};

void CheckTagCases(const std::vector<TagCase> &cases) {
    std::vector<test::Vector> vectors;
    for (const TagCase &c : cases) vectors.push_back({c.input, c.calls, c.tagEndPos});
    test::CheckVectors(vectors);
}

}  // namespace

// A closing p is the only tag with a call of its own here, so the p forms
// are told apart by the break and by tagEndPos.
TEST(TagReader, PFormsAndNameEndsGiveTheirCodeAndReaderPosition) {
    CheckTagCases({
        {"<p>a", "a", 2},                  // ">" given back
        {"</p>a", "[5:1]a", 3},            // closing
        {"<p/>a", "a", 3},                 // "/" consumed
        {"</p/>a", "[5:1]a", 4},           // closing and empty
        {"</p class=\"x\">a", "[5:1]a", 4},  // blank consumed
        {"</p\tx>a", "[5:1]a", 4},
        {"</p\n>a", "[5:1]a", 4},  // the line feed ends the name: no break of its own
        {"</p\r\n>a", "[5:1]a", 4},
        {"< p>a", "a", 2},   // the blank ends an empty name
        {"</ p>a", "a", 3},
        {"<//p>a", "a", 3},  // the second "/" ends an empty name
        {"<>a", "a", 1},
        {"</>a", "a", 2},
        {"</P>a", "a", 3},
        {"</pre>a", "a", 5},
        {"</paragraph>a", "a", 11},
        {"</p\0xyz>a"s, "[5:1]a", 7},  // a byte 0 ends the name for the comparison
        {"<x</p>a", "a", 4},           // "<" is a name byte: no second tag
    });
}

TEST(TagReader, NamesStopAfterThirtyBytes) {
    const std::string a30(30, 'a'), a40(40, 'a');
    // end_tag, a byte 0 and filler: equal to end_tag whatever the length,
    // so the 30-byte limit shows in tagEndPos alone.
    const std::string end30 = "end_tag\0"s + std::string(22, 'x');
    const std::string end29 = "end_tag\0"s + std::string(21, 'x');
    CheckTagCases({
        {"<" + a30 + "/>b", "b", 31},  // the "/" after 30 bytes is not read by the tag reader
        {"<" + a40 + ">b", "b", 31},   // the skip consumes the last 10 letters and the ">"
        {"<" + end30 + ">b", "[50:0]b", 31},
        {"<" + end30 + "yyyyyyyyyy>b", "[50:0]b", 31},
        {"<" + end29 + "/>b", "[50:0]b", 31},  // 29 bytes and the "/"
    });
}

TEST(TagReader, AttributeSearchStartsRightAfterTheByteThatEndedTheName) {
    const std::string begin30 = "begin_tag\0"s + std::string(20, 'x');  // 30 bytes
    CheckTagCases({
        {"<begin_tag type=\"MAIL_TO\"/>", kToBegin, 11},
        {"<begin_tag\ttype=\"MAIL_TO\"/>", kToBegin, 11},
        {"<begin_tag\ntype=\"MAIL_TO\"/>", kToBegin, 11},
        {"<begin_tag\rtype=\"MAIL_TO\"/>", kToBegin, 11},
        {"<begin_tag/type=\"MAIL_TO\">", kToBegin, 11},  // empty-tag flag does not matter
        {"<" + begin30 + "type=\"MAIL_TO\"/>", kToBegin, 31},  // the 31st byte starts the search
        // The ">" that ends the name ends the search; the rest is text.
        {"<begin_tag>type=\"MAIL_TO\">", "type=\"MAIL_TO\">", 10},
        {"</begin_tag type=\"MAIL_TO\">", "", 12},  // closing: no search
    });
}

TEST(TagReader, EndTagFormsCloseAFieldUnlessClosing) {
    CheckTagCases({
        {"<end_tag/>", "[50:0]", 9},
        {"<end_tag>", "[50:0]", 8},
        {"<end_tag x=\"1\">", "[50:0]", 9},
        {"</end_tag>", "", 9},
        {"</end_tag/>", "", 10},
        {"<End_tag/>", "", 9},
        {"<end_tags/>", "", 10},
    });
}

TEST(TagReader, SkipStopsAtTheFirstGreaterThanAndPassesOverLineEnds) {
    CheckTagCases({
        {"<p x=\"a>b\">", "b\">", 3},  // the ">" in the quotes ends the tag
        {"<p x=\"1\"\r\n y=\"2\"\n>a", "a", 3},
        {"<p &amp; <q> >a", " >a", 3},
    });
}

TEST(TagReader, EndOfInputInsideATagIsLeftForTheScanner) {
    // The scanner meets the end once: the reader stands one past it.
    test::CheckVectors({
        {"<", "", 1, 1},
        {"</p", "[5:1]", 3, 1},  // the break is still made
        {"<p", "", 2, 1},
        {"ab</", "ab", 4, 1},
        {"<p x=\"1", "", 3, 1},
    });
}

// Only a restored record can bring an elementSet other than 0.  It selects
// no element at all: every tag is code 0, is still consumed and still moves
// tagEndPos, and nothing is called for it.
TEST(TagReader, AnyOtherElementSetKnowsNoElement) {
    const std::string doc = "</p><begin_tag type=\"MAIL_TO\"/>Bob<end_tag/></p/>x";
    for (uint16_t set : {uint16_t{1}, uint16_t{2}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(testing::Message() << "elementSet " << set);
        test::CheckVectors({{doc, "Bobx", 48, 0, 0}}, [set](host::Session &s) {  // tagEndPos after "</p/"
            test::EditRecord(s, [set](SaveRecord &r) { r.elementSet = set; });
        });
    }
    // And set 0 again is the element table as ever.
    test::CheckVectors({{doc, "[5:1]" + test::kToBegin + "Bob[50:0][5:1]x"}}, [](host::Session &s) {
        test::EditRecord(s, [](SaveRecord &r) { r.elementSet = 0; });
    });
}
