// Helpers for the markup tests: tables of vectors read in every way through
// the chunking harness, a record edited through VwGetData/VwSetData, and
// the calls of a field begin and end written out.
#ifndef DEDO_TESTS_MARKUP_SUPPORT_H
#define DEDO_TESTS_MARKUP_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace dedo::test {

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

// Each vector in every reading; filler follows it unless the end of input
// cuts it.  Embedded, tagEndPos is one further on.
inline void CheckVectors(const std::vector<Vector> &vectors, const Prepare &prepare = nullptr) {
    for (const Vector &v : vectors) {
        ForEachReading(v.input, v.cutByEnd == 0, [&](host::Session &s, const Reading &reading) {
            s.Open();
            s.Section();
            if (prepare) prepare(s);
            s.rec.calls.clear();
            s.Read();
            EXPECT_EQ(s.rec.Text(), "[88]" + v.calls + "[5:2]");
            const SaveRecord record = s.Record();
            if (v.tagEndPos >= 0) {
                EXPECT_EQ(record.tagEndPos, v.tagEndPos + reading.Start());
            }
            EXPECT_EQ(record.resumePos, s.file.data.size() + (v.cutByEnd ? v.cutByEnd : 1));
            if (v.fieldCounter >= 0) {
                EXPECT_EQ(record.fieldCounter, v.fieldCounter);
            }
        });
    }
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
