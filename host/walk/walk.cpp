// The walk: a stack of open directories, each with its names sorted, taken
// one name at a time.  Names are looked up in their open directory, not by
// their whole path, so that a tree renamed or deepened meanwhile cannot
// lead the walk elsewhere.
#include "walk/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/fd_io.h"
#include "files/stop.h"

namespace dedo::host {

// Turns the given paths into entries, handed out one per call of Next. With no level open, Next
// passes the next path to Operand; otherwise it takes the next name of the innermost level and
// passes it to Name. Both use Enter to list a directory and push it as a level, and leave have
// false when there is nothing to report, so that Next goes round again. Device and inode identify
// a directory for the skip list, the loop check and the reached set alike.
struct Walker::Level {
    DIR *dir = nullptr;
    std::string path, rel;
    Id id;
    std::vector<std::string> names;
    size_t next = 0;
    ~Level() {
        if (dir != nullptr) closedir(dir);
    }
};

namespace {

std::string Join(const std::string &dir, const std::string &name) {
    // "/" and "etc" give "/etc", not "//etc"; "src" and "a" give "src/a".
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

void Failed(WalkEntry &e, const std::string &path, const std::string &rel, ErrorCode code, std::string message) {
    // The caller may pass the same entry again, so the size and times of an earlier file must be
    // cleared.
    e = WalkEntry();
    e.kind = WalkEntry::kFailed;
    e.path = path;
    e.rel = rel;
    e.error = RecordError{code, std::move(message)};
}

void Facts(WalkEntry &e, const struct stat &st) {
    e.regular = S_ISREG(st.st_mode);
    if (!e.regular) return;
    e.size = uint64_t(st.st_size);
    e.mtimeSeconds = int64_t(st.st_mtim.tv_sec);
    e.mtimeNanoseconds = uint32_t(st.st_mtim.tv_nsec);
}

}  // namespace

Walker::Walker(std::vector<std::string> paths, WalkOptions options)
    : paths_(std::move(paths)), o_(std::move(options)), filter_(o_.include, o_.exclude) {
    for (const std::string &s : o_.skip) {
        struct stat st;
        // stat follows links, so a skip path that is a link stands for the directory it points to.
        if (stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) skip_.push_back({st.st_dev, st.st_ino});
    }
}

Walker::~Walker() = default;

bool Walker::FirstTime(const Id &id) {
    // Without follow nothing is recorded, so two hard links to one file both come out; under
    // follow the second is counted and dropped.
    if (!o_.follow || reached_.insert(id).second) return true;
    reachedTwice_++;
    return false;
}

bool Walker::Skipped(const Id &id) const { return std::find(skip_.begin(), skip_.end(), id) != skip_.end(); }

bool Walker::Next(WalkEntry &entry) {
    for (;;) {
        if (StopRequested()) {
            stopped_ = true;
            levels_.clear();
            // With no levels and no paths left, later calls answer false too.
            nextPath_ = paths_.size();
            return false;
        }
        bool have = false;
        if (levels_.empty()) {
            if (nextPath_ == paths_.size()) return false;
            Operand(paths_[nextPath_++], entry, have);
        } else {
            Level &level = *levels_.back();
            if (level.next == level.names.size()) {
                levels_.pop_back();
                continue;
            }
            // Moved out because each name is taken once. Name may grow levels_, but level stays
            // valid: the vector holds pointers.
            const std::string name = std::move(level.names[level.next++]);
            Name(level, name, entry, have);
        }
        if (have) return true;
    }
}

void Walker::Operand(const std::string &path, WalkEntry &entry, bool &have) {
    reached_.clear();  // each path given is walked on its own
    struct stat st;
    // A path that stat cannot find is not a failure here: it goes out as kNamed, without size or
    // times.
    const bool known = !(o_.dashIsStandardInput && path == "-") && stat(path.c_str(), &st) == 0;
    if (o_.recursive && known && S_ISDIR(st.st_mode)) {
        const Id id{st.st_dev, st.st_ino};
        if (Skipped(id)) return;
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            Failed(entry, path, "", ErrorCodeOfErrno(e), "cannot read the directory: " + ErrorText(e));
            have = true;
            return;
        }
        FirstTime(id);
        Enter(fd, path, "", id, entry, have);
        return;
    }
    entry = WalkEntry();
    entry.kind = WalkEntry::kNamed;
    entry.path = path;
    entry.rel = path;
    if (known) Facts(entry, st);
    have = true;
}

// Takes over fd: closed here if fdopendir fails, otherwise by closedir when the level goes.
void Walker::Enter(int fd, const std::string &path, const std::string &rel, const Id &id, WalkEntry &entry,
                   bool &have) {
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        const int e = errno;
        close(fd);
        Failed(entry, path, rel, ErrorCodeOfErrno(e), "cannot read the directory: " + ErrorText(e));
        have = true;
        return;
    }
    std::unique_ptr<Level> level(new Level);
    level->dir = d;
    level->path = path;
    level->rel = rel;
    level->id = id;
    for (;;) {
        // readdir answers null both at the end and on an error; only an errno cleared before each
        // call tells them apart.
        errno = 0;
        const dirent *e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                // What was listed is still walked, after this entry.
                const int err = errno;
                Failed(entry, path, rel, ErrorCode::kReadError, "cannot read the whole directory: " + ErrorText(err));
                have = true;
            }
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        level->names.emplace_back(e->d_name);
    }
    // Byte order within one directory: "B" comes before "a", and all below "a" comes before "a.b".
    std::sort(level->names.begin(), level->names.end());
    levels_.push_back(std::move(level));
}

void Walker::Name(Level &level, const std::string &name, WalkEntry &entry, bool &have) {
    const int dfd = dirfd(level.dir);
    const std::string full = Join(level.path, name);
    const std::string r = level.rel.empty() ? name : level.rel + "/" + name;
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int e = errno;
        // The type is unknown here, so the name is filtered as a file; one filtered out fails
        // silently.
        if (filter_.WantsFile(r)) {
            Failed(entry, full, r, ErrorCodeOfErrno(e), "cannot open: " + ErrorText(e));
            have = true;
        }
        return;
    }
    const bool link = S_ISLNK(st.st_mode);
    // From here st describes the target, so a link to a file is given even without follow.
    if (link && fstatat(dfd, name.c_str(), &st, 0) != 0) {
        const int e = errno;
        if (filter_.WantsFile(r)) {
            Failed(entry, full, r, ErrorCodeOfErrno(e), "cannot open: " + ErrorText(e) + " (a symbolic link)");
            have = true;
        }
        return;
    }
    const Id id{st.st_dev, st.st_ino};
    if (S_ISDIR(st.st_mode)) {
        if ((link && !o_.follow) || !filter_.EntersDirectory(r) || Skipped(id)) return;
        // Must come before FirstTime: under follow the directories above are already in reached_,
        // and a loop would be counted instead of reported.
        const bool loop = std::any_of(levels_.begin(), levels_.end(),
                                      [&id](const std::unique_ptr<Level> &l) { return l->id == id; });
        if (loop) {
            Failed(entry, full, r, ErrorCode::kLoop, "a symbolic link to a directory above it, not followed");
            have = true;
            return;
        }
        if (!FirstTime(id)) return;
        // If a plain directory was replaced by a link since fstatat, O_NOFOLLOW makes the open
        // fail instead of leaving the tree.
        const int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
        if (sub < 0) {
            const int e = errno;
            Failed(entry, full, r, ErrorCodeOfErrno(e), "cannot read the directory: " + ErrorText(e));
            have = true;
            return;
        }
        Enter(sub, full, r, id, entry, have);
        return;
    }
    if (!filter_.WantsFile(r)) return;
    if (!S_ISREG(st.st_mode)) {
        Failed(entry, full, r, ErrorCode::kNotRegular, "not a regular file");
        have = true;
        return;
    }
    // Asked after the filter, so a file dropped under one path can still be given under another.
    if (!FirstTime(id)) return;
    entry = WalkEntry();
    entry.kind = WalkEntry::kFile;
    entry.path = full;
    entry.rel = r;
    Facts(entry, st);
    have = true;
}

}  // namespace dedo::host
