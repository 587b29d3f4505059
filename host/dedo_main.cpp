// dedo: loads the filter as a host does and shows what it reports.  This
// file holds the command line; each subcommand lives in its own file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "library_path.h"

using namespace dedo;
using namespace dedo::tool;

// Declares the command line, checks what the parser alone cannot, loads the filter library and
// hands over to one Run function. The subcommands write into shared variables, which is sound
// because exactly one subcommand is accepted per run. The checks go from cheap to costly: the
// subcommand's name, the parse, the chunk policy, the use of standard input, and the library last,
// so wrong usage is reported with status 2 even where no library can be loaded.
static const char *const kFooter = R"(Environment:
  DEDO_FILTER   the filter library to load when --lib is not given; without
                either, dedo loads the library installed beside it (or, in the
                build tree, the build's own library).

Exit status:
  0 every document was read (and, for verify, repeated exactly); 1 a file or
  the library could not be read, or verify found a difference; 2 wrong usage.

Examples:
  dedo show examples/message.dedo
  dedo json -r mail/ -j 8 > mail.jsonl
  find mail -name '*.dedo' | dedo text --files-from -
  dedo trace examples/message.dedo | less
  dedo verify --chunk every examples/*.dedo

Run "dedo SUBCOMMAND --help" for the options of a subcommand, and see dedo(1)
for the output formats.)";

int main(int argc, char **argv) {
    // Static because stdout is flushed once more at exit, after main has returned. The buffer must
    // be set before the first output, and full buffering holds on a terminal too.
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    CLI::App app{"dedo: reads dEDO Fields Files through the filter library, as a host engine does, and shows what "
                 "the filter reports: the mail fields, the text, every call, and whether a saved position repeats "
                 "a chunk.",
                 "dedo"};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("dedo ") + DEDO_VERSION);
    app.footer(kFooter);
    app.get_formatter()->column_width(28);

    std::string lib;
    // The value used when --chunk is absent. The default_str in addChunk only feeds the help text,
    // so the two must be changed together.
    std::string chunk = "chars:4096";
    std::string traceFile;
    BatchOptions batch;

    auto addLib = [&](CLI::App *s) {
        s->add_option("--lib", lib,
                      "the filter library to load; default $DEDO_FILTER, else the library installed with dedo")
            ->type_name("PATH");
    };
    auto addChunk = [&](CLI::App *s) {
        s->add_option("--chunk", chunk,
                      "where chunks end, through the answers to breaks: chars:N (at the first break after N "
                      "characters), every (at every break) or random:SEED; the final break is answered -1")
            ->type_name("HOW")
            ->default_str("chars:4096");
    };
    // Options common to the commands that go through RunBatch. Verify passes false for limits, as
    // it keeps no text or fields that could be cut.
    auto addBatch = [&](CLI::App *s, bool limits) {
        // Not marked as required, since --files-from can take its place; that one of the two is
        // given is checked after the parse.
        s->add_option("FILE", batch.files, "documents to read; - is standard input")->type_name("FILE");
        s->add_flag("-r,--recursive", batch.recursive, "read every regular file under the directories given");
        s->add_option("--files-from", batch.filesFrom, "read the paths of documents from LIST, one a line (- is "
                                                       "standard input)")
            ->type_name("LIST");
        s->add_option("-j,--jobs", batch.jobs, "read N documents at a time, one filter instance each; output "
                                               "stays in input order")
            ->type_name("N")
            ->check(CLI::Range(1u, 1024u))
            ->default_str("1");
        s->add_flag("-q,--quiet", batch.quiet, "no progress line on standard error");
        if (limits) {
            s->add_option("--max-chars", batch.limits.maxChars,
                          "keep at most N characters of a document's text, and at most N of its fields' text "
                          "in all; more is cut and marked as cut")
                ->type_name("N")
                ->check(CLI::Range(uint64_t(1), uint64_t(1) << 40))
                ->default_str(std::to_string(batch.limits.maxChars));
            // The default shown is taken from the Limits object itself, so the help follows a
            // change made there.
            s->add_option("--max-fields", batch.limits.maxFields,
                          "keep at most N field marks of a document; more are counted and reported")
                ->type_name("N")
                ->check(CLI::Range(uint64_t(1), uint64_t(1) << 32))
                ->default_str(std::to_string(batch.limits.maxFields));
        }
        addLib(s);
        addChunk(s);
    };

    CLI::App *show = app.add_subcommand(
        "show", "for a person: each mail field on its own line as KEYWORD: text, then the rest of the text with "
                "its paragraphs");
    addBatch(show, true);
    CLI::App *text = app.add_subcommand("text", "the plain text only, as UTF-8, one line per break");
    addBatch(text, true);
    CLI::App *json = app.add_subcommand(
        "json", "for programs: one JSON object per document (JSON Lines for several), with the fields, their "
                "identifiers and numbers, the full text, the number of chunks and errors");
    addBatch(json, true);
    CLI::App *trace = app.add_subcommand(
        "trace", "for host developers: every routine call with its number, name, arguments and answer, every "
                 "file operation and every entry-point call, one line each");
    trace->add_option("FILE", traceFile, "the document; - is standard input")->required()->type_name("FILE");
    addLib(trace);
    addChunk(trace);
    CLI::App *verify = app.add_subcommand(
        "verify", "save the position at every chunk boundary, restore each into the same and into a fresh "
                  "instance, and check that the chunk's calls repeat exactly; one line per document");
    addBatch(verify, false);
    CLI::App *info = app.add_subcommand(
        "info", "the filter's answers to its information requests 1 to 13, with the file type and build date");
    addLib(info);
    // Takes neither --lib nor --chunk, as it is answered without loading a filter.
    app.add_subcommand("fields", "the 82 field keywords with both identifiers, marking those shared by several "
                                 "fields");

    // Looks at the first word before the parser does, so that a mistyped subcommand gets a message
    // naming it. A first argument with a dash, such as --version, goes straight to the parser.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        // With a filter function the call lists the subcommands defined; without one, as after the
        // parse, it lists those given on the command line.
        for (const CLI::App *s : app.get_subcommands([](CLI::App *) { return true; }))
            known |= s->get_name() == argv[1];
        if (!known) {
            std::fprintf(stderr, "dedo: unknown subcommand %s\nRun with --help for more information.\n", argv[1]);
            return 2;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version requests also arrive as exceptions: exit prints their text and answers
        // 0. The parser's various error codes are all turned into 2, the status for wrong usage.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    // There is exactly one, as require_subcommand(1, 1) made the parse fail otherwise.
    CLI::App *command = app.get_subcommands().front();
    auto usage = [&](const std::string &why) {
        std::fprintf(stderr, "dedo %s: %s\nRun with --help for more information.\n", command->get_name().c_str(),
                     why.c_str());
        return 2;
    };

    if (command->get_name() == "fields") return RunFields();

    ChunkPolicy policy;
    std::string error;
    // Also runs for info, which has no --chunk; it then parses the default.
    if (!ChunkPolicy::Parse(chunk, policy, error)) return usage("--chunk: " + error);
    batch.policy = policy;

    const bool isBatch = command == show || command == text || command == json || command == verify;
    if (isBatch) {
        if (batch.files.empty() && batch.filesFrom.empty()) return usage("no FILE given, and no --files-from");
        // Counts the list and the documents together: "dedo text - -" and "dedo text --files-from
        // - -" both give 2 and are refused, because the second reader would find the input used
        // up.
        size_t stdinUses = batch.filesFrom == "-" ? 1 : 0;
        for (const std::string &f : batch.files) stdinUses += f == "-";
        if (stdinUses > 1) return usage("standard input can be read only once");
    }

    const std::string path = lib.empty() ? DefaultLibraryPath() : lib;
    host::FilterApi api;
    // A library that cannot be loaded is status 1, not 2: the command line was right.
    if (!host::LoadFilter(path, api, error)) {
        std::fprintf(stderr, "dedo: %s\n", error.c_str());
        return 1;
    }

    int rc = 0;
    if (command == info)
        rc = RunInfo(api);
    else if (command == trace)
        rc = RunTrace(traceFile, policy, api);
    else
        rc = RunBatch(command == show   ? Command::kShow
                      : command == text ? Command::kText
                      : command == json ? Command::kJson
                                        : Command::kVerify,
                      batch, api);
    // The library stays loaded until exit: nothing of it is in use then.
    return rc;
}
