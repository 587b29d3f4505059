// Helpers for the markup tests: one read of a document with the record
// prepared as a test needs it, the one harness that reads every table of
// vectors in every way, and the calls of a field begin written out.
#ifndef DEDO_TESTS_MARKUP_SUPPORT_H
#define DEDO_TESTS_MARKUP_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace dedo::test {

struct ReadOutcome {
    std::string calls;  // of the read alone, from [88] on
    SaveRecord record;  // after the read
    int16_t result;
};

// Open, section, then let prepare change the session (restore a record,
// answer breaks), then one read with reads of at most maxRead bytes.
inline ReadOutcome ReadOnce(const std::string &bytes,
                            const std::function<void(host::Session &)> &prepare = nullptr,
                            uint32_t maxRead = 2048) {
    host::Session s(Filter(), bytes);
    s.file.maxRead = maxRead;
    s.Open();
    s.Section();
    if (prepare) prepare(s);
    s.rec.calls.clear();
    const int16_t result = s.Read();
    return {s.rec.Text(), s.Record(), result};
}

// A document beside what one read of it gives, every break answered 0.
struct Vector {
    std::string input;
    std::string calls;       // between the read's [88] and its final [5:2]
    int64_t tagEndPos = -1;  // checked when not -1
    // 0 when the vector ends in text: the scanner meets the end of input
    // once, after it.  Otherwise the end cuts short what the vector ends
    // in (a sequence, a reference, a tag), and its readers meet it this
    // many times; the reader then stands that far past the end.
    uint32_t cutByEnd = 0;
    int64_t fieldCounter = -1;  // checked when not -1
};

using Prepare = std::function<void(host::Session &)>;

// HostFile read sizes that every vector runs at: whole buffers, and short
// reads that put a buffer end at every byte.
inline constexpr uint32_t kReadSizes[] = {2048, 1, 2, 3, 5, 7};

// run(session, embedded) on a fresh session over doc at every read size,
// as it is and embedded: after a tab, and (with filler) before tabs enough
// that the buffered path of every reader takes doc's bytes.  The tabs
// report nothing, in text or in a tag.
inline void ForEachReading(const std::string &doc, bool filler,
                           const std::function<void(host::Session &, bool embedded)> &run) {
    for (const bool embedded : {false, true}) {
        for (uint32_t size : kReadSizes) {
            SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(doc) << ", reads of " << size
                                            << (embedded ? ", embedded" : ""));
            host::Session s(Filter(), embedded ? "\t" + doc + (filler ? std::string(96, '\t') : "") : doc);
            s.file.maxRead = size;
            run(s, embedded);
        }
    }
}

// Each vector in every reading; filler follows it unless the end of input
// cuts it.  Embedded, tagEndPos is one further on.
inline void CheckVectors(const std::vector<Vector> &vectors, const Prepare &prepare = nullptr) {
    for (const Vector &v : vectors) {
        ForEachReading(v.input, v.cutByEnd == 0, [&](host::Session &s, bool embedded) {
            s.Open();
            s.Section();
            if (prepare) prepare(s);
            s.rec.calls.clear();
            s.Read();
            EXPECT_EQ(s.rec.Text(), "[88]" + v.calls + "[5:2]");
            const SaveRecord record = s.Record();
            if (v.tagEndPos >= 0) {
                EXPECT_EQ(record.tagEndPos, v.tagEndPos + (embedded ? 1 : 0));
            }
            EXPECT_EQ(record.resumePos, s.file.data.size() + (v.cutByEnd ? v.cutByEnd : 1));
            if (v.fieldCounter >= 0) {
                EXPECT_EQ(record.fieldCounter, v.fieldCounter);
            }
        });
    }
}

// Change some fields of the session's SaveRecord through VwGetData/VwSetData.
inline void EditRecord(host::Session &s, const std::function<void(SaveRecord &)> &edit) {
    SaveRecord r = s.Record();
    edit(r);
    host::SaveBytes b;
    std::memcpy(b.data(), &r, sizeof r);
    s.Restore(b);
}

// The three calls of a field begin, as the recorder writes them.
inline std::string Begin(uint32_t firstId, uint32_t secondId, uint32_t counter) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[97:%x][2][49:%x,%x]", firstId, counter, secondId);
    return buf;
}

inline std::string End(uint32_t counterBefore) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[50:%x]", counterBefore);
    return buf;
}

// The field begin of MAIL_TO with counter 0, the most common expectation.
inline const std::string kToBegin = "[97:1366a][2][49:0,1366a]";

}  // namespace dedo::test

#endif
