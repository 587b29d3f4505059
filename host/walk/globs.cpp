// The globs of --include and --exclude: a glob split into components, and
// a match of those against the components of a path, `**` spanning any
// number of them.
#include "walk/globs.h"

#include <fnmatch.h>

namespace dedo::host {

namespace {

std::vector<std::string> Split(std::string_view s) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= s.size()) {
        size_t to = s.find('/', from);
        if (to == std::string_view::npos) to = s.size();
        if (to > from) out.emplace_back(s.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

}  // namespace

PathGlob::PathGlob(std::string_view glob) {
    while (!glob.empty() && glob.back() == '/') {
        directoriesOnly_ = true;
        glob.remove_suffix(1);
    }
    const bool anchored = glob.find('/') != std::string_view::npos;
    parts_ = Split(glob);
    // A glob of one component matches the last component at any depth.
    if (!anchored && !parts_.empty() && parts_[0] != "**") parts_.insert(parts_.begin(), "**");
}

bool PathGlob::Matches(std::string_view rel, bool directory) const {
    if (directoriesOnly_ && !directory) return false;
    const std::vector<std::string> names = Split(rel);
    const size_t m = parts_.size(), n = names.size();
    if (m == 0 || n == 0) return false;
    // at[j]: parts i.. match names j..; computed from the last part back.
    std::vector<char> at(n + 1, 0), next(n + 1, 0);
    next[n] = 1;
    for (size_t i = m; i-- > 0;) {
        const std::string &p = parts_[i];
        if (p == "**" && i == m - 1) {
            // A last ** is everything inside: one component at least.
            for (size_t j = 0; j <= n; j++) at[j] = j < n;
        } else if (p == "**") {
            at[n] = next[n];
            for (size_t j = n; j-- > 0;) at[j] = next[j] || at[j + 1];
        } else {
            at[n] = 0;
            for (size_t j = 0; j < n; j++) at[j] = next[j + 1] && fnmatch(p.c_str(), names[j].c_str(), 0) == 0;
        }
        at.swap(next);
    }
    return next[0] != 0;
}

PathFilter::PathFilter(const std::vector<std::string> &include, const std::vector<std::string> &exclude) {
    for (const std::string &g : include) include_.emplace_back(g);
    for (const std::string &g : exclude) exclude_.emplace_back(g);
}

bool PathFilter::WantsFile(std::string_view rel) const {
    if (!include_.empty()) {
        bool picked = false;
        for (const PathGlob &g : include_) {
            if (!g.directoriesOnly()) {
                picked = g.Matches(rel, false);
            } else {
                // Below a directory the glob names: one of the file's own.
                for (size_t slash = rel.find('/'); !picked && slash != std::string_view::npos;
                     slash = rel.find('/', slash + 1))
                    picked = g.Matches(rel.substr(0, slash), true);
            }
            if (picked) break;
        }
        if (!picked) return false;
    }
    for (const PathGlob &g : exclude_)
        if (g.Matches(rel, false)) return false;
    return true;
}

bool PathFilter::EntersDirectory(std::string_view rel) const {
    for (const PathGlob &g : exclude_)
        if (g.Matches(rel, true)) return false;
    return true;
}

}  // namespace dedo::host
