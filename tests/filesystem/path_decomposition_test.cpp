// Path decomposition: the parts, the Boolean queries and the modifiers built on them.
#include <korvo/filesystem/path.hpp>

#include "support/interpose.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace fs = korvo::filesystem;
using korvo_test::within_allocations;

namespace {

// One row of the table: a path text and the parts expected of it. An empty string means that the
// part is absent, and the has_ queries are checked against exactly that, so a row cannot tell an
// absent part from an empty one.
struct parts {
    const char* text;
    // Two leading separators and the name after them, or "//" alone. Three or more leading
    // separators give no root name: "///a" has only a root directory.
    const char* root_name;
    // A single "/" however long the run of separators is, so "////" and "/" agree here.
    const char* root_directory;
    // The root name followed by the root directory, with a run reduced to one separator:
    // "//net//a" gives "//net/".
    const char* root_path;
    // The text after the root and its separators, taken as written: "a//b" keeps both separators
    // and "a/" keeps the last one.
    const char* relative_path;
    // Ends before the separators in front of the file name, unless they belong to the root: "a//b"
    // gives "a", but "/a" gives "/" and "//net/a" gives "//net/".
    const char* parent_path;
    // Never empty for a non-empty text in this table: a path that is only a root gives the root
    // name or "/", and a trailing separator after a name gives ".".
    const char* filename;
    // Stem and extension joined give the file name back in every row.
    const char* stem;
    // Starts at the last dot of the file name and includes it, so "foo." has the extension "." and
    // ".profile" is all extension with an empty stem. The names "." and ".." are exceptions and
    // have none.
    const char* extension;
};

// clang-format off
const parts decomposition[] = {
    // text        root_name  root_dir root_path relative     parent      filename    stem     extension
    {"",           "",        "",      "",       "",          "",         "",         "",      ""},
    {"/",          "",        "/",     "/",      "",          "",         "/",        "/",     ""},
    {"//",         "//",      "",      "//",     "",          "",         "//",       "//",    ""},
    {"///",        "",        "/",     "/",      "",          "",         "/",        "/",     ""},
    {"////",       "",        "/",     "/",      "",          "",         "/",        "/",     ""},
    {"a",          "",        "",      "",       "a",         "",         "a",        "a",     ""},
    {"a/",         "",        "",      "",       "a/",        "a",        ".",        ".",     ""},
    {"a/b",        "",        "",      "",       "a/b",       "a",        "b",        "b",     ""},
    {"a/b/",       "",        "",      "",       "a/b/",      "a/b",      ".",        ".",     ""},
    {"/a",         "",        "/",     "/",      "a",         "/",        "a",        "a",     ""},
    {"/a/",        "",        "/",     "/",      "a/",        "/a",       ".",        ".",     ""},
    {"/a/b",       "",        "/",     "/",      "a/b",       "/a",       "b",        "b",     ""},
    {"//a",        "//a",     "",      "//a",    "",          "",         "//a",      "//a",   ""},
    {"//a/",       "//a",     "/",     "//a/",   "",          "//a",      "/",        "/",     ""},
    {"//net",      "//net",   "",      "//net",  "",          "",         "//net",    "//net", ""},
    {"//net/",     "//net",   "/",     "//net/", "",          "//net",    "/",        "/",     ""},
    {"//net/a",    "//net",   "/",     "//net/", "a",         "//net/",   "a",        "a",     ""},
    {"//net//a",   "//net",   "/",     "//net/", "a",         "//net/",   "a",        "a",     ""},
    {"///a",       "",        "/",     "/",      "a",         "/",        "a",        "a",     ""},
    {"a//b",       "",        "",      "",       "a//b",      "a",        "b",        "b",     ""},
    {".",          "",        "",      "",       ".",         "",         ".",        ".",     ""},
    {"..",         "",        "",      "",       "..",        "",         "..",       "..",    ""},
    {"a/.",        "",        "",      "",       "a/.",       "a",        ".",        ".",     ""},
    {"a/..",       "",        "",      "",       "a/..",      "a",        "..",       "..",    ""},
    {"/..",        "",        "/",     "/",      "..",        "/",        "..",       "..",    ""},
    {".profile",   "",        "",      "",       ".profile",  "",         ".profile", "",      ".profile"},
    {"a.b.txt",    "",        "",      "",       "a.b.txt",   "",         "a.b.txt",  "a.b",   ".txt"},
    {"foo.",       "",        "",      "",       "foo.",      "",         "foo.",     "foo",   "."},
    {"..a",        "",        "",      "",       "..a",       "",         "..a",      ".",     ".a"},
    {"...",        "",        "",      "",       "...",       "",         "...",      "..",    "."},
    // Beyond the worked examples: the file name's parts of a longer path, and separator runs
    // after a network root name (the root directory stays in the parent) and after a name.
    {"/x/y.tar.gz", "",       "/",     "/",      "x/y.tar.gz", "/x",      "y.tar.gz", "y.tar", ".gz"},
    {"//net//",    "//net",   "/",     "//net/", "",          "//net/",   "/",        "/",     ""},
    {"a/b//",      "",        "",      "",       "a/b//",     "a/b",      ".",        ".",     ""},
};
// clang-format on

TEST(path_decomposition, worked_examples_decompose_into_their_parts) {
    // The trace names the path under test, since a failed expectation shows only the part that
    // differs.
    for (const parts& c : decomposition) {
        SCOPED_TRACE(std::string("path '") + c.text + "'");
        const fs::path p(c.text);
        EXPECT_EQ(p.root_name().native(), c.root_name);
        EXPECT_EQ(p.root_directory().native(), c.root_directory);
        EXPECT_EQ(p.root_path().native(), c.root_path);
        EXPECT_EQ(p.relative_path().native(), c.relative_path);
        EXPECT_EQ(p.parent_path().native(), c.parent_path);
        EXPECT_EQ(p.filename().native(), c.filename);
        EXPECT_EQ(p.stem().native(), c.stem);
        EXPECT_EQ(p.extension().native(), c.extension);
        // The queries never change the path.
        EXPECT_EQ(p.native(), c.text);
    }
}

TEST(path_decomposition, has_queries_agree_with_the_parts) {
    for (const parts& c : decomposition) {
        SCOPED_TRACE(std::string("path '") + c.text + "'");
        const fs::path p(c.text);
        // The first character of the expected part tells whether it is present: it is the
        // terminator when the part is empty.
        EXPECT_EQ(p.has_root_name(), *c.root_name != 0);
        EXPECT_EQ(p.has_root_directory(), *c.root_directory != 0);
        EXPECT_EQ(p.has_root_path(), *c.root_path != 0);
        EXPECT_EQ(p.has_relative_path(), *c.relative_path != 0);
        EXPECT_EQ(p.has_parent_path(), *c.parent_path != 0);
        EXPECT_EQ(p.has_filename(), *c.filename != 0);
        EXPECT_EQ(p.has_stem(), *c.stem != 0);
        EXPECT_EQ(p.has_extension(), *c.extension != 0);
        // The root directory alone decides this. A root name is not enough: "//net" is relative
        // and "//net/" is absolute.
        EXPECT_EQ(p.is_absolute(), p.has_root_directory());
        EXPECT_EQ(p.is_relative(), !p.has_root_directory());
    }
}

TEST(path_decomposition, absolute_and_dot_queries_hold_for_a_table_of_paths) {
    // The dot columns follow the file name, not just the last characters: "a/" counts as dot
    // because its last separator stands for ".", while "a.." and "a/..." end in dots and count as
    // neither.
    struct {
        const char* text;
        bool absolute;
        bool dot;
        bool dot_dot;
    } const cases[] = {
        {"", false, false, false},      {"/", true, false, false},
        {"a/", false, true, false},     {"a/.", false, true, false},
        {".", false, true, false},      {"..", false, false, true},
        {"a/..", false, false, true},   {"/..", true, false, true},
        {"a..", false, false, false},   {"../", false, true, false},
        {"//..", false, false, true},   {"//net", false, false, false},
        {"//net/", true, false, false}, {"//a", false, false, false},
        {"///a", true, false, false},   {"//", false, false, false},
        {"/a/.", true, true, false},    {"a/...", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("path '") + c.text + "'");
        const fs::path p(c.text);
        // Both queries are held to the same column, so they cannot drift apart on these paths.
        EXPECT_EQ(p.has_root_directory(), c.absolute);
        EXPECT_EQ(p.is_absolute(), c.absolute);
        EXPECT_EQ(p.filename_is_dot(), c.dot);
        EXPECT_EQ(p.filename_is_dot_dot(), c.dot_dot);
    }
    // "//.." is a root name as a whole, yet the raw-text query sees its last three characters.
    EXPECT_EQ(fs::path("//..").filename().native(), "//..");
}

TEST(path_decomposition, a_last_separator_is_the_root_directory_or_stands_for_dot) {
    // A last separator that belongs to the root directory is the file name "/"; any other
    // stands for ".".
    struct {
        const char* text;
        const char* filename;
    } const cases[] = {
        {"/", "/"},  {"//", "//"}, {"///", "/"},      {"//net/", "/"},  {"//a/", "/"},
        {"a/", "."}, {"/a/", "."}, {"//net/a/", "."}, {"//net//", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // "//net//" and "//net/a/" show the difference: the first ends in the run that forms the
        // root directory and gives "/", the second ends after a name and gives ".".
        EXPECT_EQ(fs::path(c.text).filename().native(), c.filename);
    }
}

TEST(path_decomposition, remove_filename_gives_the_parent_path) {
    // Removing the file name also removes the separators before it unless they belong to the root.
    // "a/" loses only its separator, since its file name is the implied ".", and "////" becomes
    // empty because its file name is the root directory itself.
    struct {
        const char* text;
        const char* after;
    } const cases[] = {
        {"a/b", "a"},  {"/a", "/"},           {"a", ""},           {"a/", "a"},       {"/", ""},
        {"////", ""},  {"///", ""},           {"//", ""},          {"", ""},          {"///a", "/"},
        {"a//b", "a"}, {"//net/x", "//net/"}, {"//net/", "//net"}, {"/a/b/", "/a/b"}, {"//net", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path p(c.text);
        // Taken before the call below, which changes p in place. Asked afterwards, it would give
        // the parent of the shortened path.
        const fs::path parent = p.parent_path();
        // The modifier returns the object itself, so calls can be chained.
        EXPECT_EQ(&p.remove_filename(), &p);
        EXPECT_EQ(p.native(), c.after);
        EXPECT_EQ(parent.native(), c.after);
    }
}

TEST(path_decomposition, replace_extension_replaces_the_last_extension_or_adds_one) {
    // A dot is added when the new extension lacks one, so "md" and ".md" give the same result.
    // Only the file name is searched for the old extension: "a.b/c" becomes "a.b/c.md". The name
    // ".." has no extension to replace, so "a/.." gains ".md" and becomes "a/...md".
    struct {
        const char* text;
        const char* extension;
        const char* after;
    } const cases[] = {
        {"a/b.txt", "md", "a/b.md"},
        {"a/b.txt", ".md", "a/b.md"},
        {"a/b", "md", "a/b.md"},
        {"a/b.txt", "", "a/b"},
        {"a/b.tar.gz", "md", "a/b.tar.md"},
        {"a/b.", "md", "a/b.md"},
        {"a/b", "", "a/b"},
        {".profile", "md", ".md"},
        {"a/..", "md", "a/...md"},
        {"a/", "md", "a/.md"},
        {"", "md", ".md"},
        {"a.b/c", "md", "a.b/c.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " <- " + c.extension);
        fs::path p(c.text);
        EXPECT_EQ(&p.replace_extension(c.extension), &p);
        EXPECT_EQ(p.native(), c.after);
    }
    fs::path p("a/b.txt");
    // Without an argument the extension is removed, just as with an empty one.
    p.replace_extension();
    EXPECT_EQ(p.native(), "a/b");

    // The new extension is the argument as it was before the call.
    fs::path self("x.y");
    // The argument is the object being changed. Its old text "x.y" has no leading dot, so the stem
    // "x" gains "." and "x.y", giving "x.x.y". If the extension were cut before the argument was
    // read, the result would be "x.x".
    self.replace_extension(self);
    EXPECT_EQ(self.native(), "x.x.y");
}

TEST(path_decomposition, dot_paths_are_single_objects) {
    EXPECT_EQ(fs::detail::dot_path().native(), ".");
    EXPECT_EQ(fs::detail::dot_dot_path().native(), "..");
    // Two calls must return the same address, so callers may keep a reference instead of copying
    // the path.
    EXPECT_EQ(&fs::detail::dot_path(), &fs::detail::dot_path());
    EXPECT_EQ(&fs::detail::dot_dot_path(), &fs::detail::dot_dot_path());
}

TEST(path_decomposition, dot_paths_are_built_once_under_racing_first_calls) {
    // Each test runs in its own process, so these are the first calls.
    constexpr int thread_count = 8;
    // A starting gate: each thread counts itself in and then spins until the count reaches zero,
    // so the eight first calls come as close together as possible.
    std::atomic<int> waiting{thread_count};
    // Sized before the threads start, so no thread makes a vector grow. Each writes only its own
    // slot, which needs no lock.
    std::vector<const fs::path*> dots(thread_count), dot_dots(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value because the loop goes on changing i while the threads
            // run.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            dots[i] = &fs::detail::dot_path();
            dot_dots[i] = &fs::detail::dot_dot_path();
        });
    // Joining makes the threads' writes visible here, so the slots may be read without further
    // synchronization.
    for (std::thread& t : threads)
        t.join();
    // Had two threads each built an object, some slot would hold an address other than that of
    // slot 0.
    for (int i = 0; i < thread_count; ++i) {
        EXPECT_EQ(dots[i], dots[0]);
        EXPECT_EQ(dot_dots[i], dot_dots[0]);
    }
    EXPECT_EQ(dots[0]->native(), ".");
    EXPECT_EQ(dot_dots[0]->native(), "..");
}

TEST(path_decomposition, queries_allocate_only_their_result) {
    // Parts longer than any short-string buffer, so that each copy would allocate.
    const fs::path p("/a-rather-long-directory-name//another-long-name/file.with.long.extension");
    // Declared outside the counted calls, so the one allocation allowed below is for the part
    // itself.
    fs::path part;
    // The answers are stored and checked later, which keeps the test's own expectations out of the
    // counted section.
    bool flags[9] = {};
    EXPECT_TRUE(within_allocations(0, [&] {
        flags[0] = p.has_root_name();
        flags[1] = p.has_root_directory();
        flags[2] = p.has_root_path();
        flags[3] = p.has_relative_path();
        flags[4] = p.has_parent_path();
        flags[5] = p.has_filename();
        flags[6] = p.has_stem();
        flags[7] = p.has_extension();
        // The later check wants this to be false, which also means that none of the three queries
        // was skipped by short-circuiting.
        flags[8] = p.filename_is_dot() || p.filename_is_dot_dot() || p.is_relative();
    }));
    // One leading separator is a root directory without a root name, so this is the only one of
    // the first eight flags that is false.
    EXPECT_FALSE(flags[0]);
    for (int i = 1; i < 8; ++i)
        EXPECT_TRUE(flags[i]) << i;
    EXPECT_FALSE(flags[8]);

    // The limit leaves room for one copy of the result. An intermediate path of this length would
    // exceed it.
    EXPECT_TRUE(within_allocations(1, [&] { part = p.relative_path(); }));
    EXPECT_EQ(part.native(),
              "a-rather-long-directory-name//another-long-name/file.with.long.extension");
    EXPECT_TRUE(within_allocations(1, [&] { part = p.parent_path(); }));
    EXPECT_EQ(part.native(), "/a-rather-long-directory-name//another-long-name");
    EXPECT_TRUE(within_allocations(1, [&] { part = p.filename(); }));
    EXPECT_EQ(part.native(), "file.with.long.extension");
    EXPECT_TRUE(within_allocations(1, [&] { part = p.stem(); }));
    EXPECT_EQ(part.native(), "file.with.long");
    EXPECT_TRUE(within_allocations(1, [&] { part = p.extension(); }));
    EXPECT_EQ(part.native(), ".extension");
    EXPECT_TRUE(within_allocations(1, [&] { part = p.root_path(); }));
    EXPECT_EQ(part.native(), "/");
    // The root parts of the path above are too short to prove much, so this one has a root name
    // that needs an allocation of its own.
    const fs::path net("//a-network-name-longer-than-a-short-string/x");
    EXPECT_TRUE(within_allocations(1, [&] { part = net.root_name(); }));
    EXPECT_EQ(part.native(), "//a-network-name-longer-than-a-short-string");
    // The root name and the root directory must arrive in one piece: building the name and then
    // appending "/" could cost a second allocation.
    EXPECT_TRUE(within_allocations(1, [&] { part = net.root_path(); }));
    EXPECT_EQ(part.native(), "//a-network-name-longer-than-a-short-string/");

    // The copy allocates, so it is made before counting starts. The two modifiers then only
    // shorten the text they already own.
    fs::path q(p);
    EXPECT_TRUE(within_allocations(0, [&] {
        q.remove_filename();
        // After the removal the last name has no dot, so this call finds no extension and leaves
        // the text as it is.
        q.replace_extension();
    }));
    EXPECT_EQ(q.native(), "/a-rather-long-directory-name//another-long-name");
}

} // namespace
