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

std::string Doc(int i) { return "<begin_tag type=\"MAIL_SUBJECT\"/>n" + std::to_string(i) + "<end_tag/>\nbody\n"; }

// With -j 4 the FIFO is read by a worker while the signal comes to another
// thread, and the documents around it are in flight: those done have whole
// records, the rest none.
TEST(OutputDir, AnInterruptedBatchResumedDoesEveryDocumentOnce) {
    for (const char *jobs : {"1", "4"})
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

TEST(OutputDir, NamesStayInsideTheDirectoryAndCollisionsGetASuffix) {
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
    EXPECT_EQ(Tree(outside + "/out"),
              (std::set<std::string>{"__/b.dedo.json", absolute, "a.dedo.json", "a.dedo~2.json", "x.dedo.json",
                                     "x.dedo~2.json", "standard-input.json"}));
    EXPECT_FALSE(fs::exists(dir.path() + "/b.dedo.json"));
    EXPECT_EQ(Json::parse(ReadFile(outside + "/out/a.dedo~2.json"))["file"], "./a.dedo");
    EXPECT_EQ(Json::parse(ReadFile(outside + "/out/x.dedo~2.json"))["file"], dir.path() + "/other/x.dedo");
}

}  // namespace
}  // namespace dedo::cli
