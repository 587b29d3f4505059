// Every kind of record that dedo json writes is valid against the JSON
// Schema published in docs/, checked with Debian's python3-jsonschema, and
// the schema describes every member.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <future>
#include <set>
#include <thread>

#include "cli_support.h"

namespace dedo::cli {
namespace {

using Json = nlohmann::json;

// Gathers the records of several runs of the tool into one string, one JSON object per line, and
// has a Python script check them all against the schema. The inputs are chosen so that each error
// code expected below turns up, and the test compares the set of codes met before the script runs.
// The script takes the schema and the record file as arguments and exits with 0 when all is valid,
// 1 on a finding and 77 without jsonschema, which becomes a skipped test.
const char kValidate[] = R"(
import json, sys
try:
    import jsonschema
except ImportError:
    sys.exit(77)
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
bad = 0
def described(properties, where):
    global bad
    for name, member in properties.items():
        if "description" not in member:
            print("no description: %s.%s" % (where, name))
            bad += 1
described(schema["properties"], "record")
for name, definition in schema["$defs"].items():
    described(definition.get("properties", {}), name)
for n, line in enumerate(open(sys.argv[2], encoding="utf-8"), 1):
    for e in validator.iter_errors(json.loads(line)):
        print("record %d: %s at %s" % (n, e.message, list(e.path)))
        bad += 1
sys.exit(1 if bad else 0)
)";

// The record of an input that waits to be opened when SIGINT comes.
std::string InterruptedRecord(const TempDir &dir) {
    const std::string fifo = dir.path() + "/slow.fifo";
    // An empty result adds nothing to the records, so the test then fails for want of the code
    // "interrupted".
    if (mkfifo(fifo.c_str(), 0600) != 0) return std::string();
    Running run({"json", fifo});
    std::promise<int> opened;
    // Opening a FIFO for writing blocks until a reader has it open, so this runs in a thread, and
    // the future becoming ready tells that the tool has reached the input.
    std::thread writer([&] { opened.set_value(open(fifo.c_str(), O_WRONLY | O_CLOEXEC)); });
    std::future<int> w = opened.get_future();
    if (w.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A reader of our own releases the writer still blocked in open; without it the join would
        // hang.
        close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        writer.join();
        return std::string();
    }
    run.Signal(SIGINT);
    Result r = run.Finish();
    // The write end stays open until the tool has finished. Closed earlier, it would give the tool
    // an end of file, and the input could end as an empty document instead of an interrupted one.
    close(w.get());
    writer.join();
    return r.out;
}

TEST(Schema, EveryKindOfRecordIsValid) {
    TempDir dir;
    // The marks are unpaired on purpose: an end with nothing open, a MAIL_CC begun inside MAIL_TO,
    // and a subject that is never ended. The text closes with a four-byte character and a byte
    // that is not UTF-8.
    const std::string fields = dir.Write("tree/fields.dedo",
                                         "lead<end_tag/><begin_tag type=\"MAIL_TO\"/>Ann<begin_tag type=\"MAIL_CC\"/>"
                                         "Cy<end_tag/>\n<begin_tag type=\"MAIL_SUBJECT\"/>Open \xF0\x9F\x98\x80\xFF");
    dir.Write("tree/sub/plain.dedo", "plain text\n");
    ASSERT_EQ(mkfifo((dir.path() + "/tree/sub/pipe").c_str(), 0600), 0);
    // This link leads from tree/sub back to tree, so a walk that follows links comes round to
    // where it began.
    ASSERT_EQ(symlink("..", (dir.path() + "/tree/sub/up").c_str()), 0);
    ASSERT_EQ(symlink("gone", (dir.path() + "/tree/dangling").c_str()), 0);
    const std::string big = dir.Write("big.dedo", "");
    // The file gets a length of 4294967296 bytes without any being written. The cast comes before
    // the shift because 1 << 32 does not fit an int.
    ASSERT_EQ(truncate(big.c_str(), off_t(1) << 32), 0);
    // Every typed member, and values that get none.
    const std::string typed = dir.Write(
        "typed.dedo",
        "<begin_tag type=\"MAIL_CLIENT_SUBMIT_TIME\"/>Thu, 13 Feb 1969 23:32:54 -0330<end_tag/>"
        "<begin_tag type=\"MAIL_RECEIVED\"/>2026-05-11 16:04:39.25<end_tag/>"
        "<begin_tag type=\"MAIL_EXPIRY_TIME\"/>30 Feb 2026 10:00:00 +0000<end_tag/>"
        "<begin_tag type=\"MAIL_TO\"/>Ann &lt;ann@example.org&gt;; =?UTF-8?Q?Z=C3=BC?= &lt;z@example.org&gt;, b@x.test<end_tag/>"
        "<begin_tag type=\"MAIL_CC\"/>Undisclosed recipients:;<end_tag/>"
        "<begin_tag type=\"MAIL_BCC\"/>&quot;unbalanced &lt;a@b.test&gt;<end_tag/>"
        "<begin_tag type=\"MAIL_SIZE\"/>-9223372036854775808<end_tag/><begin_tag type=\"MAIL_PRIORITY\"/>1.5<end_tag/>");
    const std::string badName = dir.Write("bad\xFF.dedo", "<begin_tag type=\"NOT_A_FIELD\"/>x<end_tag/>");

    std::string records;
    // Exit statuses are not checked here, as several runs include inputs that are bound to fail; a
    // run must only have written something.
    auto add = [&](const std::vector<std::string> &args, const RunOptions &o = RunOptions()) {
        Result r = Dedo(args, o);
        EXPECT_FALSE(r.out.empty()) << args[0];
        records += r.out;
    };
    add({"json", "-r", "--follow", dir.path() + "/tree"});  // documents, not_found, not_regular, loop
    add({"json", "--max-chars", "2", "--max-fields", "1", fields});  // cut everywhere
    add({"json", "--no-text", fields, badName});                  // no text; file_bytes, unknown field
    add({"json", typed});                                          // typed members, the document's date
    add({"json", "--by-keyword", "--max-fields", "2", fields, "/usr/bin/env"});  // by_keyword; binary
    add({"json", "-", dir.path() + "/none", dir.path(), big}, WithInput("from standard input"));
    records += InterruptedRecord(dir);

    std::set<std::string> codes;
    bool binary = false;
    for (const std::string &line : Lines(records)) {
        const Json j = Json::parse(line);
        for (const Json &e : j["errors"]) codes.insert(e["code"].get<std::string>());
        // A record whose member is null or absent compares unequal to true, so only a document
        // reported as binary sets the flag.
        binary |= j.value("binary", Json()) == true;
        // A record of an input not opened has the columns of every other.
        if (!j.contains("fields")) {
            for (const char *m : {"text_cut", "body_cut", "binary"}) {
                EXPECT_TRUE(j.contains(m) && j[m].is_null()) << m << ": " << line;
            }
        }
    }
    EXPECT_TRUE(binary);
    // The sets must be equal, so an additional code fails the test just as a lost one does.
    EXPECT_EQ(codes, (std::set<std::string>{"interrupted", "is_directory", "loop", "not_found", "not_regular",
                                             "too_large"}));

    const std::string file = dir.Write("records.jsonl", records);
    RunOptions o;
    o.program = "/usr/bin/python3";
    Result v = Dedo({"-c", kValidate, SourceDir() + "/docs/dedo-json.schema.json", file}, o);
    // This has to come before the status check, which would take 77 for a failure.
    if (v.status == 77) GTEST_SKIP() << "no python3-jsonschema for /usr/bin/python3";
    EXPECT_EQ(v.status, 0) << v.out << v.err;
}

}  // namespace
}  // namespace dedo::cli
