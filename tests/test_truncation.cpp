// Every prefix of every example document, read in one chunk and in chunks
// of 3-byte reads that end at every break, each chunk then restored and
// read again: the reading properties the fuzz targets check (calls and
// answers, resumePos at the end of input, chunks == one read, repeats from
// a saved record) hold wherever the document is cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "targets.h"
#include "test_support.h"

using namespace dedo;
namespace fs = std::filesystem;

TEST(Truncation, EveryPrefixOfEveryExampleKeepsTheReadingProperties) {
    fuzz::ChunkPlan plan;
    plan.readSizes = {3};
    plan.answers = {1};
    plan.restoreSame = true;
    size_t examples = 0;
    for (const auto &e : fs::directory_iterator(fs::path(DEDO_SOURCE_DIR) / "examples")) {
        if (e.path().extension() != ".dedo") continue;
        examples++;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t n = 0; n <= doc.size(); n++) {
            const std::string failure = fuzz::CheckChunking(test::Api(), doc.substr(0, n), plan);
            if (!failure.empty()) {
                ADD_FAILURE() << e.path().filename() << " cut after " << n << " bytes: " << failure;
                break;
            }
        }
    }
    EXPECT_GT(examples, 0u);
}
