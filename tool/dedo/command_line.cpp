// The command line of dedo: the flags of each subcommand (the reading
// options among them made from the host's table), and the one check that
// turns what was given into the options a command runs with.
#include "command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "library/field_names.h"
#include "read/options.h"

namespace dedo::tool {

namespace {

// Declares the whole command line with CLI11 and turns the parsed values into one Checked record.
// The constructor binds each subcommand's flags to members of CommandLine, and several subcommands
// write to the same members, which works because exactly one is accepted per run. Parse must
// succeed before Check, since it sets the command_ that Check goes by. Check then copies the
// members, applies the rules that span several flags and fills in defaults, giving a reason when
// it refuses.
const char *const kFooter = R"(Environment:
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

// Which flags a batch command has: what it keeps (the host's OptionNeeds:
// show and json the text and the fields, text the text, html the fields),
// and whether it has --output-dir, reads standard input by default, and
// has --resume.
enum : unsigned {
    // These two take the host's own bits, so that the masked value can be handed to host::Takes
    // and host::OptionHelp as it is. The bits defined below must stay clear of them.
    kText = host::kKeepsText,
    kFields = host::kKeepsFields,
    kOutputDir = 4,
    kStandardInput = 8,
    kNoResume = 32,
};

// --format, --fields and what goes with them into batch; a usage error's
// text, or empty.
std::string CheckTable(const std::string &format, const std::string &fields, BatchOptions &batch) {
    // Whatever is neither csv nor tsv counts as JSON, an empty string included; a misspelt format
    // has already been refused by the IsMember check on the option.
    batch.format = format == "csv" ? Format::kCsv : format == "tsv" ? Format::kTsv : Format::kJson;
    if (batch.format == Format::kJson) return fields.empty() ? "" : "--fields needs --format csv or tsv";
    // This and the next test are reached for csv and tsv only, so records keep both --output-dir
    // and --by-keyword.
    if (!batch.outputDir.empty()) return "--format " + format + " writes one table: not with --output-dir";
    if (batch.extract.byKeyword) return "--by-keyword is for records: not with --format " + format;
    // Here batch.columns stays empty, and allColumns tells the table writer not to go by it.
    if (fields.empty() || fields == "all") {
        batch.allColumns = true;
        return "";
    }
    size_t from = 0;
    // The comparison is <= so that an empty name after a last comma is seen. For "A," the first
    // round ends with from at 2, which equals the size, and the second looks up "" instead of
    // passing over it. For "A" from becomes 2, past the size of 1, and the loop ends.
    while (from <= fields.size()) {
        size_t to = fields.find(',', from);
        if (to == std::string::npos) to = fields.size();
        const std::string name = fields.substr(from, to - from);
        from = to + 1;
        // The keyword as listed; a blank at its end may be left out.
        int row = -1;
        // The search stops at the first row that matches, either exactly or with one blank added
        // to the name given.
        for (int r = 0; r < host::FieldRowCount() && row < 0; r++) {
            const std::string k = host::FieldRowAt(r).keyword;
            if (k == name || (!name.empty() && k == name + " ")) row = r;
        }
        if (row < 0) return "--fields: no keyword \"" + name + "\" (dedo fields lists them)";
        // Rows are compared, not names, so a keyword given once with its final blank and once
        // without is still found to be a repeat.
        if (std::find(batch.columns.begin(), batch.columns.end(), row) != batch.columns.end())
            return "--fields: " + name + " twice";
        // The columns keep the order in which they were given, not that of the field table.
        batch.columns.push_back(row);
    }
    return "";
}

}  // namespace

// The text before and after is wrapped around the part about the bound, so the help and the range
// check use the same kMaxJobs. A value of 0 passes the check here and is turned into a real count
// in Check.
CLI::Option *AddJobsOption(CLI::App *s, unsigned &jobs, const std::string &before, const std::string &after) {
    return s->add_option("-j,--jobs", jobs,
                         before + " (0: one per core, the default; " + std::to_string(kMaxJobs) + " at most)" + after)
        ->type_name("N")
        ->check(CLI::Range(0u, kMaxJobs))
        ->default_str("0");
}

// chunk_ starts with the default from the host's table, so Check can parse it even for a command
// that has no --chunk or was run without it.
CommandLine::CommandLine()
    : app_{"dedo: reads dEDO Fields Files through the filter library, as a host engine does, and shows what "
           "the filter reports: the mail fields, the text, every call, and whether a saved position repeats "
           "a chunk.",
           "dedo"},
      chunk_(host::OptionDefault(*host::FindOption("chunk"))) {
    // Exactly one subcommand is required. Parse relies on this when it takes the front of the
    // list, and so do the members shared between subcommands.
    app_.require_subcommand(1, 1);
    app_.set_version_flag("--version", std::string("dedo ") + DEDO_VERSION);
    app_.footer(kFooter);
    app_.get_formatter()->column_width(30);
    show_ = app_.add_subcommand(
        "show", "for a person: each mail field on its own line as KEYWORD: text, then the rest of the text with "
                "its paragraphs");
    AddBatch(show_, kText | kFields | kStandardInput);
    text_ = app_.add_subcommand("text", "the plain text only, as UTF-8, one line per break");
    AddBatch(text_, kText | kStandardInput);
    json_ = app_.add_subcommand(
        "json", "for programs: one JSON object per document (JSON Lines for several), with the input's size and "
                "time, the text, the body, the fields with their identifiers and numbers, counts and errors");
    AddBatch(json_, kText | kFields | kOutputDir | kStandardInput);
    html_ = app_.add_subcommand(
        "html", "for indexers that take HTML from a filter: one HTML5 document per input, the subject as its "
                "title, the senders, recipients, date and every other field as meta elements, the body as "
                "paragraphs");
    // Without kText, html is not offered the options that concern only the text, and its output
    // files end in .html. kNoResume also leaves out --format, --fields and --by-keyword.
    AddBatch(html_, kFields | kOutputDir | kNoResume);
    trace_ = app_.add_subcommand(
        "trace", "for host developers: every routine call with its number, name, arguments and answer, every "
                 "file operation and every entry-point call, one line each");
    trace_->add_option("FILE", traceFile_, "the document; - is standard input")->required()->type_name("FILE");
    AddLib(trace_);
    AddChunk(trace_);
    verify_ = app_.add_subcommand(
        "verify", "save the position at every chunk boundary, restore each into the same and into a fresh "
                  "instance, and check that the chunk's calls repeat exactly; one line per document");
    // With 0, verify gets the file, walk and job flags, --lib and --chunk, but none of the reading
    // options from the host's table.
    AddBatch(verify_, 0);
    info_ = app_.add_subcommand(
        "info", "the filter's answers to its information requests 1 to 13, with the file type and build date");
    AddLib(info_);
    // info and fields bind the same variable, which Check passes on as out.json.
    info_->add_flag("--json", json_flag_, "as one JSON object");
    fields_ = app_.add_subcommand("fields", "the 82 field keywords with both identifiers, marking those "
                                                    "shared by several fields");
    fields_->add_flag("--json", json_flag_, "as JSON Lines, one object per row");
    serve_ = serve::AddServeCommand(app_, serveOptions_);
    AddLib(serve_);

}

void CommandLine::AddLib(CLI::App *s) {
    s->add_option("--lib", lib_,
                  "the filter library to load; default $DEDO_FILTER, else the library installed with dedo")
        ->type_name("PATH");
}

void CommandLine::AddChunk(CLI::App *s) {
    // The result of FindOption is used without a test, here and in the constructor, so the host's
    // table must keep a row named "chunk".
    const host::OptionRow &row = *host::FindOption("chunk");
    s->add_option(host::FlagName(row), chunk_, host::OptionHelp(row, 0))
        ->type_name("HOW")
        ->default_str(host::OptionDefault(row));
}

void CommandLine::AddBatch(CLI::App *s, unsigned has) {
    // Check needs to know what the chosen command keeps when it spreads --max-chars, long after
    // the flags were added, so the two bits are stored by subcommand.
    keeps_[s] = has & (kText | kFields);
    s->add_option("FILE", batch_.files,
                  (has & kStandardInput)
                      ? "documents to read; - is standard input, and pipes and FIFOs are read like it; without "
                        "FILE (and --files-from), standard input when it is a pipe or a file (not a terminal), "
                        ". with -r"
                      : "documents to read; - is standard input, and pipes and FIFOs are read like it; without "
                        "FILE (and --files-from), . with -r")
        ->type_name("FILE");
    s->add_flag("-r,--recursive", batch_.recursive,
                "read every regular file under the directories given, in name order, going on past what "
                "cannot be read");
    s->add_flag("--follow", batch_.follow, "with -r, follow symbolic links to directories (loops are reported; each directory and file "
                "is read once)");
    // An option bound to a list would otherwise take several values in a row. With extra arguments
    // off, in "--include '*.dedo' mail/" the option takes the pattern and mail/ is left to be a
    // FILE. The option can still be repeated.
    s->add_option("--include", batch_.include,
                  "with -r, read only files that match GLOB, as in .gitignore files: * and ? within a "
                  "component, ** across them; a GLOB with a / before its end from the directory given, one "
                  "without against the name; ending in /, the files below such directories; repeatable")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    s->add_option("--exclude", batch_.exclude,
                  "with -r, skip files and directories that match GLOB (as for --include; ending in /, "
                  "directories only); repeatable")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    s->add_option("--files-from", batch_.filesFrom,
                  "read the paths of documents from LIST, one a line (- is standard input)")
        ->type_name("LIST");
    s->add_flag("-0,--null", batch_.null, "the names in the --files-from list end in NUL, not a line end");
    AddJobsOption(s, batch_.jobs, "read N documents at a time, one filter instance each",
                  "; output stays in input order");
    s->add_flag("--progress", progress_,
                "show documents, bytes, rate and time left on standard error (by default when it is a "
                "terminal and there are several documents)");
    s->add_flag("--no-progress", noProgress_, "no progress line");
    s->add_flag("-q,--quiet", batch_.quiet, "no progress line");
    // The reading options this command takes, from the host's table
    // (--chunk comes last, with --lib).
    for (size_t i = 0; i < host::kOptionRowCount; i++) {
        const host::OptionRow &row = host::kOptionRows[i];
        const unsigned keeps = has & (kText | kFields);
        // A command that keeps nothing gets no reading options, and a row that the command cannot
        // use is left out of its help as well. --chunk is skipped because AddChunk adds it at the
        // end; adding it twice would make CLI11 throw.
        if (keeps == 0 || row.type == host::OptionType::kChunk || !host::Takes(row, keeps)) continue;
        const std::string name = host::FlagName(row), help = host::OptionHelp(row, keeps);
        host::ExtractOptions &x = batch_.extract;
        if (row.type == host::OptionType::kFlag) {
            // The row holds a pointer to a member of ExtractOptions, so a new flag or limit in the
            // host's table reaches the command line without a change here.
            s->add_flag(name, x.*row.flag, help);
            continue;
        }
        // The option for all characters has no single limit to write to. Its value waits in
        // maxChars_ until Check spreads it over the separate limits.
        uint64_t &value = row.type == host::OptionType::kAllChars ? maxChars_ : x.*row.limit;
        s->add_option(name, value, help)->type_name("N")->check(CLI::Range(uint64_t(0), host::kMaxLimit));
    }
    if (has & kOutputDir) {
        // The extension and the word in the help follow from kText: html lacks it, and json has
        // it.
        const std::string ext = !(has & kText) ? "html" : "json";
        s->add_option("--output-dir", batch_.outputDir,
                      "write each document's " + std::string(!(has & kText) ? "HTML" : "record") + " to DIR/NAME." +
                          ext + " (NAME its path under the directory read or as given; too long, or another "
                                "document's too: NAME cut + ~ + a hash of the path), each file complete or "
                                "absent; a walk does not enter DIR")
            ->type_name("DIR");
    }
    // Among the calls in the constructor only the one for json meets this condition, so the table
    // and resume options belong to that command.
    if ((has & kOutputDir) && !(has & kNoResume)) {
        s->add_flag("--resume", batch_.resume,
                    "with --output-dir, skip documents whose record is complete, without errors, of the "
                    "input's present size and modification time, and made with the same options");
        s->add_flag("--prune", batch_.prune,
                    "with --resume, after a run that ends whole: remove the records in DIR of inputs that no "
                    "longer exist (NAME.json by the naming rule, its file under a FILE given, and under no "
                    "directory that could not be read)");
        s->add_option("--format", format_,
                      "json (records), or csv or tsv: a table of fields, a header row and a row per "
                      "document, the file first and a column per keyword (values joined by \" ; \")")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"json", "csv", "tsv"}))
            ->default_str("json");
        s->add_option("--fields", fieldList_,
                      "with --format csv or tsv, the columns: KEYWORD,KEYWORD,... or all (every keyword met, in "
                      "the order of dedo fields; the default)")
            ->type_name("LIST");
        s->add_flag("--by-keyword", batch_.extract.byKeyword,
                    "add by_keyword to each record, each keyword's field texts in document order (the texts "
                    "twice)");
    }
    AddLib(s);
    AddChunk(s);
}

// Returns 0 to go on, -1 when help or the version was shown and the program should end well, and 2
// for wrong usage.
int CommandLine::Parse(int argc, char **argv) {
    // A first word that is no subcommand is caught before CLI11 sees it, so that the message names
    // the word. Anything that starts with a dash is left to the parser.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        // Without a filter get_subcommands gives those that were parsed, which are none yet; the
        // filter that accepts everything gives all that are defined.
        for (const CLI::App *s : app_.get_subcommands([](CLI::App *) { return true; }))
            known |= s->get_name() == argv[1];
        if (!known) {
            std::fprintf(stderr, "dedo: unknown subcommand %s\nRun with --help for more information.\n", argv[1]);
            return 2;
        }
    }
    try {
        app_.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // exit prints the help, the version or the error message, and its result is 0 for the
        // first two. CLI11's various error codes are all brought down to 2, the status given in
        // the footer.
        const int rc = app_.exit(e);
        return rc == 0 ? -1 : 2;
    }
    command_ = app_.get_subcommands().front();
    return 0;
}

// Returns false with the reason in why; out may then be partly filled and should not be used. The
// order of the tests decides which message is seen when several rules are broken.
bool CommandLine::Check(Checked &out, std::string &why) {
    CLI::App *const c = command_;
    out.run = c == show_     ? Run::kShow
              : c == text_   ? Run::kText
              : c == json_   ? Run::kJson
              : c == html_   ? Run::kHtml
              : c == verify_ ? Run::kVerify
              : c == trace_  ? Run::kTrace
              : c == info_   ? Run::kInfo
              : c == serve_  ? Run::kServe
                             : Run::kFields;
    out.json = json_flag_;
    // The field table is built in, so this command needs no library and no reading options.
    if (out.run == Run::kFields) return true;
    out.library = lib_;
    out.traceFile = traceFile_;
    out.serve = serveOptions_;
    BatchOptions &batch = out.batch;
    // The changes below are made to the copy. The members bound to the parser stay as they were
    // parsed, so a second call would not add columns or files twice.
    batch = batch_;
    host::ExtractOptions &x = batch.extract;
    std::string error;
    // This runs for every command but fields, and trace depends on it too, so it stands ahead of
    // the part for batch commands.
    if (!host::ChunkPolicy::Parse(chunk_, x.chunk, error)) {
        why = "--chunk: " + error;
        return false;
    }
    // kNoLimit stands for "not given".
    if (maxChars_ != host::kNoLimit) {
        // --max-chars sets the limits of characters that were not given on
        // their own: all of them, but the text's where the command keeps no
        // text (html).  (So dedo text cuts, and counts, the body and the
        // fields at it too.)
        const unsigned keeps = keeps_[c];
        for (size_t i = 0; i < host::kOptionRowCount; i++) {
            const host::OptionRow &row = host::kOptionRows[i];
            if (row.type != host::OptionType::kChars) continue;
            // Only a row that needs the text and nothing else is passed over; one that serves text
            // and fields alike still gets the limit.
            if (row.needs == host::kKeepsText && !(keeps & host::kKeepsText)) continue;
            const CLI::Option *opt = c->get_option_no_throw(host::FlagName(row));
            // A limit given on its own wins, whatever the order on the command line. With
            // --max-chars 500 and one limit given as 200, that one stays 200 and the others become
            // 500. A limit whose flag this command does not offer is set as well.
            if (opt == nullptr || opt->count() == 0) x.*row.limit = maxChars_;
        }
    }
    const bool isBatch = out.run == Run::kShow || out.run == Run::kText || out.run == Run::kJson ||
                         out.run == Run::kHtml || out.run == Run::kVerify;
    if (!isBatch) return true;
    auto usage = [&why](const std::string &text) {
        why = text;
        return false;
    };
    if (progress_ && noProgress_) return usage("--progress and --no-progress together");
    // With neither flag batch.progress keeps its initial value, which leaves the choice open for
    // later.
    if (progress_ || noProgress_) batch.progress = progress_ ? 1 : 0;
    if (batch.files.empty() && batch.filesFrom.empty()) {
        // What the usual tools read without a path: the current directory
        // when walking, else standard input when something is sent there (a
        // pipe, a file, a socket), not when a person is at it or it is a
        // device such as /dev/null.
        struct stat in;
        // If standard input is closed fstat fails, and this counts as nothing sent.
        const bool sent =
            fstat(0, &in) == 0 && (S_ISFIFO(in.st_mode) || S_ISREG(in.st_mode) || S_ISSOCK(in.st_mode));
        // The walk comes first: with -r the current directory is read even when something is piped
        // in. verify does not fall back to standard input and has to be told what to read.
        if (batch.recursive)
            batch.files.push_back(".");
        else if (out.run != Run::kVerify && sent)
            batch.files.push_back("-");
        else
            return usage("no FILE given, and no --files-from");
    }
    // Both the list of names and a document can come from standard input. "--files-from - -"
    // counts 2 and is refused, because the first reader would leave nothing for the second; so is
    // "-" given twice.
    size_t stdinUses = batch.filesFrom == "-" ? 1 : 0;
    for (const std::string &f : batch.files) stdinUses += f == "-";
    if (stdinUses > 1) return usage("standard input can be read only once");
    if (batch.null && batch.filesFrom.empty()) return usage("-0 needs --files-from");
    if (!batch.recursive && (batch.follow || !batch.include.empty() || !batch.exclude.empty()))
        return usage("--follow, --include and --exclude need -r");
    if (batch.resume && batch.outputDir.empty()) return usage("--resume needs --output-dir");
    // Together with the test before it this makes a chain: --prune needs --resume, which needs
    // --output-dir.
    if (batch.prune && !batch.resume) return usage("--prune needs --resume");
    // CheckTable also fills batch.format and the columns, so it has to run even when no table was
    // asked for. It reads outputDir and byKeyword from the copy, which are settled by now.
    if (const std::string table = CheckTable(format_, fieldList_, batch); !table.empty()) return usage(table);
    // -j 0 is a thread per core, within the bound.
    batch.jobs = JobsOf(batch.jobs);
    return true;
}

}  // namespace dedo::tool
