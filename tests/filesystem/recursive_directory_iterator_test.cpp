// SPDX-License-Identifier: MIT (see LICENSE)
// The recursive walk: order, levels, links, pop and skipping, failures, and what a walk costs.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::expect_fs_error;
using korvo_test::generic_code;
using korvo_test::interposer;
using korvo_test::make_tree;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

const fs::recursive_directory_iterator end_itr;
const char* const descent_message = "filesystem::recursive_directory_iterator directory error";
const char* const construct_message = "korvo::filesystem::directory_iterator::construct";
const char* const increment_message = "korvo::filesystem::directory_iterator::operator++";

struct step {
    std::string path; // relative to the root
    int level;
    error_code ec; // what the increment that led here reported
};

class recursive_directory_iterator : public korvo_test::temp_dir_test {
protected:
    std::string rel(const fs::path& p) const { return p.native().substr(dir.size() + 1); }

    // The whole walk with error codes; after an error the walk goes on as the caller chooses
    // (default: skip the descent that failed).
    std::vector<step> walk(fs::link_option opt = fs::no_link_descent, bool skip_on_error = true) {
        std::vector<step> out;
        error_code ec;
        fs::recursive_directory_iterator it(dir, opt, ec);
        EXPECT_FALSE(ec);
        for (int guard = 0; it != end_itr && guard < 10000; ++guard) {
            out.push_back({rel(it->path()), it.level(), error_code()});
            it.increment(ec);
            while (ec && it != end_itr && out.size() < 10000) {
                out.push_back({rel(it->path()), it.level(), ec});
                if (skip_on_error)
                    it.disable_recursion_pending();
                it.increment(ec);
            }
        }
        EXPECT_TRUE(it == end_itr) << "the walk did not end";
        return out;
    }

    static std::map<std::string, int> levels(const std::vector<step>& steps) {
        std::map<std::string, int> out;
        for (const step& s : steps) {
            EXPECT_FALSE(s.ec) << s.path << ": " << s.ec.message();
            EXPECT_TRUE(out.emplace(s.path, s.level).second) << s.path << " delivered twice";
        }
        return out;
    }

    static std::size_t position(const std::vector<step>& steps, const std::string& p) {
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].path == p)
                return i;
        return steps.size();
    }
};

} // namespace

TEST_F(recursive_directory_iterator, walks_depth_first_in_pre_order) {
    make_tree(dir, {"a", "sub/x", "sub/deeper/y", "empty/", "z"});

    const std::vector<step> steps = walk();
    EXPECT_EQ(levels(steps), (std::map<std::string, int>{{"a", 0},
                                                         {"sub", 0},
                                                         {"sub/x", 1},
                                                         {"sub/deeper", 1},
                                                         {"sub/deeper/y", 2},
                                                         {"empty", 0},
                                                         {"z", 0}}));
    // A directory's contents come right after it.
    const std::size_t sub = position(steps, "sub"), deeper = position(steps, "sub/deeper");
    EXPECT_EQ(position(steps, "sub/deeper/y"), deeper + 1);
    for (const char* inside : {"sub/x", "sub/deeper", "sub/deeper/y"})
        EXPECT_LE(position(steps, inside), sub + 3) << inside;

    // Range-based for, through the throwing forms.
    int n = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        EXPECT_EQ(e.path().native().rfind(dir + "/", 0), 0u);
        ++n;
    }
    EXPECT_EQ(n, 7);
}

TEST_F(recursive_directory_iterator, construction_starts_at_level_0_or_reports_the_failure) {
    make_tree(dir, {"file", "empty/"});
    error_code ec = stale();
    EXPECT_TRUE(fs::recursive_directory_iterator(in("empty"), ec) == end_itr);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(fs::recursive_directory_iterator(in("empty")) == end_itr);

    struct row {
        std::string p;
        int err;
    } rows[] = {{"", ENOENT}, {in("missing"), ENOENT}, {in("file"), ENOTDIR}};
    for (const row& r : rows) {
        SCOPED_TRACE("\"" + r.p + "\"");
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                fs::recursive_directory_iterator it(r.p, fs::link_descent, ec...);
                EXPECT_TRUE(it == end_itr);
            },
            construct_message, sys_code(r.err), r.p);
        expect_fs_error([&] { fs::recursive_directory_iterator thrown(r.p); }, construct_message,
                        sys_code(r.err), r.p);
    }

    fs::recursive_directory_iterator it(dir, fs::link_descent);
    EXPECT_EQ(it.options(), fs::link_descent);
    EXPECT_EQ(it.level(), 0);
    EXPECT_EQ(it.depth(), 0);
    EXPECT_TRUE(it.recursion_pending());
}

TEST_F(recursive_directory_iterator, copies_share_one_walk) {
    make_tree(dir, {"sub/x", "a"});
    fs::recursive_directory_iterator it(dir), other(dir);
    EXPECT_TRUE(it != other);
    fs::recursive_directory_iterator copy = it;
    EXPECT_TRUE(copy == it);
    int n = 0;
    while (copy != end_itr) {
        EXPECT_EQ(&*copy, &*it);
        EXPECT_EQ(copy.level(), it.level());
        ++copy;
        ++n;
    }
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(it == end_itr);
    EXPECT_TRUE(end_itr == it);
    EXPECT_TRUE(other != end_itr);
}

// The walk classifies entries from their directory records: no status query of its own but for a
// link it follows (one fstatat relative to its directory). The caller's own queries cost one
// fstatat each, relative to the entry's directory, and fill the caches the walk then uses.
TEST_F(recursive_directory_iterator, the_walk_queries_only_what_its_listing_does_not_tell) {
    make_tree(dir, {"d/f", "d/e/", "g", "to_d -> d"});
    const std::vector<std::string> plain = {"d", "d/f", "d/e", "g"};
    const bool untyped = KORVO_TEST_PORTABLE_FALLBACKS; // records without types

    // The walk alone, then with the caller asking for both statuses of every entry.
    for (bool ask : {false, true}) {
        SCOPED_TRACE(ask ? "caller asks" : "walk alone");
        interposer ip;
        int n = 0;
        for (fs::recursive_directory_iterator it(dir); it != end_itr; ++it, ++n) {
            if (ask) {
                it->symlink_status();
                it->status();
            }
        }
        EXPECT_EQ(n, 5);
        EXPECT_EQ(ip.count(sys::lstat), 0);
        EXPECT_EQ(ip.count(sys::stat), 0);
        // One own status of each plain entry when the caller asks; the link is looked at, and
        // followed, only then. Where the records carry no type, the walk alone asks each
        // entry's own status.
        EXPECT_EQ(ip.count(sys::fstatat), ask ? 6 : untyped ? 5 : 0);
        EXPECT_EQ(ip.count(sys::fstatat, "to_d"), ask ? 2 : untyped ? 1 : 0);
    }
    // Following links: the walk follows the link alone, with one fstatat, unless the caller's
    // status() has answered already.
    for (bool ask : {false, true}) {
        SCOPED_TRACE(ask ? "caller asks, following" : "walk alone, following");
        interposer ip;
        int n = 0;
        for (fs::recursive_directory_iterator it(dir, fs::link_descent); it != end_itr; ++it) {
            if (ask)
                it->status();
            ++n;
        }
        EXPECT_EQ(n, 7); // d, d/f, d/e, g, to_d, to_d/f, to_d/e
        EXPECT_EQ(ip.count(sys::lstat), 0);
        EXPECT_EQ(ip.count(sys::stat), 0);
        // The caller's status() of each of the 7 entries is one fstatat.
        EXPECT_EQ(ip.count(sys::fstatat), ask ? 7 : untyped ? 8 : 1);
        EXPECT_EQ(ip.count(sys::fstatat, "to_d"), ask ? 1 : untyped ? 2 : 1);
    }
}

// The current entry asks relative to the directory the walk holds open, also once its path no
// longer leads there; a copy of it, which may outlive that directory, asks by its path.
TEST_F(recursive_directory_iterator, the_current_entry_asks_relative_and_a_copy_by_its_path) {
    make_tree(dir, {"d/f=abc"});
    fs::recursive_directory_iterator it(dir);
    ASSERT_EQ(rel(it->path()), "d");
    ++it;
    ASSERT_EQ(rel(it->path()), "d/f");
    const fs::directory_entry copy = *it;
    ASSERT_EQ(::rename(in("d").c_str(), in("moved").c_str()), 0);
    {
        interposer ip;
        EXPECT_EQ(it->symlink_status().type(), fs::regular_file);
        EXPECT_EQ(it->file_size(), 3u);
        EXPECT_EQ(ip.count(sys::fstatat, "f"), 1);
        EXPECT_EQ(ip.count(sys::lstat) + ip.count(sys::stat), 0);
    }
    interposer ip;
    error_code ec;
    EXPECT_EQ(copy.symlink_status(ec).type(), fs::missing_file);
    EXPECT_EQ(ip.count(sys::lstat, in("d/f")), 1);
    EXPECT_EQ(ip.count(sys::fstatat), 0);
}

TEST_F(recursive_directory_iterator,
       links_are_entered_only_with_link_descent_and_a_dangling_one_fails_once) {
    make_tree(dir, {"d/f", "to_d -> d", "dangling -> missing"});

    // Delivered, not descended into, no error.
    EXPECT_EQ(levels(walk()),
              (std::map<std::string, int>{{"d", 0}, {"d/f", 1}, {"to_d", 0}, {"dangling", 0}}));

    // Descending: the dangling link reports ENOENT once and stays; the next step passes it.
    const std::vector<step> steps = walk(fs::link_descent, false);
    std::map<std::string, int> seen;
    for (const step& s : steps) {
        if (s.ec) {
            EXPECT_EQ(s.path, "dangling");
            EXPECT_EQ(s.ec, sys_code(ENOENT));
        } else {
            seen.emplace(s.path, s.level);
        }
    }
    EXPECT_EQ(steps.size(), 6u);
    EXPECT_EQ(seen, (std::map<std::string, int>{
                        {"d", 0}, {"d/f", 1}, {"to_d", 0}, {"to_d/f", 1}, {"dangling", 0}}));

    // The throwing form: no path, the walk stays on the link. Any other step that threw would end
    // the test.
    fs::recursive_directory_iterator it(dir, fs::link_descent);
    bool reached = false;
    while (it != end_itr) {
        if (rel(it->path()) == "dangling") {
            reached = true;
            expect_fs_error([&] { ++it; }, descent_message, sys_code(ENOENT), "");
            EXPECT_EQ(rel(it->path()), "dangling");
        }
        ++it;
    }
    EXPECT_TRUE(reached);
}

// A link to a directory already on the current branch is delivered and not entered, without an
// error, so a range-for over links to ancestors ends.
TEST_F(recursive_directory_iterator, a_link_to_an_ancestor_is_delivered_and_not_entered) {
    make_tree(dir, {"f", "a/b/g"});
    korvo_test::make_symlink(".", in("loop"));
    korvo_test::make_symlink("..", in("a/b/up"));
    korvo_test::make_symlink("../../a", in("a/b/again"));
    EXPECT_EQ(levels(walk(fs::link_descent, false)),
              (std::map<std::string, int>{{"f", 0},
                                          {"loop", 0},
                                          {"a", 0},
                                          {"a/b", 1},
                                          {"a/b/g", 2},
                                          {"a/b/up", 2},
                                          {"a/b/again", 2}}));
    int n = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir, fs::link_descent)) {
        (void)e;
        ASSERT_LT(++n, 100);
    }
    EXPECT_EQ(n, 7);
}

TEST_F(recursive_directory_iterator, disable_recursion_pending_skips_one_directory) {
    make_tree(dir, {"d/f", "e/g"});
    fs::recursive_directory_iterator it(dir);
    const std::string first = rel(it->path());
    it.disable_recursion_pending();
    EXPECT_FALSE(it.recursion_pending());
    EXPECT_EQ(it.options(), fs::skip_descent_once);
    ++it;
    EXPECT_TRUE(it.recursion_pending());
    EXPECT_EQ(it.options(), fs::no_link_descent);
    EXPECT_EQ(it.level(), 0);
    EXPECT_NE(rel(it->path()), first);
    ++it;
    EXPECT_EQ(it.level(), 1); // the other directory is entered
    ++it;
    EXPECT_TRUE(it == end_itr);
}

TEST_F(recursive_directory_iterator,
       pop_leaves_the_directory_and_reports_a_failed_read_of_the_parent) {
    make_tree(dir, {"sub/x", "sub/y", "a", "b"});

    // At level 1: back to level 0, after the directory that was left.
    fs::recursive_directory_iterator it(dir);
    std::vector<std::string> seen;
    while (it.level() == 0) {
        seen.push_back(rel(it->path()));
        ++it;
        ASSERT_TRUE(it != end_itr) << "sub not entered";
    }
    ASSERT_EQ(seen.back(), "sub");
    it.pop();
    while (it != end_itr) {
        EXPECT_EQ(it.level(), 0);
        seen.push_back(rel(it->path()));
        ++it;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "sub"}));

    // From the only subdirectory, last in its parent: the walk ends.
    ASSERT_EQ(::unlink(in("a").c_str()), 0);
    ASSERT_EQ(::unlink(in("b").c_str()), 0);
    error_code ec = stale();
    fs::recursive_directory_iterator last(dir);
    fs::recursive_directory_iterator copy = last;
    ++last;
    ASSERT_EQ(last.level(), 1);
    last.pop(ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(last == end_itr);
    EXPECT_TRUE(copy == end_itr);

    // The read of the parent fails after its last name: reported when the walk comes back to it,
    // as a failed increment; the next step ends the walk (level 0) without reading again.
    for (bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "throwing" : "error_code");
        interposer ip;
        ip.fail(sys::readdir, EIO, 3); // ".", ".." and "sub" are read, then the listing fails
        fs::recursive_directory_iterator failing(dir);
        ip.clear_faults();
        ++failing;
        ASSERT_EQ(failing.level(), 1);
        if (throwing) {
            expect_fs_error([&] { failing.pop(); }, increment_message, sys_code(EIO), dir);
        } else {
            failing.pop(ec);
            EXPECT_EQ(ec, sys_code(EIO));
        }
        EXPECT_TRUE(failing != end_itr);
        EXPECT_EQ(failing.level(), 0);
        ip.reset_counts();
        failing.increment(ec);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(failing == end_itr);
        EXPECT_EQ(ip.count(sys::readdir), 0);
    }
}

namespace {

// The names of the first n records the system lists for d, "." and ".." left out.
std::vector<std::string> first_names(const std::string& d, int n) {
    std::vector<std::string> names;
    DIR* s = ::opendir(d.c_str());
    for (int i = 0; s && i < n; ++i) {
        const struct dirent* e = ::readdir(s);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (s)
        ::closedir(s);
    return names;
}

} // namespace

// A failed read: the names listed before it are delivered, then the failure, which leaves the walk
// on no entry; the next step leaves the failed directory (level > 0) or ends the walk (level 0),
// without reading the dead directory again.
TEST_F(recursive_directory_iterator, a_failed_read_abandons_its_directory) {
    make_tree(dir, {"sub/x", "sub/y", "sub/z", "a", "b"});
    const error_code eio = sys_code(EIO);
    std::vector<std::string> before;
    for (const std::string& n : first_names(in("sub"), 3))
        before.push_back("sub/" + n);
    ASSERT_FALSE(before.empty());

    for (bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "throwing" : "error_code");
        error_code ec;
        fs::recursive_directory_iterator it(dir);
        std::vector<std::string> seen;
        while (rel(it->path()) != "sub") {
            seen.push_back(rel(it->path()));
            ++it;
        }
        seen.push_back("sub");
        interposer ip;
        ip.fail(sys::readdir, EIO, 3); // sub's fourth read fails
        ++it;
        ip.clear_faults();
        std::vector<std::string> inside;
        while (inside.size() < before.size()) {
            EXPECT_EQ(it.level(), 1);
            inside.push_back(rel(it->path()));
            if (inside.size() < before.size())
                ++it;
        }
        EXPECT_EQ(inside, before);
        if (throwing) {
            expect_fs_error([&] { ++it; }, increment_message, eio, in("sub"));
        } else {
            it.increment(ec);
            EXPECT_EQ(ec, eio);
        }
        EXPECT_TRUE(it != end_itr);
        EXPECT_EQ(it.level(), 1);
        ip.reset_counts();
        it.increment(ec);
        EXPECT_FALSE(ec);
        while (it != end_itr) {
            EXPECT_EQ(it.level(), 0);
            seen.push_back(rel(it->path()));
            it.increment(ec);
            ASSERT_FALSE(ec);
        }
        EXPECT_EQ(ip.count(sys::readdir), 0);
        // Everything at level 0 is delivered.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "sub"}));
    }

    // At level 0 the next step ends the walk.
    std::vector<std::string> top_before = first_names(in("sub"), 3);
    interposer ip;
    ip.fail(sys::readdir, EIO, 3);
    fs::recursive_directory_iterator top(in("sub"));
    ip.clear_faults();
    error_code ec;
    for (std::size_t i = 1; i < top_before.size(); ++i)
        top.increment(ec);
    ASSERT_FALSE(ec);
    top.increment(ec);
    EXPECT_EQ(ec, eio);
    EXPECT_TRUE(top != end_itr);
    ip.reset_counts();
    top.increment(ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(top == end_itr);
    EXPECT_EQ(ip.count(sys::readdir), 0);
}

TEST_F(recursive_directory_iterator, an_unreadable_subdirectory_fails_its_descent_until_skipped) {
    make_tree(dir, {"locked/inside", "a", "open/b"});
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chmod(in("locked").c_str(), 0), 0);
    const error_code eacces = sys_code(EACCES);

    korvo_test::run_unprivileged([&] {
        // With a code: EACCES, and the walk stays on the directory, trying again on the next
        // step, until it is told to skip it.
        error_code ec;
        fs::recursive_directory_iterator it(dir, ec);
        ASSERT_FALSE(ec);
        std::map<std::string, int> seen;
        int errors = 0;
        while (it != end_itr) {
            const std::string here = rel(it->path());
            seen.emplace(here, it.level());
            it.increment(ec);
            if (!ec)
                continue;
            ++errors;
            EXPECT_EQ(here, "locked");
            EXPECT_EQ(ec, eacces);
            EXPECT_EQ(rel(it->path()), "locked");
            it.increment(ec);
            EXPECT_EQ(ec, eacces);
            EXPECT_EQ(rel(it->path()), "locked");
            it.disable_recursion_pending();
            it.increment(ec);
            EXPECT_FALSE(ec);
        }
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(seen, (std::map<std::string, int>{
                            {"locked", 0}, {"a", 0}, {"open", 0}, {"open/b", 1}}));

        // Thrown without a path; skipping then goes on. Any other step that threw would end the
        // test.
        fs::recursive_directory_iterator t(dir);
        int reached = 0;
        while (t != end_itr) {
            if (rel(t->path()) == "locked") {
                ++reached;
                expect_fs_error([&] { ++t; }, descent_message, eacces, "");
                t.disable_recursion_pending();
            }
            ++t;
        }
        EXPECT_EQ(reached, 1);
    });
}

TEST_F(recursive_directory_iterator,
       memory_exhaustion_is_enomem_and_a_failed_descent_can_be_retried) {
    make_tree(dir, {"sub/x"});
    const fs::path p(dir);
    const error_code enomem = generic_code(ENOMEM);
    // Each allocation of the construction failing in turn.
    int k = 0;
    for (bool failed = true; failed && k < 32; ++k) {
        interposer ip;
        ip.fail_allocations(k, 1);
        error_code ec;
        fs::recursive_directory_iterator it(p, ec);
        const bool at_end = it == end_itr;
        ip.clear_faults();
        failed = bool(ec);
        if (failed) {
            EXPECT_EQ(ec, enomem) << "allocation " << k;
            EXPECT_TRUE(at_end) << "allocation " << k;
        }
    }
    EXPECT_GE(k, 3);
    EXPECT_LT(k, 32);

    // A descent that runs out of memory is reported as a failed descent and can be retried.
    error_code ec;
    fs::recursive_directory_iterator it(p, ec);
    ASSERT_FALSE(ec);
    {
        interposer ip;
        ip.fail_allocations(0, -1);
        it.increment(ec);
    }
    EXPECT_EQ(ec, enomem);
    EXPECT_EQ(it.level(), 0);
    EXPECT_EQ(rel(it->path()), "sub");
    it.increment(ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(it.level(), 1);
}

TEST(recursive_directory_iterator_death, preconditions_assert) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::recursive_directory_iterator end;
    EXPECT_DEATH((void)*end, "attempt to dereference end iterator");
    EXPECT_DEATH(++end, "attempt to increment end iterator");
    fs::recursive_directory_iterator top("/");
    ASSERT_EQ(top.level(), 0);
    EXPECT_DEATH(top.pop(), "pop\\(\\) on recursive_directory_iterator with level < 1");
#endif
}

// A directory whose status was cached, then swapped for a link to a directory outside the tree,
// is not entered: its descent fails (the system says ENOTDIR or ELOOP for a link opened with
// O_DIRECTORY | O_NOFOLLOW) and the outside is never delivered.
TEST_F(recursive_directory_iterator, a_directory_swapped_for_a_link_is_never_entered) {
    make_tree(dir, {"tree/sub/inside", "outside/marker"});

    for (bool with_code : {true, false}) {
        SCOPED_TRACE(with_code ? "error_code form" : "throwing form");
        fs::recursive_directory_iterator it(in("tree"));
        ASSERT_EQ(it->path().native(), in("tree/sub"));
        ASSERT_TRUE(fs::is_directory(it->symlink_status())); // cached before the swap
        ASSERT_EQ(::rename(in("tree/sub").c_str(), in("moved").c_str()), 0);
        korvo_test::make_symlink(in("outside"), in("tree/sub"));

        // Asked once more, it is a link now: delivered already, not entered, and no error.
        error_code ec = stale();
        if (with_code)
            it.increment(ec);
        else
            ++it;
        EXPECT_FALSE(with_code && ec) << ec.message();
        EXPECT_TRUE(it == end_itr);

        ASSERT_EQ(::unlink(in("tree/sub").c_str()), 0);
        ASSERT_EQ(::rename(in("moved").c_str(), in("tree/sub").c_str()), 0);
    }
}

// A second thread keeps swapping a directory of the tree for a link to the outside and back
// while walks run; no walk ever delivers the outside.
TEST_F(recursive_directory_iterator, racing_swaps_never_lead_the_walk_outside) {
    make_tree(dir, {"tree/a/b/f", "tree/c/", "outside/deeper/marker"});

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string real = in("tree/a"), lnk = in("lnk");
        ::symlink(in("outside").c_str(), lnk.c_str());
        // One atomic exchange at a time: the name is always either the directory or the link.
        while (!stop.load())
            ::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, lnk.c_str(), RENAME_EXCHANGE);
    });
    int outside = 0, walks = 0;
    for (; walks < 2000; ++walks) {
        error_code ec;
        fs::recursive_directory_iterator it(in("tree"), ec);
        for (int guard = 0; !ec && it != end_itr && guard < 100; ++guard) {
            if (it->path().native().find("marker") != std::string::npos ||
                it->path().native().find("deeper") != std::string::npos)
                ++outside;
            it.increment(ec);
            if (ec && it != end_itr) {
                it.disable_recursion_pending();
                it.increment(ec);
            }
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outside, 0) << "walks that went outside, of " << walks;
}

// The loop of the header's comment calls disable_recursion_pending() after any failure. After a
// failed read there is no entry to skip: the next directory of the parent is still entered.
TEST_F(recursive_directory_iterator, a_skip_requested_after_a_failed_read_does_not_pass_on) {
    make_tree(dir, {"s1/x", "s1/y", "s1/z", "s2/x", "s2/y", "s2/z"});
    error_code ec;
    fs::recursive_directory_iterator it(dir, ec);
    std::vector<std::string> seen{rel(it->path())};
    // The listing of the first directory fails after its first three records.
    const std::vector<std::string> first = first_names(in(seen[0]), 3);
    {
        interposer ip;
        ip.fail(sys::readdir, EIO, 3);
        it.increment(ec);
    }
    ASSERT_EQ(it.level(), 1);
    seen.push_back(rel(it->path())); // the first entry of the first directory
    for (std::size_t i = 1; i < first.size(); ++i) {
        it.increment(ec);
        seen.push_back(rel(it->path()));
    }
    it.increment(ec);
    EXPECT_EQ(ec, sys_code(EIO));
    while (ec && it != end_itr) {
        it.disable_recursion_pending();
        it.increment(ec);
    }
    for (; !ec && it != end_itr; it.increment(ec))
        seen.push_back(rel(it->path()));
    EXPECT_FALSE(ec);
    // The second directory and its three entries.
    const std::size_t k = 1 + first.size();
    ASSERT_EQ(seen.size(), k + 4);
    const std::string second = seen[0] == "s1" ? "s2" : "s1";
    EXPECT_EQ(seen[k], second);
    std::sort(seen.begin() + k + 1, seen.end());
    EXPECT_EQ(seen[k + 1], second + "/x");
    EXPECT_EQ(seen[k + 2], second + "/y");
    EXPECT_EQ(seen[k + 3], second + "/z");
}

// Live trees: entries deleted after the walk listed them are delivered as listed, in both forms,
// and a directory deleted before its descent is passed over without an error.
TEST_F(recursive_directory_iterator, entries_deleted_under_the_walk_are_no_error) {
    for (bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "throwing" : "error_code");
        const std::string top = in(throwing ? "t1" : "t0");
        korvo_test::make_dir(top);
        for (int i = 0; i < 200; ++i)
            korvo_test::write_file(top + "/f" + std::to_string(i));
        for (int i = 0; i < 20; ++i)
            make_tree(top, {"d" + std::to_string(i) + "/inside"});
        std::set<std::string> seen;
        error_code ec;
        fs::recursive_directory_iterator it(top, ec);
        const auto remove_all_but = [&](const std::string& kept) {
            for (int i = 0; i < 200; ++i) {
                const std::string f = top + "/f" + std::to_string(i);
                if (f != kept)
                    ::unlink(f.c_str());
            }
            for (int i = 0; i < 20; ++i) {
                const std::string d = top + "/d" + std::to_string(i);
                if (d != kept)
                    korvo_test::remove_tree(d);
            }
        };
        remove_all_but(it->path().native());
        while (it != end_itr) {
            seen.insert(it->path().native());
            if (throwing) {
                ++it;
            } else {
                it.increment(ec);
                ASSERT_FALSE(ec) << ec.message() << " after " << seen.size();
            }
        }
        // Everything listed at the top; below it only what the first entry held, if anything.
        EXPECT_GE(seen.size(), 220u);
        EXPECT_LE(seen.size(), 221u);
    }
}
