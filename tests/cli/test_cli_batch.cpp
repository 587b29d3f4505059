// Many documents: directories with -r, lists with --files-from, and -j
// threads whose output keeps the input order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

#include "cli_support.h"

namespace dedo::cli {
namespace {

namespace fs = std::filesystem;

// A directory of documents that differ in size, fields and text.
void MakeCorpus(const TempDir &dir, int count) {
    const char *keywords[] = {"MAIL_TO", "MAIL_CC", "MAIL_SUBJECT", "MAIL_PRIORITY", "MAIL_SENDER_NAME"};
    for (int i = 0; i < count; i++) {
        std::string doc;
        // Document i holds i % 5 + 1 fields, from keyword i % 5 on, wrapping round. Document 7
        // gets three, MAIL_SUBJECT, MAIL_PRIORITY and MAIL_SENDER_NAME, with values 7.0 to 7.2,
        // and is also a large one, as 7 % 7 is 0.
        for (int f = 0; f <= i % 5; f++)
            doc += std::string("<begin_tag type=\"") + keywords[(i + f) % 5] + "\"/>value " + std::to_string(i) +
                   "." + std::to_string(f) + "<end_tag/>\n";
        // Some documents are large, so that later ones finish first.
        doc += "<p>" + std::string(size_t(i % 7 == 0 ? 300000 : 10 + i), char('a' + i % 26)) + "</p>\n";
        char name[32];
        // Zero padding makes name order the number order within each directory, and even sorts
        // before odd; the line positions checked after -r depend on both.
        std::snprintf(name, sizeof name, "%s/doc%03d.dedo", i % 2 ? "odd" : "even", i);
        dir.Write(name, doc);
    }
}

// The -j 1 run is the reference. Documents 0, 7, 14, 21, 28 and 35 are large, so with eight
// threads a later, small one can be ready first and must still wait its turn.
TEST(Batch, ManyThreadsGiveTheSameOutputInTheSameOrder) {
    TempDir dir;
    MakeCorpus(dir, 40);
    for (const char *command : {"json", "show", "text", "verify"}) {
        Result one = Dedo({command, "-r", dir.path(), "-j", "1"});
        Result eight = Dedo({command, "-r", dir.path(), "-j", "8"});
        ASSERT_EQ(one.status, 0) << command << one.err;
        EXPECT_EQ(eight.status, 0) << command;
        EXPECT_EQ(eight.out, one.out) << command;
        EXPECT_EQ(eight.err, "");
    }
    // -r lists regular files in name order.
    const std::vector<std::string> lines = Lines(Dedo({"json", "-r", dir.path(), "-j", "8"}).out);
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["file"], dir.path() + "/even/doc000.dedo");
    EXPECT_EQ(nlohmann::json::parse(lines[20])["file"], dir.path() + "/odd/doc001.dedo");
    EXPECT_EQ(nlohmann::json::parse(lines[39])["file"], dir.path() + "/odd/doc039.dedo");
}

TEST(Batch, FilesFromStandardInputKeepTheListOrder) {
    TempDir dir;
    const std::string a = dir.Write("a.dedo", "first\n");
    const std::string b = dir.Write("b.dedo", "second\n");
    // The list has an empty line, a CRLF ending and b twice: the empty line is skipped, the
    // carriage return is not part of the name, and the repeat is translated again.
    Result r = Dedo({"text", "--files-from", "-"}, WithInput(b + "\n\n" + a + "\r\n" + b + "\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "second\nfirst\nsecond\n");

    const std::string list = dir.Write("list.txt", a + "\n" + dir.path() + "/none.dedo\n");
    // The document named as an argument comes before the listed ones. The missing one still gets
    // its heading on standard output, while its error goes to standard error and makes the status
    // 1.
    Result mixed = Dedo({"show", b, "--files-from", list});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out, "== " + b + "\nsecond\n== " + a + "\nfirst\n== " + dir.path() + "/none.dedo\n");
    EXPECT_EQ(mixed.err, "dedo: " + dir.path() + "/none.dedo: cannot open: No such file or directory\n"
                         "dedo: 1 of 3 documents failed\n");

    Result unlisted = Dedo({"show", "--files-from", dir.path() + "/nolist"});
    EXPECT_EQ(unlisted.status, 1);
    EXPECT_NE(unlisted.err.find("nolist: cannot open the list of files"), std::string::npos);
}

TEST(Batch, ProgressWhenAskedEndsWithTheTotals) {
    TempDir dir;
    MakeCorpus(dir, 6);
    Result r = Dedo({"text", "-r", dir.path(), "--progress", "-j", "2"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    // rfind at position 0 tests only how the line starts, so the text after the totals is left
    // open.
    EXPECT_EQ(lines.back().rfind("dedo: 6/6 documents, ", 0), 0u) << r.err;
    // Not on a pipe unless asked.
    EXPECT_EQ(Dedo({"text", "-r", dir.path()}).err, "");
}

// A document whose output is larger than its share of memory, where no
// temporary file can be made (TMPDIR missing, or full): its record says
// so, every other record is there, and the output is -j 1's at any -j.
TEST(Batch, ADocumentThatCannotBeSpooledGivesTheSameOutputAtAnyJobs) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 7; i++) {
        std::string doc = "<begin_tag type=\"MAIL_TO\"/>to " + std::to_string(i) + "<end_tag/>\n";
        // 3u << 20 is 3145728 bytes. Only document 3 is that big, so only its record may carry an
        // error.
        if (i == 3) doc += std::string(3u << 20, 'b');  // past the memory of a spool at any -j
        files.push_back(dir.Write("d" + std::to_string(i) + ".dedo", doc + "\nbody\n"));
    }
    MountNamespace ns;
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "TMPDIR full" : "TMPDIR missing");
        // A continue, not a skip of the whole test: the round with the missing directory has
        // already run and must count.
        if (full && !ns.available) {
            std::printf("skipped: a full TMPDIR needs a mount namespace (root and unshare)\n");
            continue;
        }
        std::string first;
        for (const char *jobs : {"1", "8"}) {
            std::vector<std::string> args = {"json", "-j", jobs};
            args.insert(args.end(), files.begin(), files.end());
            Result r;
            if (full) {
                fs::create_directories(dir.path() + "/tmp");
                // head fills the 64k mount and then fails, hence the ; and not && before dedo.
                // exec puts dedo in the shell's place, so the status is its own. Each run has a
                // new namespace, so the next -j starts with a new mount.
                r = ns.Run("mount -t tmpfs -o size=64k none \"$T\" && head -c 1M /dev/zero > \"$T/fill\" 2>/dev/null;"
                           " TMPDIR=$T exec \"$DEDO\" \"$@\"",
                           args, WithEnv({"T=" + dir.path() + "/tmp"}));
            } else {
                r = Dedo(args, WithEnv({"TMPDIR=" + dir.path() + "/missing"}));
            }
            EXPECT_EQ(r.status, 1) << jobs << r.err;
            // The failure must be reported for the one document, not as a failure of the output
            // itself.
            EXPECT_EQ(r.err.find("cannot write the output"), std::string::npos) << jobs << r.err;
            EXPECT_NE(r.err.find("dedo: 1 of 7 documents failed\n"), std::string::npos) << jobs << r.err;
            const std::vector<std::string> lines = Lines(r.out);
            ASSERT_EQ(lines.size(), 7u) << jobs << r.err;
            for (size_t i = 0; i < lines.size(); i++) {
                const nlohmann::json j = nlohmann::json::parse(lines[i]);
                EXPECT_EQ(j["file"], files[i]);
                EXPECT_EQ(j["errors"].empty() ? "" : j["errors"][0]["code"], i == 3 ? "spool_error" : "") << jobs;
            }
            // The list starts with -j 1, so its output becomes the reference for -j 8; each TMPDIR
            // case has its own.
            if (first.empty())
                first = r.out;
            else
                EXPECT_EQ(r.out, first) << "-j " << jobs << " gives -j 1's output";
        }
    }
}

}  // namespace
}  // namespace dedo::cli
