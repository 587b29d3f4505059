// What dedo does when told little: standard input without a FILE, the
// current directory with -r and no path, a thread per core, and a progress
// line on a terminal that moves inside a document and ends once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "cli_support.h"

namespace dedo::cli {
namespace {

using Json = nlohmann::json;

const char kDoc[] = "<begin_tag type=\"MAIL_SUBJECT\"/>Hi<end_tag/>\nbody\n";

TEST(Defaults, StandardInputWithoutAFileAndTheCurrentDirectoryWithR) {
    TempDir dir;
    dir.Write("a.dedo", kDoc);
    dir.Write("sub/b.dedo", kDoc);
    for (const char *command : {"show", "text", "json"}) {
        Result none = Dedo({command}, WithInput(kDoc));
        EXPECT_EQ(none.status, 0) << command << none.err;
        EXPECT_EQ(none.out, Dedo({command, "-"}, WithInput(kDoc)).out) << command;
    }
    EXPECT_EQ(Json::parse(Dedo({"json"}, WithInput(kDoc)).out)["file"], "-");
    // A device sends nothing: that is no document to read.
    RunOptions sh;
    sh.program = "/bin/sh";
    Result null = Dedo({"-c", "exec \"$0\" json < /dev/null", Tool()}, sh);
    EXPECT_EQ(null.status, 2) << null.out;
    EXPECT_NE(null.err.find("no FILE given"), std::string::npos);
    // -r without a path walks the current directory, standard input or not.
    RunOptions here = InDir(dir.path());
    here.input = kDoc;
    Result walked = Dedo({"json", "-r"}, here);
    EXPECT_EQ(walked.status, 0) << walked.err;
    const std::vector<std::string> lines = Lines(walked.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Json::parse(lines[0])["file"], "./a.dedo");
    EXPECT_EQ(Json::parse(lines[1])["file"], "./sub/b.dedo");
}

// The bound of -j is the same in --help, the manual page and the check.
TEST(Defaults, JobsHaveOneBound) {
    const std::string help = Dedo({"json", "--help"}).out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(help, m, std::regex("one per core, the default; ([0-9]+) at most"))) << help;
    const std::string bound = m[1];
    const std::string man = ReadFile(SourceDir() + "/docs/dedo.1");
    EXPECT_NE(man.find("from 0 to " + bound + ", where 0"), std::string::npos);
    EXPECT_EQ(Dedo({"json", "-j", bound, SourceDir() + "/examples/message.dedo"}).status, 0);
    Result over = Dedo({"json", "-j", std::to_string(std::stoul(bound) + 1), "x"});
    EXPECT_EQ(over.status, 2);
    EXPECT_NE(over.err.find("not in range 0 to " + bound), std::string::npos) << over.err;
}

// Whether the process has the file open, as its /proc/PID/fd shows.
bool Opened(int pid, const std::string &path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(fds, ec)) {
        char target[4096];
        const ssize_t n = readlink(e.path().c_str(), target, sizeof target);
        if (n > 0 && std::string(target, size_t(n)) == path) return true;
    }
    return false;
}

bool OpenedWithin(int pid, const std::string &fifo, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!Opened(pid, fifo)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Two FIFOs in a batch, neither written yet: with a thread per core both
// are opened at once, with one core (and with -j 1) only the first.
TEST(Defaults, JobsAreOnePerCore) {
    if (access("/usr/bin/taskset", X_OK) != 0 || std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "needs taskset and two cores";
    struct Case {
        const char *cores;
        std::vector<std::string> jobs;
        bool both;
    } cases[] = {
        {"0,1", {}, true}, {"0,1", {"-j", "0"}, true}, {"0", {}, false}, {"0,1", {"-j", "1"}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("cores ") + c.cores + (c.jobs.empty() ? "" : " -j " + c.jobs[1]));
        TempDir dir;
        const std::string a = dir.path() + "/a.fifo", b = dir.path() + "/b.fifo";
        ASSERT_EQ(mkfifo(a.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(b.c_str(), 0600), 0);
        RunOptions o;
        o.program = "/usr/bin/taskset";
        std::vector<std::string> args = {"-c", c.cores, Tool(), "json"};
        args.insert(args.end(), c.jobs.begin(), c.jobs.end());
        args.insert(args.end(), {a, b});
        Running run(args, o);
        ASSERT_TRUE(OpenedWithin(run.pid(), a, std::chrono::seconds(30)));
        EXPECT_EQ(OpenedWithin(run.pid(), b, std::chrono::milliseconds(c.both ? 30000 : 500)), c.both);
        // Both written and closed, in turn, end the batch (a writer that
        // does not wait can open a FIFO once it has a reader).
        for (const std::string &f : {a, b}) {
            int fd = -1;
            for (int tries = 0; fd < 0 && tries < 3000; tries++) {
                fd = open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_GE(fd, 0) << f << " never opened";
            ASSERT_EQ(write(fd, kDoc, sizeof kDoc - 1), ssize_t(sizeof kDoc - 1));
            close(fd);
        }
        Result r = run.Finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Lines(r.out).size(), 2u);
    }
}

// The progress lines dedo drew: what stands after each "\r\033[K" (on a
// terminal), or each line.
std::vector<std::string> ProgressLines(const std::string &err) {
    std::vector<std::string> out;
    const std::regex line("dedo: [0-9]+/[0-9]+ documents[^\r\n\x1b]*");
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) out.push_back(it->str());
    return out;
}

// A document whose output waits (standard output not read) keeps the batch
// in it for a while: the line shows its bytes, and time left rounded up.
TEST(Progress, OnATerminalByDefaultMovesInsideADocumentAndEndsOnce) {
    TempDir dir;
    std::string text;
    while (text.size() < (size_t(192) << 10)) text += "a line of text in a document of mail\n";
    const std::string big = dir.Write("big.dedo", text), small = dir.Write("small.dedo", kDoc);
    RunOptions o;
    o.terminalError = true;
    Running run({"text", "-j", "1", big, small}, o);
    ASSERT_EQ(run.Read(1), "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    Result r = run.Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ProgressLines(r.err);
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_NE(r.err.find("\r\033[K" + lines[0]), std::string::npos) << "drawn in place";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, std::regex("^dedo: 0/2 documents, ([0-9.]+)/0\\.2 MB"))) << lines[0];
    EXPECT_GT(std::stod(m[1]), 0.0) << "the bytes read inside the document";
    for (const std::string &l : lines) EXPECT_EQ(l.find("0:00:00 left"), std::string::npos) << l;
    EXPECT_EQ(lines.back().rfind("dedo: 2/2 documents, 0.2/0.2 MB", 0), 0u) << lines.back();
    EXPECT_EQ(r.err.substr(r.err.size() - 1), "\n");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.back()), 1) << r.err;
}

TEST(Progress, WhenAskedOffATerminalEndsWithOneLine) {
    TempDir dir;
    std::string text;
    while (text.size() < (size_t(1) << 20)) text += "a line of text in a document of mail\n";
    const std::string big = dir.Write("big.dedo", text);
    Running run({"text", "--progress", big});
    ASSERT_EQ(run.Read(1), "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    Result r = run.Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ProgressLines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("dedo: 1/1 documents", 0), 0u) << r.err;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("dedo: 1/1 ", 0) == 0; }),
              1)
        << r.err;
}

}  // namespace
}  // namespace dedo::cli
