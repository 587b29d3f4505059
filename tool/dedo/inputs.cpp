#include "inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

namespace dedo::tool {

namespace {

using host::ErrorCode;
using host::RecordError;

Item Failed(const std::string &path, const std::string &rel, ErrorCode code, const std::string &message) {
    Item it;
    it.path = path;
    it.rel = rel;
    it.walked = true;
    it.failed = true;
    it.error = RecordError{code, message};
    return it;
}

std::string Join(const std::string &dir, const std::string &name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A walk in name order, depth first.  Links to directories are followed
// only with --follow, and then a link back to a directory above it is a
// loop, reported and not entered, and a directory or file reached again
// by another path is skipped and counted: links that fan out cannot make
// the walk grow past the tree's own size.
class Walker {
public:
    Walker(const BatchOptions &o, Collected &inputs) : o_(o), items_(inputs.items), reachedTwice_(inputs.reachedTwice) {}

    void Root(const std::string &root, const struct stat &st) {
        const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            items_.push_back(Failed(root, "", host::ErrorCodeOfErrno(e), "cannot read the directory: " + host::ErrorText(e)));
            return;
        }
        ancestors_.push_back({st.st_dev, st.st_ino});
        FirstTime(st);
        Directory(fd, root, "");
        ancestors_.pop_back();
    }

private:
    struct Id {
        dev_t dev;
        ino_t ino;
    };

    // A glob with a slash is matched against the whole relative path, one
    // without against the name alone; * crosses slashes.
    static bool Matches(const std::vector<std::string> &globs, const std::string &rel, const std::string &name) {
        for (const std::string &g : globs) {
            const std::string &target = g.find('/') != std::string::npos ? rel : name;
            if (fnmatch(g.c_str(), target.c_str(), 0) == 0) return true;
        }
        return false;
    }
    bool Wanted(const std::string &rel, const std::string &name) const {
        if (!o_.include.empty() && !Matches(o_.include, rel, name)) return false;
        return !Matches(o_.exclude, rel, name);
    }
    // Under --follow, whether the walk reaches this directory or file for
    // the first time; else it is counted.
    bool FirstTime(const struct stat &st) {
        if (!o_.follow || reached_.insert({st.st_dev, st.st_ino}).second) return true;
        reachedTwice_++;
        return false;
    }

    void Directory(int fd, const std::string &path, const std::string &rel) {
        DIR *d = fdopendir(fd);
        if (d == nullptr) {
            const int e = errno;
            close(fd);
            items_.push_back(Failed(path, rel, host::ErrorCodeOfErrno(e), "cannot read the directory: " + host::ErrorText(e)));
            return;
        }
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent *e = readdir(d);
            if (e == nullptr) {
                if (errno != 0) {
                    const int err = errno;
                    items_.push_back(Failed(path, rel, ErrorCode::kReadError,
                                            "cannot read the whole directory: " + host::ErrorText(err)));
                }
                break;
            }
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        std::sort(names.begin(), names.end());
        const int dfd = dirfd(d);
        for (const std::string &name : names) {
            const std::string full = Join(path, name);
            const std::string r = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int e = errno;
                if (Wanted(r, name)) items_.push_back(Failed(full, r, host::ErrorCodeOfErrno(e), "cannot open: " + host::ErrorText(e)));
                continue;
            }
            const bool link = S_ISLNK(st.st_mode);
            if (link && fstatat(dfd, name.c_str(), &st, 0) != 0) {
                const int e = errno;
                if (Wanted(r, name))
                    items_.push_back(Failed(full, r, host::ErrorCodeOfErrno(e),
                                            "cannot open: " + host::ErrorText(e) + " (a symbolic link)"));
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (link && !o_.follow) continue;
                if (Matches(o_.exclude, r, name)) continue;
                const bool loop = std::any_of(ancestors_.begin(), ancestors_.end(),
                                              [&st](const Id &a) { return a.dev == st.st_dev && a.ino == st.st_ino; });
                if (loop) {
                    items_.push_back(Failed(full, r, ErrorCode::kLoop,
                                            "a symbolic link to a directory above it, not followed"));
                    continue;
                }
                if (!FirstTime(st)) continue;
                const int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
                if (sub < 0) {
                    const int e = errno;
                    items_.push_back(Failed(full, r, host::ErrorCodeOfErrno(e), "cannot read the directory: " + host::ErrorText(e)));
                    continue;
                }
                ancestors_.push_back({st.st_dev, st.st_ino});
                Directory(sub, full, r);
                ancestors_.pop_back();
                continue;
            }
            if (!Wanted(r, name)) continue;
            if (!S_ISREG(st.st_mode)) {
                items_.push_back(Failed(full, r, ErrorCode::kNotRegular, "not a regular file"));
                continue;
            }
            if (!FirstTime(st)) continue;
            Item it;
            it.path = full;
            it.rel = r;
            it.walked = true;
            it.size = uint64_t(st.st_size);
            items_.push_back(std::move(it));
        }
        closedir(d);
    }

    const BatchOptions &o_;
    std::vector<Item> &items_;
    size_t &reachedTwice_;
    std::vector<Id> ancestors_;
    std::set<std::pair<dev_t, ino_t>> reached_;  // under --follow
};

void AddInput(const std::string &name, const BatchOptions &o, Collected &inputs) {
    struct stat st;
    const bool known = name != "-" && stat(name.c_str(), &st) == 0;
    if (o.recursive && known && S_ISDIR(st.st_mode)) {
        Walker(o, inputs).Root(name, st);
        return;
    }
    Item it;
    it.path = name;
    it.rel = name;
    if (known && S_ISREG(st.st_mode)) it.size = uint64_t(st.st_size);
    inputs.items.push_back(std::move(it));
}

// The names in a list: one a line (a carriage return before the line
// feed dropped), or ending in NUL with -0; empty names are skipped.
bool ReadList(const BatchOptions &o, std::vector<std::string> &names) {
    int fd = 0;
    if (o.filesFrom != "-") {
        // Without waiting for a FIFO's writer: the reads wait, and a stop ends them.
        fd = open(o.filesFrom.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            std::fprintf(stderr, "dedo: %s: cannot open the list of files: %s\n", DisplayName(o.filesFrom).c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    std::string all;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = host::ReadUnlessStopped(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            ok = false;  // stopped: the batch says so
            break;
        }
        if (n < 0) {
            std::fprintf(stderr, "dedo: %s: cannot read the list of files: %s\n", DisplayName(o.filesFrom).c_str(),
                         std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        all.append(buf, size_t(n));
    }
    if (fd != 0) close(fd);
    const char end = o.null ? '\0' : '\n';
    size_t from = 0;
    while (from < all.size()) {
        size_t to = all.find(end, from);
        if (to == std::string::npos) to = all.size();
        std::string name = all.substr(from, to - from);
        if (!o.null && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
        from = to + 1;
    }
    return ok;
}

}  // namespace

int CollectInputs(const BatchOptions &o, Collected &inputs) {
    for (const std::string &f : o.files) AddInput(f, o, inputs);
    if (o.filesFrom.empty()) return 0;
    std::vector<std::string> names;
    if (!ReadList(o, names)) return 1;
    // Standard input once at most, as on the command line: a second
    // reading of it would be an empty document.
    size_t stdinUses = o.filesFrom == "-" ? 1 : 0;
    for (const std::string &f : o.files) stdinUses += f == "-";
    for (const std::string &n : names) stdinUses += n == "-";
    if (stdinUses > 1) {
        std::fprintf(stderr,
                     "dedo: %s: standard input can be read only once (the list names - where it is read already)\n",
                     DisplayName(o.filesFrom).c_str());
        return 2;
    }
    for (const std::string &n : names) AddInput(n, o, inputs);
    return 0;
}

}  // namespace dedo::tool
