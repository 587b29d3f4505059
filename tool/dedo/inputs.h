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

// False when a list of files could not be read (with a message on standard
// error) or a stop came while it was read.
bool CollectInputs(const BatchOptions &o, std::vector<Item> &items);

}  // namespace dedo::tool

#endif
