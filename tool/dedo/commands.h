// The dedo subcommands, each run with the options the command line gave.
// Each answers the process exit status: 0 fine, 1 a document failed, 128 +
// the signal's number when a signal stopped the batch.
#ifndef DEDO_TOOL_COMMANDS_H
#define DEDO_TOOL_COMMANDS_H

#include <string>
#include <vector>

#include "read/extract.h"
#include "library/filter_api.h"

namespace dedo::tool {

enum class Command { kShow, kText, kJson, kHtml, kVerify };

// -j: documents read at once at most.  Past the cores a machine has, more
// threads only divide the same memory into smaller shares (and each
// document in flight needs its share).
constexpr unsigned kMaxJobs = 256;
// The cores this process may run on: -j 0, and -j's default.
unsigned Cores();

// dedo json --format: records, or a table of fields.
enum class Format { kJson, kCsv, kTsv };

struct BatchOptions {
    std::vector<std::string> files;
    bool recursive = false;
    bool follow = false;  // -r follows links to directories
    std::vector<std::string> include, exclude;
    std::string filesFrom;  // "-" is standard input
    bool null = false;      // --files-from names end in NUL, not a line end
    unsigned jobs = 0;  // 0: Cores(); checked (command_line.h), 1..kMaxJobs
    bool quiet = false;
    int progress = -1;  // -1: when standard error is a terminal and there are several documents
    std::string outputDir;
    bool resume = false;
    bool prune = false;  // with resume: records of inputs that are gone are removed
    Format format = Format::kJson;
    // With a table: the columns, as rows of the field list; or every
    // keyword met, in the list's order.
    std::vector<int> columns;
    bool allColumns = false;
    host::ExtractOptions extract;
};

// show, text, json, html and verify over many documents, output in input order.
int RunBatch(Command command, const BatchOptions &options, const host::FilterApi &api);
int RunTrace(const std::string &file, const host::ChunkPolicy &policy, const host::FilterApi &api);
int RunInfo(const host::FilterApi &api, bool json);
int RunFields(bool json);
// The JSON of dedo info --json (withLibrary: with the library's path), and
// of dedo fields --json, one object per row.
std::string InfoJson(const host::FilterApi &api, bool withLibrary);
std::vector<std::string> FieldRowsJson();

// A file name for messages: "-" is standard input; on a terminal, control
// characters are made visible.
std::string DisplayName(const std::string &name);
// Writes all of s to standard output; false when that failed.
bool WriteOut(const std::string &s);

// The signal that asked the batch to stop, or 0.
int StopSignal();
// SIGINT, SIGTERM and SIGHUP ask the batch to stop (a second one ends the
// process at once), those of them not ignored when dedo started.
void InstallStopHandlers();

}  // namespace dedo::tool

#endif
