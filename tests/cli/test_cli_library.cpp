// Which library dedo loads, and the commands that describe the library and
// the tool: info, fields, --help and the man page.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "library/field_names.h"

namespace dedo::cli {
namespace {

namespace fs = std::filesystem;

// The field list as the host knows it from the public header, which
// `dedo fields` must print in full and in order.
const int kRowCount = host::FieldRowCount();

// The first line of what info prints, which names the library loaded. Empty output gives an empty
// string, so a failed run shows up as a failed comparison and not as a read past the end.
std::string LibraryLine(const Result &r) {
    const std::vector<std::string> lines = Lines(r.out);
    return lines.empty() ? std::string() : lines[0];
}

// dedo copied into PREFIX/bin with the library at PREFIX/libdir.
std::string InstallCopy(const TempDir &dir, const std::string &prefix, const std::string &libdir) {
    const std::string bin = dir.path() + "/" + prefix + "/bin/dedo";
    // copy_file makes no directories, so the parent has to exist first. It also throws when the
    // target is already there, so a prefix can be used only once in the same TempDir.
    fs::create_directories(fs::path(bin).parent_path());
    fs::copy_file(Tool(), bin);
    // An empty libdir installs the tool without a library.
    if (!libdir.empty()) {
        const std::string lib = dir.path() + "/" + prefix + "/" + libdir + "/" + DEDO_LIBRARY_SONAME;
        fs::create_directories(fs::path(lib).parent_path());
        fs::copy_file(Library(), lib);
    }
    return bin;
}

TEST(Library, IsFoundBesideTheExecutable) {
    TempDir dir;
    // The variable comes before the search beside the executable, as the next test shows, so it
    // must not name a library here.
    const std::vector<std::string> noEnv = {"DEDO_FILTER"};
    const std::string libdirs[] = {"lib", std::string("lib/") + DEDO_LIBRARY_ARCHITECTURE, "bin"};
    for (size_t i = 0; i < std::size(libdirs); i++) {
        // Each layout gets a prefix of its own, p0 to p2, so that a library copied for one layout
        // cannot be found by the tool of another.
        const std::string prefix = "p" + std::to_string(i);
        RunOptions o = WithEnv(noEnv);
        o.program = InstallCopy(dir, prefix, libdirs[i]);
        Result r = Dedo({"info"}, o);
        EXPECT_EQ(r.status, 0) << libdirs[i] << r.err;
        EXPECT_EQ(LibraryLine(r),
                  "library   " + dir.path() + "/" + prefix + "/" + libdirs[i] + "/" + DEDO_LIBRARY_SONAME);
    }
    // In the build tree, the build's own library, through the link beside
    // the tool (the tool itself names no path of the build).
    EXPECT_EQ(LibraryLine(Dedo({"info"}, WithEnv(noEnv))), "library   " + ToolsOwnLibrary());
    // The two paths may differ as strings because one is a link; equivalent compares the files
    // they lead to.
    EXPECT_TRUE(fs::equivalent(ToolsOwnLibrary(), Library()));
}

// Three libraries with the same content are on offer: one beside the tool, one in the variable and
// one on the command line. Only the path that info prints tells which was loaded. The variable
// wins over the installed one, and --lib wins over both.
TEST(Library, ComesFromTheEnvironmentOrTheCommandLineFirst) {
    TempDir dir;
    const std::string copy = dir.path() + "/copy.so";
    fs::copy_file(Library(), copy);
    RunOptions o = WithEnv({"DEDO_FILTER=" + copy});
    o.program = InstallCopy(dir, "p", "lib");
    EXPECT_EQ(LibraryLine(Dedo({"info"}, o)), "library   " + copy);
    EXPECT_EQ(LibraryLine(Dedo({"info", "--lib", Library()}, o)), "library   " + Library());
}

TEST(Info, AnswersEveryRequestWithTheFileTypeAndBuildDate) {
    Result r = Dedo({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // The library line, the format line and 13 requests make 15. Request n therefore stands at
    // index n + 1, for example request 7 at lines[8].
    ASSERT_EQ(lines.size(), 15u) << r.out;
    EXPECT_EQ(lines[1], "format    dEDO Fields File");
    EXPECT_EQ(lines[2], " 1  position record size   16 (0x10)");
    EXPECT_EQ(lines[8], " 7  file type              1301 (0x515)");
    // A day below 10 is padded with a space, not a zero, hence the blank allowed before the second
    // digit.
    EXPECT_TRUE(std::regex_match(lines[9], std::regex(" 8  build date             [A-Z][a-z][a-z] [ 123][0-9] [0-9]{4}")))
        << lines[9];
    EXPECT_TRUE(std::regex_match(lines[10], std::regex(" 9  build time             [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << lines[10];
    // A request without a known meaning keeps its column blank, and its value is still printed in
    // both bases.
    EXPECT_EQ(lines[13], "12                         305419896 (0x12345678)");
}

TEST(Fields, ListsTheTableAndMarksSharedIdentifiers) {
    Result r = Dedo({"fields"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // A heading comes before the rows, so row i is at index i + 1 and the last row needs more than
    // kRowCount lines.
    ASSERT_GT(lines.size(), size_t(kRowCount));
    for (int i = 0; i < kRowCount; i++) {
        const std::string &line = lines[size_t(i) + 1];
        char ids[64];
        // The expected identifier is formatted from the host's number in upper-case hexadecimal,
        // the way the table prints it, such as 0x1366A.
        std::snprintf(ids, sizeof ids, "0x%X", host::FieldRowAt(i).firstId);
        EXPECT_NE(line.find(host::FieldRowAt(i).keyword), std::string::npos) << line;
        EXPECT_NE(line.find(ids), std::string::npos) << line;
    }
    // Second ids shared, column by column: rows 9 and 12, 41 and 46, 42 and
    // 47.  Row 12's first id is row 9's second id, which shares nothing.
    EXPECT_EQ(lines[13], " 12  MAIL_SUBMIT_TIME                           0x13683    0x13683 *");
    EXPECT_EQ(lines[1], "  0  MAIL_TO                                    0x1366A    0x1366A");
    std::vector<int> starred;
    for (int i = 0; i < kRowCount; i++) {
        const std::string &line = lines[size_t(i) + 1];
        // A star after a first id would be followed by the second column, so it would have spaces
        // behind it. The star of a second id ends the line, which is what the next check uses.
        EXPECT_EQ(line.find(" *  "), std::string::npos) << "a first id is never shared: " << line;
        if (line.back() == '*') starred.push_back(i);
    }
    EXPECT_EQ(starred, (std::vector<int>{9, 12, 41, 42, 46, 47}));
    EXPECT_NE(r.out.find("A field is known by its first id"), std::string::npos);
    // This is row 66, whose keyword ends in a space; the quotes make that space visible.
    EXPECT_NE(lines[67].find("\"MAIL_INTERNET_ARTICLE_NUMBER \""), std::string::npos) << lines[67];
    EXPECT_NE(r.out.find("MAIL_SENDER_EMAIL_ADDRESS: second id 0x136A5 is also used by "
                         "MAIL_SENT_REPRESENTING_EMAIL_ADDRESS\n"),
              std::string::npos);
}

TEST(Json, OfInfoAndFieldsIsForPrograms) {
    Result info = Dedo({"info", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json i = nlohmann::json::parse(info.out);
    EXPECT_EQ(i["library"], ToolsOwnLibrary());
    EXPECT_EQ(i["format"], "dEDO Fields File");
    ASSERT_EQ(i["requests"].size(), 13u);
    // Requests are numbered from 1 and the array counts from 0, so number 7 is at index 6. The
    // build date after it is a string, while the file type is a number.
    EXPECT_EQ(i["requests"][6], nlohmann::json::parse(R"({"number":7,"meaning":"file type","answered":true,"value":1301})"));
    EXPECT_TRUE(i["requests"][7]["value"].is_string());

    Result fields = Dedo({"fields", "--json"});
    ASSERT_EQ(fields.status, 0) << fields.err;
    const std::vector<std::string> rows = Lines(fields.out);
    // One object a line and no heading, so here row r is at index r, without the shift of the
    // plain table.
    ASSERT_EQ(rows.size(), size_t(kRowCount));
    for (int r = 0; r < kRowCount; r++) {
        const nlohmann::json row = nlohmann::json::parse(rows[size_t(r)]);
        EXPECT_EQ(row["row"], r);
        EXPECT_EQ(row["keyword"], host::FieldRowAt(r).keyword);
        EXPECT_EQ(row["first_id"], host::FieldRowAt(r).firstId);
        EXPECT_EQ(row["second_id"], host::FieldRowAt(r).secondId);
    }
    const nlohmann::json row12 = nlohmann::json::parse(rows[12]);
    // Sharing is worked out within one column. Row 12's first id equals row 9's second id, which
    // does not count, so the list is empty but still present.
    EXPECT_EQ(row12["first_id_shared_with"], nlohmann::json::array());
    EXPECT_EQ(row12["second_id_shared_with"], nlohmann::json({"MAIL_CLIENT_SUBMIT_TIME"}));
    EXPECT_EQ(nlohmann::json::parse(rows[47])["second_id_shared_with"], nlohmann::json({"MAIL_SENDER_ENTRYID"}));
}

// The man page documents every subcommand and every option that --help
// lists, so that the two cannot drift apart.
TEST(Help, EveryCommandAndOptionIsInTheManPage) {
    const std::string man = ReadFile(SourceDir() + "/docs/dedo.1");
    ASSERT_FALSE(man.empty());
    const std::string top = Dedo({"--help"}).out;
    for (const char *command : {"show", "text", "json", "trace", "verify", "info", "fields", "serve"}) {
        // The spaces around the name match an entry in the list of commands, not the same word
        // inside a sentence.
        EXPECT_NE(top.find(std::string("  ") + command + " "), std::string::npos) << command;
        EXPECT_NE(man.find(std::string(".B ") + command + "\n"), std::string::npos) << command;
        Result help = Dedo({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        // Options are collected from the help text itself, so a new one is checked against the
        // manual without a change here. The group leaves out the leading dashes, and the set drops
        // repeats.
        const std::regex option("--([a-z][a-z-]*)");
        std::set<std::string> options;
        for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it)
            options.insert((*it)[1]);
        // This also shows that the pattern found something; with an empty set the loop below would
        // check nothing.
        EXPECT_TRUE(options.count("help")) << command;
        for (const std::string &o : options) {
            std::string escaped = "\\-\\-";
            // The manual's source writes a hyphen in an option as a backslash and a hyphen, so
            // files-from is searched for as \-\-files\-from.
            for (char c : o) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(man.find(escaped), std::string::npos) << command << " --" << o;
        }
    }
}

}  // namespace
}  // namespace dedo::cli
