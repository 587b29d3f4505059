// The filter's frame: the entry-point table, the instance record's routine
// table and user words, and the SaveRecord copies.  Routines 4 and 121 are
// never called, so the tests that need them read the record's routine table
// through the filter's own definition of the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/proc_record.h"
#include "test_support.h"

using namespace dedo;
using test::Api;
using host::SaveBytes;
using host::Session;

namespace {

// The address is cast to one generic entry type so that it can be compared with table slots,
// whatever the routine's real signature is.
VwEntry Sym(const char *name) { return reinterpret_cast<VwEntry>(Api().Symbol(name)); }

// Looked up under one of four names; a later test checks that all four give the same address, so
// comparing with this one recognises the no-op.
VwEntry NoOp() { return Sym("VwDoSpecial"); }

// A routine address that is never called, distinct per number.
SoRoutine Fake(uint32_t id) { return reinterpret_cast<SoRoutine>(static_cast<uintptr_t>(0x7000u + id)); }

// Copies the record's own bytes, padding included, so comparing two copies shows a write anywhere
// in it. Memory that its pointers lead to is not followed.
std::vector<unsigned char> Bytes(const ProcRecord *p) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
    return std::vector<unsigned char>(b, b + sizeof(ProcRecord));
}

// The routine numbers in the order of the record's entries.
std::vector<uint32_t> EntryOrder() {
    // Each pair is an inclusive range, laid end to end. Entries 0 to 29 hold routines 1 to 30,
    // entry 30 holds 113, entries 31 to 34 hold 109 to 112, and entry 35 goes back to routine 31.
    // Numbers 119 and 120 have no entry.
    const uint32_t ranges[][2] = {{1, 30},  {113, 113}, {109, 112}, {31, 35},   {104, 104}, {36, 75},
                                  {114, 114}, {76, 103}, {105, 108}, {115, 118}, {121, 121}};
    std::vector<uint32_t> order;
    for (const auto &r : ranges)
        for (uint32_t id = r[0]; id <= r[1]; id++) order.push_back(id);
    return order;
}

// Turns a routine number into its index by searching the order. A number without an entry fails
// the test but does not stop it, and the null returned then fails most comparisons too.
SoRoutine EntryOf(const ProcRecord *p, uint32_t id) {
    const std::vector<uint32_t> order = EntryOrder();
    for (size_t i = 0; i < order.size(); i++)
        if (order[i] == id) return p->routines[i];
    ADD_FAILURE() << "no entry for routine " << id;
    return nullptr;
}

// The first user word must hold the address of a live std::string, set with setUser before the
// read. Answering 0 lets the scan go on.
int32_t DEDO_CALL AppendChar(uint32_t ch, uintptr_t u1, uintptr_t) {
    reinterpret_cast<std::string *>(u1)->push_back(static_cast<char>(ch));
    return 0;
}

// Frees the record at the end of the scope, also when an ASSERT leaves the test early. It must not
// be copied, because both copies would free the same record.
struct Proc {
    ProcRecord *p = Api().allocProc();
    ~Proc() { Api().freeProc(p); }
};

}  // namespace

// ---- Entry-point table ------------------------------------------------------

TEST(EntryTable, EachVersionWritesItsEntriesAndLeavesTheRestAsTheHostHadThem) {
    // The position of a name is its index in the table, so the order here is part of what is
    // checked.
    const char *names[15] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell", "VwStreamSeek",
                             "VwGetInfo",    "VwGetData",       "VwSetData",    "VwLocalUp",    "VwLocalDown",
                             "VwAllocProc",  "VwFreeProc",      "VwSetUser",    "VwSetSoRtn",   "VwStreamClose"};
    struct Case {
        uint32_t version;
        int written;  // entries the version asks for
    };
    // Only the low 16 bits of the version count: 0x00010013 is taken as 19 and gives 19 entries,
    // and 0x00200000 is taken as 0 and gives 18. The pairs 18/19, 21/22 and 28/29 sit on both
    // sides of each step, and 0x0113 shows that the low byte alone does not decide.
    const Case cases[] = {{0, 18},           {18, 18},     {19, 19},         {21, 19},         {22, 22},
                          {28, 22},          {29, 33},     {65535, 33},      {0x00010013u, 19}, {0xFFFF0012u, 18},
                          {0x7FFF0016u, 22}, {0x0001001Du, 33}, {0x00200000u, 18}, {0x0113u, 33}};
    // A marker that is neither null nor a routine, so an entry written as null can be told from
    // one never written.
    const VwEntry untouched = reinterpret_cast<VwEntry>(static_cast<uintptr_t>(0xA5A5A5A5u));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "version 0x" << std::hex << c.version);
        // Eight slots more than the largest table, so that a write past its end is seen.
        VwEntry table[DEDO_ENTRIES_MAX + 8];
        for (VwEntry &e : table) e = untouched;
        EXPECT_EQ(Api().getRtns(table, c.version), table);
        for (int i = 0; i < 15; i++) EXPECT_EQ(table[i], Sym(names[i])) << "entry " << i;
        for (int i = 15; i < DEDO_ENTRIES_MAX + 8; i++) {
            VwEntry want = untouched;
            // Past the fifteen named entries, a written one is null except 17 and 18. Version 0
            // writes 18 entries, so 15 and 16 are null, 17 is the no-op and 18 keeps the marker.
            if (i < c.written) want = (i == 17 || i == 18) ? NoOp() : nullptr;
            EXPECT_EQ(table[i], want) << "entry " << i;
        }
    }
}

TEST(EntryTable, TheFourNoOpNamesAreOneRoutineThatAnswersZero) {
    const VwEntry noop = NoOp();
    // Two null addresses would compare equal, so the address must be real before the names are
    // compared with it.
    ASSERT_NE(noop, nullptr);
    for (const char *name : {"VwGetSectionDataFunc", "VwSetSectionDataFunc", "VwStreamReadRecord"})
        EXPECT_EQ(Sym(name), noop) << name;
    EXPECT_EQ(Api().doSpecial(), 0);
    EXPECT_EQ(Api().streamReadRecord(), 0);
}

// ---- Routine table ------------------------------------------------------------

TEST(RoutineTable, AllocPresetsEveryEntryToTheNoOpSoUninstalledRoutinesAnswerZero) {
    Proc bare;
    ASSERT_NE(bare.p, nullptr);
    for (SoRoutine r : bare.p->routines) EXPECT_EQ(reinterpret_cast<VwEntry>(r), NoOp());

    // Only routine 1 installed, no VwLocalUp: the line end's break answers 0,
    // so the scan goes on, and the read answers the final break's 0.
    std::string text;
    Api().setSoRtn(DEDO_SO_CHAR, dedo_char_routine(AppendChar), bare.p);
    Api().setUser(reinterpret_cast<uintptr_t>(&text), 0, bare.p);
    host::MemoryFile file("a\nb");
    uint32_t info[4] = {};
    ASSERT_EQ(Api().streamOpen(file.handle(), 0, 0, info, bare.p), 0);
    EXPECT_EQ(Api().streamRead(nullptr, bare.p), 0);
    // The line end goes to the break routine and not to routine 1, so no newline stands between
    // the letters.
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(Api().streamClose(nullptr, bare.p), file.handle());
}

TEST(RoutineTable, EveryNumberHasItsOwnEntryInTheRecordsOrder) {
    Proc rec;
    // Done last, it would overwrite entry 4 with Fake(121) and the comparison for routine 4 would
    // fail.
    Api().setSoRtn(121, Fake(121), rec.p);  // first: it also sets 4
    for (uint32_t id = 1; id <= 118; id++) Api().setSoRtn(id, Fake(id), rec.p);
    const std::vector<uint32_t> order = EntryOrder();
    // Routines 1 to 118 and routine 121.
    ASSERT_EQ(order.size(), 119u);
    for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(rec.p->routines[i], Fake(order[i])) << "entry " << i;
}

TEST(RoutineTable, Installing121AlsoSets4AndInstalling4AfterwardsSets4Alone) {
    Proc rec;
    Api().setSoRtn(121, Fake(121), rec.p);
    EXPECT_EQ(EntryOf(rec.p, 121), Fake(121));
    EXPECT_EQ(EntryOf(rec.p, 4), Fake(121));
    Api().setSoRtn(4, Fake(4), rec.p);
    EXPECT_EQ(EntryOf(rec.p, 4), Fake(4));
    EXPECT_EQ(EntryOf(rec.p, 121), Fake(121));
    // The high bits of the number do not count.
    Api().setSoRtn(0xABCD0079u, Fake(500), rec.p);
    // The low 16 bits of 0xABCD0079 are 0x79, which is 121, so entry 4 is overwritten again
    // although it had been given a routine of its own.
    EXPECT_EQ(EntryOf(rec.p, 121), Fake(500));
    EXPECT_EQ(EntryOf(rec.p, 4), Fake(500));
}

TEST(RoutineTable, NumbersWithoutAnEntryChangeNothingInTheRecord) {
    Proc rec;
    Api().setUser(0x1234, 0x5678, rec.p);
    // Distinct values in the entries make a misplaced write visible in the byte comparison.
    for (uint32_t id = 1; id <= 118; id++) Api().setSoRtn(id, Fake(id), rec.p);
    const std::vector<unsigned char> before = Bytes(rec.p);
    // 0x0105 would be routine 5 if only the low byte counted. 0x10000 comes down to 0, 0xFFFFFFFF
    // to 0xFFFF and 0x1234007A to 122, none of which has an entry.
    for (uint32_t id : {0u, 119u, 120u, 122u, 0x0105u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu, 0x1234007Au}) {
        Api().setSoRtn(id, Fake(900), rec.p);
        EXPECT_EQ(Bytes(rec.p), before) << "number 0x" << std::hex << id;
    }
}

TEST(RoutineTable, ANullRoutineIsTheNoOpAndHighBitsOfTheNumberAreIgnored) {
    test::ForEachReading("a\nb\nc", true, [](Session &s, const test::Reading &) {
        s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_LINE ? 1 : 0; };
        // Kept before it is replaced, so that the recorder's own break routine can be installed
        // again below.
        const SoRoutine onBreak = EntryOf(s.proc, DEDO_SO_BREAK);
        s.Open();
        // Taken after the open and before any read, so each later round can start from the same
        // place.
        const SaveBytes start = s.Save();

        Api().setSoRtn(DEDO_SO_BREAK, nullptr, s.proc);
        EXPECT_EQ(reinterpret_cast<VwEntry>(EntryOf(s.proc, DEDO_SO_BREAK)), NoOp());
        EXPECT_EQ(s.Read(), 0);
        // No break mark appears, because the no-op took the breaks; its 0 also lets the scan run
        // over both line ends in one read.
        EXPECT_EQ(s.rec.TakeText(), "[88]abc");

        for (uint32_t id : {0x00010005u, 0xFFFF0005u}) {
            // Back to the no-op first: if the next call did not reach the break entry, the read
            // would answer 0 and not 1.
            Api().setSoRtn(DEDO_SO_BREAK, nullptr, s.proc);
            Api().setSoRtn(id, onBreak, s.proc);
            s.Restore(start);
            EXPECT_EQ(s.Read(), 1) << std::hex << id;
            EXPECT_EQ(s.rec.TakeText(), "[88]a[5:1]");
        }
    });
}

TEST(RoutineTable, LocalUpResetsEveryEntryAndStoresItsWord) {
    test::ForEachReading("a\nb", true, [](Session &s, const test::Reading &) {
        // The words on either side of the place show that exactly one word is written.
        uint32_t place[3] = {1, 2, 3};
        Api().localUp(0xDEADBEEFu, &place[1], s.proc);
        EXPECT_EQ(place[0], 1u);
        EXPECT_EQ(place[1], 0xDEADBEEFu);
        EXPECT_EQ(place[2], 3u);
        for (SoRoutine r : s.proc->routines) EXPECT_EQ(reinterpret_cast<VwEntry>(r), NoOp());
        s.Open();
        s.Section();
        EXPECT_EQ(s.Read(), 0);
        // The recorder's routines were reset with the rest, so the text was read without a call
        // reaching it.
        EXPECT_EQ(s.rec.Text(), "");
    });
}

// VwLocalDown takes no record: without a place it must write nothing, so
// an open record, its routines, user words and SaveRecord, is byte for
// byte what it was, and reads as it would have.
TEST(RoutineTable, LocalUpWithoutAPlaceStillResetsAndLocalDownWithoutOneDoesNothing) {
    Session s(Api(), "a\nb");
    Api().localUp(0xDEADBEEFu, nullptr, s.proc);
    for (SoRoutine r : s.proc->routines) EXPECT_EQ(reinterpret_cast<VwEntry>(r), NoOp());

    // The reset took the recorder's routines out, so they go in again before the open.
    s.rec.Install(Api(), s.proc);
    s.Open();
    const std::vector<unsigned char> before = Bytes(s.proc);
    Api().localDown(0xCAFEF00Du, nullptr);
    EXPECT_EQ(Bytes(s.proc), before);
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(s.rec.Text(), "[88]a[5:1]b[5:2]");
}

TEST(RoutineTable, LocalDownStoresItsWordAndNothingElse) {
    uint32_t place[3] = {1, 2, 3};
    Api().localDown(0xCAFEF00Du, &place[1]);
    EXPECT_EQ(place[0], 1u);
    EXPECT_EQ(place[1], 0xCAFEF00Du);
    EXPECT_EQ(place[2], 3u);
}

// ---- User words -------------------------------------------------------------

TEST(UserWords, ReachEveryRoutineCallAndCanBeReplacedBetweenReads) {
    // On a 64-bit build the upper half is in use too, so a word cut to 32 bits would not match.
    const uintptr_t wide = sizeof(uintptr_t) == 8 ? static_cast<uintptr_t>(0xFEDCBA9876543210ull) : 0xFEDCBA98u;
    const std::string doc = "<begin_tag type=\"MAIL_TO\"/>B<end_tag/>\nC";
    test::ForEachReading(doc, true, [wide](Session &s, const test::Reading &) {
        // The value the recorder expects must change together with setUser, or correct calls would
        // be counted as wrong.
        s.rec.userWord2 = wide;
        Api().setUser(reinterpret_cast<uintptr_t>(&s.rec), wide, s.proc);
        s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_LINE ? 1 : 0; };
        s.Open();
        s.Section();
        EXPECT_EQ(s.Read(), 1);
        EXPECT_EQ(s.rec.TakeText(), "[18][90][88][97:1366a][2][49:0,1366a]B[50:0][5:1]");
        EXPECT_EQ(s.rec.wrongUserWords, 0u);

        s.rec.userWord2 = 7;
        Api().setUser(reinterpret_cast<uintptr_t>(&s.rec), 7, s.proc);
        EXPECT_EQ(s.Read(), 0);
        // The second read goes on after the line break that stopped the first, now with the new
        // word.
        EXPECT_EQ(s.rec.TakeText(), "[88]C[5:2]");
        EXPECT_EQ(s.rec.wrongUserWords, 0u);
    });
    EXPECT_EQ(host::Recorder::UnexpectedCalls(), 0u);
}

// ---- SaveRecord ---------------------------------------------------------------

TEST(SaveRecordBytes, AreZeroAfterAllocAndTheOpenLayoutAfterOpen) {
    Session s(Api(), "text");
    EXPECT_EQ(s.Save(), SaveBytes{});
    SaveBytes junk;
    // Bytes that are not zero beforehand show that the open writes all sixteen and does not rely
    // on the zeros from the allocation.
    junk.fill(0xAB);
    s.Restore(junk);
    ASSERT_EQ(s.Open(), 0);
    // The 1 is the low byte of flags, which starts at byte 8; the other fields are zero.
    const SaveBytes open = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(s.Save(), open);
}

TEST(SaveRecordBytes, SetDataThenGetDataGivesBackTheBytesAndTouchesNothingElse) {
    Session s(Api(), "text");
    s.Open();
    const std::vector<unsigned char> before = Bytes(s.proc);
    // The fields are little-endian: FF EE DD CC reads as resumePos 0xCCDDEEFF, FE FF as flags
    // 0xFFFE, and 07 00 as elementSet 7.
    const SaveBytes any = {0xFF, 0xEE, 0xDD, 0xCC, 0x01, 0x02, 0x03, 0x04,
                           0xFE, 0xFF, 0x07, 0x00, 0x78, 0x56, 0x34, 0x12};
    s.Restore(any);
    EXPECT_EQ(s.Save(), any);
    const std::vector<unsigned char> after = Bytes(s.proc);
    // The SaveRecord lies at the front of the record, so the comparison starts just past it.
    EXPECT_TRUE(std::equal(before.begin() + DEDO_SAVE_RECORD_SIZE, before.end(), after.begin() + DEDO_SAVE_RECORD_SIZE));
    const SaveRecord r = s.Record();
    EXPECT_EQ(r.resumePos, 0xCCDDEEFFu);
    EXPECT_EQ(r.tagEndPos, 0x04030201u);
    EXPECT_EQ(r.flags, 0xFFFEu);
    EXPECT_EQ(r.elementSet, 7u);
    EXPECT_EQ(r.fieldCounter, 0x12345678u);
}

TEST(SaveRecordBytes, ARestoredRecordSetsWhereTheNextReadStartsAndHowItNumbersFields) {
    const std::string doc = "xy<begin_tag type=\"MAIL_CC\"/>z<end_tag/>";
    test::ForEachReading(doc, true, [](Session &s, const test::Reading &reading) {
        s.Open();
        test::EditRecord(s, [&reading](SaveRecord &r) {
            // One past the start of the text skips the x, so the trace below begins with y.
            r.resumePos = reading.Start() + 1;
            r.fieldCounter = 41;
        });
        EXPECT_EQ(s.Read(), 0);
        // The trace prints the field number in hexadecimal: 41 is 29. The field's start and end
        // carry the same number.
        EXPECT_EQ(s.rec.Text(), "[88]y[97:1366b][2][49:29,1366b]z[50:29][5:2]");
        // The field took 41 and moved the counter on by one, ready for the next field.
        EXPECT_EQ(s.Record().fieldCounter, 42u);
    });
}
