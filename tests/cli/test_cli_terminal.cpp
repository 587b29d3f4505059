// What a terminal and a reader at the other end of a pipe get: control
// characters made visible on a terminal and left as they are elsewhere, and
// a record never cut in half by Ctrl-C.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>

#include "cli_support.h"

namespace dedo::cli {
namespace {

using Json = nlohmann::json;

// A title change, a screen clear, a bell, a C1 control sequence
// introducer (U+009B), and a line feed between.
const std::string kHostile = "a\x1b]0;owned\x07zb\x1b[2J\nc\xC2\x9B" "31m d";

RunOptions OnTerminal() {
    RunOptions o;
    o.terminal = true;
    return o;
}

TEST(Terminal, GetsControlCharactersAsVisibleEscapes) {
    TempDir dir;
    const std::string f = dir.Write("evil\x1b[1m.dedo", kHostile);
    const std::string visible = "a^[]0;owned^Gzb^[[2J\nc\xEF\xBF\xBD" "31m d\n";
    Result text = Dedo({"text", f}, OnTerminal());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, visible);
    Result show = Dedo({"show", f, f}, OnTerminal());
    EXPECT_EQ(show.out.find('\x1b'), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("== " + dir.path() + "/evil^[[1m.dedo\n" + visible), std::string::npos) << show.out;
    Result verify = Dedo({"verify", f}, OnTerminal());
    EXPECT_EQ(verify.out, dir.path() + "/evil^[[1m.dedo: ok, 1 chunk repeated in the same and in a fresh instance\n");
    // JSON escapes the C0 controls anyway; on a terminal the C1 ones too.
    Result json = Dedo({"json", f}, OnTerminal());
    EXPECT_EQ(json.out.find("\xC2\x9B"), std::string::npos);
    EXPECT_NE(json.out.find("c\\u009b31m"), std::string::npos) << json.out;
    EXPECT_EQ(Json::parse(json.out)["text"], kHostile) << "the same text either way";

    // Piped, every byte is as the filter reported it.
    EXPECT_EQ(Dedo({"text", f}).out, kHostile + "\n");
    EXPECT_NE(Dedo({"json", f}).out.find("c\xC2\x9B" "31m"), std::string::npos);
}

// A name cannot break a line on a terminal: its line feeds and tabs are
// made visible too, in the == line of show, a line of verify and a message.
TEST(Terminal, GetsNamesWithLineFeedsAndTabsMadeVisible) {
    TempDir dir;
    const std::string f = dir.Write("two\nlines\t.dedo", "<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>");
    const std::string shown = dir.path() + "/two^Jlines^I.dedo";
    Result show = Dedo({"show", f, f}, OnTerminal());
    EXPECT_NE(show.out.find("== " + shown + "\nMAIL_TO: Bob\n"), std::string::npos) << show.out;
    EXPECT_EQ(Dedo({"verify", f}, OnTerminal()).out.rfind(shown + ": ok, ", 0), 0u);
    RunOptions err;
    err.terminalError = true;
    Result missing = Dedo({"json", dir.path() + "/gone\n.dedo"}, err);
    EXPECT_NE(missing.err.find("dedo: " + dir.path() + "/gone^J.dedo: cannot open"), std::string::npos)
        << missing.err;
    // Piped, a name is as it is.
    EXPECT_NE(Dedo({"show", f, f}).out.find("== " + f + "\n"), std::string::npos);
}

TEST(Interrupt, CompletesTheRecordBeingWritten) {
    TempDir dir;
    std::string big;
    while (big.size() < (size_t(8) << 20)) big += "<begin_tag type=\"MAIL_TO\"/>x<end_tag/>a line of text\n";
    const std::string f = dir.Write("big.dedo", big);
    Running run({"json", "-j", "1", f, f});
    // Once output has begun, dedo is in the first record: what it writes
    // (streamed, with one thread) fills the pipe long before the
    // document's end, and it waits there.
    ASSERT_EQ(run.Read(1), "{");
    run.Signal(SIGINT);
    Result r = run.Finish();
    EXPECT_EQ(r.status, 128 + SIGINT);
    const std::string out = r.out;
    ASSERT_EQ(out.back(), '\n');
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 1u) << "the second document is not begun";
    const Json j = Json::parse(lines[0]);
    ASSERT_FALSE(j["errors"].empty());
    EXPECT_EQ(j["errors"].back()["code"], "interrupted");
    EXPECT_LT(j["text"].get<std::string>().size(), big.size());
    EXPECT_NE(r.err.find("dedo: interrupted after 1 document"), std::string::npos) << r.err;
}

// A signal ignored when dedo starts (nohup, a shell's background job)
// stays ignored: the batch goes on to its end.
TEST(Interrupt, ByASignalIgnoredAtStartDoesNotHappen) {
    TempDir dir;
    std::string big;
    while (big.size() < (size_t(4) << 20)) big += "a line of text\n";
    const std::string f = dir.Write("big.dedo", big);
    const struct {
        const char *sig;
        int number;
    } cases[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
    for (const auto &[sig, number] : cases) {
        RunOptions o;
        o.program = "/bin/sh";
        Running run({"-c", std::string("trap '' ") + sig + "; exec \"$0\" json \"$1\" \"$1\"", Tool(), f}, o);
        ASSERT_EQ(run.Read(1), "{") << sig;
        run.Signal(number);
        Result r = run.Finish();
        EXPECT_EQ(r.status, 0) << sig << ": " << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 2u) << sig;
        for (const std::string &line : lines) EXPECT_TRUE(Json::parse(line)["errors"].empty()) << sig;
    }
}

}  // namespace
}  // namespace dedo::cli
