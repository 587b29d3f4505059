// Loads each library once per path and keeps it: the entry-point tables
// stay valid while any object built on them lives.
#include "library.h"

#include <map>
#include <mutex>

namespace dedo::python {

std::shared_ptr<const Library> LoadLibrary(const std::string &path, std::string &error) {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<const Library>> *loaded =
        new std::map<std::string, std::shared_ptr<const Library>>();  // never destroyed: no unload at exit
    std::lock_guard<std::mutex> lock(mu);
    auto it = loaded->find(path);
    if (it != loaded->end()) return it->second;
    auto lib = std::make_shared<Library>();
    if (!host::LoadFilter(path, lib->api, error)) return nullptr;
    loaded->emplace(path, lib);
    return lib;
}

}  // namespace dedo::python
