// Shared fixture: the built filter, loaded once per test program, and the
// one chunking harness that reads a document in every way a test should
// see it (every read size, as it is and embedded).
#ifndef DEDO_TESTS_TEST_SUPPORT_H
#define DEDO_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/filter_api.h"
#include "testing/session.h"

namespace dedo::test {

// The filter under test (DEDO_FILTER overrides the built one).
const host::FilterApi &Api();
// The build with the allocation-failure hook (DEDO_FAULT_FILTER overrides it).
const host::FilterApi &FaultApi();

// Calls of one read of bytes, every break answered 0.
inline std::string Calls(const std::string &bytes) { return host::Translate(Api(), bytes); }

// Change some fields of the session's SaveRecord through VwGetData/VwSetData.
void EditRecord(host::Session &s, const std::function<void(SaveRecord &)> &edit);

// ---- The chunking harness ------------------------------------------------------

// HostFile read sizes that every reading takes: whole buffers, and short
// reads that put a buffer end at every byte.
inline constexpr uint32_t kReadSizes[] = {2048, 1, 2, 3, 5, 7};

// One way of reading a document: its bytes as the file holds them and the
// most a HostFile read delivers.  Embedded, the document stands after a
// tab and (with filler) before tabs enough that the buffered path of every
// reader takes its bytes; the tabs report nothing, in text or in a tag.
struct Reading {
    std::string doc;
    std::string bytes;
    uint32_t readSize;
    bool embedded;

    // The file position of the document's first byte.
    uint32_t Start() const { return embedded ? 1u : 0u; }
    std::string Describe() const;
};

// The document at every read size, as it is and embedded; filler unless
// the end of input must follow it.
std::vector<Reading> Readings(const std::string &doc, bool filler);

// A fresh session over the reading's bytes and read size, not yet open.
std::unique_ptr<host::Session> StartSession(const Reading &reading);

// run(session, reading) on a fresh session for each of Readings(doc,
// filler), each under a trace that names the reading.
void ForEachReading(const std::string &doc, bool filler,
                    const std::function<void(host::Session &, const Reading &)> &run);

}  // namespace dedo::test

#endif
