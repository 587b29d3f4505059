// -r over trees that are not all readable or regular: the walk goes on, each
// place it cannot read is an error record of its own, links to directories
// are followed only when asked (and loops reported), and --include and
// --exclude pick the files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "cli_support.h"

namespace dedo::cli {
namespace {

namespace fs = std::filesystem;

using Json = nlohmann::json;

// file (relative to root) -> the code of its record's first error, or "".
std::map<std::string, std::string> Records(const Result &r, const std::string &root) {
    std::map<std::string, std::string> out;
    for (const std::string &line : Lines(r.out)) {
        const Json j = Json::parse(line);
        std::string file = j["file"];
        if (file.compare(0, root.size() + 1, root + "/") == 0) file = file.substr(root.size() + 1);
        out[file] = j["errors"].empty() ? "" : j["errors"][0]["code"].get<std::string>();
    }
    return out;
}

TEST(Walk, GoesOnPastWhatItCannotReadWithARecordForEach) {
    TempDir dir;
    Unprivileged user(dir.path());
    if (!user.available) GTEST_SKIP() << "cannot run the tool as an unprivileged user here";
    const std::string root = dir.path() + "/mail";
    dir.Write("mail/a.dedo", "<begin_tag type=\"MAIL_TO\"/>a<end_tag/>");
    dir.Write("mail/locked/hidden.dedo", "never read");
    dir.Write("mail/m/secret.dedo", "x");
    dir.Write("mail/z/last.dedo", "z");
    ASSERT_EQ(mkfifo((root + "/m/pipe").c_str(), 0644), 0);
    for (const std::string &d : {dir.path(), root, root + "/m", root + "/z"}) chmod(d.c_str(), 0755);
    for (const char *f : {"/a.dedo", "/z/last.dedo"}) chmod((root + f).c_str(), 0644);
    chmod((root + "/locked").c_str(), 0);
    chmod((root + "/m/secret.dedo").c_str(), 0);

    std::vector<std::string> args = user.prefix;
    for (const char *a : {"json", "-r", "-j", "3"}) args.push_back(a);
    args.push_back(root);
    Result r = Dedo(args, user.options);
    chmod((root + "/locked").c_str(), 0755);
    EXPECT_EQ(r.status, 1) << r.err;
    // In name order; the FIFO is reported, not opened (opening would wait).
    const std::map<std::string, std::string> expected = {
        {"a.dedo", ""}, {"locked", "permission"}, {"m/pipe", "not_regular"}, {"m/secret.dedo", "permission"},
        {"z/last.dedo", ""}};
    EXPECT_EQ(Records(r, root), expected) << r.out;
    EXPECT_NE(r.err.find(root + "/locked: cannot read the directory: Permission denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dedo: 3 of 5 documents failed"), std::string::npos) << r.err;
}

TEST(Walk, FollowsLinksToDirectoriesOnlyWhenAskedAndReportsLoops) {
    TempDir dir;
    const std::string root = dir.path() + "/tree";
    dir.Write("tree/a/doc.dedo", "a");
    dir.Write("elsewhere/far.dedo", "far");
    dir.Write("target.dedo", "linked file");
    ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), (root + "/a/out").c_str()), 0);
    ASSERT_EQ(symlink("..", (root + "/a/up").c_str()), 0);
    ASSERT_EQ(symlink((dir.path() + "/target.dedo").c_str(), (root + "/file-link.dedo").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.dedo", (root + "/dangling.dedo").c_str()), 0);

    const std::map<std::string, std::string> plain = {
        {"a/doc.dedo", ""}, {"dangling.dedo", "not_found"}, {"file-link.dedo", ""}};
    EXPECT_EQ(Records(Dedo({"json", "-r", root}), root), plain);

    std::map<std::string, std::string> followed = plain;
    followed["a/out/far.dedo"] = "";
    followed["a/up"] = "loop";
    Result r = Dedo({"json", "-r", "--follow", root});
    EXPECT_EQ(Records(r, root), followed) << r.out;
}

// Links that fan out (two from each directory to the next, no loop) reach
// the one file at the bottom 2^12 ways: with --follow each directory is
// walked once and each file read once, and the rest is counted.
TEST(Walk, FollowWalksEachDirectoryOnceAndReadsEachFileOnce) {
    TempDir dir;
    const std::string root = dir.path() + "/d0";
    const int depth = 12;
    for (int i = 0; i < depth; i++) {
        const std::string here = dir.path() + "/d" + std::to_string(i), next = dir.path() + "/d" + std::to_string(i + 1);
        fs::create_directories(here);
        for (const char *link : {"/a", "/b"}) ASSERT_EQ(symlink(next.c_str(), (here + link).c_str()), 0);
    }
    const std::string file = dir.Write("d" + std::to_string(depth) + "/file.dedo", "bottom");
    ASSERT_EQ(symlink(file.c_str(), (root + "/z.dedo").c_str()), 0);  // the same file once more

    Result r = Dedo({"json", "-r", "--follow", root});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string path = "";
    for (int i = 0; i < depth; i++) path += "a/";
    EXPECT_EQ(Records(r, root), (std::map<std::string, std::string>{{path + "file.dedo", ""}}));
    EXPECT_EQ(r.err, "dedo: 13 files or directories reached twice, skipped (--follow)\n");
}

// The globs' rules are those of .gitignore files: * stays within a
// component and ** spans them; a glob with a / is matched from the
// directory walked, one without against the name at any depth.
TEST(Walk, IncludeAndExcludePickFilesByNameOrPath) {
    TempDir dir;
    const std::string root = dir.path() + "/m";
    for (const char *f : {"a.dedo", "b.txt", "spam/c.dedo", "keep/d.dedo", "keep/spam.dedo", "keep/deep/e.dedo"})
        dir.Write(std::string("m/") + f, "x");
    struct Case {
        std::vector<std::string> filters;
        std::vector<std::string> files;
    } cases[] = {
        {{"--include", "*.dedo"}, {"a.dedo", "keep/d.dedo", "keep/deep/e.dedo", "keep/spam.dedo", "spam/c.dedo"}},
        {{"--include", "*.dedo", "--exclude", "spam"}, {"a.dedo", "keep/d.dedo", "keep/deep/e.dedo", "keep/spam.dedo"}},
        {{"--exclude", "spam*"}, {"a.dedo", "b.txt", "keep/d.dedo", "keep/deep/e.dedo"}},
        {{"--exclude", "keep/*"}, {"a.dedo", "b.txt", "spam/c.dedo"}},
        {{"--include", "keep/*", "--include", "b*"}, {"b.txt", "keep/d.dedo", "keep/spam.dedo"}},
        {{"--include", "keep/**"}, {"keep/d.dedo", "keep/deep/e.dedo", "keep/spam.dedo"}},
        {{"--include", "**/deep/*.dedo"}, {"keep/deep/e.dedo"}},
        {{"--include", "/*.dedo"}, {"a.dedo"}},
        {{"--exclude", "deep/", "--exclude", "*.txt"}, {"a.dedo", "keep/d.dedo", "keep/spam.dedo", "spam/c.dedo"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"json", "-r", root};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        std::vector<std::string> got;
        for (const auto &kv : Records(Dedo(args), root)) got.push_back(kv.first);
        std::string shown;
        for (const std::string &f : c.filters) shown += f + " ";
        EXPECT_EQ(got, c.files) << shown;
    }
}

}  // namespace
}  // namespace dedo::cli
