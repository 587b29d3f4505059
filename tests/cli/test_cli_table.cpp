// The fields as a table (dedo json --format csv|tsv --fields) and as a map
// in each record (--by-keyword).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"

namespace dedo::cli {
namespace {

using Json = nlohmann::json;

std::string Field(const std::string &keyword, const std::string &text) {
    return "<begin_tag type=\"" + keyword + "\"/>" + text + "<end_tag/>";
}

// Two documents and one that is missing: quotes, a comma, a backslash
// and a line break in values, and a keyword twice.  (The filter drops tabs
// and carriage returns.)
struct Mail {
    TempDir dir;
    std::string a, b, missing;
    Mail() {
        a = dir.Write("a.dedo", Field("MAIL_FROM", "Ann &lt;a@x&gt;") + Field("MAIL_SUBJECT", "Say \"hi\", all\\") +
                                    Field("MAIL_TO", "Bob") + Field("MAIL_TO", "Cy\nDee") + "\nbody\n");
        b = dir.Write("b.dedo", Field("MAIL_SUBJECT", "plain") + "\n");
        missing = dir.path() + "/missing.dedo";
    }
};

TEST(Table, HasAHeaderAndARowPerDocumentInInputOrder) {
    Mail m;
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--format", "csv", "--fields", "MAIL_FROM,MAIL_SUBJECT,MAIL_TO"},
         "file,MAIL_FROM,MAIL_SUBJECT,MAIL_TO\r\n" + m.a + ",Ann <a@x>,\"Say \"\"hi\"\", all\\\",\"Bob ; Cy\nDee\"\r\n" +
             m.b + ",,plain,\r\n" + m.missing + ",,,\r\n"},
        {{"--format", "tsv", "--fields", "MAIL_TO,MAIL_SUBJECT"},
         "file\tMAIL_TO\tMAIL_SUBJECT\n" + m.a + "\tBob ; Cy\\nDee\tSay \"hi\", all\\\\\n" + m.b + "\t\tplain\n" +
             m.missing + "\t\t\n"},
        // Every keyword met, in the order of the field list.
        {{"--format", "csv"},
         "file,MAIL_TO,MAIL_SUBJECT,MAIL_FROM\r\n" + m.a + ",\"Bob ; Cy\nDee\",\"Say \"\"hi\"\", all\\\",Ann <a@x>\r\n" +
             m.b + ",,plain,\r\n" + m.missing + ",,,\r\n"},
        {{"--format", "tsv", "--fields", "all"},
         "file\tMAIL_TO\tMAIL_SUBJECT\tMAIL_FROM\n" + m.a + "\tBob ; Cy\\nDee\tSay \"hi\", all\\\\\tAnn <a@x>\n" +
             m.b + "\t\tplain\t\n" + m.missing + "\t\t\t\n"},
    };
    for (const auto &c : cases) {
        for (const char *jobs : {"1", "3"}) {
            std::vector<std::string> args = {"json", "-j", jobs};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), {m.a, m.b, m.missing});
            Result r = Dedo(args);
            SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : std::string()) + " -j " + jobs);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, c.expected);
            EXPECT_NE(r.err.find("missing.dedo: cannot open"), std::string::npos) << r.err;
        }
    }
}

TEST(ByKeyword, MapsEachKeywordToItsTextsInEachRecord) {
    Mail m;
    for (const char *jobs : {"1", "3"}) {
        Result r = Dedo({"json", "--by-keyword", "-j", jobs, m.a, m.b});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 2u);
        const Json a = Json::parse(lines[0]), b = Json::parse(lines[1]);
        EXPECT_EQ(a["by_keyword"], Json({{"MAIL_TO", {"Bob", "Cy\nDee"}},
                                         {"MAIL_SUBJECT", {"Say \"hi\", all\\"}},
                                         {"MAIL_FROM", {"Ann <a@x>"}}}));
        EXPECT_NE(lines[0].find("\"by_keyword\":{\"MAIL_TO\":[\"Bob\",\"Cy\\nDee\"],\"MAIL_SUBJECT\":"),
                  std::string::npos)
            << "in the order of the field list: " << lines[0];
        EXPECT_EQ(b["by_keyword"], Json({{"MAIL_SUBJECT", {"plain"}}}));
        EXPECT_EQ(a["options"]["by_keyword"], true);
        // The record is the one without it, by_keyword and its option aside.
        Json plain = Json::parse(Dedo({"json", m.a}).out), with = a;
        with.erase("by_keyword");
        with["options"].erase("by_keyword");
        EXPECT_EQ(with, plain);
    }
    // A field cut, and marks past --max-fields, are in the map as in fields.
    const Json cut = Json::parse(Dedo({"json", "--by-keyword", "--max-field-chars", "2", "--max-fields", "3", m.a}).out);
    EXPECT_EQ(cut["by_keyword"], Json({{"MAIL_TO", {"Bo"}}, {"MAIL_SUBJECT", {"Sa"}}, {"MAIL_FROM", {"An"}}}));
}

}  // namespace
}  // namespace dedo::cli
