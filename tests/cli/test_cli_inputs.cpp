// Inputs that are not regular files, named on the command line, are read
// like standard input (copied first, the copy gone afterwards), and lists
// of names can end each name in NUL.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "cli_support.h"

namespace dedo::cli {
namespace {

using Json = nlohmann::json;

const char kDoc[] = "<begin_tag type=\"MAIL_SUBJECT\"/>Hi<end_tag/>\nbody\n";

TEST(NamedInputs, PipesFifosAndStandardInputAreReadLikeDash) {
    TempDir dir, spool;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer blocks until dedo opens the FIFO, then writes and closes.
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        ssize_t ignored = write(fd, kDoc, sizeof kDoc - 1);
        (void)ignored;
        close(fd);
    });
    RunOptions o = WithEnv({"TMPDIR=" + spool.path()});
    Result fromFifo = Dedo({"json", fifo}, o);
    writer.join();
    o.input = kDoc;
    Result fromStdin = Dedo({"json", "/dev/stdin"}, o);
    Result fromDash = Dedo({"json", "-"}, o);
    RunOptions shell = WithEnv({"TMPDIR=" + spool.path()});
    shell.program = "/bin/bash";
    Result fromSubstitution = Dedo({"-c", Tool() + " json <(printf '%s' \"$0\")", kDoc}, shell);

    for (const Result *r : {&fromFifo, &fromStdin, &fromDash, &fromSubstitution}) {
        ASSERT_EQ(r->status, 0) << r->err;
        const Json j = Json::parse(r->out);
        EXPECT_EQ(j["fields"][0]["text"], "Hi");
        EXPECT_EQ(j["size"], sizeof kDoc - 1) << "the bytes read";
        EXPECT_FALSE(j.contains("mtime")) << "not a regular file";
    }
    EXPECT_EQ(Json::parse(fromFifo.out)["file"], fifo);
    EXPECT_EQ(Json::parse(fromDash.out)["file"], "-");
    // Nothing is left where the copies were made.
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
    // The copy is what the filter seeks in: verify reads every chunk twice.
    EXPECT_EQ(Dedo({"verify", "--chunk", "every", "/dev/stdin"}, WithInput(kDoc)).status, 0);
}

TEST(FilesFrom, NulEndsEachNameSoThatAnyNameCanBeGiven) {
    TempDir dir;
    const std::string odd = dir.Write("line\nbreak.dedo", "first");
    const std::string plain = dir.Write("plain.dedo", "second");
    std::string list = odd + '\0' + plain + '\0' + '\0';
    Result r = Dedo({"text", "-0", "--files-from", "-"}, WithInput(list));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "first\nsecond\n");
    // Without -0 the same list is one name a line, and the one with a line
    // end in it cannot be found.
    Result lines = Dedo({"text", "--files-from", "-"}, WithInput(odd + "\n" + plain + "\n"));
    EXPECT_EQ(lines.status, 1);
    EXPECT_EQ(lines.out, "second\n");
}

}  // namespace
}  // namespace dedo::cli
