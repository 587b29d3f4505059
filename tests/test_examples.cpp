// The sample documents in examples/: each NAME.dedo beside the calls that
// it must produce in NAME.calls (one read, every break answered 0, the
// recorder's text).  Line ends in a .calls file are there for reading only;
// the samples write one after each [5:1].
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cut after every [5:1], so that a mismatch can be shown by line.
std::vector<std::string> Lines(const std::string &calls) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < calls.size(); i++) {
        lines.back() += calls[i];
        if (i >= 4 && calls.compare(i - 4, 5, "[5:1]") == 0) lines.emplace_back();
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

TEST(Examples, EverySampleDocumentProducesItsCalls) {
    std::vector<fs::path> samples;
    for (const auto &e : fs::directory_iterator(fs::path(DEDO_SOURCE_DIR) / "examples"))
        if (e.path().extension() == ".dedo") samples.push_back(e.path());
    std::sort(samples.begin(), samples.end());
    ASSERT_GE(samples.size(), 3u);

    for (const fs::path &sample : samples) {
        SCOPED_TRACE(sample.filename().string());
        fs::path callsPath = sample;
        callsPath.replace_extension(".calls");
        ASSERT_TRUE(fs::exists(callsPath)) << callsPath << " is missing";
        std::string expected = ReadFile(callsPath);
        expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());

        const std::string actual = dedo::test::Calls(ReadFile(sample));
        if (actual == expected) continue;
        const std::vector<std::string> want = Lines(expected), got = Lines(actual);
        size_t line = 0;
        while (line < want.size() && line < got.size() && want[line] == got[line]) line++;
        ADD_FAILURE() << "first difference in line " << line + 1 << "\n  expected: "
                      << (line < want.size() ? want[line] : "(end)")
                      << "\n  actual:   " << (line < got.size() ? got[line] : "(end)");
    }
}
