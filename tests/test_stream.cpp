// The stream entry points and the buffered reader: where each read starts
// and ends, and exactly which file operations it makes, with short, failing
// and over-long reads, failing seeks and tells, and streams without a reader.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "test_support.h"

using namespace dedo;
using test::Api;
using host::SaveBytes;
using host::Session;

namespace {

// Only resumePos changes; the other fields go back as they were read. The new value moves nothing
// by itself: the next Read or Seek takes it as the position to go to.
void SetResume(Session &s, uint32_t pos) {
    test::EditRecord(s, [pos](SaveRecord &r) { r.resumePos = pos; });
}

// This is the record's field, not the reader's live position. Read and Tell bring it up to date,
// so a test that wants the position after a Seek calls Tell first.
uint32_t Resume(const Session &s) { return s.Record().resumePos; }

// A nonzero break answer ends the chunk and becomes the result of Read. A chunk that stops at a
// line end therefore returns 1, while the end of input, still answered 0, returns 0.
void EndChunksAtLineEnds(Session &s) {
    s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_LINE ? 1 : 0; };
}

}  // namespace

// ---- Open and section -----------------------------------------------------------

TEST(StreamOpen, SeeksToZeroWritesWordOneOfStreamInfoAndClearsTheRecord) {
    // The record is filled with junk first, so the cleared bytes expected at the end can only come
    // from the open. The two odd numeric arguments change neither the seek nor the record.
    Session s(Api(), "abc");
    SaveBytes junk;
    junk.fill(0x5A);
    s.Restore(junk);
    const uint32_t guard = 0xC0C0C0C0u;
    // Each word gets the guard value, so a write to a word other than word 1 would show in the
    // checks below.
    for (uint32_t &w : s.streamInfo) w = guard;
    EXPECT_EQ(Api().streamOpen(s.file.handle(), 0xFFFF1234u, 0xFFFFFFFFu, s.streamInfo, s.proc), 0);
    // The export is called directly here, not through Session::Open, so the test sets the
    // session's flag itself.
    s.open = true;
    EXPECT_EQ(s.file.TakeLog(), "seek(0)");
    EXPECT_EQ(s.streamInfo[0], guard);
    EXPECT_EQ(s.streamInfo[1], DEDO_SECTION_TYPE);
    EXPECT_EQ(s.streamInfo[2], guard);
    EXPECT_EQ(s.streamInfo[3], guard);
    EXPECT_EQ(s.Save(), (SaveBytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(StreamOpen, WithoutAStreamInfoRecordOpensTheSameStreamAndWritesNothing) {
    Session s(Api(), "abc");
    EXPECT_EQ(Api().streamOpen(s.file.handle(), 0, 0, nullptr, s.proc), 0);
    s.open = true;
    EXPECT_EQ(s.file.TakeLog(), "seek(0)");
    // The same sixteen bytes as in the test above: clearing the record does not depend on having a
    // streamInfo to fill.
    EXPECT_EQ(s.Save(), (SaveBytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(s.rec.Text(), "[88]abc[5:2]");
}

TEST(StreamSection, AnnouncesTheOneSectionEveryTimeWithoutFileCalls) {
    Session s(Api(), "abc");
    s.Open();
    // Drops the seek made by the open, so the empty log expected after the loop speaks for the
    // Section calls alone.
    s.file.TakeLog();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(s.Section(), 0);
        EXPECT_EQ(s.rec.TakeText(), "[18][90]");
    }
    EXPECT_EQ(s.file.TakeLog(), "");
}

// ---- End of input ---------------------------------------------------------------

TEST(ReaderPositions, EachReadAtTheEndOfAFileOfSBytesMovesOnePastIt) {
    // The sizes lie on both sides of the 2048-byte buffer. A file of exactly 2048 bytes still
    // needs a second read, since a full buffer does not tell the reader that the input has ended.
    struct Case {
        size_t size;
        const char *firstLog;
    };
    const Case cases[] = {
        {0, "seek(0) tell=0 read(2048)=0"},
        {3, "seek(0) tell=0 read(2048)=3 tell=3 read(2048)=0"},
        {2048, "seek(0) tell=0 read(2048)=2048 tell=2048 read(2048)=0"},
        {2049, "seek(0) tell=0 read(2048)=2048 tell=2048 read(2048)=1 tell=2049 read(2048)=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "file of " << c.size << " bytes");
        Session s(Api(), std::string(c.size, 'x'));
        // The value 7 occurs nowhere else in the test, so a Read that returns it must have passed
        // on the answer to the final break.
        s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_END ? 7 : 0; };
        s.Open();
        s.file.TakeLog();
        EXPECT_EQ(s.Read(), 7);  // the final break's answer
        EXPECT_EQ(s.file.TakeLog(), c.firstLog);
        EXPECT_EQ(s.rec.TakeText(), "[88]" + std::string(c.size, 'x') + "[5:2]");
        // Meeting the end counts as one position: a file of 3 bytes leaves 4 here, and the next
        // two reads leave 5 and 6.
        EXPECT_EQ(Resume(s), c.size + 1);
        // Each further read starts where the last one stopped, already past the end. With 3 bytes,
        // the second read seeks to 4, gets nothing and leaves 5. It still makes the opening call
        // and the final break.
        for (uint32_t again = 2; again <= 3; again++) {
            const std::string pos = std::to_string(c.size + again - 1);
            EXPECT_EQ(s.Read(), 7);
            EXPECT_EQ(s.file.TakeLog(), "seek(" + pos + ") tell=" + pos + " read(2048)=0");
            EXPECT_EQ(s.rec.TakeText(), "[88][5:2]");
            EXPECT_EQ(Resume(s), c.size + again);
        }
    }
}

// One read of a document, every break answered 0, and exactly the file
// operations it makes.
TEST(ReaderPositions, OneReadMakesExactlyTheFileOperationsItNeeds) {
    struct Case {
        const char *what;
        std::string input;
        uint32_t maxRead;
        // Zero-based numbers of the read and tell calls that fail, so {1} fails the second call.
        // In the logs a failed call is marked with "!".
        std::set<uint32_t> failReads, failTells;
        const char *log;
        const char *calls;
        uint32_t resume;
    };
    // In each of these cases the final position is the input length plus one, however the bytes
    // were split or retried: 8 bytes leave 9. A refill first asks the file where it stands and
    // seeks only when the answer is not the position it needs.
    const Case cases[] = {
        {"short reads refill with a tell that matches and no seek", "abcdefgh", 3, {}, {},
         "seek(0) tell=0 read(2048)=3 tell=3 read(2048)=3 tell=6 read(2048)=2 tell=8 read(2048)=0",
         "[88]abcdefgh[5:2]", 9},
        // "<p" at the end: the tag reader and the skip to the tag's end each
        // meet the end and give it back; the scanner then meets it for good.
        {"an end of input given back is asked of the file again", "<p", 2048, {}, {},
         "seek(0) tell=0 read(2048)=2 tell=2 read(2048)=0 tell=2 read(2048)=0 tell=2 read(2048)=0", "[88][5:2]",
         3},
        // The ">" that ends the name "p" is the first byte of the second
        // refill; the tag reader gives it back and the skip to the tag's end
        // takes it.
        {"the first byte of a refill given back comes again without a file call", "ab</p>c", 5, {}, {},
         "seek(0) tell=0 read(2048)=5 tell=5 read(2048)=2 tell=7 read(2048)=0", "[88]ab[5:1]c[5:2]", 8},
        {"a failed read that the tag reader gives back is retried in the same chunk", "ab</p>cd", 5, {1}, {},
         "seek(0) tell=0 read(2048)=5 tell=5 read(2048)=0! tell=5 read(2048)=3 tell=8 read(2048)=0",
         "[88]ab[5:1]cd[5:2]", 9},
        {"a failing tell makes the refill seek to its position", "abc", 2, {}, {1},
         "seek(0) tell=0 read(2048)=2 tell=0! seek(2) read(2048)=1 tell=3 read(2048)=0", "[88]abc[5:2]", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Session s(Api(), c.input);
        s.file.maxRead = c.maxRead;
        s.file.failReads = c.failReads;
        s.file.failTells = c.failTells;
        s.Open();
        s.file.TakeLog();
        EXPECT_EQ(s.Read(), 0);
        EXPECT_EQ(s.file.TakeLog(), c.log);
        EXPECT_EQ(s.rec.Text(), c.calls);
        EXPECT_EQ(Resume(s), c.resume);
    }
}

// ---- Chunks and seeks -----------------------------------------------------------

TEST(ReaderPositions, ChunksResumingInsideTheBufferMakeNoFileCall) {
    // All 8 bytes arrive with the first read. The second chunk starts at 3 and the third at 6,
    // both still in the buffer, so the file is called again only when the bytes run out at 8.
    Session s(Api(), "ab\ncd\nef");
    EndChunksAtLineEnds(s);
    s.Open();
    s.file.TakeLog();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(s.file.TakeLog(), "seek(0) tell=0 read(2048)=8");
    EXPECT_EQ(s.rec.TakeText(), "[88]ab[5:1]");
    EXPECT_EQ(Resume(s), 3u);
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(s.file.TakeLog(), "");
    EXPECT_EQ(s.rec.TakeText(), "[88]cd[5:1]");
    EXPECT_EQ(Resume(s), 6u);
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(s.file.TakeLog(), "tell=8 read(2048)=0");
    EXPECT_EQ(s.rec.TakeText(), "[88]ef[5:2]");
    EXPECT_EQ(Resume(s), 9u);
}

// The line feed is byte 2047, the last of a full buffer, so the chunk ends at 2048. That position
// is no longer in the buffer, and the next read must seek, unlike a chunk that resumes in the
// middle. The refill after that seek finds the file already in place, so there is no second seek.
TEST(ReaderPositions, AChunkEndingOnTheLastBufferedByteMakesTheNextReadSeekThereOnce) {
    Session s(Api(), std::string(2047, 'x') + "\nyz");
    EndChunksAtLineEnds(s);
    s.Open();
    s.file.TakeLog();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(s.file.TakeLog(), "seek(0) tell=0 read(2048)=2048");
    EXPECT_EQ(Resume(s), 2048u);
    s.rec.calls.clear();
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(s.file.TakeLog(), "seek(2048) tell=2048 read(2048)=2 tell=2050 read(2048)=0");
    EXPECT_EQ(s.rec.TakeText(), "[88]yz[5:2]");
}

TEST(ReaderPositions, RestoringAPositionBeforeTheBufferRereadsFromTheFile) {
    std::string text(3000, 'x');
    // The line end lies in the second buffer load, so the first chunk replaces bytes 0 to 2047
    // with 2048 to 2999. Going back to 0 then cannot be served from memory.
    text[2100] = '\n';
    Session s(Api(), text);
    EndChunksAtLineEnds(s);
    s.Open();
    // Taken after the open and before any read, so this record holds position 0.
    const SaveBytes start = s.Save();
    s.file.TakeLog();
    EXPECT_EQ(s.Read(), 1);
    const std::string firstLog = s.file.TakeLog();
    EXPECT_EQ(firstLog, "seek(0) tell=0 read(2048)=2048 tell=2048 read(2048)=952");
    const std::string first = s.rec.TakeText();
    EXPECT_EQ(Resume(s), 2101u);
    s.Restore(start);
    EXPECT_EQ(s.Read(), 1);
    // The whole sequence must repeat, including the seek to 0. A reader that trusted its current
    // buffer would log fewer calls and report the wrong text.
    EXPECT_EQ(s.file.TakeLog(), firstLog);
    EXPECT_EQ(s.rec.TakeText(), first);
    EXPECT_EQ(Resume(s), 2101u);
}

TEST(StreamSeek, MovesTheReaderToResumePosWithAFileSeekOnlyOutsideTheBuffer) {
    // After the first chunk the buffer holds positions 8 to 10 ("\nij") and
    // the reader stands at 9.
    struct Case {
        uint32_t target;
        const char *seekLog;
        const char *readLog;
        const char *readCalls;
    };
    // A target in the buffer costs no file call in Seek. One outside it is sought by Seek and
    // again by the following Read. Position 11 equals the end of the buffer and counts as outside.
    // The last target lies far past the file and is passed on as an unsigned number, without a
    // range check.
    const Case cases[] = {
        {8, "", "", "[88][5:1]"},                                           // start of the buffer
        {10, "", "tell=11 read(2048)=0", "[88]j[5:2]"},                     // inside it
        {11, "seek(11)", "seek(11) tell=11 read(2048)=0", "[88][5:2]"},     // just past it
        {5, "seek(5)", "seek(5) tell=5 read(2048)=4", "[88]fgh[5:1]"},      // before it
        {0xFFFFFFF0u, "seek(4294967280)", "seek(4294967280) tell=4294967280 read(2048)=0", "[88][5:2]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target);
        Session s(Api(), "abcdefgh\nij");
        // Loads of 4, 4 and 3 bytes leave just the last three bytes of the 11-byte input in the
        // buffer.
        s.file.maxRead = 4;
        EndChunksAtLineEnds(s);
        s.Open();
        ASSERT_EQ(s.Read(), 1);
        // The first seek belongs to the open, the second to the read.
        ASSERT_EQ(s.file.TakeLog(), "seek(0) seek(0) tell=0 read(2048)=4 tell=4 read(2048)=4 tell=8 read(2048)=3");
        ASSERT_EQ(Resume(s), 9u);
        s.rec.calls.clear();

        SetResume(s, c.target);
        EXPECT_EQ(s.Seek(), 0);
        EXPECT_EQ(s.file.TakeLog(), c.seekLog);
        // Overwrites the target in the record, so that finding it there again after Tell proves it
        // came from the reader.
        SetResume(s, 1);
        EXPECT_EQ(s.Tell(), 0);
        EXPECT_EQ(Resume(s), c.target);
        EXPECT_EQ(s.file.TakeLog(), "");
        // The result is left unchecked because it differs by case: 1 when the chunk meets the line
        // feed, 0 when it runs to the end of input.
        s.Read();
        EXPECT_EQ(s.file.TakeLog(), c.readLog);
        EXPECT_EQ(s.rec.TakeText(), c.readCalls);
    }
}

// ---- Failing and misbehaving file operations ------------------------------------

TEST(FileFailures, AFailedReadEndsTheChunkAndTheNextReadRetriesItsFirstByte) {
    struct Case {
        uint32_t failingRead;
        const char *firstLog;
        const char *firstCalls;
        uint32_t resume;
        const char *secondLog;
        const char *secondCalls;
    };
    // A failed read looks like the end to the host, with the same final break, but the position
    // does not move past it. Failing read 1 leaves 3, the first byte not delivered, where a true
    // end after three bytes would leave 4. The next read seeks to 3 and delivers "def", so nothing
    // is lost or repeated.
    const Case cases[] = {
        {0, "seek(0) tell=0 read(2048)=0!", "[88][5:2]", 0,
         "seek(0) tell=0 read(2048)=3 tell=3 read(2048)=3 tell=6 read(2048)=0", "[88]abcdef[5:2]"},
        {1, "seek(0) tell=0 read(2048)=3 tell=3 read(2048)=0!", "[88]abc[5:2]", 3,
         "seek(3) tell=3 read(2048)=3 tell=6 read(2048)=0", "[88]def[5:2]"},
        {2, "seek(0) tell=0 read(2048)=3 tell=3 read(2048)=3 tell=6 read(2048)=0!", "[88]abcdef[5:2]", 6,
         "seek(6) tell=6 read(2048)=0", "[88][5:2]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "read " << c.failingRead << " fails");
        Session s(Api(), "abcdef");
        s.file.maxRead = 3;
        s.file.failReads = {c.failingRead};
        s.Open();
        s.file.TakeLog();
        EXPECT_EQ(s.Read(), 0);
        EXPECT_EQ(s.file.TakeLog(), c.firstLog);
        EXPECT_EQ(s.rec.TakeText(), c.firstCalls);
        EXPECT_EQ(Resume(s), c.resume);
        // A value the reader never had, so Tell must replace it with the real position.
        SetResume(s, 12345);
        EXPECT_EQ(s.Tell(), 0);
        EXPECT_EQ(Resume(s), c.resume);
        EXPECT_EQ(s.Read(), 0);
        EXPECT_EQ(s.file.TakeLog(), c.secondLog);
        EXPECT_EQ(s.rec.TakeText(), c.secondCalls);
    }
}

TEST(FileFailures, FailingSeeksAreIgnoredByOpenAndReadAndReportedByStreamSeek) {
    Session s(Api(), "abcdef");
    // The numbers count seeks over the whole session, and taking the log does not reset them: 0 is
    // the open's, 1 is Seek's and 2 is the read's own. The fourth seek succeeds.
    s.file.failSeeks = {0, 1, 2};
    EXPECT_EQ(s.Open(), 0);
    EXPECT_EQ(s.file.TakeLog(), "seek(0)!");
    SetResume(s, 2);
    EXPECT_EQ(s.Seek(), -1);
    EXPECT_EQ(s.file.TakeLog(), "seek(2)!");
    // The reader took the target as its position anyway.
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_EQ(Resume(s), 2u);
    // The read's own seek fails too; its refill finds the file elsewhere and
    // seeks once more before it reads.
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(s.file.TakeLog(), "seek(2)! tell=0 seek(2) read(2048)=4 tell=6 read(2048)=0");
    EXPECT_EQ(s.rec.Text(), "[88]cdef[5:2]");
}

namespace {

// A file whose first read fills the buffer and then claims far more bytes
// than were asked for.
struct OverReportingFile {
    // Must stay the first member: the handle is the address of ops, and From casts it back to the
    // whole object.
    HostFileOps ops;
    uint32_t pos = 0;
    int reads = 0;

    static OverReportingFile *From(HostFile f) { return reinterpret_cast<OverReportingFile *>(f); }
    static int32_t DEDO_CALL Read(HostFile f, void *buf, uint32_t count, uint32_t *got) {
        OverReportingFile *self = From(f);
        if (self->reads++ == 0) {
            std::memset(buf, 'x', count);
            // Moves on by the bytes really written, not by the false count, so Tell answers 2048
            // and agrees with a reader that cut the count down.
            self->pos += count;
            *got = 0xFFFFFFF0u;
        } else {
            *got = 0;
        }
        return 0;
    }
    static int32_t DEDO_CALL Seek(HostFile f, uint32_t, uint32_t pos) {
        From(f)->pos = pos;
        return 0;
    }
    static int32_t DEDO_CALL Tell(HostFile f, uint32_t *pos) {
        *pos = From(f)->pos;
        return 0;
    }
    // The operations left null have no implementation here, so the calls under test must not use
    // them.
    OverReportingFile() : ops{nullptr, Read, nullptr, Seek, Tell} {}
};

}  // namespace

TEST(FileFailures, AReadReportingMoreThanTheBufferIsTakenAs2048Bytes) {
    // Declared before the session so that it is destroyed after it, since the open stream keeps
    // using this handle.
    OverReportingFile file;
    Session s(Api(), "");
    ASSERT_EQ(Api().streamOpen(reinterpret_cast<HostFile>(&file.ops), 0, 0, s.streamInfo, s.proc), 0);
    s.open = true;
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(s.rec.Text(), "[88]" + std::string(2048, 'x') + "[5:2]");
    // 2048 bytes and one for the end. Taking the reported count at its word would carry the reader
    // past its buffer.
    EXPECT_EQ(Resume(s), 2049u);
}

// ---- Streams without a reader ---------------------------------------------------

TEST(NoReader, BeforeOpenAndAfterCloseTheStreamCallsAnswerWithoutTouchingAnything) {
    // Both states must look alike to the caller: a closed stream answers just as one that was
    // never opened.
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "after close" : "before open");
        Session s(Api(), "abc");
        if (opened) {
            s.Open();
            // The first Close hands back the file handle; once the reader is gone, Close answers
            // null.
            EXPECT_EQ(s.Close(), s.file.handle());
        }
        // A marker that Tell would overwrite if there were a reader.
        SetResume(s, 5);
        s.file.TakeLog();
        s.rec.calls.clear();
        EXPECT_EQ(s.Read(), -1);
        EXPECT_EQ(s.Seek(), -1);
        EXPECT_EQ(s.Tell(), 1);
        EXPECT_EQ(Resume(s), 5u);
        EXPECT_EQ(s.Close(), nullptr);
        EXPECT_EQ(s.rec.Text(), "");
        EXPECT_EQ(s.file.TakeLog(), "");
    }
}

namespace {

// Arms the fault build's allocation hook and disarms it whatever happens.
struct FailAllocation {
    using Fn = void(DEDO_CALL *)(int32_t);
    Fn set = reinterpret_cast<Fn>(test::FaultApi().Symbol("DedoFaultFailAllocation"));
    // Makes the nth allocation counted from this call fail; 0 disarms the hook. The fault build is
    // loaded once per program, so a hook left armed would reach into later tests.
    explicit FailAllocation(int32_t nth) { set(nth); }
    ~FailAllocation() { set(0); }
};

}  // namespace

TEST(AllocationFailure, AllocProcAnswersNullAndTheNextAllocationWorks) {
    const host::FilterApi &api = test::FaultApi();
    {
        // The inner block ends the failure before the second allocProc below.
        FailAllocation fail(1);
        EXPECT_EQ(api.allocProc(), nullptr);
    }
    ProcRecord *p = api.allocProc();
    ASSERT_NE(p, nullptr);
    api.freeProc(p);
}

TEST(AllocationFailure, OpenWithoutRoomForTheReaderAnswersMinusOneAndLeavesNoReader) {
    // Must come before the session, whose construction allocates the record. Only the second
    // allocation fails: the hook is still armed when the open at the end of this test succeeds.
    FailAllocation fail(2);  // the record is the first allocation, the reader the second
    Session s(test::FaultApi(), "ab");
    ASSERT_NE(s.proc, nullptr);
    SaveBytes junk;
    junk.fill(0x5A);
    s.Restore(junk);
    const uint32_t guard = 0xC0C0C0C0u;
    for (uint32_t &w : s.streamInfo) w = guard;
    EXPECT_EQ(s.Open(), -1);
    // The record is cleared although the open failed, so clearing it does not depend on getting
    // the reader.
    EXPECT_EQ(s.Save(), (SaveBytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    // Neither the file nor streamInfo is touched: the failure shows before the seek and before the
    // section type is written.
    EXPECT_EQ(s.file.TakeLog(), "");
    for (uint32_t w : s.streamInfo) EXPECT_EQ(w, guard);
    EXPECT_EQ(s.Tell(), 1);
    EXPECT_EQ(s.Read(), -1);
    EXPECT_EQ(s.Seek(), -1);
    EXPECT_EQ(s.Close(), nullptr);
    EXPECT_EQ(s.rec.Text(), "");
    EXPECT_EQ(s.file.TakeLog(), "");

    // With room again the same record opens and reads normally.
    EXPECT_EQ(s.Open(), 0);
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(s.rec.Text(), "[88]ab[5:2]");
}
