// The text scanner as the host sees it: bytes in, calls out.  Every vector
// is read at several read sizes, so each also runs with its bytes split
// across refills.  Then chunk ends for each kind of break answer, text
// output off, and save/restore repeating chunks exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

using namespace dedo;
using host::SaveBytes;
using host::Session;

namespace {

const host::FilterApi &Api() { return test::Filter(); }

const uint32_t kReadSizes[] = {1, 2, 3, 5, 2048};

std::string ReadOnce(const std::string &bytes, uint32_t maxRead) {
    Session s(Api(), bytes);
    s.file.maxRead = maxRead;
    s.Open();
    s.rec.calls.clear();
    s.Read();
    return s.rec.Text();
}

struct Vector {
    std::string input;
    const char *calls;  // between the chunk's [88] and the final [5:2]
};

void ExpectVectors(const std::vector<Vector> &vectors) {
    for (const Vector &v : vectors)
        for (uint32_t size : kReadSizes)
            EXPECT_EQ(ReadOnce(v.input, size), "[88]" + std::string(v.calls) + "[5:2]")
                << "input \"" << testing::PrintToString(v.input) << "\", reads of " << size;
}

std::string Bytes(const char *s, size_t n) { return std::string(s, n); }

}  // namespace

TEST(Scanner, PlainBytesTabsAndLineEnds) {
    ExpectVectors({
        {"", ""},
        {"a\r\nb", "a[5:1][5:1]b"},
        {"\n\n", "[5:1][5:1]"},
        {"a\tb\t", "ab"},
        {"x>y z", "x>y z"},
        {"\x01\x7F~", "\\u{1}\\u{7f}~"},
    });
}

TEST(Scanner, CharacterReferencesAreKnownByTheirFirstLetters) {
    ExpectVectors({
        {"&amp;&apos;&gt;&lt;&quot;!", "&'><\"!"},
        {"&gxy!&abcde!&lzz!&qwxyz!", ">!'!<!\"!"},
        {"&am;;x", "&x"},
        {"&#233;", "#233;"},
        {"&AMP;", "AMP;"},
        {"& x", " x"},
        {"&\nx", "\\u{a}x"},
        {"&\tx", "\\u{9}x"},
        {"&<p>", "<p>"},
        {"&&amp;", "&amp;"},
        {"&\xC3\xA9", "\\u{c3}"},
        {Bytes("&\0z", 3), "\\u{0}z"},
    });
}

TEST(Scanner, AReferenceCutShortByTheEndReportsItsCharacterOrNothing) {
    ExpectVectors({
        {"&", ""},
        {"x&", "x"},
        {"&g", ">"},
        {"&am", "&"},
        {"&a", "'"},
        {"&q", "\""},
    });
}

TEST(Scanner, Utf8SequencesOfEveryLength) {
    ExpectVectors({
        {"\xC3\xA9", "\\u{e9}"},
        {"\xDF\xBF", "\\u{7ff}"},
        {"\xE2\x82\xAC", "\\u{20ac}"},
        {"\xEF\xBF\xBF", "\\u{ffff}"},
        {"\xEF\xBB\xBF" "a", "\\u{feff}a"},
        {"\xF0\x9F\x98\x80x", "x"},
        {"\xF8\x88\x80\x80\x80x", "x"},
        {"\xFC\x84\x80\x80\x80\x80x", "x"},
        {"\xFE\x80\x80\x80\x80\x80\x80x", "x"},
        {"\xFF<\n&\r\t>ax", "x"},
        // Whatever follows the lead byte is taken, markup included.
        {"\xC3<p>", "\\u{fc}p>"},
        {"\xC3\n", "\\u{ca}"},
        {"\xE2&\r", "\\u{298d}"},
        {"\xC0\xBC", "<"},  // a character, not a tag
        {"\xED\xA0\x80", "\\u{d800}"},
    });
}

TEST(Scanner, LoneBytesAreDroppedAlone) {
    ExpectVectors({
        {"\x80" "ab", "ab"},
        {"\xBF" "ab", "ab"},
        {Bytes("\0ab", 3), "ab"},
        {"a\x80\x80\x80" "b", "ab"},
    });
}

TEST(Scanner, ASequenceCutShortByTheEndTakesFFForEachMissingByte) {
    ExpectVectors({
        {"\xC3", "\\u{ff}"},
        {"\xE2\x82", "\\u{20bf}"},
        {"\xE2", "\\u{2fff}"},
        {"x\xF0\x9F", "x"},
        {"\xFF", ""},
    });
}

// ---- Chunk ends ---------------------------------------------------------------------

TEST(ChunkEnds, TheFirstBreaksAnswerDecidesWhereTheChunkEnds) {
    struct Case {
        uint32_t answer;
        const char *first;
        int16_t firstResult;
        const char *second;  // the next read, when the first one stopped early
    };
    // Every other break answers 0, and the final break 9.
    const Case cases[] = {
        {1, "[88]a[5:1]", 1, "[88]b[5:1]c[5:2]"},
        {0x10001u, "[88]a[5:1]", 1, "[88]b[5:1]c[5:2]"},
        {0xFFFFFFFFu, "[88]a[5:1][5:2]", 9, "[88]b[5:1]c[5:2]"},
        {0xFFFFu, "[88]a[5:1][5:2]", 9, "[88]b[5:1]c[5:2]"},
        {0xFFFFFFFCu, "[88]a[5:1]", -4, "[88]b[5:1]c[5:2]"},
        {0x7FFFFFFCu, "[88]a[5:1]", -4, "[88]b[5:1]c[5:2]"},
        {2, "[88]a[5:1]b[5:1]c[5:2]", 9, nullptr},
        {0x10000u, "[88]a[5:1]b[5:1]c[5:2]", 9, nullptr},
        {0xFFFFFFFEu, "[88]a[5:1]b[5:1]c[5:2]", 9, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "first break answers 0x" << std::hex << c.answer);
        Session s(Api(), "a\nb\nc");
        const uint32_t answer = c.answer;
        s.rec.breakAnswer = [answer](uint32_t kind, uint64_t index) -> int32_t {
            if (index == 0) return static_cast<int32_t>(answer);
            return kind == DEDO_BREAK_END ? 9 : 0;
        };
        s.Open();
        EXPECT_EQ(s.Read(), c.firstResult);
        EXPECT_EQ(s.rec.TakeText(), c.first);
        if (c.second != nullptr) {
            EXPECT_EQ(s.Record().resumePos, 2u);
            EXPECT_EQ(s.Read(), 9);
            EXPECT_EQ(s.rec.TakeText(), c.second);
        }
    }
}

TEST(ChunkEnds, TheFinalBreaksAnswerIsTheReadsResultInSixteenBits) {
    const std::pair<uint32_t, int16_t> cases[] = {
        {0, 0}, {1, 1}, {0xFFFFFFFCu, -4}, {0x00012345u, 0x2345}, {0xFFFFFFFFu, -1}, {0x8000u, -32768}};
    for (const auto &c : cases) {
        Session s(Api(), "ab");
        const uint32_t answer = c.first;
        s.rec.breakAnswer = [answer](uint32_t, uint64_t) { return static_cast<int32_t>(answer); };
        s.Open();
        EXPECT_EQ(s.Read(), c.second) << std::hex << answer;
        EXPECT_EQ(s.rec.Text(), "[88]ab[5:2]");
    }
}

TEST(ChunkEnds, AChunkEndsRightAfterTheByteOrTagWhoseBreakEndedIt) {
    struct Case {
        const char *input;
        const char *first;
        uint32_t resume;
        const char *second;
    };
    const Case cases[] = {
        {"a\r\nb", "[88]a[5:1]", 2, "[88][5:1]b[5:2]"},
        {"a</p x>b", "[88]a[5:1]", 7, "[88]b[5:2]"},
    };
    for (const Case &c : cases) {
        Session s(Api(), c.input);
        s.rec.breakAnswer = [](uint32_t, uint64_t index) { return index == 0 ? 1 : 0; };
        s.Open();
        EXPECT_EQ(s.Read(), 1) << c.input;
        EXPECT_EQ(s.rec.TakeText(), c.first) << c.input;
        EXPECT_EQ(s.Record().resumePos, c.resume) << c.input;
        EXPECT_EQ(s.Read(), 0) << c.input;
        EXPECT_EQ(s.rec.TakeText(), c.second) << c.input;
    }
}

// ---- Text output off ------------------------------------------------------------------

namespace {

void SetFlags(Session &s, uint16_t flags) {
    SaveRecord r = s.Record();
    r.flags = flags;
    SaveBytes b;
    std::memcpy(b.data(), &r, sizeof r);
    s.Restore(b);
}

}  // namespace

TEST(TextOutput, OffReportsNoTextAndNoLineEndsButStillReadsTags) {
    const std::string input =
        "a\r\n&amp;\xC3\xA9\t<begin_tag type=\"MAIL_TO\"/>b<end_tag/>&</p>\xC3</p>z";
    struct Case {
        uint16_t flags;
        const char *calls;
    };
    const Case cases[] = {
        {0x0000, "[88][97:1366a][2][49:0,1366a][50:0][5:1][5:1][5:2]"},
        {0xFFFE, "[88][97:1366a][2][49:0,1366a][50:0][5:1][5:1][5:2]"},
        {0x0001, "[88]a[5:1][5:1]&\\u{e9}[97:1366a][2][49:0,1366a]b[50:0]</p>\\u{fc}/p>z[5:2]"},
        {0xFFFF, "[88]a[5:1][5:1]&\\u{e9}[97:1366a][2][49:0,1366a]b[50:0]</p>\\u{fc}/p>z[5:2]"},
    };
    for (const Case &c : cases) {
        for (uint32_t size : kReadSizes) {
            Session s(Api(), input);
            s.file.maxRead = size;
            s.Open();
            SetFlags(s, c.flags);
            s.Read();
            EXPECT_EQ(s.rec.Text(), c.calls) << "flags " << std::hex << c.flags << ", reads of " << std::dec << size;
        }
    }
    // The tag reader still records where each tag's name ends: on the ">"
    // of the last "</p>".
    Session s(Api(), input);
    s.Open();
    SetFlags(s, 0);
    s.Read();
    EXPECT_EQ(s.Record().tagEndPos, input.rfind('>'));
}

namespace {

// Routine 1 that records the character and turns text output off after "b".
Session *g_session = nullptr;

int32_t DEDO_CALL CharThenOffAfterB(uint32_t ch, uintptr_t u1, uintptr_t u2) {
    reinterpret_cast<host::Recorder *>(u1)->Record(DEDO_SO_CHAR, ch, 0, 0, 0, u2);
    if (ch == 'b') SetFlags(*g_session, 0);
    return 0;
}

}  // namespace

TEST(TextOutput, TurnedOffDuringACharacterCallStopsTextFromTheNextByte) {
    Session s(Api(), "abcd\nef&amp;\xC3\xA9<end_tag/>g");
    g_session = &s;
    Api().setSoRtn(DEDO_SO_CHAR, dedo_char_routine(CharThenOffAfterB), s.proc);
    s.Open();
    s.Read();
    g_session = nullptr;
    EXPECT_EQ(s.rec.Text(), "[88]ab[50:0][5:2]");
}

// ---- Save and restore ----------------------------------------------------------------

namespace {

struct Chunk {
    SaveBytes before, after;
    int16_t result;
    std::string calls;
};

std::string Document() {
    std::string doc;
    for (int i = 0; i < 120; i++) {
        doc += "<begin_tag type=\"MAIL_SUBJECT\"/>Hi &amp; caf\xC3\xA9 " + std::to_string(i) + "<end_tag/>\r\n";
        doc += "<p>line\twith \xE2\x82\xAC</p>\n";
    }
    return doc + "end";
}

void EndEveryLine(Session &s) {
    s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_LINE ? 1 : 0; };
}

Chunk ReadChunk(Session &s) {
    Chunk c;
    c.before = s.Save();
    s.rec.calls.clear();
    c.result = s.Read();
    c.calls = s.rec.Text();
    c.after = s.Save();
    return c;
}

}  // namespace

TEST(SaveRestore, ARestoredRecordRepeatsEveryChunkExactlyInTheSameAndInAFreshInstance) {
    const std::string doc = Document();
    ASSERT_GT(doc.size(), 3u * 2048);
    Session s(Api(), doc);
    EndEveryLine(s);
    s.Open();
    s.Section();
    std::vector<Chunk> chunks;
    do chunks.push_back(ReadChunk(s));
    while (chunks.back().result == 1 && chunks.size() < 10000);
    ASSERT_EQ(chunks.back().result, 0);
    ASSERT_GT(chunks.size(), 400u);

    // The same instance, jumping backwards through the document.
    for (size_t k = chunks.size(); k-- > 0;) {
        s.Restore(chunks[k].before);
        const Chunk again = ReadChunk(s);
        ASSERT_EQ(again.calls, chunks[k].calls) << "chunk " << k;
        ASSERT_EQ(again.result, chunks[k].result) << "chunk " << k;
        ASSERT_EQ(again.after, chunks[k].after) << "chunk " << k;
    }

    // A fresh instance on the same file, with reads of another size.
    for (size_t k = 0; k < chunks.size(); k++) {
        Session f(Api(), doc);
        f.file.maxRead = 1 + static_cast<uint32_t>(k % 7);
        EndEveryLine(f);
        f.Open();
        f.Restore(chunks[k].before);
        const Chunk again = ReadChunk(f);
        ASSERT_EQ(again.calls, chunks[k].calls) << "chunk " << k;
        ASSERT_EQ(again.result, chunks[k].result) << "chunk " << k;
        ASSERT_EQ(again.after, chunks[k].after) << "chunk " << k;
    }
}
