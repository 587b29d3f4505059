// dedo: loads the filter as a host does and shows what it reports.  This
// file holds the command line; each subcommand lives in its own file.
#include <CLI/CLI.hpp>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "library/field_names.h"
#include "library_path.h"
#include "serve/serve.h"

using namespace dedo;
using namespace dedo::tool;

static const char *const kFooter = R"(Environment:
  DEDO_FILTER   the filter library to load when --lib is not given; without
                either, dedo loads the library installed beside it (or, in the
                build tree, the build's own library).

Exit status:
  0 every document was read (and, for verify, repeated exactly); 1 a file or
  the library could not be read, or verify found a difference; 2 wrong usage;
  128 + N when signal N stopped the batch (each record written is whole).

Examples:
  dedo show examples/message.dedo
  dedo json -r mail/ -j 8 > mail.jsonl
  dedo json -r mail/ --output-dir out/ --resume --prune
  dedo json -r mail/ --format csv --fields MAIL_FROM,MAIL_SUBJECT > mail.csv
  zcat message.dedo.gz | dedo show
  dedo html examples/message.dedo > message.html
  find mail -name '*.dedo' -print0 | dedo text -0 --files-from -
  dedo trace examples/message.dedo | less
  dedo verify --chunk every examples/*.dedo

Run "dedo SUBCOMMAND --help" for the options of a subcommand, and see dedo(1)
for the output formats.)";

namespace {

// --format, --fields and what goes with them into batch; a usage error's
// text, or empty.
std::string CheckTable(const std::string &format, const std::string &fields, BatchOptions &batch) {
    batch.format = format == "csv" ? Format::kCsv : format == "tsv" ? Format::kTsv : Format::kJson;
    if (batch.format == Format::kJson) return fields.empty() ? "" : "--fields needs --format csv or tsv";
    if (!batch.outputDir.empty()) return "--format " + format + " writes one table: not with --output-dir";
    if (batch.extract.byKeyword) return "--by-keyword is for records: not with --format " + format;
    if (fields.empty() || fields == "all") {
        batch.allColumns = true;
        return "";
    }
    size_t from = 0;
    while (from <= fields.size()) {
        size_t to = fields.find(',', from);
        if (to == std::string::npos) to = fields.size();
        const std::string name = fields.substr(from, to - from);
        from = to + 1;
        // The keyword as listed; a blank at its end may be left out.
        int row = -1;
        for (int r = 0; r < host::FieldRowCount() && row < 0; r++) {
            const std::string k = host::FieldRowAt(r).keyword;
            if (k == name || (!name.empty() && k == name + " ")) row = r;
        }
        if (row < 0) return "--fields: no keyword \"" + name + "\" (dedo fields lists them)";
        if (std::find(batch.columns.begin(), batch.columns.end(), row) != batch.columns.end())
            return "--fields: " + name + " twice";
        batch.columns.push_back(row);
    }
    return "";
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
    // A heap arena per thread would hold memory that the documents in
    // flight could use; a few shared ones serve as well.  Buffers of a
    // document are kept in the heap when freed, not given back to the
    // system, so that the next document reuses them without page faults
    // (measured: -j 8 over 2,000 files spent 0.45 s in the kernel before,
    // 0.27 s after, and ran 0.74 s instead of 0.24 s).
    mallopt(M_ARENA_MAX, 4);
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    CLI::App app{"dedo: reads dEDO Fields Files through the filter library, as a host engine does, and shows what "
                 "the filter reports: the mail fields, the text, every call, and whether a saved position repeats "
                 "a chunk.",
                 "dedo"};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("dedo ") + DEDO_VERSION);
    app.footer(kFooter);
    app.get_formatter()->column_width(30);

    std::string lib;
    std::string chunk = "chars:4096";
    std::string traceFile;
    bool json = false;
    BatchOptions batch;
    host::ExtractOptions &x = batch.extract;
    uint64_t maxChars = host::kNoLimit;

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
    auto limit = [&](CLI::App *s, const char *name, uint64_t &value, const char *what) {
        s->add_option(name, value, what)->type_name("N")->check(CLI::Range(uint64_t(0), uint64_t(1) << 62));
    };
    // Which options a command has: show and json keep fields and a body;
    // show, text and json read standard input by default; html has no
    // text member (kNoText) and no --resume (kNoResume).
    enum { kLimits = 1, kFields = 2, kOutputDir = 4, kStandardInput = 8, kNoText = 16, kNoResume = 32 };
    bool progress = false, noProgress = false;
    std::string format = "json", fieldList;
    auto addBatch = [&](CLI::App *s, unsigned has) {
        s->add_option("FILE", batch.files,
                      (has & kStandardInput)
                          ? "documents to read; - is standard input, and pipes and FIFOs are read like it; without "
                            "FILE (and --files-from), standard input when it is a pipe or a file (not a terminal), "
                            ". with -r"
                          : "documents to read; - is standard input, and pipes and FIFOs are read like it; without "
                            "FILE (and --files-from), . with -r")
            ->type_name("FILE");
        s->add_flag("-r,--recursive", batch.recursive,
                    "read every regular file under the directories given, in name order, going on past what "
                    "cannot be read");
        s->add_flag("--follow", batch.follow, "with -r, follow symbolic links to directories (loops are reported; each directory and file "
                    "is read once)");
        s->add_option("--include", batch.include,
                      "with -r, read only files that match GLOB, as in .gitignore files: * and ? within a "
                      "component, ** across them; a GLOB with a / before its end from the directory given, one "
                      "without against the name; ending in /, the files below such directories; repeatable")
            ->type_name("GLOB")
            ->allow_extra_args(false);
        s->add_option("--exclude", batch.exclude,
                      "with -r, skip files and directories that match GLOB (as for --include; ending in /, "
                      "directories only); repeatable")
            ->type_name("GLOB")
            ->allow_extra_args(false);
        s->add_option("--files-from", batch.filesFrom,
                      "read the paths of documents from LIST, one a line (- is standard input)")
            ->type_name("LIST");
        s->add_flag("-0,--null", batch.null, "the names in the --files-from list end in NUL, not a line end");
        s->add_option("-j,--jobs", batch.jobs,
                      "read N documents at a time, one filter instance each (0: one per core, the default; " +
                          std::to_string(kMaxJobs) + " at most); output stays in input order")
            ->type_name("N")
            ->check(CLI::Range(0u, kMaxJobs))
            ->default_str("0");
        s->add_flag("--progress", progress,
                    "show documents, bytes, rate and time left on standard error (by default when it is a "
                    "terminal and there are several documents)");
        s->add_flag("--no-progress", noProgress, "no progress line");
        s->add_flag("-q,--quiet", batch.quiet, "no progress line");
        if (has & kLimits) {
            if (!(has & kNoText))
                limit(s, "--max-text-chars", x.maxTextChars,
                      "keep at most N characters of a document's text; more is cut and marked as cut (default: no "
                      "limit)");
            if (has & kFields) {
                limit(s, "--max-body-chars", x.maxBodyChars,
                      "keep at most N characters of the text outside the fields (default: no limit)");
                limit(s, "--max-field-chars", x.maxFieldChars,
                      "keep at most N characters of each field's text (default: no limit)");
                limit(s, "--max-fields", x.maxFields,
                      "keep at most N field marks of a document; more are counted (default: no limit)");
                if (has & kNoText) {
                    limit(s, "--max-chars", maxChars, "the two limits of characters at once: body and each field");
                } else {
                    limit(s, "--max-chars", maxChars,
                          "the three limits of characters at once: text, body and each field");
                    s->add_flag("--no-text", x.noText, "no text and no body: the fields and the counts only");
                }
            } else {
                limit(s, "--max-chars", maxChars, "the same as --max-text-chars");
            }
        }
        if (has & kOutputDir) {
            const std::string ext = (has & kNoText) ? "html" : "json";
            s->add_option("--output-dir", batch.outputDir,
                          "write each document's " + std::string((has & kNoText) ? "HTML" : "record") + " to DIR/NAME." +
                              ext + " (NAME its path under the directory read or as given; too long, or another "
                                    "document's too: NAME cut + ~ + a hash of the path), each file complete or "
                                    "absent; a walk does not enter DIR")
                ->type_name("DIR");
        }
        if ((has & kOutputDir) && !(has & kNoResume)) {
            s->add_flag("--resume", batch.resume,
                        "with --output-dir, skip documents whose record is complete, without errors, of the "
                        "input's present size and modification time, and made with the same options");
            s->add_flag("--prune", batch.prune,
                        "with --resume, after a run that ends whole: remove the records in DIR of inputs that no "
                        "longer exist (NAME.json by the naming rule, its file under a FILE given, and under no "
                        "directory that could not be read)");
            s->add_option("--format", format,
                          "json (records), or csv or tsv: a table of fields, a header row and a row per "
                          "document, the file first and a column per keyword (values joined by \" ; \")")
                ->type_name("FORMAT")
                ->check(CLI::IsMember({"json", "csv", "tsv"}))
                ->default_str("json");
            s->add_option("--fields", fieldList,
                          "with --format csv or tsv, the columns: KEYWORD,KEYWORD,... or all (every keyword met, in "
                          "the order of dedo fields; the default)")
                ->type_name("LIST");
            s->add_flag("--by-keyword", x.byKeyword,
                        "add by_keyword to each record, each keyword's field texts in document order (the texts "
                        "twice)");
        }
        addLib(s);
        addChunk(s);
    };

    CLI::App *show = app.add_subcommand(
        "show", "for a person: each mail field on its own line as KEYWORD: text, then the rest of the text with "
                "its paragraphs");
    addBatch(show, kLimits | kFields | kStandardInput);
    CLI::App *text = app.add_subcommand("text", "the plain text only, as UTF-8, one line per break");
    addBatch(text, kLimits | kStandardInput);
    CLI::App *jsonCommand = app.add_subcommand(
        "json", "for programs: one JSON object per document (JSON Lines for several), with the input's size and "
                "time, the text, the body, the fields with their identifiers and numbers, counts and errors");
    addBatch(jsonCommand, kLimits | kFields | kOutputDir | kStandardInput);
    CLI::App *html = app.add_subcommand(
        "html", "for indexers that take HTML from a filter: one HTML5 document per input, the subject as its "
                "title, the senders, recipients, date and every other field as meta elements, the body as "
                "paragraphs");
    addBatch(html, kLimits | kFields | kOutputDir | kNoText | kNoResume);
    CLI::App *trace = app.add_subcommand(
        "trace", "for host developers: every routine call with its number, name, arguments and answer, every "
                 "file operation and every entry-point call, one line each");
    trace->add_option("FILE", traceFile, "the document; - is standard input")->required()->type_name("FILE");
    addLib(trace);
    addChunk(trace);
    CLI::App *verify = app.add_subcommand(
        "verify", "save the position at every chunk boundary, restore each into the same and into a fresh "
                  "instance, and check that the chunk's calls repeat exactly; one line per document");
    addBatch(verify, 0);
    CLI::App *info = app.add_subcommand(
        "info", "the filter's answers to its information requests 1 to 13, with the file type and build date");
    addLib(info);
    info->add_flag("--json", json, "as one JSON object");
    CLI::App *fields = app.add_subcommand("fields", "the 82 field keywords with both identifiers, marking those "
                                                    "shared by several fields");
    fields->add_flag("--json", json, "as JSON Lines, one object per row");
    serve::ServeOptions serveOptions;
    CLI::App *serveCommand = serve::AddServeCommand(app, serveOptions);
    addLib(serveCommand);

    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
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
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    CLI::App *command = app.get_subcommands().front();
    auto usage = [&](const std::string &why) {
        std::fprintf(stderr, "dedo %s: %s\nRun with --help for more information.\n", command->get_name().c_str(),
                     why.c_str());
        return 2;
    };

    if (command == fields) return RunFields(json);

    std::string error;
    if (!host::ChunkPolicy::Parse(chunk, x.chunk, error)) return usage("--chunk: " + error);
    if (maxChars != host::kNoLimit) {
        // --max-chars sets the limits that were not given on their own.
        auto given = [&](const char *name) {
            const CLI::Option *opt = command->get_option_no_throw(name);
            return opt != nullptr && opt->count() > 0;
        };
        if (!given("--max-text-chars") && command != html) x.maxTextChars = maxChars;  // html has no text
        if (!given("--max-body-chars")) x.maxBodyChars = maxChars;
        if (!given("--max-field-chars")) x.maxFieldChars = maxChars;
    }

    const bool isBatch =
        command == show || command == text || command == jsonCommand || command == html || command == verify;
    if (isBatch) {
        if (progress && noProgress) return usage("--progress and --no-progress together");
        if (progress || noProgress) batch.progress = progress ? 1 : 0;
        if (batch.files.empty() && batch.filesFrom.empty()) {
            // What the usual tools read without a path: the current
            // directory when walking, else standard input when something
            // is sent there (a pipe, a file, a socket), not when a person
            // is at it or it is a device such as /dev/null.
            struct stat in;
            const bool sent = fstat(0, &in) == 0 && (S_ISFIFO(in.st_mode) || S_ISREG(in.st_mode) ||
                                                     S_ISSOCK(in.st_mode));
            if (batch.recursive)
                batch.files.push_back(".");
            else if (command != verify && sent)
                batch.files.push_back("-");
            else
                return usage("no FILE given, and no --files-from");
        }
        size_t stdinUses = batch.filesFrom == "-" ? 1 : 0;
        for (const std::string &f : batch.files) stdinUses += f == "-";
        if (stdinUses > 1) return usage("standard input can be read only once");
        if (batch.null && batch.filesFrom.empty()) return usage("-0 needs --files-from");
        if (!batch.recursive && (batch.follow || !batch.include.empty() || !batch.exclude.empty()))
            return usage("--follow, --include and --exclude need -r");
        if (batch.resume && batch.outputDir.empty()) return usage("--resume needs --output-dir");
        if (batch.prune && !batch.resume) return usage("--prune needs --resume");
        if (const std::string why = CheckTable(format, fieldList, batch); !why.empty()) return usage(why);
    }

    const std::string path = lib.empty() ? DefaultLibraryPath() : lib;
    host::FilterApi api;
    if (!host::LoadFilter(path, api, error)) {
        std::fprintf(stderr, "dedo: %s\n", error.c_str());
        return 1;
    }

    int rc = 0;
    if (command == info) {
        rc = RunInfo(api, json);
    } else if (command == trace) {
        rc = RunTrace(traceFile, x.chunk, api);
    } else if (command == serveCommand) {
        rc = serve::RunServe(serveOptions, api);
    } else {
        InstallStopHandlers();
        rc = RunBatch(command == show   ? Command::kShow
                      : command == text ? Command::kText
                      : command == jsonCommand ? Command::kJson
                      : command == html        ? Command::kHtml
                                               : Command::kVerify,
                      batch, api);
    }
    // The library stays loaded until exit: nothing of it is in use then.
    return rc;
}
