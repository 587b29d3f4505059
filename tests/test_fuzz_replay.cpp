// The fuzz targets' properties without libFuzzer: every input kept in
// fuzz/regressions/<target>/ (each one failed once) and the seeds that the
// examples make for every target must pass their target's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.h"
#include "test_support.h"

using namespace dedo;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The regular files of dir, sorted; only those ending in extension when
// one is given.
std::vector<fs::path> FilesIn(const fs::path &dir, const std::string &extension = std::string()) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto &e : fs::directory_iterator(dir))
            if (e.is_regular_file() && (extension.empty() || e.path().extension() == extension))
                files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string RunTarget(const fuzz::Target &t, const std::string &input) {
    return t.check(test::Api(), reinterpret_cast<const uint8_t *>(input.data()), input.size());
}

}  // namespace

TEST(FuzzRegressions, EveryKeptInputPassesItsTargetsChecks) {
    const fs::path root = fs::path(DEDO_SOURCE_DIR) / "fuzz" / "regressions";
    size_t replayed = 0;
    for (const fuzz::Target &t : fuzz::kTargets) {
        for (const fs::path &file : FilesIn(root / t.name)) {
            EXPECT_EQ(RunTarget(t, Slurp(file)), "") << file;
            replayed++;
        }
    }
    EXPECT_GT(replayed, 0u) << "no regression inputs found under " << root;
}

TEST(FuzzSeeds, EveryExampleMakesSeedsThatPassEveryTarget) {
    const std::vector<fs::path> examples = FilesIn(fs::path(DEDO_SOURCE_DIR) / "examples", ".dedo");
    ASSERT_FALSE(examples.empty());
    for (const fs::path &file : examples) {
        const std::string document = Slurp(file);
        for (const fuzz::Target &t : fuzz::kTargets)
            for (const std::string &seed : t.seeds(document)) EXPECT_EQ(RunTarget(t, seed), "") << t.name << ", " << file;
    }
}
