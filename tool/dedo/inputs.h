// The documents of a batch, in order: the files named on the command line,
// those under the directories given with -r, and the lists read with
// --files-from.  A walk goes on past what it cannot read, and each such
// place becomes an item of its own that carries the error.
#ifndef DEDO_TOOL_INPUTS_H
#define DEDO_TOOL_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace dedo::tool {

struct Item {
    std::string path;  // to open
    std::string rel;   // relative to the walked root; the path as given otherwise
    bool walked = false;
    bool failed = false;  // could not even be listed: error says why
    host::RecordError error;
    uint64_t size = 0;  // as listed, for the progress line
};

// What a walk with --follow met again through a link, and skipped: each
// directory is walked once and each file read once (by device and inode).
struct Collected {
    std::vector<Item> items;
    size_t reachedTwice = 0;
};

// 0, or the exit status when a list of files could not be read (1) or
// names standard input where it is read already (2), with a message on
// standard error; 1 too when a stop came while a list was read.
int CollectInputs(const BatchOptions &o, Collected &inputs);

}  // namespace dedo::tool

#endif
