// Many instances read at once on many threads, each its own document with
// its own read sizes and break answers, and each must make exactly the
// calls of a single-threaded run.  The reliability stage runs this test
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace dedo;
namespace fs = std::filesystem;

namespace {

struct Job {
    std::string document;
    uint32_t readSize;
    uint64_t endEvery;  // every endEvery-th break ends the chunk
};

// Reads the whole document, saving the record after the first chunk and
// reading the next two chunks again from it; asks for information on the
// way.  All the calls and answers, as text.
std::string RunJob(const Job &job) {
    const host::FilterApi &api = test::Api();
    host::Session s(api, job.document);
    s.file.maxRead = job.readSize;
    s.rec.breakAnswer = [&job](uint32_t kind, uint64_t i) {
        return kind == DEDO_BREAK_LINE && i % job.endEvery == 0 ? 1 : 0;
    };
    std::string out;
    s.Open();
    s.Section();
    out += std::to_string(s.Read());
    const host::SaveBytes saved = s.Save();
    for (int round = 0; round < 2; round++) {
        s.Restore(saved);
        out += "|" + std::to_string(s.Read()) + "," + std::to_string(s.Read());
    }
    while (s.Read() == DEDO_CHUNK_DONE) out += "+";
    uint8_t info[DEDO_INFO_MAX_SIZE] = {};
    out += " info=" + std::to_string(api.getInfo(info, DEDO_INFO_FILE_TYPE)) + "," + std::to_string(info[0]);
    return out + " " + s.rec.Text();
}

std::vector<Job> Jobs() {
    std::vector<std::string> examples;
    for (const auto &e : fs::directory_iterator(fs::path(DEDO_SOURCE_DIR) / "examples")) {
        if (e.path().extension() != ".dedo") continue;
        std::ifstream in(e.path(), std::ios::binary);
        examples.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<Job> jobs;
    for (uint32_t i = 0; i < 48; i++) {
        // Each job its own document: an example, cut and repeated in its
        // own way, with a field that carries the job's number.
        const std::string &base = examples[i % examples.size()];
        std::string doc = "<begin_tag type=\"MAIL_SUBJECT\"/>job " + std::to_string(i) + "<end_tag/>\n";
        for (uint32_t k = 0; k <= i % 3; k++) doc += base.substr(0, base.size() - (i * 7) % (base.size() / 2));
        jobs.push_back(Job{doc, 1 + (i * 37) % 2048, 1 + i % 4});
    }
    return jobs;
}

}  // namespace

TEST(Concurrency, ManyInstancesOnManyThreadsMakeTheCallsOfASingleThreadedRun) {
    const std::vector<Job> jobs = Jobs();
    std::vector<std::string> expected;
    for (const Job &j : jobs) expected.push_back(RunJob(j));

    constexpr unsigned kThreads = 16;
    std::vector<std::string> got(jobs.size());
    std::atomic<unsigned> ready{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < kThreads) std::this_thread::yield();  // start together
            for (size_t i = t; i < jobs.size(); i += kThreads) got[i] = RunJob(jobs[i]);
        });
    }
    for (std::thread &th : threads) th.join();
    for (size_t i = 0; i < jobs.size(); i++) EXPECT_EQ(got[i], expected[i]) << "job " << i;
    EXPECT_EQ(host::Recorder::UnexpectedCalls(), 0u);
}
