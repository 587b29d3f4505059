// Where the dedo tool finds the filter library when no --lib is given.
#ifndef DEDO_TOOL_LIBRARY_PATH_H
#define DEDO_TOOL_LIBRARY_PATH_H

#include <string>

namespace dedo::tool {

// $DEDO_FILTER when set, else the library that belongs to this executable:
// the installed one beside the tool's bin directory, or the one in its own
// directory (the build tree's link to its library).
std::string DefaultLibraryPath();

}  // namespace dedo::tool

#endif
