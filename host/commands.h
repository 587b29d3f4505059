// The dedo subcommands, each run with the options the command line gave.
// Each answers the process exit status: 0 fine, 1 a document failed.
#ifndef DEDO_HOST_COMMANDS_H
#define DEDO_HOST_COMMANDS_H

#include <string>
#include <vector>

#include "chunking.h"
#include "document.h"
#include "filter_api.h"

namespace dedo::tool {

enum class Command { kShow, kText, kJson, kVerify };

struct BatchOptions {
    std::vector<std::string> files;
    bool recursive = false;
    std::string filesFrom;  // "-" is standard input
    unsigned jobs = 1;
    bool quiet = false;
    ChunkPolicy policy;
    Limits limits;
};

// show, text, json and verify over many documents, output in input order.
int RunBatch(Command command, const BatchOptions &options, const host::FilterApi &api);
int RunTrace(const std::string &file, const ChunkPolicy &policy, const host::FilterApi &api);
int RunInfo(const host::FilterApi &api);
int RunFields();

// A file name for messages.
std::string DisplayName(const std::string &name);
// Writes all of s to stdout; false (with a message) when that failed.
bool WriteOut(const std::string &s);

}  // namespace dedo::tool

#endif
