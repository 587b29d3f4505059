// Helpers for the markup tests: one read of a document with the record
// prepared as a test needs it, and the calls of a field begin written out.
#ifndef DEDO_TESTS_MARKUP_SUPPORT_H
#define DEDO_TESTS_MARKUP_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "test_support.h"

namespace dedo::test {

struct ReadOutcome {
    std::string calls;  // of the read alone, from [88] on
    SaveRecord record;  // after the read
    int16_t result;
};

// HostFile read sizes that every table of cases runs at: whole buffers, and
// short reads that put a buffer end at every byte of a tag.
inline constexpr uint32_t kReadSizes[] = {2048, 1, 2, 7};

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
