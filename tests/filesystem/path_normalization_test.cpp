// SPDX-License-Identifier: MIT (see LICENSE)
// Lexical normalization and lexically relative paths.
#include <korvo/filesystem/path.hpp>

#include "support/interpose.hpp"

#include "support/texts.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace fs = korvo::filesystem;
using korvo_test::within_allocations;

namespace {

// Tables of path texts drive the checks of lexically_normal and lexically_relative, each row
// giving the exact native text expected. The normal forms are used twice, as results and then as
// inputs that must not change. Relative paths are also compared with a plain element walk over
// many generated pairs, and the last test limits both operations to the allocation of their
// result.
struct normal_case {
    const char* text;
    const char* normal;
};

// A trailing separator counts as a final "." element: in "a/b/../" the ".." cancels b and what
// stays is "a/.". A path that cancels out entirely becomes ".", not empty. Exactly two leading
// separators survive as a root name, while three or more collapse to one. "a." and "..." are
// ordinary names, so a following ".." removes them.
const normal_case normal_forms[] = {
    {"", ""},
    {".", "."},
    {"..", ".."},
    {"/", "/"},
    {"//", "//"},
    {"///", "/"},
    {"a", "a"},
    {"a/", "a/."},
    {"a/.", "a/."},
    {"a/..", "."},
    {"a/../", "./."},
    {"a/../..", ".."},
    {"a/../.", "./."},
    {"a/b/..", "a"},
    {"a/b/../", "a/."},
    {"a/b/../z", "a/z"},
    {"./a", "./a"},
    {"a/./b", "a/b"},
    {"a/./b/.", "a/b/."},
    {"./", "./."},
    {"/./a", "/a"},
    {"/..", "/.."},
    {"/../a", "/../a"},
    {"../a", "../a"},
    {"../..", "../.."},
    {"../../a/..", "../.."},
    {"a/b/z/../../d", "a/d"},
    {"a/b/../../../z", "../z"},
    {"/a/b/../../..", "/.."},
    {"a./..", "."},
    {".a/..", "."},
    {"a//b//../z", "a/z"},
    {"//net/a/..", "//net/"},
    {"//net/a/../..", "//net/.."},
    {"//net/..", "//net/.."},
    // Beyond the worked examples.
    {"////a//b", "/a/b"},
    {"./.", "./."},
    {"./..", "./.."},
    {"a/b/./../c/", "a/c/."},
    {"x/y/z/../../..", "."},
    {"...", "..."},
    {"a/.../..", "a"},
    {"//net//a//b/../", "//net/a/."},
};

TEST(path_normalization, lexically_normal_folds_dots_dot_dots_and_separators) {
    for (const normal_case& c : normal_forms) {
        SCOPED_TRACE(std::string("path '") + c.text + "'");
        const fs::path p(c.text);
        EXPECT_EQ(p.lexically_normal().native(), c.normal);
        EXPECT_EQ(p.native(), c.text);
    }
}

TEST(path_normalization, the_normal_form_is_stable) {
    for (const normal_case& c : normal_forms) {
        SCOPED_TRACE(std::string("path '") + c.text + "'");
        // Forms that look reducible must stay as they are: "a/../" gives "./.", which must not
        // shrink to "." on a second pass.
        EXPECT_EQ(fs::path(c.normal).lexically_normal().native(), c.normal);
    }
}

TEST(path_normalization, long_paths_fold) {
    // Many names, each cancelled by a "..", and separator runs throughout.
    std::string text, expected = "keep";
    for (int i = 0; i < 200; ++i)
        text += "name" + std::to_string(i) + "//";
    // As many ".." as names, so they cancel exactly; one more would leave "../keep".
    for (int i = 0; i < 200; ++i)
        text += "..//";
    text += "keep";
    EXPECT_EQ(fs::path(text).lexically_normal().native(), expected);
}

// An empty relative means that the two paths have no lexical relation, while "." means that they
// have equal elements.
struct relative_case {
    const char* text;
    const char* base;
    const char* relative;
};

// "a/b/z" from "a/x/y" shares a, climbs once each for x and y, then appends the rest: "../../b/z".
// Nothing is folded first, so the "." that ends base "a/" costs a climb of its own and "a/b" from
// there is "../b".
const relative_case relatives[] = {
    {"a", "a", "."},
    {"a/b", "a", "b"},
    {"a", "a/b", ".."},
    {"a/b", "a/z", "../b"},
    {"a/b/z", "a/x/y", "../../b/z"},
    {"/a/b", "/a", "b"},
    {"/a", "/a/b/z", "../.."},
    {"/", "/", "."},
    {"/a", "/", "a"},
    {"/", "/a", ".."},
    {"a", "b", ""},
    {"/a", "a", ""},
    {"a", "/a", ""},
    {"//net/a", "//net/b", "../a"},
    {"//net/a", "//other/a", ""},
    {"a/b", "a/", "../b"},
    {"a/b/", "a/b", "."},
    {"a/./b", "a/b", ".././b"},
    {"a/b", "a/./b", "../../b"},
    {"a/..", "a", ".."},
    {"", "", ""},
    {"a", "", ""},
    {"", "a", ""},
    // Beyond the worked examples: separator runs are invisible, a trailing "." on either side
    // counts as an element, and the rest of the path is appended element by element.
    {"a//b//c", "a/b", "c"},
    {"a/b", "a/b/", ".."},
    {"a/b/c/", "a", "b/c/."},
    {"a/b", "a/../..", "../../b"},
    {"/a", "///a", "."},
};

TEST(path_normalization, lexically_relative_climbs_from_the_base) {
    for (const relative_case& c : relatives) {
        SCOPED_TRACE(std::string("path '") + c.text + "' base '" + c.base + "'");
        const fs::path p(c.text), base(c.base);
        EXPECT_EQ(p.lexically_relative(base).native(), c.relative);
        EXPECT_EQ(p.native(), c.text);
        EXPECT_EQ(base.native(), c.base);
    }
}

TEST(path_normalization, relative_of_normal_forms_rebuilds_the_path) {
    // base / (p relative to base), normalized, gives p back for related normal paths.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/lib/x", "/usr/include/y"},
        {"a/b/c", "a"},
        {"a", "a/b/c"},
        {"/x/y", "/x"},
    };
    for (const auto& [text, base] : cases) {
        SCOPED_TRACE(std::string(text) + " from " + base);
        const fs::path rel = fs::path(text).lexically_relative(base);
        // For the first pair rel is "../../lib/x"; appended to the base it reads
        // "/usr/include/y/../../lib/x", which folds back to "/usr/lib/x".
        EXPECT_EQ((fs::path(base) / rel).lexically_normal().native(), text);
    }
}

// lexically_relative skips the text both paths share; on every pair of short texts it gives
// what the element walk from the start gives.
TEST(path_normalization, relative_agrees_with_the_element_walk_on_every_short_text) {
    const std::vector<std::string> texts = korvo_test::all_texts("/ab.", 4);
    // Each text is used bare and behind three prefixes, so many pairs share a long beginning, with
    // a root name or a separator run in it.
    std::vector<fs::path> paths;
    for (const std::string& t : texts)
        for (const char* prefix : {"", "x/yy/", "//net/q/", "/a//b/"})
            paths.emplace_back(prefix + t);
    for (const fs::path& p : paths)
        for (const fs::path& base : paths) {
            auto a = p.begin();
            auto b = base.begin();
            while (a != p.end() && b != base.end() && a->native() == b->native()) {
                ++a;
                ++b;
            }
            // No lexical relation when the very first elements differ or a path is empty.
            const bool related = a != p.begin() || b != base.begin();
            // Stays empty when the paths are unrelated.
            fs::path want;
            if (related && a == p.end() && b == base.end()) {
                want = ".";
            } else if (related) {
                // A "." or ".." left in the base counts as one climb too, just like a name.
                for (; b != base.end(); ++b)
                    want /= "..";
                // Appending by element drops the separator runs of p, so the result has single
                // separators.
                for (; a != p.end(); ++a)
                    want /= *a;
            }
            ASSERT_EQ(p.lexically_relative(base).native(), want.native())
                << "'" << p.native() << "' from '" << base.native() << "'";
        }
}

TEST(path_normalization, normal_and_relative_allocate_only_the_result) {
    // Long names keep the results out of a string's inline buffer, so the one allocation allowed
    // is needed for the result and a temporary string would exceed it.
    const fs::path p("first-long-element-name//./second-long-element-name/../third-long-element/");
    const fs::path base("first-long-element-name/other-long-element-name/x/./y");
    fs::path normal, relative;
    EXPECT_TRUE(within_allocations(1, [&] { normal = p.lexically_normal(); }));
    EXPECT_EQ(normal.native(), "first-long-element-name/third-long-element/.");
    EXPECT_TRUE(within_allocations(1, [&] { relative = p.lexically_relative(base); }));
    // After the shared first element the base still holds four elements, its "." included, hence
    // four climbs; the "." and ".." of p are then copied unfolded.
    EXPECT_EQ(relative.native(), "../../../.././second-long-element-name/../third-long-element/.");
}

} // namespace
