// show, text and json on documents: the exact output for a realistic
// message, field marks that do not pair, limits, and JSON that stays valid
// whatever the filter reports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "cli_support.h"

namespace dedo::cli {
namespace {

using Json = nlohmann::ordered_json;

// The path is joined onto SourceDir(), and the json record repeats the path it was given: the test
// of the whole object expects this same string back as its "file" member.
std::string Message() { return SourceDir() + "/examples/message.dedo"; }

TEST(Show, PrintsEachFieldOnItsLineThenTheParagraphs) {
    Result r = Dedo({"show", Message()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so spacing counts too. The submit time shows its text and
    // then, in brackets, the time parsed from it. The body proper starts with six breaks, one left
    // behind by each header line, and ends with two; show prints one blank line after the fields
    // and a single line feed after "Alice".
    EXPECT_EQ(r.out,
              "MAIL_FROM: Alice Martin <alice@example.org>\n"
              "MAIL_TO: Bob Stone <bob@example.org>\n"
              "MAIL_CC: Carol & Dan <team@example.org>\n"
              "MAIL_SUBJECT: Quarterly report \u2013 draft 2\n"
              "MAIL_CLIENT_SUBMIT_TIME: 2026-03-14 09:26:53 [2026-03-14T09:26:53]\n"
              "MAIL_IMPORTANCE: 2\n"
              "\n"
              "Hi Bob,\n"
              "\n"
              "here is the second draft of the report. The figures for March are still\n"
              "missing; I will add them on Monday.\n"
              "\n"
              "Best regards,\n"
              "Alice\n");
}

TEST(Text, PrintsEveryCharacterWithALinePerBreak) {
    TempDir dir;
    // Field values are text too; a closing p and a line feed are two breaks.
    const std::string f = dir.Write("a.dedo", "<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>\n<p>Hi &amp; bye</p>\nend");
    Result r = Dedo({"text", f});
    EXPECT_EQ(r.status, 0) << r.err;
    // The break after "Bob" is the line feed behind the end tag, so the opening p adds none of its
    // own. The input has no line feed after "end": the last one is added on output.
    EXPECT_EQ(r.out, "Bob\nHi & bye\n\nend\n");
}

TEST(Json, GivesTheWholeMessageAsOneObject) {
    Result r = Dedo({"json", Message()}, InDir(SourceDir()));
    ASSERT_EQ(r.status, 0) << r.err;
    // A record takes exactly one line, since breaks inside the text are escaped in JSON. The run
    // over many documents further down relies on this when it splits its output into lines.
    ASSERT_EQ(Lines(r.out).size(), 1u);
    // A field's text is taken out of the body, but the line feed after its end tag stays, so six
    // fields give six leading breaks. The "text" member has the field values before those same
    // breaks, which is why it is built below from the six values, each with its line feed, and
    // body.substr(6).
    const std::string body = "\n\n\n\n\n\nHi Bob,\n\nhere is the second draft of the report. The figures for March "
                             "are still\nmissing; I will add them on Monday.\n\nBest regards,\nAlice\n\n";
    // Builds the expected record of a field that was closed normally and not cut. Json keeps
    // insertion order here, so the typed members (addresses, time or value) must be added after
    // closed_by for the comparison to hold.
    auto field = [](int n, const char *keyword, int first, int second, const char *text,
                    std::vector<std::pair<std::string, Json>> typed) {
        Json f = {{"number", n}, {"keyword", keyword}, {"first_id", first}, {"second_id", second},
                  {"text", text}, {"cut", false},      {"closed_by", "end"}};
        for (auto &[key, value] : typed) f[key] = value;
        return f;
    };
    // Json::array is spelled out because nlohmann guesses between array and object from bare
    // nested braces; the addresses must be a list even when there is only one.
    auto mailbox = [](const char *name, const char *address) {
        return Json::array({Json{{"name", name}, {"address", address}}});
    };
    // The counts can be checked by hand. Characters leave out breaks: 135 in the six field values
    // and 131 in the body make 266. Breaks are the 6 after the fields and 8 more in the body, 14
    // in all. The timestamp is the submit time read as UTC: 20526 days of 86400 seconds, plus
    // 34013 seconds for 09:26:53, is 1773480413.
    const Json expected = {
        {"schema_version", 4},
        {"file", Message()},
        {"size", 575},
        {"mtime", Mtime(Message())},
        {"options",
         {{"max_text_chars", nullptr},
          {"max_body_chars", nullptr},
          {"max_field_chars", nullptr},
          {"max_fields", nullptr},
          {"no_text", false}}},
        {"text",
         "Alice Martin <alice@example.org>\nBob Stone <bob@example.org>\nCarol & Dan <team@example.org>\n"
         "Quarterly report \u2013 draft 2\n2026-03-14 09:26:53\n2\n" + body.substr(6)},
        {"text_cut", false},
        {"body", body},
        {"body_cut", false},
        {"fields",
         {field(0, "MAIL_FROM", 0x1367C, 0x1367C, "Alice Martin <alice@example.org>",
                {{"addresses", mailbox("Alice Martin", "alice@example.org")}}),
          field(1, "MAIL_TO", 0x1366A, 0x1366A, "Bob Stone <bob@example.org>",
                {{"addresses", mailbox("Bob Stone", "bob@example.org")}}),
          field(2, "MAIL_CC", 0x1366B, 0x1366B, "Carol & Dan <team@example.org>",
                {{"addresses", mailbox("Carol & Dan", "team@example.org")}}),
          field(3, "MAIL_SUBJECT", 0x1366D, 0x1366D, "Quarterly report \u2013 draft 2", {}),
          field(4, "MAIL_CLIENT_SUBMIT_TIME", 0x14E8E, 0x13683, "2026-03-14 09:26:53",
                {{"time", "2026-03-14T09:26:53"}}),
          field(5, "MAIL_IMPORTANCE", 0x13672, 0x13672, "2", {{"value", 2}})}},
        {"date", {{"keyword", "MAIL_CLIENT_SUBMIT_TIME"}, {"time", "2026-03-14T09:26:53"}, {"timestamp", 1773480413}}},
        {"ends_without_begin", Json::array()},
        {"chunks", 1},
        {"counts",
         {{"bytes", 575},
          {"characters", 266},
          {"breaks", 14},
          {"fields", 6},
          {"replaced_characters", 0},
          {"filter_replacements", 0},
          {"ends_without_begin", 0},
          {"begins_without_end", 0},
          {"begun_again", 0},
          {"marks_not_kept", 0}}},
        {"binary", false},
        {"errors", Json::array()}};
    EXPECT_EQ(Json::parse(r.out), expected);  // members and their order
}

TEST(Json, ChunkingChangesNothingButTheNumberOfChunks) {
    std::string first;
    // The first way of chunking sets the record that the other three are compared with. A new
    // entry can go anywhere in the list, but the first one is only compared with itself.
    for (const char *how : {"chars:4096", "every", "chars:7", "random:3"}) {
        Result r = Dedo({"json", "--chunk", how, Message()});
        ASSERT_EQ(r.status, 0) << how << r.err;
        Json j = Json::parse(r.out);
        if (std::string(how) == "every") {
            // The message has 14 breaks, so cutting at each of them gives 14 chunks and a 15th for
            // what follows the last.
            EXPECT_EQ(j["chunks"], 15) << "one chunk per break, and the last";
        }
        // The number of chunks is the one member allowed to differ, so it has to go before the
        // dumps are compared. Comparing dumps also checks the order of the members.
        j.erase("chunks");
        if (first.empty()) first = j.dump();
        EXPECT_EQ(j.dump(), first) << how;
    }
}

TEST(Show, TellsFieldsApartByBothIdentifiers) {
    TempDir dir;
    // 0x13683 is the second identifier of both and the first of one.
    const std::string f = dir.Write(
        "a.dedo", "<begin_tag type=\"MAIL_SUBMIT_TIME\"/>x<end_tag/><begin_tag type=\"MAIL_CLIENT_SUBMIT_TIME\"/>y"
                  "<end_tag/><begin_tag type=\"MAIL_INTERNET_ARTICLE_NUMBER \"/>7<end_tag/>");
    Result r = Dedo({"show", f});
    // Looking a keyword up by the second identifier alone would give both times the same name. The
    // space at the end of the third keyword belongs to it, and so appears before the colon.
    EXPECT_EQ(r.out, "MAIL_SUBMIT_TIME: x\nMAIL_CLIENT_SUBMIT_TIME: y\nMAIL_INTERNET_ARTICLE_NUMBER : 7\n");
}

TEST(Marks, ThatDoNotPairAreKeptShownAndCounted) {
    TempDir dir;
    // An end without a begin (field 0), a begin begun again before its end
    // (both numbered 1; the second one pairs), and a begin that never ends.
    const std::string f = dir.Write("a.dedo",
                                    "lead<end_tag/>\n"
                                    "<begin_tag type=\"MAIL_TO\"/>Ann<begin_tag type=\"MAIL_CC\"/>Cy<end_tag/>\n"
                                    "body\n"
                                    "<begin_tag type=\"MAIL_SUBJECT\"/>Open\nstill open");
    Result show = Dedo({"show", f});
    EXPECT_EQ(show.status, 0) << show.err;
    // A break inside a field's value is printed with two spaces after it, so that "still open"
    // cannot be taken for a new field. Marks that do not pair are reported in brackets and leave
    // the exit status at 0.
    EXPECT_EQ(show.out,
              "[end of field 0 without a begin]\n"
              "MAIL_TO: Ann [begun again before its end]\n"
              "MAIL_CC: Cy\n"
              "MAIL_SUBJECT: Open\n  still open [no end]\n"
              "\n"
              "lead\n\nbody\n");

    Result json = Dedo({"json", f});
    const Json j = Json::parse(json.out);
    EXPECT_EQ(j["ends_without_begin"], Json::array({0}));
    ASSERT_EQ(j["fields"].size(), 3u);
    EXPECT_EQ(j["fields"][0]["closed_by"], "begun_again");
    // The stray end used up number 0, so the first field kept has number 1 though its index in the
    // array is 0. Beginning again does not advance the number, so two entries share 1: it cannot
    // serve as a unique key.
    EXPECT_EQ(j["fields"][0]["number"], 1);
    EXPECT_EQ(j["fields"][1]["closed_by"], "end");
    EXPECT_EQ(j["fields"][1]["number"], 1);
    EXPECT_EQ(j["fields"][2]["closed_by"], "no_end");
    // JSON has the value as it was read, without the indent that show adds.
    EXPECT_EQ(j["fields"][2]["text"], "Open\nstill open");
    EXPECT_EQ(j["counts"]["ends_without_begin"], 1);
    EXPECT_EQ(j["counts"]["begun_again"], 1);
    EXPECT_EQ(j["counts"]["begins_without_end"], 1);
}

// Each limit cuts its own part, marks it and says so once, in the summary.
TEST(Limits, CutEachPartOnItsOwnAndSaySo) {
    TempDir dir;
    const std::string f = dir.Write("a.dedo",
                                    "<begin_tag type=\"MAIL_SUBJECT\"/>Hello world<end_tag/>\n"
                                    "<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>\nBody text");
    // The body capped, every field kept whole: the headers stay.
    const Json body = Json::parse(Dedo({"json", "--max-body-chars", "3", f}).out);
    // Breaks use up the limit although counts.characters leaves them out: the two breaks after the
    // field lines take two of the three characters, and only "B" is left.
    EXPECT_EQ(body["body"], "\n\nB");
    EXPECT_EQ(body["body_cut"], true);
    EXPECT_EQ(body["fields"][0]["text"], "Hello world");
    EXPECT_EQ(body["fields"][1]["text"], "Bob");
    EXPECT_EQ(body["text_cut"], false);
    // 11 for "Hello world", 3 for "Bob" and 9 for "Body text", with no breaks counted.
    EXPECT_EQ(body["counts"]["characters"], 23) << "counts cover the whole document";

    // Each field on its own: the second is not emptied by the first.
    const Json field = Json::parse(Dedo({"json", "--max-field-chars", "3", f}).out);
    EXPECT_EQ(field["fields"][0]["text"], "Hel");
    EXPECT_EQ(field["fields"][0]["cut"], true);
    EXPECT_EQ(field["fields"][1]["text"], "Bob");
    EXPECT_EQ(field["fields"][1]["cut"], false) << "exactly at the limit is not cut";
    EXPECT_EQ(field["body_cut"], false);

    const Json text = Json::parse(Dedo({"json", "--max-text-chars", "5", f}).out);
    // The text begins with the field values, so its first five characters come from the subject,
    // while the body is still whole.
    EXPECT_EQ(text["text"], "Hello");
    EXPECT_EQ(text["text_cut"], true);
    EXPECT_EQ(text["body"], "\n\nBody text");

    // --max-chars: all three at once.
    const Json all = Json::parse(Dedo({"json", "--max-chars", "2", f}).out);
    EXPECT_EQ(all["text"], "He");
    EXPECT_EQ(all["body"], "\n\n");
    EXPECT_EQ(all["fields"][1]["text"], "Bo");
    // --max-chars sets the three character limits but not max_fields, which counts fields and
    // stays null.
    EXPECT_EQ(all["options"], Json({{"max_text_chars", 2}, {"max_body_chars", 2}, {"max_field_chars", 2},
                                    {"max_fields", nullptr}, {"no_text", false}}))
        << "the record names the limits it was read with";

    // Fields and counts only.
    const Json none = Json::parse(Dedo({"json", "--no-text", f}).out);
    // With --no-text the members are left out, not given as empty strings, so a reader can tell
    // "not asked for" from "empty".
    EXPECT_FALSE(none.contains("text"));
    EXPECT_FALSE(none.contains("body"));
    EXPECT_EQ(none["fields"][0]["text"], "Hello world");

    Result show = Dedo({"show", "--max-field-chars", "5", "--max-body-chars", "6", f});
    EXPECT_EQ(show.status, 0);
    // Six characters of the body are two breaks and "Body". The breaks are dropped when shown, yet
    // they counted towards the limit.
    EXPECT_EQ(show.out,
              "MAIL_SUBJECT: Hello [cut]\nMAIL_TO: Bob\n\nBody\n[body cut at 6 characters (--max-body-chars)]\n");
    // Only the subject was cut: "Bob" is shorter than five characters, so the summary counts one
    // field, not two.
    EXPECT_EQ(show.err,
              "dedo: cut at the limits: the body of 1 document (--max-body-chars), 1 field's text "
              "(--max-field-chars)\n");

    // The text alone on standard output; the cut said beside it.
    Result text3 = Dedo({"text", "--max-text-chars", "3", f});
    EXPECT_EQ(text3.out, "Hel\n");
    // The text command has no room for a mark in its output, so it names the document on standard
    // error, and the summary follows on a line of its own.
    EXPECT_EQ(text3.err, "dedo: " + f + ": text cut at 3 characters (--max-text-chars)\n"
                         "dedo: cut at the limits: the text of 1 document (--max-text-chars)\n");

    const std::string many = dir.Write("b.dedo", "<end_tag/><end_tag/><end_tag/>");
    const Json k = Json::parse(Dedo({"json", "--max-fields", "2", many}).out);
    // The limit holds for ends without a begin as well as for fields: of three, numbers 0 and 1
    // are kept and the third is only counted.
    EXPECT_EQ(k["ends_without_begin"], Json({0, 1}));
    EXPECT_EQ(k["counts"]["marks_not_kept"], 1);

    // Nothing is cut unasked, and a record with no cut says nothing.
    std::string big;
    for (int i = 0; i < 70000; i++) big += "<end_tag/>";
    big += "<begin_tag type=\"MAIL_TO\"/>" + std::string(20u << 20, 'x') + "<end_tag/>";
    // --no-text keeps the record to fields and marks; the 20 MiB field value is still there in
    // full, 20971520 bytes.
    Result whole = Dedo({"json", "--no-text", dir.Write("c.dedo", big)});
    EXPECT_EQ(whole.err, "");
    const Json w = Json::parse(whole.out);
    EXPECT_EQ(w["ends_without_begin"].size(), 70000u);
    EXPECT_EQ(w["fields"][0]["text"].get<std::string>().size(), size_t(20) << 20);
}

// Inputs whose characters are no valid Unicode on their own, control
// characters, quotes and broken markup: the JSON must parse (nlohmann
// rejects ill-formed UTF-8) and count what was replaced.
TEST(Json, StaysValidOnHostileInput) {
    struct Case {
        const char *name;
        std::string bytes;
        std::string text;
        int replaced;
    };
    // The surrogates are written in the three-byte form: ED A0 BD is D83D and ED B8 80 is DE00,
    // which together make U+1F600, or F0 9F 98 80. With a break between them neither half has a
    // partner, so two are replaced. The control character case needs an explicit length, as a
    // literal would end at its NUL; that NUL is dropped from the text and does not count as
    // replaced.
    const Case cases[] = {
        {"lone high surrogate", "a\xED\xA0\x80z", "a\xEF\xBF\xBDz", 1},
        {"lone low surrogate", "\xED\xB0\x80", "\xEF\xBF\xBD", 1},
        {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80", 0},
        {"pair split by a break", "\xED\xA0\xBD\n\xED\xB8\x80", "\xEF\xBF\xBD\n\xEF\xBF\xBD", 2},
        {"high surrogate at the end", "\xED\xA0\xBD", "\xEF\xBF\xBD", 1},
        {"control characters", std::string("&\x01&\0x", 5), std::string("&\x01&x", 4), 0},
        {"a replacement character as the filter reports it", "a\xEF\xBF\xBDz", "a\xEF\xBF\xBDz", 0},
        {"quotes and backslashes", "\"\\\"", "\"\\\"", 0},
        {"cut sequence at the end", "\xC3", "\xEF\xBF\xBD", 0},
        {"surrogate in a field", "<begin_tag type=\"MAIL_TO\"/>\xED\xB0\x80<end_tag/>", "\xEF\xBF\xBD", 1},
    };
    TempDir dir;
    for (const Case &c : cases) {
        const std::string f = dir.Write("case.dedo", c.bytes);
        Result r = Dedo({"json", f});
        ASSERT_EQ(r.status, 0) << c.name;
        Json j;
        ASSERT_NO_THROW(j = Json::parse(r.out)) << c.name << ": " << r.out;
        EXPECT_EQ(j["text"], c.text) << c.name;
        EXPECT_EQ(j["counts"]["replaced_characters"], c.replaced) << c.name;
        // The two counts tell who put a replacement character in the text. The lone C3 gives one
        // with replaced at 0, so 1 is expected here; a lone surrogate has replaced at 1, so 0 is
        // expected. This holds for cases with at most one such character from the filter and no
        // mix of both kinds.
        EXPECT_EQ(j["counts"]["filter_replacements"], int(c.text.find("\xEF\xBF\xBD") != std::string::npos && !c.replaced))
            << c.name;
    }

    // A file name that is not UTF-8 is repaired, and kept as its bytes.
    Result named = Dedo({"json", dir.Write("bad\xFFname.dedo", "x")}, InDir(dir.path()));
    Json object;
    ASSERT_NO_THROW(object = Json::parse(named.out)) << named.out;
    EXPECT_EQ(object["file"], dir.path() + "/bad\xEF\xBF\xBDname.dedo");
    const std::string raw = dir.path() + "/bad\xFFname.dedo";
    // The repaired name no longer opens the file, so the record also has the path's bytes in
    // Base64. A path that is valid UTF-8 gets no such member, as the next check shows.
    EXPECT_EQ(object["file_bytes"], Base64(raw));
    EXPECT_FALSE(Json::parse(Dedo({"json", Message()}).out).contains("file_bytes"));

    // Random bytes mixed with markup fragments, many documents in one run.
    std::mt19937 rng(2024);
    const std::string pieces[] = {"<begin_tag type=\"MAIL_TO\"/>", "<end_tag/>", "</p>", "&", "\xED\xA0", "\xED",
                                  "\x80", "\n", "\r", "\"", "\\", "<", "\xF0\x9F"};
    std::string list;
    for (int d = 0; d < 60; d++) {
        std::string bytes;
        // Between 0 and 399 pieces, so an empty document is possible. About two in three are
        // single random bytes and the rest fragments, some of them sequences cut short that the
        // next piece may or may not complete.
        const int n = int(rng() % 400);
        for (int i = 0; i < n; i++)
            bytes += rng() % 3 ? std::string(1, char(rng() % 256)) : pieces[rng() % std::size(pieces)];
        list += dir.Write("random/" + std::to_string(d) + ".dedo", bytes) + "\n";
    }
    Result r = Dedo({"json", "--files-from", "-", "-j", "4"}, WithInput(list));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // Were a raw line feed to slip into a record, there would be more than 60 lines, so this is
    // checked before any line is parsed.
    ASSERT_EQ(lines.size(), 60u);
    for (const std::string &line : lines) {
        Json j;
        ASSERT_NO_THROW(j = Json::parse(line)) << line;
        EXPECT_TRUE(j["errors"].empty());
    }
}

// A NUL byte in the first 64 KiB marks a file that is no text; it is read
// all the same, without an error.
TEST(Json, SaysBinaryForANulByteInTheFirst64KiB) {
    TempDir dir;
    const std::string field = "<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>";
    // The field is 40 bytes long. With 65495 bytes of x the NUL is at offset 65535, the last of
    // the first 64 KiB; with one more it is at 65536, just outside. "\x7f" stands apart from "ELF"
    // because the E would be read as another hex digit of the escape, and the length 9 keeps the
    // two NULs at the end.
    const struct {
        std::string bytes;
        bool binary;
    } cases[] = {
        {field + "plain", false},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0", 9) + field, true},
        {field + std::string(65535 - field.size(), 'x') + std::string(1, '\0'), true},
        {field + std::string(65536 - field.size(), 'x') + std::string(1, '\0'), false},
    };
    for (const auto &c : cases) {
        const Json j = Json::parse(Dedo({"json", dir.Write("d", c.bytes)}).out);
        EXPECT_EQ(j["binary"], c.binary) << c.bytes.size();
        EXPECT_EQ(j["errors"], Json::array());
        EXPECT_EQ(j["fields"][0]["text"], "Bob") << "read all the same";
        EXPECT_EQ(j["counts"]["bytes"], c.bytes.size());
    }
}

TEST(StandardInput, IsReadAsADocument) {
    const std::string bytes = ReadFile(Message());
    Result r = Dedo({"show", "-"}, WithInput(bytes));
    EXPECT_EQ(r.status, 0) << r.err;
    // show does not print the name of its input, so the output from standard input can be compared
    // directly with that from the file.
    EXPECT_EQ(r.out, Dedo({"show", Message()}).out);
    // The filter seeks back to each chunk's start: the spool must allow it.
    EXPECT_EQ(Dedo({"verify", "--chunk", "every", "-"}, WithInput(bytes)).status, 0);
}

}  // namespace
}  // namespace dedo::cli
