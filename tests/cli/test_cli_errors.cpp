// Errors: one clear line on standard error naming the file and the reason,
// the other documents still read, exit status 1; wrong usage gives 2.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"

namespace dedo::cli {
namespace {

// Each bad file is given together with a good one, the bad one first, so that the good one's
// output shows the batch went on after the failure. The table runs through four commands; trace is
// tried apart at the end because it takes a single FILE.
TEST(Errors, InAFileAreReportedAndTheOtherDocumentsStillRun) {
    TempDir dir;
    const std::string good = dir.Write("good.dedo", "<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>\n");
    // A socket can be neither opened nor copied.
    const std::string socket = dir.path() + "/socket";
    // Binding is what makes the socket's name appear in the directory. The path has to fit in
    // sun_path, because snprintf would cut a longer one and the name bound would then differ from
    // the one in the table.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // The name stays in the directory after the descriptor is closed, so the cases below still
    // find a socket there.
    close(fd);
    // A sparse file of 4 GiB: the filter's positions cannot address it.
    const std::string big = dir.path() + "/big.dedo";
    // Write makes the empty file and truncate stretches it to 4294967296 bytes without storing
    // data. That is one more than the largest unsigned 32-bit number, so it is the smallest size
    // to be refused. The cast to off_t comes before the shift, since an int cannot be shifted by
    // 32.
    ASSERT_EQ(truncate(dir.Write("big.dedo", "").c_str(), off_t(1) << 32), 0);
    const std::string missing = dir.path() + "/missing.dedo";

    // The reason is checked twice, as the text on standard error and as the message in the JSON
    // object; the code appears only in the JSON.
    struct Case {
        std::string file, code, reason;
    } cases[] = {
        {missing, "not_found", "cannot open: No such file or directory"},
        {dir.path(), "is_directory", "is a directory (use -r to read the files in it)"},
        {socket, "not_regular", "not a regular file"},
        {big, "too_large", "file is 4 GiB or larger; the filter's positions are 32-bit"},
    };
    for (const Case &c : cases) {
        for (const char *command : {"show", "text", "json", "verify"}) {
            Result r = Dedo({command, c.file, good});
            EXPECT_EQ(r.status, 1) << command << " " << c.file;
            // The whole of standard error is compared, so a second line about the same file, or a
            // missing count at the end, fails as well.
            EXPECT_EQ(r.err, "dedo: " + c.file + ": " + c.reason + "\ndedo: 1 of 2 documents failed\n") << command;
            // verify prints no text of the document, only its name and ok, so it needs another
            // mark of success than the name Bob.
            EXPECT_NE(r.out.find(std::string(command) == "verify" ? good + ": ok" : "Bob"), std::string::npos)
                << command << ": the good file still runs";
            // Output keeps the order of the arguments, which puts the failed document's object on
            // the first line.
            if (std::string(command) == "json") {
                // The object of the failed document carries its error.
                const auto j = nlohmann::json::parse(Lines(r.out).at(0));
                EXPECT_EQ(j["file"], c.file);
                EXPECT_EQ(j["errors"], nlohmann::json::parse("[{\"code\":\"" + c.code + "\",\"message\":\"" + c.reason +
                                                             "\"}]"));
                EXPECT_FALSE(j.contains("text"));
                // Of the four cases only the file that is too large is a regular file, so only its
                // object has a size.
                EXPECT_EQ(j.contains("size"), c.code == "too_large")
                    << "size and mtime of a regular file";
            }
        }
    }
    // With one document there is no count of failures after the error line, unlike the batches
    // above.
    Result trace = Dedo({"trace", missing});
    EXPECT_EQ(trace.status, 1);
    EXPECT_EQ(trace.err, "dedo: " + missing + ": cannot open: No such file or directory\n");
}

TEST(Errors, UnreadableFileNamesThePermission) {
    TempDir dir;
    // Permission bits do not stop root, so the tool has to run as a user they apply to, or the
    // test is skipped.
    Unprivileged user(dir.path());
    if (!user.available) GTEST_SKIP() << "cannot run the tool as an unprivileged user here";
    // The other user must be able to pass through the directory. Otherwise the directory itself
    // would give the same message, and the mode of the file would not be tested.
    chmod(dir.path().c_str(), 0755);
    const std::string f = dir.Write("locked.dedo", "x");
    chmod(f.c_str(), 0);
    std::vector<std::string> args = user.prefix;
    args.push_back("text");
    args.push_back(f);
    Result r = Dedo(args, user.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dedo: " + f + ": cannot open: Permission denied\n");
}

TEST(Errors, InTheLibraryAreOneLineAndStatusOne) {
    const std::string message = SourceDir() + "/examples/message.dedo";
    Result none = Dedo({"show", "--lib", "/nonexistent/libdedofields.so", message});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(Lines(none.err).size(), 1u) << none.err;
    // Only the start is compared; the explanation after the colon may be worded in any way as long
    // as it stays on one line.
    EXPECT_EQ(none.err.rfind("dedo: cannot load /nonexistent/libdedofields.so: ", 0), 0u) << none.err;
    EXPECT_EQ(none.out, "");

    // A real library that is not a filter.
    Result other = Dedo({"json", "--lib", "libm.so.6", message});
    // A name without a slash is looked up by the system's loader. This library loads, so the
    // failure comes from the later step that looks for the entry point.
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, "dedo: the library lacks the entry point VwGetRtns (libm.so.6)\n");

    Result env = Dedo({"info"}, WithEnv({"DEDO_FILTER=/nonexistent/lib.so"}));
    EXPECT_EQ(env.status, 1);
    EXPECT_NE(env.err.find("/nonexistent/lib.so"), std::string::npos);
}

// Each row must give status 2, its message and no output. The files named x need not exist: usage
// is checked before documents are opened, since a missing file would give status 1 instead.
TEST(Usage, MistakesExitWithTwo) {
    TempDir dir;
    const std::string twice = dir.Write("twice", "-\n-\n"), once = dir.Write("once", "-\n");
    // The last two members have defaults, so most rows give only the arguments and a part of the
    // expected message.
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string input = "";  // standard input
        bool terminal = false;   // standard input is a terminal
    } cases[] = {
        {{}, "A subcommand is required"},
        {{"frobnicate"}, "dedo: unknown subcommand frobnicate"},
        {{"show"}, "dedo show: no FILE given, and no --files-from", "", true},
        {{"verify"}, "dedo verify: no FILE given, and no --files-from"},
        {{"show", "--bogus", "x"}, "--bogus"},
        {{"json", "--chunk", "lines:3", "x"}, "chunking must be chars:N, every or random:SEED"},
        {{"json", "--chunk", "chars:", "x"}, "chunking must be"},
        {{"json", "-j", "257", "x"}, "--jobs: Value 257 not in range 0 to 256"},
        {{"json", "--progress", "--no-progress", "x"}, "--progress and --no-progress together"},
        {{"text", "--max-chars", "-1", "x"}, "--max-chars"},
        {{"text", "-0", "x"}, "-0 needs --files-from"},
        {{"json", "--follow", "x"}, "need -r"},
        {{"json", "--include", "*.dedo", "x"}, "need -r"},
        {{"json", "--resume", "x"}, "--resume needs --output-dir"},
        {{"json", "--output-dir", "d", "--prune", "x"}, "--prune needs --resume"},
        {{"json", "--fields", "MAIL_TO", "x"}, "--fields needs --format csv or tsv"},
        {{"json", "--format", "xml", "x"}, "--format"},
        {{"json", "--format", "csv", "--fields", "MAIL_TO,MAIL_NOPE", "x"}, "--fields: no keyword \"MAIL_NOPE\""},
        {{"json", "--format", "csv", "--fields", "MAIL_TO,MAIL_TO", "x"}, "--fields: MAIL_TO twice"},
        {{"json", "--format", "tsv", "--output-dir", "d", "x"}, "not with --output-dir"},
        {{"json", "--format", "csv", "--by-keyword", "x"}, "--by-keyword is for records"},
        {{"text", "--output-dir", "d", "x"}, "--output-dir"},
        {{"text", "--no-text", "x"}, "--no-text"},
        {{"trace"}, "FILE is required"},
        {{"trace", "a", "b"}, "b"},
        {{"json", "--files-from", "-", "-"}, "standard input can be read only once"},
        // ... and as a list names it.
        {{"json", "--files-from", twice}, "standard input can be read only once", "doc"},
        {{"json", "-", "--files-from", once}, "standard input can be read only once", "doc"},
        {{"json", "--files-from", "-"}, "standard input can be read only once", "-\n"},
    };
    for (const Case &c : cases) {
        RunOptions o = WithInput(c.input);
        o.terminalInput = c.terminal;
        Result r = Dedo(c.args, o);
        std::string shown;
        // All rows share the same checks, so the joined arguments tell which row failed.
        for (const std::string &a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST(Usage, HelpAndVersionExitWithZero) {
    Result help = Dedo({"--help"});
    EXPECT_EQ(help.status, 0);
    Result version = Dedo({"--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the version itself open.
    EXPECT_EQ(version.out.rfind("dedo ", 0), 0u);
}

}  // namespace
}  // namespace dedo::cli
