// Systematic fault injection: every heap allocation the filter makes, and
// every HostFile read, seek and tell of a small document, made to fail in
// turn.  Each gives the documented answers and no crash; the sanitizer and
// valgrind runs of this suite show that none leaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checked_session.h"
#include "test_support.h"

using namespace dedo;
using host::Session;

namespace {

// Fields, paragraphs, line ends, references and UTF-8, over 28 reads of at
// most 7 bytes.
const std::string kDocument =
    "<begin_tag type=\"MAIL_TO\"/>Bob &amp; Al<end_tag/>\n"
    "<begin_tag other='1' type=\"MAIL_SUBJECT\"/>Caf\xc3\xa9 \xe2\x82\xac<end_tag/>\r\n"
    "<p>Hi,</p><p>line\none &lt;two&gt;</p>\n<end_tag/>tail";
constexpr uint32_t kReadSize = 7;

using FailAllocationFn = void(DEDO_CALL *)(int32_t);
using AllocationCountFn = int32_t(DEDO_CALL *)(void);

// One stream on s from open to close: every entry point's answer and then
// all calls, as one line of text.  Line breaks end chunks.
std::string Stream(Session &s) {
    s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_LINE ? 1 : 0; };
    std::string t = "open=" + std::to_string(s.Open());
    t += " section=" + std::to_string(s.Section());
    for (int i = 0; i < 100; i++) {
        const int16_t r = s.Read();
        t += " read=" + std::to_string(r);
        if (r != DEDO_CHUNK_DONE) break;
    }
    t += " tell=" + std::to_string(s.Tell());
    t += " seek=" + std::to_string(s.Seek());
    const HostFile back = s.Close();
    t += std::string(" close=") + (back == s.file.handle() ? "file" : back == nullptr ? "null" : "other");
    return t + " calls=" + s.rec.TakeText();
}

// Without a reader: open answers -1, reads answer -1 and call nothing,
// tell answers 1, seek -1, close hands back nothing.
const char *const kStreamWithoutReader = "open=-1 section=0 read=-1 tell=1 seek=-1 close=null calls=[18][90]";

}  // namespace

TEST(AllocationFailure, EachAllocationFailingInTurnGivesTheDocumentedAnswers) {
    const host::FilterApi &api = test::FaultApi();
    const auto failAllocation = reinterpret_cast<FailAllocationFn>(api.Symbol("DedoFaultFailAllocation"));
    const auto allocationCount = reinterpret_cast<AllocationCountFn>(api.Symbol("DedoFaultAllocationCount"));
    ASSERT_NE(failAllocation, nullptr);
    ASSERT_NE(allocationCount, nullptr);

    // Two streams, one after the other, on one record.
    failAllocation(0);
    std::string first, second;
    const int32_t before = allocationCount();
    {
        Session s(api, kDocument);
        ASSERT_NE(s.proc, nullptr);
        first = Stream(s);
        second = Stream(s);
    }
    const int32_t allocations = allocationCount() - before;
    EXPECT_EQ(allocations, 3) << "one block for the record and one per stream";

    for (int32_t n = 1; n <= allocations + 1; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        failAllocation(n);
        {
            Session s(api, kDocument);
            if (n == 1) {
                EXPECT_EQ(s.proc, nullptr);
            } else {
                ASSERT_NE(s.proc, nullptr);
                EXPECT_EQ(Stream(s), n == 2 ? kStreamWithoutReader : first);
                EXPECT_EQ(Stream(s), n == 3 ? kStreamWithoutReader : second);
            }
        }
        failAllocation(0);
    }
}

namespace {

struct Drive {
    std::vector<fuzz::Chunk> chunks;
    std::string failure;
    uint32_t reads = 0, seeks = 0, tells = 0;  // HostFile calls made
};

// The host reads on while its file is not exhausted, also after a read
// that ended early with the break of kind 2; tell and seek between reads.
Drive ReadDocument(const std::set<uint32_t> &failReads, const std::set<uint32_t> &failSeeks,
                   const std::set<uint32_t> &failTells) {
    fuzz::CheckedSession c(test::Api(), kDocument);
    c.s.file.maxRead = kReadSize;
    c.s.file.failReads = failReads;
    c.s.file.failSeeks = failSeeks;
    c.s.file.failTells = failTells;
    c.s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_LINE ? 1 : 0; };
    c.Open();
    c.Section();
    Drive d;
    while (c.ok() && d.chunks.size() < 200) {
        d.chunks.push_back(c.Read());
        if (d.chunks.back().after.resumePos > kDocument.size()) break;
        c.Tell();
        c.Seek();
    }
    c.Close();
    d.reads = c.s.file.reads;
    d.seeks = c.s.file.seeks;
    d.tells = c.s.file.tells;
    if (d.chunks.empty() || d.chunks.back().after.resumePos <= kDocument.size())
        c.Fail("the document was not read to its end");
    d.failure = c.failure();
    return d;
}

// The calls of all chunks without the 88 that starts each and without the
// breaks of kind 2 that end a chunk early; *cutAt is the resumePos after
// the first chunk that ended early (0 when none did).
std::vector<host::Call> Joined(const std::vector<fuzz::Chunk> &chunks, bool *endedEarly, uint32_t *cutAt = nullptr) {
    std::vector<host::Call> all;
    *endedEarly = false;
    for (size_t i = 0; i < chunks.size(); i++) {
        for (const host::Call &k : chunks[i].calls) {
            if (k.id == DEDO_SO_CHUNK_BEGIN) continue;
            if (k.id == DEDO_SO_BREAK && k.args[0] == DEDO_BREAK_END && i + 1 < chunks.size()) {
                if (!*endedEarly && cutAt != nullptr) *cutAt = chunks[i].after.resumePos;
                *endedEarly = true;
                continue;
            }
            all.push_back(k);
        }
    }
    return all;
}

// The calls of the document's first n bytes read to their end, without the
// final break.
std::vector<host::Call> CutCalls(size_t n) {
    fuzz::CheckedSession c(test::Api(), kDocument.substr(0, n));
    c.s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_LINE ? 1 : 0; };
    c.Open();
    c.Section();
    bool early = false;
    std::vector<host::Call> calls = Joined(c.ReadToEnd(200), &early);
    if (!calls.empty()) calls.pop_back();
    return calls;
}

}  // namespace

TEST(HostFileFailure, ReadFailingAtEachCallIndexResumesAtTheFirstUndeliveredByte) {
    const Drive reference = ReadDocument({}, {}, {});
    ASSERT_EQ(reference.failure, "");
    bool early = false;
    const std::vector<host::Call> expected = Joined(reference.chunks, &early);
    uint32_t metByScanner = 0, metInside = 0;
    for (uint32_t i = 0; i < reference.reads; i++) {
        SCOPED_TRACE("read " + std::to_string(i) + " fails");
        const Drive d = ReadDocument({i}, {}, {});
        // The checked session holds each read to its promises, among them
        // that a failed read leaves resumePos on the byte it did not get.
        EXPECT_EQ(d.failure, "");
        uint32_t cut = 0;
        const std::vector<host::Call> calls = Joined(d.chunks, &early, &cut);
        if (!early) continue;
        // The failure ends the chunk like an end of input at the first byte
        // it did not deliver, and the next read goes on with that byte.
        // Met by the scanner between two tokens, nothing is lost; met
        // inside a tag, reference or UTF-8 sequence, it cuts that short,
        // as an end of input there would.
        const std::vector<host::Call> before = CutCalls(cut);
        const bool between = before.size() <= expected.size() &&
                             fuzz::CompareCalls(before, {expected.begin(), expected.begin() + before.size()},
                                                false) == "";
        if (between) {
            metByScanner++;
            EXPECT_EQ(fuzz::CompareCalls(expected, calls, false), "");
        } else {
            metInside++;
            ASSERT_GE(calls.size(), before.size());
            EXPECT_EQ(fuzz::CompareCalls(before, {calls.begin(), calls.begin() + before.size()}, false), "");
        }
    }
    EXPECT_GT(metByScanner, 0u);
    EXPECT_GT(metInside, 0u);
}

TEST(HostFileFailure, SeekOrTellFailingAtEachCallIndexChangesNoCall) {
    const Drive reference = ReadDocument({}, {}, {});
    ASSERT_EQ(reference.failure, "");
    bool early = false;
    const std::vector<host::Call> expected = Joined(reference.chunks, &early);

    // The reader retries a seek that failed at its next refill, and a tell
    // that failed only makes the refill seek where it would read anyway.
    for (const bool seek : {true, false}) {
        for (uint32_t i = 0; i < (seek ? reference.seeks : reference.tells); i++) {
            SCOPED_TRACE(std::string(seek ? "seek " : "tell ") + std::to_string(i) + " fails");
            const Drive d = seek ? ReadDocument({}, {i}, {}) : ReadDocument({}, {}, {i});
            EXPECT_EQ(d.failure, "");
            EXPECT_EQ(fuzz::CompareCalls(expected, Joined(d.chunks, &early), false), "");
            EXPECT_FALSE(early);
        }
    }
}
