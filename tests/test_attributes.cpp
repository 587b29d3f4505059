// The attribute reader, seen through the search for "type" in a begin_tag:
// a found value opens the field, and what the reader consumed shows in the
// text after the tag (the skip to the tag's end runs on from where the
// search stopped) and in where the read ends.
#include <gtest/gtest.h>

#include <string>

#include "markup_support.h"

using namespace dedo;
using namespace std::string_literals;
using test::kToBegin;

namespace {

struct AttrCase {
    std::string tagRest;  // what follows "<begin_tag "
    std::string calls;    // between [88] and the final [5:2]
};

void CheckAttrCases(const std::vector<AttrCase> &cases) {
    std::vector<test::Vector> vectors;
    for (const AttrCase &c : cases) vectors.push_back({"<begin_tag " + c.tagRest, c.calls});
    test::CheckVectors(vectors);
}

const std::string kMailCc = "[97:1366b][2][49:0,1366b]";

}  // namespace

TEST(AttributeReader, EitherQuoteClosesAValue) {
    CheckAttrCases({
        {"type=\"MAIL_TO\"/>", kToBegin},
        {"type='MAIL_TO'/>", kToBegin},
        {"type=\"MAIL_TO'/>", kToBegin},
        {"type='MAIL_TO\"/>", kToBegin},
        {"type=\"MAIL_TO'rest\"/>", kToBegin},  // the first quote of either kind ends it
        {"type=\"MAIL_\"TO\"/>", ""},
    });
}

TEST(AttributeReader, BlanksVanishFromNamesButNotBetweenEqualsAndQuote) {
    CheckAttrCases({
        {" t y p e =\"MAIL_TO\"/>", kToBegin},
        {"\r\n\ttype\n=\"MAIL_TO\"/>", kToBegin},
        {"type= \"MAIL_TO\"/>", ""},
        // An attribute without a value runs into the next name.
        {"flag type=\"MAIL_TO\"/>", ""},
    });
}

// The quote test reads exactly one byte and keeps it, whatever it is; the
// value phase gives a ">" back.  The skip to the tag's end then shows which.
TEST(AttributeReader, FailedQuoteTestConsumesItsByteAndValueGivesBackGreaterThan) {
    CheckAttrCases({
        {"type= >x>y", "x>y"},  // the blank is the tested byte
        {"type=>x>y", "y"},     // the tag's own ">" is consumed by the test
        {"type=MAIL_TO>y", "y"},
        {"type=\"MAIL_TO>x>y", "x>y"},  // unclosed value: the ">" ends the tag
    });
}

TEST(AttributeReader, SearchPassesOverOtherPairsAndStopsAtWhatItCannotRead) {
    CheckAttrCases({
        {"a=\"1\" type=\"MAIL_TO\"/>", kToBegin},
        {"other='x' b=\"\" type=\"MAIL_CC\"/>", kMailCc},
        {"type=\"MAIL_TO\" type=\"MAIL_CC\"/>", kToBegin},  // the first match wins
        {"/ type=\"MAIL_TO\">", ""},
        {"a=1 type=\"MAIL_TO\"/>", ""},
        {"Type=\"MAIL_TO\"/>", ""},
        {"types=\"MAIL_TO\"/>", ""},
        {"\xC3\xA9=\"1\" type=\"MAIL_TO\"/>", kToBegin},  // bytes from 0x80 are name bytes
    });
}

TEST(AttributeReader, ReferencesInValuesAreDecodedToDataThatEndsNothing) {
    CheckAttrCases({
        {"type=\"MAIL&#95;TO\"/>", ""},  // numeric references are not decoded
        {"a=\"&quot;\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"&apos;\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"&gt;\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"&amp;&lt;\" type=\"MAIL_TO\"/>", kToBegin},
    });
}

// An "&" that begins no whole reference is stored with the letters matched,
// and the byte after them goes back to the value: a quote there closes it.
TEST(AttributeReader, AnAmpersandBeforeNoWholeReferenceStaysInTheValue) {
    CheckAttrCases({
        {"type=\"MAIL_&TO\"/>", ""},  // the value is MAIL_&TO
        {"a=\"A&\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"A&lang\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"&l\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"&quo' type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"&g>x>y", "x>y"},  // the ">" after the letters ends the search
        {"type=\"MAIL_TO&\"/>b\">c", "b\">c"},
    });
}

TEST(AttributeReader, ZeroBytesEndNameAndValueForTheComparison) {
    CheckAttrCases({
        {"type\0junk=\"MAIL_TO\"/>"s, kToBegin},
        {"type=\"MAIL_TO\0junk\"/>"s, kToBegin},
        {"\0type=\"MAIL_TO\"/>"s, ""},
    });
}

TEST(AttributeReader, NamesHoldFortyFiveBytesThenTheQuoteTestFollowsAtOnce) {
    const std::string n44(44, 'n'), n45(45, 'n'), n46(46, 'n');
    std::string spaced45;  // 45 name bytes with blanks between, which do not count
    for (int i = 0; i < 44; i++) spaced45 += "n ";
    spaced45 += "n";
    CheckAttrCases({
        {n44 + "=\"1\" type=\"MAIL_TO\"/>", kToBegin},
        {n45 + "\"1\" type=\"MAIL_TO\"/>", kToBegin},  // a quote right after the 45th byte
        {spaced45 + "\"1\" type=\"MAIL_TO\"/>", kToBegin},
        {n45 + "=\"1\" type=\"MAIL_TO\"/>", ""},  // the "=" is the byte tested
        {n45 + "=>x>y", "x>y"},                   // and only the "=" is consumed
        {n46 + "\"1\" type=\"MAIL_TO\"/>", ""},
        {spaced45 + " \"1\" type=\"MAIL_TO\"/>", ""},
    });
}

TEST(AttributeReader, ValuesHoldSixtyFourCharactersAndTheRestIsSkippedRaw) {
    const std::string x63(63, 'x'), x64(64, 'x'), x70(70, 'x');
    CheckAttrCases({
        {"a=\"" + x64 + "\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"" + x70 + "\" type=\"MAIL_TO\"/>", kToBegin},
        // A 64th character from a reference ends the value as well; the
        // skip after it does not decode, so the "&" there is a plain byte
        // and the quote after it ends the skip.
        {"a=\"" + x63 + "&gt;&\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"" + x64 + "&quot;\" type=\"MAIL_TO\"/>", kToBegin},
        // An "&" as the 64th character is stored as itself and the value
        // ends with it: the quote after it ends the skip.  Letters past the
        // 64th go with the skip.  As the 65th, the "&" is skipped raw.
        {"a=\"" + x63 + "&\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"" + x63 + "&qu\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"" + std::string(62, 'x') + "&quo\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"" + x64 + "&\" type=\"MAIL_TO\"/>", kToBegin},
        // The skip gives a ">" back: the tag ends there.
        {"a=\"" + x70 + ">x>y", "x>y"},
        // No value of 64 bytes names a field.
        {"type=\"MAIL_TO" + std::string(57, ' ') + "\"/>", ""},
        {"type=\"MAIL_TO\0"s + std::string(56, ' ') + "\"/>", kToBegin},
    });
}

// Where the read ends shows whether the end of input was given back (the
// scanner then meets it: one position past the end) or consumed first.
TEST(AttributeReader, EndOfInputInsideAnAttributeIsGivenBackOrConsumedExactly) {
    std::vector<test::Vector> vectors;
    const std::pair<std::string, uint32_t> cases[] = {
        {"type", 1},              // name phase: given back
        {"type=", 2},             // quote test: consumed
        {"type=\"MAIL", 1},       // value phase: given back
        {"type=\"MAIL&", 1},      // after an "&": given back to the value phase
        {"type=\"MAIL&quo", 1},   // after its letters too
        {"a=\"" + std::string(70, 'x'), 1},  // the skip of a long value: given back
        {"a=\"" + std::string(62, 'x') + "&q", 1},
    };
    for (const auto &c : cases) vectors.push_back({"<begin_tag " + c.first, "", -1, c.second});
    test::CheckVectors(vectors);
}

// The search returns to tagEndPos.  The reader is there already unless the
// name ended on the last byte of a buffer: then the return is one HostFile
// seek, and the refill after it needs no second one.
TEST(AttributeReader, TypeIsFoundWhereverABufferBoundaryFallsInTheTag) {
    const std::string tag = "<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>";
    for (uint32_t bufferSize : {2048u, 5u}) {
        for (size_t lead = 2048 - tag.size() - 1; lead <= 2048; lead++) {
            SCOPED_TRACE(testing::Message() << "buffer " << bufferSize << ", tag at " << lead);
            const std::string text(lead, 'x');
            host::Session s(test::Api(), text + tag);
            s.file.maxRead = bufferSize;
            s.Open();
            s.Section();
            s.rec.calls.clear();
            s.file.TakeLog();
            s.Read();
            EXPECT_EQ(s.rec.Text(), "[88]" + text + kToBegin + "Bob[50:0][5:2]");

            const uint32_t tagEndPos = static_cast<uint32_t>(lead + 11);
            std::string seeks;
            for (const host::FileOp &op : s.file.log)
                if (op.kind == host::FileOp::kSeek) seeks += " " + std::to_string(op.arg);
            const std::string expected =
                tagEndPos % bufferSize == 0 ? " 0 " + std::to_string(tagEndPos) : " 0";
            EXPECT_EQ(seeks, expected);
        }
    }
}

TEST(AttributeReader, ReturnToATagEndPosJustPastTheBufferIsOneSeekAndNoReread) {
    // The blank after begin_tag is byte 2047, the last of the first buffer.
    const std::string doc = std::string(2037, 'x') + "<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>";
    host::Session s(test::Api(), doc);
    s.Open();
    s.Section();
    s.file.TakeLog();
    s.Read();
    EXPECT_EQ(s.file.TakeLog(),
              "seek(0) tell=0 read(2048)=2048 seek(2048) tell=2048 read(2048)=29 tell=2077 read(2048)=0");
    EXPECT_EQ(s.rec.Text(), "[18][90][88]" + std::string(2037, 'x') + kToBegin + "Bob[50:0][5:2]");
}
