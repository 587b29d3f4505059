// The globs of --include and --exclude follow the rules of .gitignore
// files: a table of globs, paths and whether they match.
#include <gtest/gtest.h>

#include "walk/globs.h"

namespace dedo {
namespace {

TEST(PathGlob, MatchesAsGitignoreDoes) {
    const struct {
        const char *glob, *path;
        bool directory, matches;
    } cases[] = {
        // No slash: the last component, at any depth.
        {"*.dedo", "a.dedo", false, true},
        {"*.dedo", "x/y/a.dedo", false, true},
        {"spam", "keep/spam", true, true},
        {"spam", "spam.dedo", false, false},
        // * and ? stay within a component.
        {"keep/*", "keep/a.dedo", false, true},
        {"keep/*", "keep/deep/a.dedo", false, false},
        {"k*p/*.dedo", "keep/a.dedo", false, true},
        {"a?c", "a/c", false, false},
        {"a?c", "abc", false, true},
        {"[!a]*", "b", false, true},
        {"[!a]*", "a", false, false},
        {"\\*", "*", false, true},
        {"\\*", "a", false, false},
        // A slash before the end anchors the glob to the walked directory.
        {"keep/*", "x/keep/a.dedo", false, false},
        {"/a.dedo", "a.dedo", false, true},
        {"/a.dedo", "x/a.dedo", false, false},
        // ** spans components: none or any number, the last one at least one.
        {"**/spam", "spam", true, true},
        {"**/spam", "a/b/spam", true, true},
        {"a/**/b", "a/b", false, true},
        {"a/**/b", "a/x/y/b", false, true},
        {"a/**/b", "a/xb", false, false},
        {"keep/**", "keep/a", false, true},
        {"keep/**", "keep/a/b", false, true},
        {"keep/**", "keep", true, false},
        {"a**b", "axxb", false, true},
        {"a**b", "ax/xb", false, false},
        // A trailing slash: directories only.
        {"build/", "x/build", true, true},
        {"build/", "x/build", false, false},
        {"", "a", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host::PathGlob(c.glob).Matches(c.path, c.directory), c.matches)
            << c.glob << " against " << c.path << (c.directory ? "/" : "");
}

TEST(PathFilter, PicksFilesAndPrunesDirectories) {
    const host::PathFilter f({"*.dedo", "notes/"}, {"spam", "*.tmp.dedo"});
    EXPECT_TRUE(f.WantsFile("a/b.dedo"));
    EXPECT_FALSE(f.WantsFile("a/b.txt"));
    EXPECT_TRUE(f.WantsFile("x/notes/b.txt")) << "below a directory an include glob names";
    EXPECT_FALSE(f.WantsFile("notes")) << "a file of that name is no directory";
    EXPECT_FALSE(f.WantsFile("a/x.tmp.dedo"));
    EXPECT_FALSE(f.EntersDirectory("a/spam"));
    EXPECT_TRUE(f.EntersDirectory("a/notes"));
    EXPECT_TRUE(host::PathFilter().WantsFile("anything"));
}

}  // namespace
}  // namespace dedo
