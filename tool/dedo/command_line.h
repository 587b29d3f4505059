// The command line of dedo: the flags of each subcommand, made from the
// host's option table where they are reading options, and the one check
// that turns what was given into the options a command runs with.
#ifndef DEDO_TOOL_COMMAND_LINE_H
#define DEDO_TOOL_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "commands.h"
#include "read/extract.h"
#include "serve/serve.h"

namespace dedo::tool {

enum class Run { kShow, kText, kJson, kHtml, kVerify, kTrace, kInfo, kFields, kServe };

// What a command runs with, checked: every bound and every rule between
// flags has been applied (-j within 1..kMaxJobs, the cores for 0).
struct Checked {
    Run run = Run::kFields;
    std::string library;  // the filter to load; empty: the default
    BatchOptions batch;   // show, text, json, html, verify; chunk for trace too
    std::string traceFile;
    bool json = false;  // info --json, fields --json
    serve::ServeOptions serve;
};

// -j,--jobs N for a command that reads documents on threads: 0 (the
// default) one per core, kMaxJobs at most; its help is before, the bounds,
// then after.
CLI::Option *AddJobsOption(CLI::App *s, unsigned &jobs, const std::string &before, const std::string &after);

// The flags as given, before the check.
class CommandLine {
public:
    CommandLine();
    // Parses argv: 0 when a command is to run, else the exit status (--help,
    // --version, a usage error already reported).
    int Parse(int argc, char **argv);
    // The one check: the command's options, or a usage error's text.
    bool Check(Checked &out, std::string &why);
    const std::string &command() const { return command_->get_name(); }

private:
    void AddBatch(CLI::App *s, unsigned has);
    void AddLib(CLI::App *s);
    void AddChunk(CLI::App *s);

    CLI::App app_;
    CLI::App *show_, *text_, *json_, *html_, *trace_, *verify_, *info_, *fields_, *serve_;
    CLI::App *command_ = nullptr;
    std::string lib_;
    std::string chunk_;
    std::string traceFile_;
    bool json_flag_ = false;
    BatchOptions batch_;
    uint64_t maxChars_ = host::kNoLimit;
    bool progress_ = false, noProgress_ = false;
    std::string format_ = "json", fieldList_;
    serve::ServeOptions serveOptions_;
    std::map<const CLI::App *, unsigned> keeps_;  // what each batch command keeps (OptionNeeds)
};

}  // namespace dedo::tool

#endif
