// The field marks: every row of the field table as the host receives it,
// names that come close to a row, the field counter across begins, ends and
// save/restore, the paragraph break of a closing p and its answers, and the
// order of the calls against the reading of the tag.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "markup_support.h"

using namespace dedo;
using test::Begin;
using test::End;
using test::kToBegin;

namespace {

struct FieldRowCopy {
    // Position in the table, for the reader of the list. The tests compare rows by index and do
    // not look at it, and rows made from the header's list carry -1.
    int row;
    const char *name;
    // The two identifiers passed on when the field begins. They are equal in some rows, such as
    // MAIL_TO, and differ in others, such as MAIL_PRIORITY with 0x14E8D and 0x136A9, so a swapped
    // pair shows.
    uint32_t firstId, secondId;
};

// The 82 fields, typed here independently of the filter's own table so that
// a wrong row there shows up as a failure here.
const FieldRowCopy kExpectedFields[] = {
    {0, "MAIL_TO", 0x1366A, 0x1366A},
    {1, "MAIL_SUBJECT", 0x1366D, 0x1366D},
    {2, "MAIL_CC", 0x1366B, 0x1366B},
    {3, "MAIL_BCC", 0x1366C, 0x1366C},
    {4, "MAIL_IMPORTANCE", 0x13672, 0x13672},
    {5, "MAIL_SENSITIVITY", 0x13673, 0x13673},
    {6, "MAIL_MSGFLAG", 0x1366E, 0x1366E},
    {7, "MAIL_ALTERNATE_RECIPIENT_ALLOWED", 0x14E8C, 0x13685},
    {8, "MAIL_PRIORITY", 0x14E8D, 0x136A9},
    {9, "MAIL_CLIENT_SUBMIT_TIME", 0x14E8E, 0x13683},
    {10, "MAIL_CREATION_TIME", 0x14E8F, 0x13687},
    {11, "MAIL_LAST_MODIFICATION_TIME", 0x1367D, 0x13681},
    {12, "MAIL_SUBMIT_TIME", 0x13683, 0x13683},
    {13, "MAIL_CONVERSATION_INDEX", 0x14E92, 0x13688},
    {14, "MAIL_CONVERSATION_TOPIC", 0x14E93, 0x13689},
    {15, "MAIL_CC_ME", 0x13684, 0x13684},
    {16, "MAIL_RECEIVED", 0x1367F, 0x1367F},
    {17, "MAIL_FLAGSTS", 0x1366F, 0x1366F},
    {18, "MAIL_SIZE", 0x13680, 0x13680},
    {19, "MAIL_SUBMISSION_ID", 0x14E98, 0x1368A},
    {20, "MAIL_MESSAGE_CLASS", 0x14E99, 0x1368B},
    {21, "MAIL_ORIGINATOR_DELIVERY_REPORT_REQUESTED", 0x14E9A, 0x1368C},
    {22, "MAIL_READ_RECEIPT_REQUESTED", 0x14E9B, 0x1368D},
    {23, "MAIL_RCVD_REPRESENTING_ADDRTYPE", 0x14E9C, 0x1368E},
    {24, "MAIL_RCVD_REPRESENTING_EMAIL_ADDRESS", 0x14E9D, 0x1368F},
    {25, "MAIL_RCVD_REPRESENTING_ENTRYID", 0x14E9E, 0x13690},
    {26, "MAIL_RCVD_REPRESENTING_NAME", 0x14E9F, 0x13691},
    {27, "MAIL_RCVD_REPRESENTING_SEARCH_KEY", 0x14EA0, 0x13692},
    {28, "MAIL_RECEIVED_BY_ADDRTYPE", 0x14EA1, 0x13693},
    {29, "MAIL_RECEIVED_BY_EMAIL_ADDRESS", 0x14EA2, 0x13694},
    {30, "MAIL_RECEIVED_BY_ENTRYID", 0x14EA3, 0x13695},
    {31, "MAIL_RECEIVED_BY_NAME", 0x14EA4, 0x13696},
    {32, "MAIL_RECEIVED_BY_SEARCH_KEY", 0x14EA5, 0x13697},
    {33, "MAIL_RTF_IN_SYNC", 0x14EA6, 0x13698},
    {34, "MAIL_RTF_SYNC_BODY_COUNT", 0x14EA7, 0x13699},
    {35, "MAIL_RTF_SYNC_BODY_CRC", 0x14EA8, 0x1369A},
    {36, "MAIL_RTF_SYNC_BODY_TAG", 0x14EA9, 0x1369B},
    {37, "MAIL_RTF_SYNC_PREFIX_COUNT", 0x14EAA, 0x1369C},
    {38, "MAIL_RTF_SYNC_TRAILING_COUNT", 0x14EAB, 0x1369D},
    {39, "MAIL_SEARCH_KEY", 0x14EAC, 0x1369E},
    {40, "MAIL_SENDER_ADDRTYPE", 0x14EAD, 0x1369F},
    {41, "MAIL_SENDER_EMAIL_ADDRESS", 0x14EAE, 0x136A5},
    {42, "MAIL_SENDER_ENTRYID", 0x14EAF, 0x136A6},
    {43, "MAIL_SENDER_NAME", 0x14EB0, 0x136A2},
    {44, "MAIL_SENDER_SEARCH_KEY", 0x14EB1, 0x136A3},
    {45, "MAIL_SENT_REPRESENTING_ADDRTYPE", 0x14EB2, 0x136A4},
    {46, "MAIL_SENT_REPRESENTING_EMAIL_ADDRESS", 0x14EB3, 0x136A5},
    {47, "MAIL_SENT_REPRESENTING_ENTRYID", 0x14EB4, 0x136A6},
    {48, "MAIL_FROM", 0x1367C, 0x1367C},
    {49, "MAIL_SENT_REPRESENTING_SEARCH_KEY", 0x14EB6, 0x136A7},
    {50, "MAIL_TRANSPORT_MESSAGE_HEADERS", 0x14EB7, 0x136A8},
    {51, "MAIL_AUTO_FORWARDED", 0x14EB8, 0x136AA},
    {52, "MAIL_DEFERRED_DELIVERY_TIME", 0x14EB9, 0x136AB},
    {53, "MAIL_EXPIRY_TIME", 0x14EBA, 0x136AC},
    {54, "MAIL_LATEST_DELIVERY_TIME", 0x14EBB, 0x136AD},
    {55, "MAIL_RECIPIENT_REASSIGNMENT_PROHIBITED", 0x14EBC, 0x136AE},
    {56, "MAIL_REPLY_TIME", 0x14EBD, 0x136AF},
    {57, "MAIL_REPORT_TAG", 0x14EBE, 0x136B0},
    {58, "MAIL_RESPONSE_REQUESTED", 0x14EBF, 0x136B1},
    {59, "MAIL_REPLY_REQUESTED", 0x14EC0, 0x136B2},
    {60, "MAIL_DELETE_AFTER_SUBMIT", 0x14EC1, 0x136B3},
    {61, "MAIL_MESSAGE_LOCALE_ID", 0x14EC2, 0x136B4},
    {62, "MAIL_CREATOR_NAME", 0x14EC3, 0x136B5},
    {63, "MAIL_CREATOR_ENTRYID", 0x14EC4, 0x136B6},
    {64, "MAIL_LAST_MODIFIER_NAME", 0x14EC5, 0x136B7},
    {65, "MAIL_LAST_MODIFIER_ENTRYID", 0x14EC6, 0x136B8},
    {66, "MAIL_INTERNET_ARTICLE_NUMBER ", 0x14EC7, 0x136B9},
    {67, "MAIL_NT_SECURITY_DESCRIPTOR", 0x14EC8, 0x136BA},
    {68, "MAIL_TRUST_SENDER", 0x14EC9, 0x136BB},
    {69, "MAIL_INTERNET_MESSAGE_ID", 0x14ECA, 0x136BC},
    {70, "MAIL_ATTR_HIDDEN", 0x14ECB, 0x136BD},
    {71, "MAIL_ATTR_SYSTEM", 0x14ECC, 0x136BE},
    {72, "MAIL_ATTR_READONLY", 0x14ECD, 0x136BF},
    {73, "MAIL_INTERNET_CPID", 0x14ECE, 0x136C0},
    {74, "MAIL_MESSAGE_CODEPAGE", 0x14ECF, 0x136C1},
    {75, "MAIL_SENDER_FLAGS", 0x14ED0, 0x136C2},
    {76, "MAIL_SENT_REPRESENTING_FLAGS", 0x14ED1, 0x136C3},
    {77, "MAIL_RCVD_BY_FLAGS", 0x14ED2, 0x136C4},
    {78, "MAIL_RCVD_REPRESENTING_FLAGS", 0x14ED3, 0x136C5},
    {79, "MAIL_INET_MAIL_OVERRIDE_FORMAT", 0x14ED4, 0x136C6},
    {80, "MAIL_MSG_EDITOR_FORMAT", 0x14ED5, 0x136C7},
    {81, "MAIL_PROFILE_CONNECT_FLAGS", 0x14ED6, 0x136C8},
};

}  // namespace

// Every row gets a small document of its own, so the mark numbers start at 0 each time and a
// failure points to one row.
TEST(FieldMarks, EveryFieldBeginsWithItsTwoIdentifiersAndEnds) {
    // A row lost from the copy above would otherwise just leave its field untested.
    ASSERT_EQ(std::size(kExpectedFields), 82u);
    std::vector<test::Vector> vectors;
    for (const FieldRowCopy &f : kExpectedFields)
        vectors.push_back({std::string("<begin_tag type=\"") + f.name + "\"/>v<end_tag/>",
                           Begin(f.firstId, f.secondId, 0) + "v" + End(0)});
    test::CheckVectors(vectors);
}

// Ties three things together: the list in the public header, the copy typed above, and what the
// library does when it meets each keyword.
TEST(FieldList, TheHeadersRowsAreTheTableTheLibraryAnswersWithUniqueKeywordsAndFirstIds) {
// DEDO_FIELD_LIST applies the macro it is given to each of its rows, so ROW turns the list into
// initializers. The list has no index to offer, hence the -1.
#define ROW(keyword, firstId, secondId) {-1, keyword, firstId, secondId},
    const FieldRowCopy header[] = {DEDO_FIELD_LIST(ROW)};
#undef ROW
    // Checked before the loop, which uses one index for both arrays and would run past the shorter
    // one.
    ASSERT_EQ(std::size(header), std::size(kExpectedFields));
    EXPECT_EQ(std::size(header), size_t(DEDO_FIELD_COUNT));
    std::set<std::string> keywords;
    std::set<uint32_t> firstIds;
    for (size_t i = 0; i < std::size(header); i++) {
        const FieldRowCopy &h = header[i];
        SCOPED_TRACE(testing::Message() << "row " << i << " \"" << h.name << "\"");
        EXPECT_STREQ(h.name, kExpectedFields[i].name);
        EXPECT_EQ(h.firstId, kExpectedFields[i].firstId);
        EXPECT_EQ(h.secondId, kExpectedFields[i].secondId);
        // insert reports false in second when the keyword is already in the set, so the later of
        // two equal rows is the one reported.
        EXPECT_TRUE(keywords.insert(h.name).second) << "keyword repeated";
        // Only first ids have to be unique. Second ids do repeat: rows 41 and 46 both have
        // 0x136A5, and rows 9 and 12 both have 0x13683.
        EXPECT_TRUE(firstIds.insert(h.firstId).second) << "first id repeated";
        const std::string doc = std::string("<begin_tag type=\"") + h.name + "\"/>v<end_tag/>";
        // The whole text of a read: 88 opens the chunk, the field comes with number 0, and the
        // break of kind 2 closes the input.
        EXPECT_EQ(test::Calls(doc), "[88]" + Begin(h.firstId, h.secondId, 0) + "v" + End(0) + "[5:2]");
    }
}

// A name must match a row byte for byte: letter case, blanks at either side, a missing or an extra
// letter all count as different. The text after the tag still comes through, so a near miss loses
// its mark and nothing else.
TEST(FieldMarks, NamesThatComeCloseToARowOpenNothing) {
    const char *const nearMisses[] = {
        "mail_to", "Mail_To", "MAIL_TO ", " MAIL_TO", "MAIL_T", "MAIL_TOO", "MAIL-TO", "", "TO",
        "MAIL_SUBJECT\t", "MAIL_SENDER", "MAIL_SENDER_NAMES",
        "MAIL_INTERNET_ARTICLE_NUMBER",    // row 66 without its trailing blank
        "MAIL_INTERNET_ARTICLE_NUMBER  ",  // and with two
    };
    std::vector<test::Vector> vectors;
    for (const char *name : nearMisses) vectors.push_back({std::string("<begin_tag type=\"") + name + "\"/>v", "v"});
    // The counterpart of the two near misses of row 66: with exactly one trailing blank the name
    // is found, so the blank is part of the keyword and must not be trimmed.
    vectors.push_back({"<begin_tag type=\"MAIL_INTERNET_ARTICLE_NUMBER \"/>", Begin(0x14EC7, 0x136B9, 0)});
    test::CheckVectors(vectors);
}

// Covers a begin_tag without a type, one with the name under another attribute, the closing forms,
// and other elements that carry a valid type. None may make a call, and the counter stays at 0.
TEST(FieldMarks, OnlyAnOpenBeginTagWithAKnownTypeOpensAField) {
    std::vector<test::Vector> vectors;
    for (const char *doc : {
             "<begin_tag/>", "<begin_tag>", "<begin_tag x=\"MAIL_TO\"/>", "</begin_tag type=\"MAIL_TO\">",
             "</begin_tag/>", "<field type=\"MAIL_TO\"/>", "<p type=\"MAIL_TO\"/>",
         })
        vectors.push_back({doc, "", -1, 0, 0});
    test::CheckVectors(vectors);
}

// Begins read the counter, every open end_tag advances it (with or without a
// begin before it, wrapping at 2^32) and reports the number before.
TEST(FieldMarks, TheCounterNumbersTheMarks) {
    // Begins and ends are not paired by the numbering. After two begins in a row both carry 0, and
    // the two ends then report 0 and 1.
    const std::string to = "<begin_tag type=\"MAIL_TO\"/>", cc = "<begin_tag type=\"MAIL_CC\"/>";
    const std::string end = "<end_tag/>";
    struct Case {
        // The counter's value before the document is read; after is what it must be when the
        // reading is done.
        uint32_t start;
        std::string doc, calls;
        uint32_t after;
    };
    const Case cases[] = {
        {0, to + "Bob" + end, kToBegin + "Bob" + End(0), 1},
        {0, to + cc + end + end,
         Begin(0x1366A, 0x1366A, 0) + Begin(0x1366B, 0x1366B, 0) + End(0) + End(1), 2},
        {0, end + "x<end_tag>", End(0) + "x" + End(1), 2},
        {0, "</end_tag><end_tag/></end_tag/>", End(0), 1},
        {41, to + end, Begin(0x1366A, 0x1366A, 41) + End(41), 42},
        {0xFFFFFFFFu, to + end + cc + end,
         Begin(0x1366A, 0x1366A, 0xFFFFFFFFu) + End(0xFFFFFFFFu) + Begin(0x1366B, 0x1366B, 0) + End(0), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.start);
        // The callback puts the start value into the session's record before the document is read,
        // since a start of 0xFFFFFFFF could hardly be reached by counting end tags.
        test::CheckVectors({{c.doc, c.calls, -1, 0, c.after}}, [&c](host::Session &s) {
            test::EditRecord(s, [&c](SaveRecord &r) { r.fieldCounter = c.start; });
        });
    }
}

// The input stops after the name, after a blank, after the slash and inside a quoted value. In all
// four the end is reported with number 0 and the counter moves to 1, so the mark does not wait for
// the closing ">".
TEST(FieldMarks, AnEndTagCutShortByTheEndOfInputStillEndsAField) {
    std::vector<test::Vector> vectors;
    for (const char *doc : {"<end_tag", "<end_tag ", "<end_tag/", "<end_tag x=\"1"})
        vectors.push_back({doc, "[50:0]", -1, 1, 1});
    test::CheckVectors(vectors);
}

TEST(FieldMarks, RestoringASavedRecordRepeatsTheFieldNumbers) {
    const std::string doc =
        "<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>\n"
        "<begin_tag type=\"MAIL_CC\"/>Carol<end_tag/>\n"
        "<end_tag/><begin_tag type=\"MAIL_SUBJECT\"/>Hi<end_tag/>\n";
    test::ForEachReading(doc, true, [](host::Session &s, const test::Reading &) {
        // Answering 1 to a line break ends the chunk there, so each read delivers one line of the
        // document.
        s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_LINE ? 1 : 0; };
        s.Open();
        s.Section();
        // Drops the calls made by Open and Section, so the text taken below is that of the reads
        // alone.
        s.rec.calls.clear();
        ASSERT_EQ(s.Read(), 1);
        EXPECT_EQ(s.rec.TakeText(), "[88]" + kToBegin + "Bob" + End(0) + "[5:1]");
        // Saved between two chunks, when the counter is already 1. The marks read after a restore
        // must go on from 1, not from 0.
        const host::SaveBytes afterFirst = s.Save();

        std::vector<std::string> chunks;
        // Reads while the answer is 1, the sign of a chunk ended by a line break. The third read
        // finds no line left, and its final break is answered 0, which ends the loop.
        for (int16_t rc = 1; rc == 1;) {
            rc = s.Read();
            chunks.push_back(s.rec.TakeText());
        }
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0], "[88]" + Begin(0x1366B, 0x1366B, 1) + "Carol" + End(1) + "[5:1]");
        // The end tag without a begin takes number 2, so the subject that follows begins and ends
        // with 3, and the counter stands at 4.
        EXPECT_EQ(chunks[1], "[88]" + End(2) + Begin(0x1366D, 0x1366D, 3) + "Hi" + End(3) + "[5:1]");
        EXPECT_EQ(s.Record().fieldCounter, 4u);

        // Puts the same session back to the point after the first line. The reads must repeat the
        // recorded chunks word for word, field numbers included, and bring the counter to 4 again.
        s.Restore(afterFirst);
        for (const std::string &chunk : chunks) {
            s.Read();
            EXPECT_EQ(s.rec.TakeText(), chunk);
        }
        EXPECT_EQ(s.Record().fieldCounter, 4u);
    });
}

// A closing p answers what routine 5 answers; the chunk ends after the
// whole tag, so the next one starts with the byte after its ">".
TEST(FieldMarks, AClosingPBreakSteersTheChunkAfterTheWholeTag) {
    const std::string doc = "a</p x=\">\">b";  // the tag ends at the first ">"
    // The first ">" is at offset 8, inside the quotes, so this is 9, and the rest of the document,
    // \">b, is plain text.
    const uint32_t afterTag = static_cast<uint32_t>(doc.find('>') + 1);
    struct Case {
        // What the host's routine returns for the break of the closing p; result is what Read must
        // then return.
        int32_t answer;
        int16_t result;
        std::string calls;
        bool endsAfterTag;  // else the read runs to the end of input
    };
    const Case cases[] = {
        {0, 7, "[88]a[5:1]\">b[5:2]", false},
        {2, 7, "[88]a[5:1]\">b[5:2]", false},
        {1, 1, "[88]a[5:1]", true},
        {0x10001, 1, "[88]a[5:1]", true},  // only the low 16 bits count
        {-4, -4, "[88]a[5:1]", true},
        {-1, 7, "[88]a[5:1][5:2]", true},  // the final break's answer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer);
        test::ForEachReading(doc, true, [&c, afterTag](host::Session &s, const test::Reading &reading) {
            s.Open();
            s.Section();
            // The final break answers 7, a value that no case gives for the paragraph break, so
            // the result tells which of the two breaks it came from.
            s.rec.breakAnswer = [&c](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_LINE ? c.answer : 7; };
            s.rec.calls.clear();
            EXPECT_EQ(s.Read(), c.result);
            EXPECT_EQ(s.rec.Text(), c.calls);
            // When the chunk ends at the tag, the next read resumes on the byte after its ">",
            // moved by the offset at which this reading starts. After a full read the position is
            // one past the size of the file, which marks the input as used up.
            EXPECT_EQ(s.Record().resumePos, c.endsAfterTag ? afterTag + reading.Start() : s.file.data.size() + 1);
        });
    }
}

// Both flag values have the lowest bit clear, and the other bits, all off or all on, make no
// difference. The letters, the reference and the line end inside the field give no call; the one
// break left comes after the end mark, so it is that of the closing p.
TEST(FieldMarks, MarksAndTheClosingPBreakDoNotDependOnTextOutput) {
    const std::string doc = "<begin_tag type=\"MAIL_TO\"/>Bob\r\n<end_tag/></p>x&amp;\xC3\xA9";
    for (uint16_t flags : {uint16_t{0}, uint16_t{0xFFFE}}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        test::CheckVectors({{doc, kToBegin + End(0) + "[5:1]", static_cast<int64_t>(doc.find("</p>") + 3), 0, 1}},
                           [flags](host::Session &s) {
                               test::EditRecord(s, [flags](SaveRecord &r) { r.flags = flags; });
                           });
    }
}

// With one byte per HostFile read, the file's position at each call shows
// how much of the tag was read: the calls come before the rest of the tag,
// and routine 50 already sees the advanced counter.
namespace {

struct Probe {
    host::Session *session = nullptr;
    std::vector<std::string> seen;

    // Adds the file's position at the moment of the call. Since the file gives out one byte at a
    // time, this is exactly the number of bytes the filter has taken so far.
    void Note(const std::string &what) { seen.push_back(what + "@" + std::to_string(session->file.pos)); }
};
// Global because the probe routines are plain functions without captures. It is set before the
// first read and holds a pointer that it does not own.
Probe g_probe;

int32_t DEDO_CALL ProbeFieldId(uint32_t, uintptr_t, uintptr_t) {
    g_probe.Note("97");
    return 0;
}
int32_t DEDO_CALL ProbeFieldEnd(uint32_t, uint32_t before, uintptr_t, uintptr_t) {
    // Asks for the record from within the call, which shows the state the host would see there:
    // the first end reports 0 while the counter already says 1.
    g_probe.Note("50:" + std::to_string(before) + " counter " + std::to_string(g_probe.session->Record().fieldCounter));
    return 0;
}

}  // namespace

TEST(FieldMarks, CallsOfATagComeBeforeTheRestOfTheTagIsRead) {
    const std::string doc =
        "<begin_tag type=\"MAIL_TO\" pad=\"xxxx\"/>Bob<end_tag pad=\"yyyy\"/></p pad=\"zzzz\">";
    host::Session s(test::Api(), doc);
    // With larger reads the position would run ahead of the parsing and say nothing about when a
    // call was made.
    s.file.maxRead = 1;
    s.file.logging = false;
    g_probe = Probe{&s, {}};
    s.Open();
    s.Section();
    // The two field routines replace the recorder's own after Section and before Read. Breaks
    // still go to the recorder, whose breakAnswer makes the note for kind 1; returning 0 lets the
    // read go on to the end.
    s.api.setSoRtn(DEDO_SO_FIELD_ID, dedo_field_id_routine(ProbeFieldId), s.proc);
    s.api.setSoRtn(DEDO_SO_FIELD_END, dedo_field_end_routine(ProbeFieldEnd), s.proc);
    s.rec.breakAnswer = [](uint32_t kind, uint64_t) {
        if (kind == DEDO_BREAK_LINE) g_probe.Note("5");
        return 0;
    };
    s.Read();
    const std::vector<std::string> expected = {
        "97@" + std::to_string(doc.find("MAIL_TO\"") + 8),  // just after the value's quote
        "50:0 counter 1@" + std::to_string(doc.find("<end_tag ") + 9),
        "5@" + std::to_string(doc.find("</p ") + 4),
    };
    EXPECT_EQ(g_probe.seen, expected);
    // Clears the pointer to the session, which ends with this test while g_probe lives on.
    g_probe = Probe{};
}
