// The text scanner as the host sees it: bytes in, calls out.  Every vector
// goes through the one chunking harness (every read size, and embedded so
// that the buffered path takes it).  Then chunk ends for each kind of break
// answer, text output off, a host that changes its routines from inside
// them, and save/restore repeating chunks exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup_support.h"

using namespace dedo;
using test::Api;
using host::SaveBytes;
using host::Session;
using test::CheckVectors;
using test::Vector;

namespace {

std::string Bytes(const char *s, size_t n) { return std::string(s, n); }

const std::string kFffd = "\\u{fffd}";

}  // namespace

TEST(Scanner, PlainBytesTabsAndLineEnds) {
    CheckVectors({
        {"", ""},
        {"a\r\nb", "a[5:1][5:1]b"},
        {"\n\n", "[5:1][5:1]"},
        {"a\tb\t", "ab"},
        {"x>y z", "x>y z"},
        {"\x01\x7F~", "\\u{1}\\u{7f}~"},
        {Bytes("\0ab", 3), "ab"},
    });
}

TEST(Scanner, OnlyTheFiveReferencesWrittenInFullAreDecoded) {
    CheckVectors({
        {"&amp;&apos;&gt;&lt;&quot;!", "&'><\"!"},
        {"AT&T, Q&A & done", "AT&T, Q&A & done"},
        {"?a=1&lang=en", "?a=1&lang=en"},
        {"x&g<end_tag/>y", "x&g[50:0]y"},
        {"&gxy&abcde&am;;x", "&gxy&abcde&am;;x"},
        {"&#233;&AMP;&Amp;", "&#233;&AMP;&Amp;"},
        {"&&amp;&&", "&&&&"},
        {"&\xC3\xA9", "&\\u{e9}"},
        {Bytes("&\0z", 3), "&z"},
        {"&\tx", "&x"},
        {"&\nx", "&[5:1]x"},
        {"&</p>x", "&[5:1]x"},
    });
}

// After the "&", each prefix of each reference, then a byte that continues
// none of them: the "&" and the letters are text, and that byte keeps its
// own meaning.
TEST(Scanner, APrefixOfAReferenceIsTextAndTheByteAfterItIsScannedAfresh) {
    const std::string names[] = {"amp;", "apos;", "gt;", "lt;", "quot;"};
    const std::pair<std::string, std::string> followers[] = {
        {"</p>", "[5:1]"}, {"z", "z"}, {"\r", "[5:1]"}, {"&lt;", "<"}, {"", ""}};
    std::vector<Vector> vectors;
    for (const std::string &name : names)
        for (size_t k = 0; k < name.size(); k++)
            for (const auto &f : followers)
                vectors.push_back({"&" + name.substr(0, k) + f.first, "&" + name.substr(0, k) + f.second, -1,
                                   f.first.empty() ? 1u : 0u});
    CheckVectors(vectors);
}

TEST(Scanner, Utf8SequencesOfEveryLength) {
    CheckVectors({
        {"\xC3\xA9", "\\u{e9}"},
        {"\xDF\xBF", "\\u{7ff}"},
        {"\xE2\x82\xAC", "\\u{20ac}"},
        {"\xEF\xBF\xBF", "\\u{ffff}"},
        {"\xEF\xBB\xBF" "a", "\\u{feff}a"},
        // Beyond U+FFFF: a surrogate pair, high half first.
        {"\xF0\x9F\x98\x80x", "\\u{d83d}\\u{de00}x"},
        {"\xF0\x90\x80\x80", "\\u{d800}\\u{dc00}"},
        {"\xF0\xA0\x80\x8B", "\\u{d840}\\u{dc0b}"},
        {"\xF4\x8F\xBF\xBF", "\\u{dbff}\\u{dfff}"},
        // Mixed scripts, plain bytes between the sequences.
        {"\xD0\xBF\xD1\x80\xD0\xB8 \xE4\xB8\xAD\xE6\x96\x87, ok \xF0\x9F\x98\x80!",
         "\\u{43f}\\u{440}\\u{438} \\u{4e2d}\\u{6587}, ok \\u{d83d}\\u{de00}!"},
        // Overlong 2- and 3-byte forms and surrogate values keep their value.
        {"\xC0\xAF", "/"},
        {"\xC0\xBC", "<"},  // a character, not a tag
        {"\xE0\x81\x81", "A"},
        {"\xED\xA0\x80", "\\u{d800}"},
    });
}

TEST(Scanner, BytesThatStartNoCharacterAreEachOneReplacement) {
    CheckVectors({
        {"\x80" "ab", kFffd + "ab"},
        {"\xBF", kFffd},
        {"a\x80\x80\x80" "b", "a" + kFffd + kFffd + kFffd + "b"},
        {"\xC3\xA9\xA9", "\\u{e9}" + kFffd},
        {"\xF8x\xF9\xFA\xFB\xFC\xFD\xFE\xFF", kFffd + "x" + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
        {"\xFF" "abcdefg", kFffd + "abcdefg"},
        {"\xF8\x88\x80\x80\x80x", kFffd + kFffd + kFffd + kFffd + kFffd + "x"},
        // A whole 4-byte form outside U+10000..U+10FFFF, or with a lead of
        // 0xF5..0xF7, is one replacement.
        {"\xF0\x8F\xBF\xBFx", kFffd + "x"},
        {"\xF4\x90\x80\x80", kFffd},
        {"\xF5\x80\x80\x80x", kFffd + "x"},
        {"\xF7\xBF\xBF\xBF", kFffd},
    });
}

// Each sequence cut after each of its bytes, before markup, a line end, a
// plain byte, another sequence or the end: one replacement, and the byte
// that cut it keeps its meaning.
TEST(Scanner, ASequenceEndsAtTheFirstByteThatCannotContinueIt) {
    const std::string sequences[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF5\x80\x80\x80"};
    const std::pair<std::string, std::string> followers[] = {
        {"</p>", "[5:1]"}, {"&amp;", "&"},        {"\r", "[5:1]"}, {"\n", "[5:1]"},
        {"a", "a"},        {"\xC3\xA9", "\\u{e9}"}, {"", ""}};
    std::vector<Vector> vectors;
    for (const std::string &seq : sequences)
        for (size_t cut = 1; cut < seq.size(); cut++)
            for (const auto &f : followers)
                vectors.push_back({seq.substr(0, cut) + f.first, kFffd + f.second, -1, f.first.empty() ? 1u : 0u});
    CheckVectors(vectors);
}

// A Latin-1 byte in a header: the subject ends where its end mark stands,
// and the next field is whole.
TEST(Scanner, ABadByteNeverSwallowsMarkup) {
    CheckVectors({{"<begin_tag type=\"MAIL_SUBJECT\"/>Caf\xE9<end_tag/>\n<begin_tag type=\"MAIL_TO\"/>bob@x.org"
                   "<end_tag/>\n",
                   test::Begin(0x1366D, 0x1366D, 0) + "Caf" + kFffd + test::End(0) + "[5:1]" +
                       test::Begin(0x1366A, 0x1366A, 1) + "bob@x.org" + test::End(1) + "[5:1]"}});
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
        test::ForEachReading("a\nb\nc", true, [&c](Session &s, const test::Reading &reading) {
            const uint32_t answer = c.answer;
            s.rec.breakAnswer = [answer](uint32_t kind, uint64_t index) -> int32_t {
                if (index == 0) return static_cast<int32_t>(answer);
                return kind == DEDO_BREAK_END ? 9 : 0;
            };
            s.Open();
            EXPECT_EQ(s.Read(), c.firstResult);
            EXPECT_EQ(s.rec.TakeText(), c.first);
            if (c.second != nullptr) {
                EXPECT_EQ(s.Record().resumePos, 2u + reading.Start());
                EXPECT_EQ(s.Read(), 9);
                EXPECT_EQ(s.rec.TakeText(), c.second);
            }
        });
    }
}

TEST(ChunkEnds, TheFinalBreaksAnswerIsTheReadsResultInSixteenBits) {
    const std::pair<uint32_t, int16_t> cases[] = {
        {0, 0}, {1, 1}, {0xFFFFFFFCu, -4}, {0x00012345u, 0x2345}, {0xFFFFFFFFu, -1}, {0x8000u, -32768}};
    for (const auto &c : cases) {
        test::ForEachReading("ab", true, [&c](Session &s, const test::Reading &) {
            const uint32_t answer = c.first;
            s.rec.breakAnswer = [answer](uint32_t, uint64_t) { return static_cast<int32_t>(answer); };
            s.Open();
            EXPECT_EQ(s.Read(), c.second) << std::hex << answer;
            EXPECT_EQ(s.rec.Text(), "[88]ab[5:2]");
        });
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
        {"\xF0\x9F\x98\x80\r\nb", "[88]\\u{d83d}\\u{de00}[5:1]", 5, "[88][5:1]b[5:2]"},
    };
    for (const Case &c : cases) {
        test::ForEachReading(c.input, true, [&c](Session &s, const test::Reading &reading) {
            s.rec.breakAnswer = [](uint32_t, uint64_t index) { return index == 0 ? 1 : 0; };
            s.Open();
            EXPECT_EQ(s.Read(), 1);
            EXPECT_EQ(s.rec.TakeText(), c.first);
            EXPECT_EQ(s.Record().resumePos, c.resume + reading.Start());
            EXPECT_EQ(s.Read(), 0);
            EXPECT_EQ(s.rec.TakeText(), c.second);
        });
    }
}

// ---- Text output off ------------------------------------------------------------------

namespace {

void SetFlags(Session &s, uint16_t flags) {
    test::EditRecord(s, [flags](SaveRecord &r) { r.flags = flags; });
}

}  // namespace

TEST(TextOutput, OffReportsNoTextAndNoLineEndsButStillReadsTags) {
    const std::string input =
        "a\r\n&amp;\xC3\xA9\t<begin_tag type=\"MAIL_TO\"/>b<end_tag/>&</p>\xC3</p>\xF0\x9F\x98\x80z";
    const std::string off = "[97:1366a][2][49:0,1366a][50:0][5:1][5:1]";
    const std::string on = "a[5:1][5:1]&\\u{e9}[97:1366a][2][49:0,1366a]b[50:0]&[5:1]" + kFffd +
                           "[5:1]\\u{d83d}\\u{de00}z";
    for (const uint16_t flags : {0x0000, 0xFFFE, 0x0001, 0xFFFF}) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << flags);
        // The tag reader still records where each tag's name ends: on the
        // ">" of the last "</p>".
        CheckVectors({{input, (flags & 1) ? on : off, static_cast<int64_t>(input.rfind("</p>") + 3)}},
                     [flags](Session &s) { SetFlags(s, flags); });
    }
}

namespace {

// Routine 1 that records the character and turns text output off at one
// character.
Session *g_session = nullptr;
uint32_t g_offAt = 0;

int32_t DEDO_CALL CharThenOff(uint32_t ch, uintptr_t u1, uintptr_t) {
    reinterpret_cast<host::Recorder *>(u1)->Char(ch);
    if (ch == g_offAt) SetFlags(*g_session, 0);
    return 0;
}

}  // namespace

// The halves of a pair, and an "&" with the letters after it, are reported
// together; text output off takes effect from the byte after them.
TEST(TextOutput, TurnedOffDuringACharacterCallStopsTextFromTheNextByte) {
    struct Case {
        std::string input;
        uint32_t offAt;
        std::string calls;
    };
    const Case cases[] = {
        {"abcd\nef&amp;\xC3\xA9<end_tag/>g", 'b', "ab[50:0]"},
        {"x\xF0\x9F\x98\x80y\xC3\xA9<end_tag/>z", 0xD83D, "x\\u{d83d}\\u{de00}[50:0]"},
        {"x&lang\n&amp;<end_tag/>z", '&', "x&l[50:0]"},
        {"x&quo<end_tag/>z", '&', "x&quo[50:0]"},
    };
    for (const Case &c : cases) {
        test::ForEachReading(c.input, true, [&c](Session &s, const test::Reading &) {
            g_session = &s;
            g_offAt = c.offAt;
            Api().setSoRtn(DEDO_SO_CHAR, dedo_char_routine(CharThenOff), s.proc);
            s.Open();
            s.Read();
            g_session = nullptr;
            EXPECT_EQ(s.rec.Text(), "[88]" + c.calls + "[5:2]");
        });
    }
}

// ---- A host that changes its routines from inside them ---------------------------------

namespace {

// Two character routines that log into one line, each with its own mark,
// and a switch from the first to the second at a given call.
struct Switching {
    ProcRecord *proc = nullptr;
    std::string log;
    int calls = 0;
    int switchAt = 0;
};
Switching g_switching;

int32_t DEDO_CALL SecondChar(uint32_t ch, uintptr_t, uintptr_t) {
    g_switching.log += "B" + std::to_string(ch) + " ";
    return 0;
}

int32_t DEDO_CALL FirstChar(uint32_t ch, uintptr_t, uintptr_t) {
    g_switching.log += "A" + std::to_string(ch) + " ";
    if (++g_switching.calls == g_switching.switchAt)
        test::Api().setSoRtn(DEDO_SO_CHAR, dedo_char_routine(SecondChar), g_switching.proc);
    return 0;
}

// A character routine whose object lives on the heap: at a given call it
// uninstalls itself, clears the user words and frees the object, as a host
// that is done with the text may.
struct Owned {
    ProcRecord *proc;
    int left;
    std::vector<uint32_t> seen;
};
std::vector<uint32_t> g_ownedSeen, g_afterUninstall;

int32_t DEDO_CALL OwnedChar(uint32_t ch, uintptr_t u1, uintptr_t) {
    if (u1 == 0) {  // called again after it uninstalled itself
        g_afterUninstall.push_back(ch);
        return 0;
    }
    Owned *o = reinterpret_cast<Owned *>(u1);
    o->seen.push_back(ch);
    if (--o->left == 0) {
        test::Api().setSoRtn(DEDO_SO_CHAR, nullptr, o->proc);
        test::Api().setUser(0, 0, o->proc);
        g_ownedSeen = o->seen;
        delete o;
    }
    return 0;
}

int32_t DEDO_CALL QuietBreak(uint32_t, uint32_t, uintptr_t, uintptr_t) { return 0; }

std::vector<uint32_t> CharUnits(const std::string &doc) {
    Session s(Api(), doc);
    s.Open();
    s.Read();
    std::vector<uint32_t> units;
    for (const host::Call &k : s.rec.calls)
        if (k.id == DEDO_SO_CHAR) units.push_back(k.args[0]);
    return units;
}

const std::string kRoutineDoc = "ab\xC3\xA9\xE2\x82\xAC" "c&amp;d\xF0\x9F\x98\x80" "e&lx\nf<p>g\xFFh";

}  // namespace

// Routine 1 replaced from inside routine 1 after each character in turn:
// every later character goes to the new routine, on every path.
TEST(RoutineTable, ARoutineReplacedFromInsideARoutineTakesTheNextCharacter) {
    const std::vector<uint32_t> units = CharUnits(kRoutineDoc);
    ASSERT_EQ(units.size(), 17u);
    for (int at = 1; at <= static_cast<int>(units.size()); at++) {
        std::string expected;
        for (size_t i = 0; i < units.size(); i++)
            expected += (static_cast<int>(i) < at ? "A" : "B") + std::to_string(units[i]) + " ";
        SCOPED_TRACE(testing::Message() << "switch after call " << at);
        test::ForEachReading(kRoutineDoc, true, [at, &expected](Session &s, const test::Reading &) {
            g_switching = Switching{s.proc, "", 0, at};
            Api().setSoRtn(DEDO_SO_CHAR, dedo_char_routine(FirstChar), s.proc);
            s.Open();
            s.Read();
            EXPECT_EQ(g_switching.log, expected);
        });
    }
}

// A routine that uninstalls itself, clears the user words and frees its
// object is never called again, and the scan goes on without it.
TEST(RoutineTable, ARoutineThatUninstallsItselfIsNotCalledAgain) {
    const std::vector<uint32_t> units = CharUnits(kRoutineDoc);
    for (int at = 1; at <= static_cast<int>(units.size()); at++) {
        SCOPED_TRACE(testing::Message() << "uninstalled at call " << at);
        test::ForEachReading(kRoutineDoc, true, [at, &units](Session &s, const test::Reading &) {
            s.Open();
            // The user words are the routine's object from here on: only
            // routines 1 and 5 are called.
            Api().setSoRtn(DEDO_SO_CHUNK_BEGIN, nullptr, s.proc);
            Api().setSoRtn(DEDO_SO_BREAK, dedo_break_routine(QuietBreak), s.proc);
            Api().setSoRtn(DEDO_SO_CHAR, dedo_char_routine(OwnedChar), s.proc);
            Api().setUser(reinterpret_cast<uintptr_t>(new Owned{s.proc, at, {}}), 0, s.proc);
            g_ownedSeen.clear();
            g_afterUninstall.clear();
            EXPECT_EQ(s.Read(), 0);
            EXPECT_EQ(g_ownedSeen, std::vector<uint32_t>(units.begin(), units.begin() + at));
            EXPECT_EQ(g_afterUninstall, std::vector<uint32_t>());
            EXPECT_EQ(s.Record().resumePos, s.file.data.size() + 1);
        });
    }
}

// Without routine 1 nothing is called for text, on any path, and the
// breaks still come.
TEST(RoutineTable, WithoutRoutineOneTextCallsNothing) {
    CheckVectors({{kRoutineDoc, "[5:1]"}}, [](Session &s) { s.api.setSoRtn(DEDO_SO_CHAR, nullptr, s.proc); });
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
        // A surrogate pair just before the line end that ends the chunk.
        doc += "<p>line\twith \xE2\x82\xAC \xF0\x9F\x98\x80</p>&lang=\xF0\xA0\x80\x8B\n";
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
