// SPDX-License-Identifier: MIT (see LICENSE)
// Resolution: lexical completion, and canonical, weakly_canonical and relative through the disk.
#include <korvo/filesystem/operations.hpp>

#include "support/cwd_guard.hpp"
#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::cwd_guard;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::expect_fs_error;
using korvo_test::generic_code;
using korvo_test::make_tree;
using korvo_test::stale;
using korvo_test::sys_code;

namespace {

using resolution = korvo_test::temp_dir_test;

std::string real(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    std::string s = r ? r : "";
    std::free(r);
    return s;
}

std::string cwd() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

void enter(const std::string& d) {
    ASSERT_EQ(::chdir(d.c_str()), 0) << d;
}

const char canonical_message[] = "korvo::filesystem::canonical";

} // namespace

TEST_F(resolution, absolute_completes_lexically) {
    struct {
        const char* p;
        const char* base;
        const char* expected;
    } rows[] = {
        {"", "/b/c", "/b/c"},
        {"x/y", "/b/c", "/b/c/x/y"},
        {"../x", "/b/c/", "/b/c/../x"}, // nothing is normalised
        {"/x", "/b/c", "/x"},
        {"/x", "//net/b", "//net/x"},   // the base's root name is kept
        {"//net", "/b/c", "//net/b/c"}, // root name only: the base's directories follow it
        {"//net/x", "/b/c", "//net/x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.p) + " against " + r.base);
        EXPECT_EQ(fs::absolute(r.p, r.base).native(), r.expected);
    }
    // A relative base is made absolute against the working directory first.
    EXPECT_EQ(fs::absolute("x", "b").native(), cwd() + "/b/x");
    EXPECT_EQ(fs::absolute("x").native(), cwd() + "/x");
}

TEST_F(resolution, system_complete_clears_the_code_on_success) {
    for (const char* p : {"a/b", "", "/a/../b"}) {
        error_code ec = stale();
        const std::string expected = p[0] == 'a' ? cwd() + "/" + p : p;
        EXPECT_EQ(fs::system_complete(p, ec).native(), expected);
        EXPECT_FALSE(ec) << p;
    }
    EXPECT_EQ(fs::system_complete("a").native(), cwd() + "/a");
}

// Daemons and test runners often have their working directory removed under them. The forms
// with a code store that failure and return the failure value; the throwing forms throw it.
TEST_F(resolution, unreadable_working_directory_is_stored_by_the_code_forms) {
    cwd_guard guard;
    korvo_test::make_dir(in("gone"));
    enter(in("gone"));
    ASSERT_EQ(::rmdir(in("gone").c_str()), 0);
    ASSERT_EQ(cwd(), ""); // getcwd now fails

    const error_code enoent = sys_code(ENOENT);
    const std::function<fs::path(error_code&)> forms[] = {
        [](error_code& ec) { return fs::system_complete("a", ec); },
        [](error_code& ec) { return fs::canonical(".", ec); },
        [](error_code& ec) { return fs::canonical(".", "b", ec); },
        [](error_code& ec) { return fs::weakly_canonical(".", ec); },
        [](error_code& ec) { return fs::weakly_canonical("./x/y", ec); },
        [](error_code& ec) { return fs::relative(".", "/", ec); },
        [](error_code& ec) { return fs::relative("/", ".", ec); },
        [](error_code& ec) { return fs::relative(".", ec); },
    };
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(i);
        error_code ec;
        fs::path result("stale");
        EXPECT_NO_THROW(result = forms[i](ec));
        EXPECT_EQ(ec, enoent) << ec.message();
        EXPECT_TRUE(result.empty()) << result;
    }

    expect_fs_error([] { (void)fs::system_complete("a"); }, "korvo::filesystem::current_path",
                    enoent, "");
    expect_fs_error([] { (void)fs::canonical("."); }, "korvo::filesystem::current_path", enoent,
                    "");
    expect_fs_error([] { (void)fs::absolute("a", "b"); }, "korvo::filesystem::current_path", enoent,
                    "");
    // Paths that need no working directory still resolve, and never read it.
    error_code ec = stale();
    EXPECT_EQ(fs::canonical("/", ec).native(), "/");
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::canonical("/").native(), "/");
    EXPECT_EQ(fs::absolute("a", "/b").native(), "/b/a");
    EXPECT_EQ(fs::system_complete("/a", ec).native(), "/a");
}

TEST_F(resolution, canonical_walks_dots_and_links_physically) {
    const std::string r = real(dir);
    ASSERT_FALSE(r.empty());
    make_tree(dir, {
                       "d/e/",
                       "d/f/file=x",
                       "d/e/up -> ../f",           // relative, with ".."
                       "de -> d/e",                // into a subdirectory
                       "d/e/x -> ../../d/./e/up/", // ".." through a link, "." in it
                       "abs -> " + in("d/f/file"), // absolute text
                       "l1 -> l2",
                       "l2 -> de/up",
                   });

    struct {
        std::string p;
        std::string expected;
    } rows[] = {
        {"d/./e/../f", r + "/d/f"},
        {"d/e/up/file", r + "/d/f/file"},
        {"de/..", r + "/d"}, // the parent of the target, not of the link
        {"de/../f/", r + "/d/f"},
        {"d/e/x", r + "/d/f"},
        {"d/e/x/../e", r + "/d/e"},
        {"abs", r + "/d/f/file"},
        {"l1/file", r + "/d/f/file"},
        {"", r},
        {"/", "/"},
        {"/..", "/"},
        {"/../../" + r.substr(1) + "/d", r + "/d"}, // ".." at the root is ignored
        {r + "//d///e/", r + "/d/e"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.p);
        error_code ec = stale(); // cleared on success
        EXPECT_EQ(fs::canonical(row.p, dir, ec).native(), row.expected);
        EXPECT_FALSE(ec);
        EXPECT_EQ(fs::canonical(row.p, dir).native(), row.expected);
        // The system agrees on every row.
        EXPECT_EQ(real(row.p.empty() || row.p[0] != '/' ? dir + "/" + row.p : row.p), row.expected);
    }
}

TEST_F(resolution, canonical_uses_the_base_and_the_working_directory) {
    cwd_guard guard;
    const std::string r = real(dir);
    make_tree(dir, {"d/e/", "ld -> d"});
    enter(dir);

    // A base given through a link resolves like the link's target, absolute or relative.
    EXPECT_EQ(fs::canonical("e/..", in("ld")).native(), r + "/d");
    EXPECT_EQ(fs::canonical("e", "ld").native(), r + "/d/e");

    // Without a base: the working directory, as the system reads it (no links left).
    enter(in("ld"));
    error_code ec = stale();
    EXPECT_EQ(fs::canonical("e", ec).native(), r + "/d/e");
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::canonical("./e/..").native(), r + "/d");
    EXPECT_EQ(fs::canonical("d/e", "..").native(), r + "/d/e");
}

TEST_F(resolution, canonical_of_a_missing_path_is_enoent_in_the_generic_category) {
    make_tree(dir, {"d/file", "d/dangling -> nowhere"});
    // A file followed by "..", "." or a separator is not a directory to go through.
    for (const char* p : {"d/missing", "d/dangling", "d/file/x", "d/missing/..", "d/file/..",
                          "d/file/./..", "d/file/.", "d/file/", "d/dangling/.."}) {
        SCOPED_TRACE(p);
        expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_TRUE(fs::canonical(p, dir, ec...).empty()); },
            canonical_message, generic_code(ENOENT), dir + "/" + p);
    }
    // Other failures of the first check keep their own value, in the system category.
    make_tree(dir, {"loop1 -> loop2", "loop2 -> loop1"});
    error_code ec;
    EXPECT_TRUE(fs::canonical(in("loop1"), "/", ec).empty());
    EXPECT_EQ(ec, sys_code(ELOOP));
    // A text longer than the system takes is refused as a whole, though its dots resolve short.
    std::string dots;
    while (dots.size() < PATH_MAX)
        dots += "./";
    const std::string long_text = dir + "/" + dots + "d";
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_TRUE(fs::canonical(long_text, "/", ec...).empty()); },
        canonical_message, sys_code(ENAMETOOLONG), long_text);
}

// Going through a directory, also by "." or "..", needs the right to search it, as in the
// system's own lookup.
TEST_F(resolution, canonical_refuses_dots_in_a_directory_it_cannot_search) {
    make_tree(dir, {"closed/sub/"});
    ASSERT_EQ(::chmod(in("closed").c_str(), 0600), 0);
    korvo_test::give_to_nobody(dir);
    const std::string r = real(dir);
    korvo_test::run_unprivileged([&] {
        for (const char* p :
             {"closed/..", "closed/.", "closed/./..", "closed/sub", "closed/../closed"}) {
            SCOPED_TRACE(p);
            expect_failure_in_both_forms(
                [&](auto&... ec) { EXPECT_TRUE(fs::canonical(p, dir, ec...).empty()); },
                canonical_message, sys_code(EACCES), dir + "/" + p);
        }
        // Its own name needs only the parent: it resolves, with or without a separator.
        EXPECT_EQ(fs::canonical("closed/", dir).native(), r + "/closed");
    });
}

namespace {

// dir/<name>1/n -> ../<name>2/n -> ... -> ../<name><count>/n -> ../target: `count` links, each
// relative and each climbing out of its directory, so every expansion restarts the walk and
// climbs again. Returns the first link.
std::string climbing_chain(const std::string& dir, const std::string& name, int count) {
    for (int i = 1; i <= count; ++i) {
        const std::string d = dir + "/" + name + std::to_string(i);
        korvo_test::make_dir(d);
        korvo_test::make_symlink(
            i == count ? "../target" : "../" + name + std::to_string(i + 1) + "/n", d + "/n");
    }
    return dir + "/" + name + "1/n";
}

} // namespace

TEST_F(resolution, canonical_follows_as_many_links_as_the_system) {
    const std::string r = real(dir);
    make_tree(dir, {"target/sub/"});

    // 40 links in one chain: the most the system follows in one lookup.
    const std::string forty = climbing_chain(dir, "c", 40);
    // 40 links in two chains of one path: 20 relative ones, then 20 ending in absolute text.
    for (int i = 1; i <= 20; ++i) {
        korvo_test::make_symlink(i == 20 ? "target" : "a" + std::to_string(i + 1),
                                 in("a" + std::to_string(i)));
        korvo_test::make_symlink(i == 20 ? r + "/target/sub" : "b" + std::to_string(i + 1),
                                 in("target/b" + std::to_string(i)));
    }
    struct {
        std::string p;
        std::string expected;
    } chains[] = {
        {forty, r + "/target"},
        {forty + "/sub/..", r + "/target"},
        {in("a1/b1"), r + "/target/sub"},
        {in("a1/b1/../b1"), ""}, // 60 links: more than the system follows
    };
    for (const auto& row : chains) {
        SCOPED_TRACE(row.p);
        struct stat st;
        if (row.expected.empty()) {
            ASSERT_NE(::stat(row.p.c_str(), &st), 0);
            ASSERT_EQ(errno, ELOOP);
            error_code ec;
            EXPECT_TRUE(fs::canonical(row.p, "/", ec).empty());
            EXPECT_EQ(ec, sys_code(ELOOP));
            continue;
        }
        ASSERT_EQ(::stat(row.p.c_str(), &st), 0) << "the fixture is not legal";
        error_code ec;
        EXPECT_EQ(fs::canonical(row.p, "/", ec).native(), row.expected);
        EXPECT_FALSE(ec) << ec.message();
    }

    // One link more is refused by the system, and so by the first check.
    const std::string forty_one = climbing_chain(dir, "k", 41);
    struct stat st;
    ASSERT_NE(::stat(forty_one.c_str(), &st), 0);
    ASSERT_EQ(errno, ELOOP);
    expect_fs_error([&] { (void)fs::canonical(forty_one, "/"); }, canonical_message,
                    sys_code(ELOOP), forty_one);
}

// A descriptor opened on a link itself makes /proc/self/fd/N a path that the system resolves
// (to the link) while the walk, which reads each link's text, goes round the link forever.
TEST_F(resolution, canonical_stops_after_forty_expansions) {
    korvo_test::make_symlink("self", in("self"));
    const int fd = ::open(in("self").c_str(), O_PATH | O_NOFOLLOW);
    ASSERT_GE(fd, 0);
    const std::string p = "/proc/self/fd/" + std::to_string(fd);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        ::close(fd);
        GTEST_SKIP() << "/proc does not resolve descriptors of links here";
    }

    const error_code eloop = sys_code(ELOOP);
    {
        korvo_test::interposer calls;
        error_code ec;
        EXPECT_TRUE(fs::canonical(p, "/", ec).empty());
        EXPECT_EQ(ec, eloop);
        // /proc/self and the descriptor's link, then the loop: its 39th read is the 41st link.
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, real(dir) + "/self"), 39);
    }
    expect_fs_error([&] { (void)fs::canonical(p, "/"); }, canonical_message, eloop, p);

    // weakly_canonical passes the failure on under its own name.
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_TRUE(fs::weakly_canonical(p, ec...).empty()); },
        "korvo::filesystem::weakly_canonical", eloop, p);
    ::close(fd);
}

// Random paths over a tree of links (relative, absolute, climbing, chained, dangling, looping):
// canonical agrees with the system's realpath on every path it resolves, and fails where
// realpath fails.
TEST_F(resolution, canonical_agrees_with_realpath_on_random_paths) {
    const std::string r = real(dir);
    make_tree(dir,
              {"a/b/c/", "a/f=x", "a/b/up -> ..", "a/b/c/abs -> " + r + "/a//b/", "l1 -> a/b",
               "a/l2 -> ../l1/c", "a/b/c/f2 -> ../../f", "dangling -> none", "loop -> loop",
               "net -> /" + r + "/a", "a/net -> /" + r + "/a/b/", "a/b/c/net -> /" + r + "/a"});
    // Mostly names that resolve somewhere, so that most paths do.
    const char* const tokens[] = {"a",  "a",  "b",  "b",   "c", "up", "up",       "abs",
                                  "l1", "l1", "l2", "net", ".", "..", "..",       "",
                                  "f",  "f2", "c",  "b",   "a", "l2", "dangling", "loop"};
    std::uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    int resolved = 0, through_net = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string p = r;
        for (unsigned n = 1 + next() % 7; n > 0; --n) {
            p += '/';
            p += tokens[next() % (sizeof tokens / sizeof *tokens)];
        }
        if (next() % 4 == 0)
            p += '/';
        SCOPED_TRACE(p);
        const std::string expected = real(p);
        error_code ec;
        const fs::path got = fs::canonical(p, ec);
        if (expected.empty()) {
            EXPECT_TRUE(ec);
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_FALSE(ec) << ec.message();
            ++resolved;
            if (got.native().compare(0, 2, "//") != 0) {
                EXPECT_EQ(got.native(), expected);
                continue;
            }
            // Through a "net" link the result keeps its network root name ("//tmp" and the
            // separators the path's rules give it), so it names the same file in other text.
            ++through_net;
            struct stat a, b;
            ASSERT_EQ(::stat(got.c_str(), &a), 0) << got;
            ASSERT_EQ(::stat(expected.c_str(), &b), 0) << expected;
            EXPECT_TRUE(a.st_dev == b.st_dev && a.st_ino == b.st_ino) << got << " " << expected;
        }
    }
    EXPECT_GT(resolved, 1000) << resolved;
    EXPECT_GT(through_net, 50) << through_net;
}

// Each name is probed once by readlink; a link resumes the walk at its directory, which is not
// probed again. A ".." stays in the text of the next probe, so the system checks the directory
// it leaves; an end in "." or a separator gets one lstat.
TEST_F(resolution, canonical_probes_each_name_once_and_resumes_at_the_link) {
    const std::string r = real(dir);
    make_tree(dir, {"d/e/", "d/l -> e", "d/net -> /" + r + "/d/l"});
    const long depth = std::count(r.begin(), r.end(), '/'); // elements of r after the root

    {
        // d/l is met twice, the second time from the text of its own expansion (e/../l//).
        korvo_test::interposer calls;
        EXPECT_EQ(fs::canonical(r + "/d/./l/../l//").native(), r + "/d/e");
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, "/"), 0);
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, r), 1);
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, r + "/d"), 1);
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, r + "/d/l"), 1);
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, r + "/d/e/../l"), 1);
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, r + "/d/e"), 2);
        EXPECT_EQ(calls.count(korvo_test::sys::readlink), depth + 5);
        EXPECT_EQ(calls.count(korvo_test::sys::lstat, r + "/d/e/"), 1); // the trailing "//"
        EXPECT_EQ(calls.count(korvo_test::sys::lstat), 1);
        EXPECT_EQ(calls.count(korvo_test::sys::stat), 0);
    }
    {
        // One call on a path of dots and a link among ten elements: nine lookups after r's.
        make_tree(dir, {"canon/a/b/c/x/e/f/", "canon/a/b/c/lnk -> x"});
        korvo_test::interposer calls;
        EXPECT_EQ(fs::canonical(r + "/canon/a/./b/../b/c/lnk/e/./f").native(),
                  r + "/canon/a/b/c/x/e/f");
        const auto lookups = calls.count(korvo_test::sys::readlink) +
                             calls.count(korvo_test::sys::lstat) +
                             calls.count(korvo_test::sys::stat);
        EXPECT_EQ(lookups, depth + 9);
    }
    {
        // A link whose text begins with a network root name: one status of the rest, then the
        // walk goes on by elements, in two more passes (d/l is met again under that name).
        const std::string net = "//" + r.substr(1);
        korvo_test::interposer calls;
        EXPECT_EQ(fs::canonical(r + "/d/net/..").native(), net + "/d");
        EXPECT_EQ(calls.count(korvo_test::sys::stat), 1);
        EXPECT_EQ(calls.count(korvo_test::sys::lstat, net), 2);
        EXPECT_EQ(calls.count(korvo_test::sys::lstat, net + "/d/l"), 1);
        EXPECT_EQ(calls.count(korvo_test::sys::lstat, net + "/d/e"), 1);
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, r + "/d/net"), 1);
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, net + "/d/l"), 1);
    }
}

// Every failure of a probe is the failure of the check of the source: named with the source.
TEST_F(resolution, canonical_reports_failed_probes_with_the_source) {
    const std::string r = real(dir);
    make_tree(dir, {"d/e/", "d/l -> e"});
    struct {
        korvo_test::sys call;
        int err;
        std::string probed;
        std::string p;
        error_code expected;
    } rows[] = {
        {korvo_test::sys::readlink, ENOENT, r + "/d/e", r + "/d/e", generic_code(ENOENT)},
        {korvo_test::sys::readlink, EIO, r + "/d/l", r + "/d/l", sys_code(EIO)},
        {korvo_test::sys::readlink, EIO, r + "/d", r + "/d/l/e", sys_code(EIO)},
        {korvo_test::sys::readlink, EIO, r + "/d/e/../e", r + "/d/l/../e", sys_code(EIO)},
        {korvo_test::sys::lstat, EIO, r + "/d/e/..", r + "/d/l/..", sys_code(EIO)},
        {korvo_test::sys::lstat, EIO, r + "/d/e/.", r + "/d/l/.", sys_code(EIO)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.p);
        korvo_test::interposer calls;
        calls.fail(row.call, row.err, 0, -1, row.probed);
        expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_TRUE(fs::canonical(row.p, "/", ec...).empty()); },
            canonical_message, row.expected, row.p);
    }
    {
        // A link text as long as the first buffer is read again whole.
        korvo_test::interposer calls;
        calls.fail(korvo_test::sys::readlink, 0, 0, 1, r + "/d/l");
        EXPECT_EQ(fs::canonical(r + "/d/l").native(), r + "/d/e");
        EXPECT_EQ(calls.count(korvo_test::sys::readlink, r + "/d/l"), 2);
    }
}

TEST_F(resolution, weakly_canonical_resolves_the_existing_part) {
    cwd_guard guard;
    const std::string r = real(dir);
    make_tree(dir, {"d/e/", "de -> d/e"});

    struct {
        std::string p;
        std::string expected;
    } rows[] = {
        {in("de"), r + "/d/e"},          // existing: the canonical form
        {in("de/x/y"), r + "/d/e/x/y"},  // two missing names appended as they are
        {in("de/x/../y"), r + "/d/e/y"}, // ".." in the missing part: normalised
        {in("de/../x/.."), r + "/d"},    // physical "..", then lexical ones
        {in("de/x/./y"), r + "/d/e/x/y"},
        {in("de/x//y"), r + "/d/e/x/y"}, // the tail is rebuilt from its elements
        {"d/e/x", r + "/d/e/x"},         // relative, first element exists
        {"missing/../x/./y", "x/y"},     // relative, nothing exists: only normalised
        {"missing", "missing"},
    };
    enter(dir);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.p);
        error_code ec = stale();
        EXPECT_EQ(fs::weakly_canonical(row.p, ec).native(), row.expected);
        EXPECT_FALSE(ec);
        EXPECT_EQ(fs::weakly_canonical(row.p).native(), row.expected);
    }
    EXPECT_EQ(fs::weakly_canonical(in("de")), fs::canonical(in("de")));

    // The empty path: empty, and the caller's code as it was.
    error_code ec = stale();
    EXPECT_TRUE(fs::weakly_canonical("", ec).empty());
    EXPECT_EQ(ec, stale());
}

TEST_F(resolution, weakly_canonical_reports_status_failures) {
    make_tree(dir, {"loop1 -> loop2", "loop2 -> loop1"});
    const std::string p = in("loop1/x/y");
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_TRUE(fs::weakly_canonical(p, ec...).empty()); },
        "korvo::filesystem::weakly_canonical", sys_code(ELOOP), p);
}

TEST_F(resolution, relative_compares_weakly_canonical_forms) {
    make_tree(dir, {"d/e/", "d/file", "ld -> d"});

    struct {
        std::string p;
        std::string base;
        std::string expected;
    } rows[] = {
        {in("d/file"), in("d"), "file"},
        {in("d/file"), in("ld"), "file"}, // base through a link
        {in("ld/file"), in("d/"), "file"},
        {in("d/e"), in("ld/e/../file/.."), "e"},
        {in("d"), in("d/e"), ".."},
        {in("d/new/x"), in("ld/e"), "../new/x"}, // missing parts are compared lexically
        {in("d"), in("d"), "."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.p + " against " + row.base);
        error_code ec = stale();
        EXPECT_EQ(fs::relative(row.p, row.base, ec).native(), row.expected);
        EXPECT_FALSE(ec);
        EXPECT_EQ(fs::relative(row.p, row.base).native(), row.expected);
    }

    // Failures name the path that failed.
    korvo_test::make_symlink("loop", in("loop"));
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_TRUE(fs::relative(in("d"), in("loop"), ec...).empty()); },
        "korvo::filesystem::relative", sys_code(ELOOP), in("loop"));
    expect_fs_error([&] { (void)fs::relative(in("loop/x"), in("d")); },
                    "korvo::filesystem::relative", sys_code(ELOOP), in("loop/x"));
}

TEST_F(resolution, relative_without_a_base_uses_the_working_directory) {
    cwd_guard guard;
    make_tree(dir, {"d/e/", "d/file", "ld -> d"});
    enter(in("ld/e")); // the system reads it without the link

    EXPECT_EQ(fs::relative(in("d/file")).native(), "../file");
    error_code ec = stale();
    EXPECT_EQ(fs::relative(in("ld/file"), ec).native(), "../file");
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::relative("../new/x", ec).native(), "../new/x"); // missing below ".."
    EXPECT_FALSE(ec);

    // An unreadable working directory: stored by the error_code form, thrown by the other.
    korvo_test::make_dir(in("gone"));
    enter(in("gone"));
    ASSERT_EQ(::rmdir(in("gone").c_str()), 0);
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_TRUE(fs::relative(in("d/file"), ec...).empty()); },
        "korvo::filesystem::current_path", sys_code(ENOENT), "");
}
