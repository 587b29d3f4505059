// The shared fixture of the test programs: loading the filter under test
// and its fault-injection build once, and the chunking harness's readings.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dedo::test {

// An environment variable that is set but empty counts as unset. A failed load aborts the program,
// since no test could run without the filter.
static const host::FilterApi &LoadOnce(const char *env, const char *builtPath) {
    static std::string error;
    auto *api = new host::FilterApi();  // lives for the whole test program
    const char *path = std::getenv(env);
    if (!host::LoadFilter(path && *path ? path : builtPath, *api, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    return *api;
}

// The function-local static loads the library on the first call and returns the same object
// afterwards.
const host::FilterApi &Api() {
    static const host::FilterApi &api = LoadOnce("DEDO_FILTER", DEDO_LIBRARY_PATH);
    return api;
}

// Loaded separately, so a program that never calls this does not need the fault build.
const host::FilterApi &FaultApi() {
    static const host::FilterApi &api = LoadOnce("DEDO_FAULT_FILTER", DEDO_FAULT_LIBRARY_PATH);
    return api;
}

// The whole record is written back, so sizeof r must not exceed the size of b.
void EditRecord(host::Session &s, const std::function<void(SaveRecord &)> &edit) {
    SaveRecord r = s.Record();
    edit(r);
    host::SaveBytes b;
    std::memcpy(b.data(), &r, sizeof r);
    s.Restore(b);
}

std::string Reading::Describe() const {
    return "input " + testing::PrintToString(doc) + ", reads of " + std::to_string(readSize) +
           (embedded ? ", embedded" : "");
}

// Gives twelve readings, six sizes plain and then six embedded. With filler, "ab" becomes 1 + 2 +
// 96 = 99 bytes when embedded.
std::vector<Reading> Readings(const std::string &doc, bool filler) {
    std::vector<Reading> readings;
    for (const bool embedded : {false, true})
        for (const uint32_t size : kReadSizes)
            readings.push_back(
                {doc, embedded ? "\t" + doc + (filler ? std::string(96, '\t') : "") : doc, size, embedded});
    return readings;
}

std::unique_ptr<host::Session> StartSession(const Reading &reading) {
    auto s = std::make_unique<host::Session>(Api(), reading.bytes);
    s->file.maxRead = reading.readSize;
    return s;
}

void ForEachReading(const std::string &doc, bool filler,
                    const std::function<void(host::Session &, const Reading &)> &run) {
    for (const Reading &reading : Readings(doc, filler)) {
        SCOPED_TRACE(reading.Describe());
        // The temporary session lives until run returns, so each reading starts with a new one.
        run(*StartSession(reading), reading);
    }
}

}  // namespace dedo::test
