// Globs that pick the files of a walk, by the rules of .gitignore files:
// `*` and `?` stay within one component of the path, `**` as a component
// of its own spans any number of them, and a glob with a `/` before its
// end is matched against the path below the walked directory, one without
// against the last component alone.
#ifndef DEDO_HOST_GLOBS_H
#define DEDO_HOST_GLOBS_H

#include <string>
#include <string_view>
#include <vector>

namespace dedo::host {

class PathGlob {
public:
    // The glob as given:
    //   *  ?  [abc]  [!a-z]  \x   within a component (fnmatch(3));
    //   **/x, x/**/y, x/**        no component or any number of them
    //                             (the last: at least one);
    //   x/  (a trailing /)        directories only;
    //   /x, x/y (a / before the end)  the path below the walked directory;
    //                             else the last component, at any depth.
    explicit PathGlob(std::string_view glob);

    // rel: the path below the walked directory, components joined by "/".
    bool Matches(std::string_view rel, bool directory) const;
    bool directoriesOnly() const { return directoriesOnly_; }

private:
    std::vector<std::string> parts_;  // the components; "**" spans
    bool directoriesOnly_ = false;
};

// --include and --exclude: a file is picked when some include glob
// matches it (or none is given) and no exclude glob matches it; an
// include glob for directories only (x/) picks the files below such a
// directory.  A directory that an exclude glob matches is not entered.
class PathFilter {
public:
    PathFilter() = default;
    PathFilter(const std::vector<std::string> &include, const std::vector<std::string> &exclude);

    bool WantsFile(std::string_view rel) const;
    bool EntersDirectory(std::string_view rel) const;

private:
    std::vector<PathGlob> include_, exclude_;
};

}  // namespace dedo::host

#endif
