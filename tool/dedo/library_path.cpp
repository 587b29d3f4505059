// The default filter library, resolved from the executable's own location
// (/proc/self/exe) so that an installed or relocated tool finds its own
// library and not whatever the build directory once held.
#include "library_path.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace dedo::tool {

static std::string ExecutableDir() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    std::string path(buf.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string DefaultLibraryPath() {
    const char *env = std::getenv("DEDO_FILTER");
    if (env != nullptr && *env != '\0') return env;

    // Candidates relative to the tool, in order: the installed layout
    // (<prefix>/bin/dedo beside <prefix>/<libdir>/libdedofields.so.1), then
    // a library in the tool's own directory, where the build tree links its
    // own.  No path of the build is compiled in: a packaged tool names none.
    const std::string dir = ExecutableDir();
    const std::string soname = DEDO_LIBRARY_SONAME;
    if (!dir.empty()) {
        const std::string candidates[] = {
            dir + "/" DEDO_INSTALL_LIBDIR_FROM_BINDIR "/" + soname,
            dir + "/../lib/" DEDO_LIBRARY_ARCHITECTURE "/" + soname,
            dir + "/../lib/" + soname,
            dir + "/" + soname,
        };
        for (const std::string &c : candidates)
            if (access(c.c_str(), R_OK) == 0) return std::filesystem::path(c).lexically_normal().string();
    }
    // A tool whose directory says nothing: the system's search path.
    return soname;
}

}  // namespace dedo::tool
