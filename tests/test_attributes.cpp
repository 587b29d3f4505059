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
using test::ReadOnce;

namespace {

struct AttrCase {
    std::string tagRest;  // what follows "<begin_tag "
    std::string calls;    // between [88] and the final [5:2]
};

void CheckAttrCases(const std::vector<AttrCase> &cases) {
    for (const AttrCase &c : cases) {
        const std::string input = "<begin_tag " + c.tagRest;
        for (uint32_t size : test::kReadSizes) {
            SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(input) << ", reads of " << size);
            EXPECT_EQ(ReadOnce(input, nullptr, size).calls, "[88]" + c.calls + "[5:2]");
        }
    }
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
        {"type=\"MAIL_&TO\"/>", kToBegin},  // "&" and a byte that starts no reference: the byte
        {"type=\"MAIL&#95;TO\"/>", ""},     // numeric references are not decoded
        {"a=\"&quot;\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"&apos;\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"&gt;\" type=\"MAIL_TO\"/>", kToBegin},
        {"a=\"&amp;&lt;\" type=\"MAIL_TO\"/>", kToBegin},
        // An "&" right before the closing quote takes the quote as its
        // character, and the value runs on.
        {"a=\"x&\" type=\"MAIL_TO\"/>", ""},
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
        // An "&" as the 64th character still takes the quote after it, so
        // the value ends at the next quote; as the 65th it is skipped raw.
        {"a=\"" + x63 + "&\" type=\"MAIL_TO\"/>", ""},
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
    struct Case {
        std::string tagRest;
        uint32_t pastEnd;
    };
    const Case cases[] = {
        {"type", 1},              // name phase: given back
        {"type=", 2},             // quote test: consumed
        {"type=\"MAIL", 1},       // value phase: given back
        {"type=\"MAIL&", 2},      // the reference takes the end as its byte
        {"a=\"" + std::string(70, 'x'), 1},  // the skip of a long value: given back
    };
    for (const Case &c : cases) {
        const std::string input = "<begin_tag " + c.tagRest;
        for (uint32_t size : test::kReadSizes) {
            SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(input) << ", reads of " << size);
            const test::ReadOutcome out = ReadOnce(input, nullptr, size);
            EXPECT_EQ(out.calls, "[88][5:2]");
            EXPECT_EQ(out.record.resumePos, input.size() + c.pastEnd);
        }
    }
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
            host::Session s(test::Filter(), text + tag);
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
    host::Session s(test::Filter(), doc);
    s.Open();
    s.Section();
    s.file.TakeLog();
    s.Read();
    EXPECT_EQ(s.file.TakeLog(),
              "seek(0) tell=0 read(2048)=2048 seek(2048) tell=2048 read(2048)=29 tell=2077 read(2048)=0");
    EXPECT_EQ(s.rec.Text(), "[18][90][88]" + std::string(2037, 'x') + kToBegin + "Bob[50:0][5:2]");
}
