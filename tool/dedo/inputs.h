// The documents of a batch, in order: the files named on the command line,
// those under the directories given with -r, and the lists read with
// --files-from, all through the host's walk (walk.h).
#ifndef DEDO_TOOL_INPUTS_H
#define DEDO_TOOL_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "walk/walk.h"

namespace dedo::tool {

// A document of the batch: a path as named, a file met in a walk, or a
// place the walk could not take (with its error).
using Item = host::WalkEntry;

// What a walk with --follow met again through a link, and skipped: each
// directory is walked once and each file read once (by device and inode).
struct Collected {
    std::vector<Item> items;
    size_t reachedTwice = 0;
    std::vector<std::string> operands;  // the paths given, on the command line and in lists
};

// 0, or the exit status when a list of files could not be read (1) or
// names standard input where it is read already (2), with a message on
// standard error; 1 too when a stop came while a list was read or the
// walk went on.
int CollectInputs(const BatchOptions &o, Collected &inputs);

}  // namespace dedo::tool

#endif
