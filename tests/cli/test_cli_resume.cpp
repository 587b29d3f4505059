// --output-dir writes each record whole or not at all, under a name that
// stays inside the directory, and --resume finishes an interrupted batch
// without doing any document twice.  The batch is interrupted from what it
// has done: it waits at a FIFO in its list, so once the test's writer can
// open the FIFO every document before it is done (with one thread).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "cli_support.h"

namespace dedo::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Every file under dir, relative to it.
std::set<std::string> Tree(const std::string &dir) {
    std::set<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

ino_t Inode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string Doc(int i) { return "<begin_tag type=\"MAIL_SUBJECT\"/>n" + std::to_string(i) + "<end_tag/>\nbody\n"; }

// With -j 8 the FIFO is read by a worker while the signal comes to another
// thread, and the documents around it are in flight: those done have whole
// records, the rest none.  The count on standard error is of the records
// done.
TEST(OutputDir, AnInterruptedBatchResumedDoesEveryDocumentOnce) {
    for (const char *jobs : {"1", "8"})
        for (int sig : {SIGINT, SIGKILL}) {
            SCOPED_TRACE(std::string("-j ") + jobs + ", signal " + std::to_string(sig));
            const bool parallel = std::string(jobs) != "1";
            TempDir dir;
            std::string list;
            std::set<std::string> all, firstRun;
            for (int i = 0; i < 20; i++) {
                char name[32];
                std::snprintf(name, sizeof name, "docs/d%02d.dedo", i);
                dir.Write(name, Doc(i));
                list += std::string(name) + "\n";
                all.insert(std::string(name) + ".json");
                if (i < 12) firstRun.insert(std::string(name) + ".json");
                if (i == 5) list += "docs/missing.dedo\n";  // an error record
                if (i == 11) list += "docs/wait.fifo\n";    // where the first run waits
            }
            firstRun.insert("docs/missing.dedo.json");
            all.insert("docs/missing.dedo.json");
            dir.Write("list", list);
            const std::string fifo = dir.path() + "/docs/wait.fifo";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

            Result first;
            {
                Running run({"json", "-j", jobs, "--files-from", "list", "--output-dir", "out"}, InDir(dir.path()));
                // The writer's open returns once dedo opens the FIFO to read it.
                std::promise<int> opened;
                std::thread writer([&] { opened.set_value(open(fifo.c_str(), O_WRONLY | O_CLOEXEC)); });
                std::future<int> w = opened.get_future();
                if (w.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                    close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // lets the writer go
                    writer.join();
                    FAIL() << "dedo never reached the FIFO";
                }
                run.Signal(sig);
                first = run.Finish();
                close(w.get());
                writer.join();
            }
            EXPECT_EQ(first.status, 128 + sig) << first.err;
            // Each record there is whole; the one being read left nothing.
            const std::set<std::string> done = Tree(dir.path() + "/out");
            if (parallel) {
                EXPECT_TRUE(std::includes(all.begin(), all.end(), done.begin(), done.end()));
            } else {
                EXPECT_EQ(done, firstRun);
            }
            for (const std::string &f : done) {
                const std::string text = ReadFile(dir.path() + "/out/" + f);
                ASSERT_FALSE(text.empty());
                EXPECT_EQ(text.back(), '\n');
                EXPECT_NO_THROW(Json::parse(text)) << f;
            }
            if (sig == SIGINT) {
                const std::string line = "dedo: interrupted after " + std::to_string(done.size()) + " documents\n";
                EXPECT_NE(first.err.find(line), std::string::npos) << first.err;
            }

            // Before the rerun: the FIFO is a file now, one done input
            // changed, and the missing one is there.  The other records
            // stay as they are.
            fs::remove(fifo);
            dir.Write("docs/wait.fifo", Doc(99));
            dir.Write("docs/d03.dedo", Doc(3) + "changed");
            dir.Write("docs/missing.dedo", Doc(42));
            std::map<std::string, ino_t> kept;
            for (const std::string &f : done) {
                struct stat st;
                ASSERT_EQ(stat((dir.path() + "/out/" + f).c_str(), &st), 0);
                if (f != "docs/d03.dedo.json" && f != "docs/missing.dedo.json") kept[f] = st.st_ino;
            }
            if (!parallel) {
                EXPECT_EQ(kept.size(), 11u);
            }

            Result second = Dedo({"json", "-j", jobs, "--files-from", "list", "--output-dir", "out", "--resume"},
                                 InDir(dir.path()));
            EXPECT_EQ(second.status, 0) << second.err;
            EXPECT_EQ(second.err, kept.empty() ? std::string()
                                               : "dedo: " + std::to_string(kept.size()) +
                                                     (kept.size() == 1 ? " document" : " documents") +
                                                     " skipped, their records complete (--resume)\n");
            for (const auto &[f, ino] : kept) {
                struct stat st;
                ASSERT_EQ(stat((dir.path() + "/out/" + f).c_str(), &st), 0);
                EXPECT_EQ(st.st_ino, ino) << f << ": a complete record is not written again";
            }

            const std::set<std::string> last = Tree(dir.path() + "/out");
            EXPECT_EQ(last.size(), 22u);
            std::set<std::string> files;
            for (const std::string &f : last) {
                const Json j = Json::parse(ReadFile(dir.path() + "/out/" + f));
                const std::string input = j["file"];
                EXPECT_EQ(f, input + ".json");
                EXPECT_TRUE(j["errors"].empty()) << f;
                EXPECT_EQ(j["size"], fs::file_size(dir.path() + "/" + input)) << f;
                EXPECT_EQ(j["mtime"], Mtime(dir.path() + "/" + input)) << f;
                files.insert(input);
            }
            EXPECT_EQ(files.size(), 22u) << "every input once";
        }
}

// An --output-dir inside the tree being read is not read as input, on the
// first run or any run after it, whichever path names it.
TEST(OutputDir, InsideTheTreeReadIsNotReadBack) {
    TempDir dir;
    dir.Write("mail/a.dedo", Doc(1));
    dir.Write("mail/sub/b.dedo", Doc(2));
    for (const char *out : {"mail/out", "./mail/../mail/out", "mail/out"}) {
        SCOPED_TRACE(out);
        Result r = Dedo({"json", "-r", "mail", "--output-dir", out}, InDir(dir.path()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Tree(dir.path() + "/mail/out"), (std::set<std::string>{"a.dedo.json", "sub/b.dedo.json"}));
    }
}

// The name of a record whose NAME.json will not do: NAME (cut to fit) +
// "~" + the first 12 hex digits of the SHA-256 of the input's path.
std::string Hashed(const std::string &name, const std::string &path) {
    RunOptions o = WithInput(path);
    o.program = "/usr/bin/sha256sum";
    return name + "~" + Dedo({}, o).out.substr(0, 12) + ".json";
}

TEST(OutputDir, NamesStayInsideTheDirectoryAndThoseThatMeetGetTheirPathsHash) {
    TempDir dir;
    dir.Write("work/a.dedo", "one");
    dir.Write("b.dedo", "two");
    dir.Write("tree/x.dedo", "three");
    dir.Write("other/x.dedo", "four");
    const std::string outside = dir.path() + "/work";
    Result r = Dedo({"json", "--output-dir", "out", "../b.dedo", outside + "/a.dedo", "a.dedo", "./a.dedo", "-r",
                     dir.path() + "/tree", dir.path() + "/other", "-"},
                    [&] {
                        RunOptions o = InDir(outside);
                        o.input = "five";
                        return o;
                    }());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string absolute = outside.substr(1) + "/a.dedo.json";
    const std::string a = Hashed("a.dedo", "a.dedo"), dotA = Hashed("a.dedo", "./a.dedo");
    const std::string x = Hashed("x.dedo", dir.path() + "/tree/x.dedo");
    const std::string otherX = Hashed("x.dedo", dir.path() + "/other/x.dedo");
    EXPECT_EQ(Tree(outside + "/out"),
              (std::set<std::string>{"__/b.dedo.json", absolute, a, dotA, x, otherX, "standard-input.json"}));
    EXPECT_FALSE(fs::exists(dir.path() + "/b.dedo.json"));
    EXPECT_EQ(Json::parse(ReadFile(outside + "/out/" + dotA))["file"], "./a.dedo");
    EXPECT_EQ(Json::parse(ReadFile(outside + "/out/" + otherX))["file"], dir.path() + "/other/x.dedo");
}

// A record's name and its temporary names fit in the 255 bytes of a name,
// so that it is written, and written again over itself, however long the
// input's name: NAME.json up to 247 bytes, NAME cut + "~" + hash beyond.
TEST(OutputDir, ARecordOfAnyNameLengthIsWrittenAndWrittenAgain) {
    TempDir dir;
    for (size_t length : {242, 243, 255, 300}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string name = std::string(length - 5, 'n') + ".dedo";
        if (length <= 255) dir.Write(name, Doc(1));  // longer: an error record of a missing file
        const std::string expected = length + 5 <= 247 ? name + ".json" : Hashed(name.substr(0, 229), name);
        ASSERT_LE(expected.size(), 247u);
        for (int run = 0; run < 2; run++) {
            Result r = Dedo({"json", "--output-dir", "out", name}, InDir(dir.path()));
            EXPECT_EQ(r.status, length <= 255 ? 0 : 1) << r.err;
            const std::string written = ReadFile(dir.path() + "/out/" + expected);
            ASSERT_FALSE(written.empty()) << r.err;
            EXPECT_EQ(Json::parse(written)["file"], name);
        }
        EXPECT_EQ(Tree(dir.path() + "/out"), std::set<std::string>{expected}) << "no temporary name left";
        fs::remove_all(dir.path() + "/out");
    }
}

// The names depend on the set of inputs, not on their order: a resume
// with the inputs swapped finds every record it wrote.
TEST(OutputDir, AResumeWithTheInputsInAnotherOrderRedoesNothing) {
    TempDir dir;
    std::vector<std::string> inputs = {"a.dedo", "./a.dedo", "b.dedo", std::string(250, 'l') + ".dedo"};
    for (const std::string &f : inputs) dir.Write(f, Doc(int(f.size())));
    std::vector<std::string> args = {"json", "--output-dir", "out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(Dedo(args, InDir(dir.path())).status, 0);
    const std::set<std::string> written = Tree(dir.path() + "/out");
    EXPECT_EQ(written.size(), 4u);
    std::map<std::string, ino_t> inodes;
    for (const std::string &f : written) inodes[f] = Inode(dir.path() + "/out/" + f);
    std::vector<std::string> swapped = {"json", "--output-dir", "out", "--resume"};
    swapped.insert(swapped.end(), inputs.rbegin(), inputs.rend());
    Result r = Dedo(swapped, InDir(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "dedo: 4 documents skipped, their records complete (--resume)\n");
    for (const auto &[f, ino] : inodes) EXPECT_EQ(Inode(dir.path() + "/out/" + f), ino) << f;
}

// The record with a member before its text given this value instead (or,
// when it has none, added after file).
std::string WithMember(std::string record, const std::string &key, const std::string &value) {
    const std::string k = "\"" + key + "\":";
    const size_t at = record.find(k);
    if (at == std::string::npos) return record.insert(record.find(",\"size\":"), "," + k + value);
    const size_t from = at + k.size();
    return record.replace(from, record.find(",\"", from) - from, value);
}

// --resume keeps a record only when it was made of the input as it is now,
// with the run's options, and its members have their types: any other is
// done again, and none stops the run.
TEST(OutputDir, AResumeRedoesARecordOfOtherOptionsOrWithMembersOfOtherTypes) {
    TempDir dir;
    dir.Write("a.dedo", Doc(1));
    const std::string path = dir.path() + "/out/a.dedo.json";
    const std::string size = std::to_string(Doc(1).size());
    struct Case {
        std::vector<std::string> first, again;  // the options of the first run and of the resume
        std::string key, value;                 // a member of the record changed between them
        bool kept;
    } cases[] = {
        {{}, {}, "", "", true},
        {{"--max-fields", "1"}, {"--max-fields", "1"}, "", "", true},
        {{"--by-keyword"}, {"--by-keyword"}, "", "", true},
        {{}, {"--by-keyword"}, "", "", false},
        {{"--by-keyword"}, {}, "", "", false},
        {{"--no-text"}, {}, "", "", false},
        {{}, {"--no-text"}, "", "", false},
        {{"--max-fields", "1"}, {}, "", "", false},
        {{}, {"--max-text-chars", "100"}, "", "", false},
        {{"--max-chars", "5"}, {"--max-text-chars", "5", "--max-field-chars", "5"}, "", "", false},
        {{}, {}, "schema_version", "\"4\"", false},
        {{}, {}, "schema_version", "2", false},
        {{}, {}, "file", "5", false},
        {{}, {}, "size", "\"" + size + "\"", false},
        {{}, {}, "size", size + ".0", false},
        {{}, {}, "file_bytes", "null", false},
        {{}, {}, "mtime", "1.5", false},
        {{}, {}, "options", "null", false},
    };
    for (const Case &c : cases) {
        std::string shown = c.key + " " + c.value;
        for (const std::string &a : c.first) shown += " " + a;
        shown += " |";
        for (const std::string &a : c.again) shown += " " + a;
        SCOPED_TRACE(shown);
        std::vector<std::string> args = {"json", "--output-dir", "out", "a.dedo"};
        args.insert(args.end(), c.first.begin(), c.first.end());
        ASSERT_EQ(Dedo(args, InDir(dir.path())).status, 0);
        if (!c.key.empty()) dir.Write("out/a.dedo.json", WithMember(ReadFile(path), c.key, c.value));
        const std::string before = ReadFile(path);
        const ino_t inode = Inode(path);

        args = {"json", "--output-dir", "out", "--resume", "a.dedo"};
        args.insert(args.end(), c.again.begin(), c.again.end());
        Result r = Dedo(args, InDir(dir.path()));
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.kept) {
            EXPECT_EQ(r.err, "dedo: 1 document skipped, their records complete (--resume)\n");
            EXPECT_EQ(Inode(path), inode);
        } else {
            EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err;
            // Done again with the resume's options.
            args = {"json", "a.dedo"};
            args.insert(args.end(), c.again.begin(), c.again.end());
            EXPECT_EQ(ReadFile(path), Dedo(args, InDir(dir.path())).out);
            EXPECT_NE(ReadFile(path), before);
        }
        fs::remove_all(dir.path() + "/out");
    }
}

// --prune removes the records of inputs that are gone, and nothing else:
// not a file that is no record, not a record of a file outside the paths
// given or under a name the rule does not give it, not the record of an
// input named that is missing now (it is an input, its record says so),
// and not one under a directory the walk could not list.
TEST(OutputDir, PruneRemovesTheRecordsOfInputsThatAreGoneAndNothingElse) {
    TempDir dir;
    Unprivileged user(dir.path());
    for (const char *f : {"mail/a.dedo", "mail/sub/b.dedo", "mail/sub/c.dedo", "mail/x.dedo", "more/x.dedo",
                          "mail/shut/d.dedo", "named.dedo"})
        dir.Write(f, Doc(1));
    const std::vector<std::string> run = {"json", "-r", "mail", "more", "named.dedo", "--output-dir", "out"};
    auto dedo = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = user.available ? user.prefix : std::vector<std::string>();
        args.insert(args.end(), run.begin(), run.end());
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions o = user.available ? user.options : RunOptions();
        o.dir = dir.path();
        return Dedo(args, o);
    };
    if (user.available && geteuid() == 0) {
        chmod(dir.path().c_str(), 0777);
        for (const auto &e : fs::recursive_directory_iterator(dir.path())) chmod(e.path().c_str(), 0777);
    }
    ASSERT_EQ(dedo({}).status, 0);
    const std::string mailX = Hashed("x.dedo", "mail/x.dedo"), moreX = Hashed("x.dedo", "more/x.dedo");
    // Beside the records: a file that is no record, a record of a file
    // outside the paths given, one under a name of its own, a temporary name.
    dir.Write("out/notes.json", "{}\n");
    dir.Write("out/far.json", "{\"schema_version\":3,\"file\":\"/gone/far.dedo\",\"errors\":[]}\n");
    dir.Write("out/sub/renamed.json", ReadFile(dir.path() + "/out/sub/b.dedo.json"));
    dir.Write("out/.c.dedo.json.abcdef", ReadFile(dir.path() + "/out/sub/c.dedo.json"));
    for (const char *f : {"mail/sub/b.dedo", "mail/sub/c.dedo", "more/x.dedo", "named.dedo", "mail/shut/d.dedo"})
        fs::remove(dir.path() + "/" + f);
    // Listed by nobody, searched by anybody.
    if (user.available) chmod((dir.path() + "/mail/shut").c_str(), 0311);
    const std::set<std::string> before = Tree(dir.path() + "/out");

    // (The resume writes mail/x.dedo's record under its plain name now, and
    // the record of the directory it cannot list.)
    Result resume = dedo({"--resume"});
    const std::set<std::string> resumed = Tree(dir.path() + "/out");
    EXPECT_TRUE(std::includes(resumed.begin(), resumed.end(), before.begin(), before.end()))
        << "nothing is removed without --prune";
    Result pruned = dedo({"--resume", "--prune"});
    EXPECT_EQ(pruned.status, 1) << "named.dedo is missing: " << pruned.err;
    EXPECT_NE(pruned.err.find("dedo: 3 records of inputs that no longer exist removed (--prune)\n"),
              std::string::npos)
        << pruned.err;
    std::set<std::string> expected = resumed;
    for (const std::string &f : {std::string("sub/b.dedo.json"), std::string("sub/c.dedo.json"), moreX})
        expected.erase(f);
    if (!user.available) expected.erase("shut/d.dedo.json");  // readable: its input is gone
    EXPECT_EQ(Tree(dir.path() + "/out"), expected);
    EXPECT_TRUE(expected.count(mailX) && expected.count("named.dedo.json") && expected.count("sub/renamed.json"));
    chmod((dir.path() + "/mail/shut").c_str(), 0755);

    // A directory emptied is removed with its last record.
    fs::remove(dir.path() + "/out/sub/renamed.json");
    fs::remove(dir.path() + "/mail/a.dedo");
    fs::remove_all(dir.path() + "/mail/sub");
    dir.Write("mail/sub/new.dedo", Doc(2));
    dir.Write("mail/sub2/z.dedo", Doc(3));
    ASSERT_EQ(dedo({}).status, 1);
    fs::remove_all(dir.path() + "/mail/sub2");
    Result again = dedo({"--resume", "--prune"});
    EXPECT_FALSE(fs::exists(dir.path() + "/out/sub2")) << again.err;
    EXPECT_FALSE(fs::exists(dir.path() + "/out/a.dedo.json"));
    EXPECT_TRUE(fs::exists(dir.path() + "/out/sub/new.dedo.json"));
}

// A full --output-dir: each record that cannot be written is that
// document's failure, named on standard error and counted, and leaves
// nothing behind; standard output is not at fault.
TEST(OutputDir, OnAFullDirectoryEachRecordFailsAndTheBatchSaysHowMany) {
    MountNamespace ns;
    if (!ns.available) GTEST_SKIP() << "a full directory needs a mount namespace (root and unshare)";
    TempDir dir;
    for (int i = 0; i < 3; i++) dir.Write("d" + std::to_string(i) + ".dedo", Doc(i));
    fs::create_directories(dir.path() + "/full");
    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        Result r = ns.Run("mount -t tmpfs -o size=16k none full && mkdir full/out &&"
                          " head -c 1M /dev/zero > full/fill 2>/dev/null;"
                          " \"$DEDO\" \"$@\"; status=$?; ls -A full/out; exit $status",
                          {"json", "-j", jobs, "--output-dir", "full/out", "d0.dedo", "d1.dedo", "d2.dedo"},
                          InDir(dir.path()));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "") << "no record, and no temporary file, is left";
        for (int i = 0; i < 3; i++) {
            const std::string d = "d" + std::to_string(i) + ".dedo";
            EXPECT_NE(r.err.find("dedo: " + d + ": cannot write " + d + ".json: No space left on device\n"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_NE(r.err.find("dedo: 3 of 3 documents failed\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cannot write the output"), std::string::npos) << r.err;
    }
}

// Without /proc (a namespace that lacks it), a file without a name cannot
// be named: records are written under a temporary name and renamed, whole,
// and written again over themselves on the next run.
TEST(OutputDir, WithoutProcRecordsAreWrittenWholeUnderTemporaryNames) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime in the tool needs /proc";
#endif
    MountNamespace ns;
    if (!ns.available) GTEST_SKIP() << "covering /proc needs a mount namespace (root and unshare)";
    TempDir dir;
    std::vector<std::string> args = {"json", "-j", "2", "--output-dir", "out"};
    std::set<std::string> records;
    for (int i = 0; i < 4; i++) {
        const std::string d = "d" + std::to_string(i) + ".dedo";
        dir.Write(d, Doc(i));
        args.push_back(d);
        records.insert(d + ".json");
    }
    RunOptions o = InDir(dir.path());
    o.env = {"DEDO_FILTER=" + Library()};  // the tool cannot find its own place without /proc
    for (int run = 0; run < 2; run++) {
        Result r = ns.Run("mount -t tmpfs none /proc && exec \"$DEDO\" \"$@\"", args, o);
        EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.err;
        EXPECT_EQ(Tree(dir.path() + "/out"), records) << "run " << run;
    }
    for (const std::string &f : records)
        EXPECT_EQ(ReadFile(dir.path() + "/out/" + f),
                  Dedo({"json", f.substr(0, f.size() - 5)}, InDir(dir.path())).out) << f;
}

}  // namespace
}  // namespace dedo::cli
