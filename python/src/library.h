// The filter libraries this process has loaded, bound through their exports
// as a host binds them: one per path, kept loaded for the life of the
// process so that a document or filter never outlives its code.
#ifndef DEDO_PYTHON_LIBRARY_H
#define DEDO_PYTHON_LIBRARY_H

#include <memory>
#include <string>

#include "library/filter_api.h"

namespace dedo::python {

struct Library {
    host::FilterApi api;
};

// The library at path, loaded on first use; null with a one-line reason
// (naming the path) when it cannot be loaded.
std::shared_ptr<const Library> LoadLibrary(const std::string &path, std::string &error);

}  // namespace dedo::python

#endif
