// SPDX-License-Identifier: MIT (see LICENSE)
// walk(): the options in both forms, loops under link following, live trees, bounded
// descriptors, and the walk spread over threads.
#include <korvo/filesystem/operations.hpp>
#include <korvo/filesystem/walk.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/trees.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::make_tree;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

using walk = korvo_test::temp_dir_test;

// What a walk delivered: "relative path:depth" per entry, in order.
using delivery = std::vector<std::string>;

std::string rel(const std::string& root, const fs::path& p) {
    const std::string& s = p.native();
    return s.size() > root.size() ? s.substr(root.size() + 1) : std::string(".");
}

// Runs the walk in the throwing form, or in the error_code form expecting no failure, calling
// each(entry) for every entry; returns what was delivered.
delivery run(const std::string& root, const fs::walk_options& o, bool with_code,
             const std::function<void(const fs::walk_entry&)>& each = {}) {
    delivery out;
    const auto take = [&](const fs::walk_entry& e) {
        out.push_back(rel(root, e.path()) + ":" + std::to_string(e.depth()));
        if (each)
            each(e);
    };
    if (with_code) {
        error_code ec = korvo_test::stale();
        for (const fs::walk_entry& e : fs::walk(root, o, ec))
            take(e);
        EXPECT_FALSE(ec) << ec.message();
    } else {
        for (const fs::walk_entry& e : fs::walk(root, o))
            take(e);
    }
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

// Each option, alone and combined, in both forms: the entries, their depths and their order.
TEST_F(walk, options_choose_what_is_delivered_and_in_which_order) {
    make_tree(dir, {"a/b/g", "a/f", "c", "l -> a", "z/"});
    const auto by_name = [] {
        fs::walk_options o;
        o.order = fs::walk_order::by_name;
        return o;
    };
    struct row {
        const char* what;
        std::function<void(fs::walk_options&)> set;
        delivery expected;
        bool ordered; // the order is part of the answer
    };
    const std::vector<row> rows = {
        {"defaults",
         [](fs::walk_options&) {},
         {"a:1", "a/b:2", "a/b/g:3", "a/f:2", "c:1", "l:1", "z:1"},
         false},
        {"by name",
         [](fs::walk_options&) {},
         {"a:1", "a/b:2", "a/b/g:3", "a/f:2", "c:1", "l:1", "z:1"},
         true},
        {"contents first",
         [](fs::walk_options& o) { o.contents_first = true; },
         {"a/b/g:3", "a/b:2", "a/f:2", "a:1", "c:1", "l:1", "z:1"},
         true},
        {"a caller's order",
         [](fs::walk_options& o) {
             o.compare = [](std::string_view x, std::string_view y) { return x > y; };
         },
         {"z:1", "l:1", "c:1", "a:1", "a/f:2", "a/b:2", "a/b/g:3"},
         true},
        {"minimum depth 2",
         [](fs::walk_options& o) { o.min_depth = 2; },
         {"a/b:2", "a/b/g:3", "a/f:2"},
         true},
        {"maximum depth 1",
         [](fs::walk_options& o) { o.max_depth = 1; },
         {"a:1", "c:1", "l:1", "z:1"},
         true},
        {"minimum depth 0",
         [](fs::walk_options& o) { o.min_depth = 0, o.max_depth = 1; },
         {".:0", "a:1", "c:1", "l:1", "z:1"},
         true},
        {"depth 0 contents first",
         [](fs::walk_options& o) { o.min_depth = 0, o.max_depth = 1, o.contents_first = true; },
         {"a:1", "c:1", "l:1", "z:1", ".:0"},
         true},
        {"only the root",
         [](fs::walk_options& o) { o.min_depth = 0, o.max_depth = 0; },
         {".:0"},
         true},
        {"following links",
         [](fs::walk_options& o) { o.follow_links = true; },
         {"a:1", "a/b:2", "a/b/g:3", "a/f:2", "c:1", "l:1", "l/b:2", "l/b/g:3", "l/f:2", "z:1"},
         true},
    };
    for (const row& r : rows) {
        for (bool with_code : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (with_code ? ", error_code form" : ", throwing"));
            fs::walk_options o = by_name();
            if (!r.ordered)
                o.order = fs::walk_order::listed;
            r.set(o);
            const delivery got = run(dir, o, with_code);
            if (r.ordered)
                EXPECT_EQ(got, r.expected);
            else
                EXPECT_EQ(sorted(got), sorted(r.expected));
        }
    }
}

// Entries carry their listed type and answer their statuses relative to their directory: no path
// is resolved for them while they are current; a pruned directory is not entered.
TEST_F(walk, entries_know_their_type_and_prune_directories) {
    make_tree(dir, {"a/b/g=1234", "a/f=12", "l -> a", "p/q/r"});
    korvo_test::make_fifo(in("fifo"));
    for (bool with_code : {false, true}) {
        SCOPED_TRACE(with_code ? "error_code form" : "throwing form");
        std::map<std::string, fs::file_type> types;
        std::map<std::string, std::uintmax_t> sizes;
        korvo_test::interposer ip;
        const delivery got = run(dir, fs::walk_options(), with_code, [&](const fs::walk_entry& e) {
            const std::string r = rel(dir, e.path());
            types[r] = e.type();
            EXPECT_EQ(e.symlink_status().type(), e.type()) << r;
            if (e.is_regular_file())
                sizes[r] = e.file_size();
            if (r == "p")
                e.prune();
        });
        EXPECT_EQ(ip.count(sys::lstat) + ip.count(sys::stat), 0);
        EXPECT_EQ(sorted(got),
                  sorted({"a:1", "a/b:2", "a/b/g:3", "a/f:2", "l:1", "p:1", "fifo:1"}));
        EXPECT_EQ(types, (std::map<std::string, fs::file_type>{{"a", fs::directory_file},
                                                               {"a/b", fs::directory_file},
                                                               {"a/b/g", fs::regular_file},
                                                               {"a/f", fs::regular_file},
                                                               {"l", fs::symlink_file},
                                                               {"p", fs::directory_file},
                                                               {"fifo", fs::fifo_file}}));
        EXPECT_EQ(sizes, (std::map<std::string, std::uintmax_t>{{"a/b/g", 4}, {"a/f", 2}}));
    }
    // A copy kept past its turn answers by its path.
    std::vector<fs::walk_entry> kept;
    for (const fs::walk_entry& e : fs::walk(dir))
        kept.push_back(e);
    for (const fs::walk_entry& e : kept)
        EXPECT_TRUE(e.exists()) << e.path();
}

// Links to ancestors under link following: the walk ends, every real directory is delivered once
// per chain through it, and each looping link is delivered with ELOOP and not entered.
TEST_F(walk, following_links_catches_loops_and_goes_on) {
    make_tree(dir, {"d1/d2/d3/f", "x/g"});
    for (const std::string d : {"d1", "d1/d2", "d1/d2/d3"}) {
        korvo_test::make_symlink("..", in(d + "/up"));
        korvo_test::make_symlink(".", in(d + "/self"));
        korvo_test::make_symlink(dir, in(d + "/top"));
    }
    korvo_test::make_symlink("../../x", in("d1/d2/side")); // not a loop: entered
    korvo_test::make_symlink("../d1", in("x/back"));       // a loop below d1/d2/side only
    for (bool with_code : {false, true}) {
        SCOPED_TRACE(with_code ? "error_code form" : "throwing form");
        fs::walk_options o;
        o.follow_links = true;
        o.order = fs::walk_order::by_name;
        std::set<std::string> loops;
        const delivery got = run(dir, o, with_code, [&](const fs::walk_entry& e) {
            if (e.error()) {
                EXPECT_EQ(e.error(), sys_code(ELOOP)) << e.path();
                loops.insert(rel(dir, e.path()));
            }
        });
        const std::set<std::string> expected_loops = {
            "d1/self",           "d1/top",           "d1/up",           "d1/d2/self",
            "d1/d2/top",         "d1/d2/up",         "d1/d2/d3/self",   "d1/d2/d3/top",
            "d1/d2/d3/up",       "d1/d2/side/back",  "x/back/d2/self",  "x/back/d2/top",
            "x/back/d2/up",      "x/back/self",      "x/back/top",      "x/back/up",
            "x/back/d2/d3/self", "x/back/d2/d3/top", "x/back/d2/d3/up", "x/back/d2/side"};
        EXPECT_EQ(loops, expected_loops);
        // d3 is reached through d1 and through x/back; x through itself and d1/d2/side.
        EXPECT_EQ(std::count(got.begin(), got.end(), "d1/d2/d3/f:4"), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), "x/back/d2/d3/f:5"), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), "d1/d2/side/g:4"), 1);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
    }
}

// Live trees: a directory that vanishes between its listing and its opening is as if never
// entered, in both forms; its entry, listed with its type, was delivered already.
TEST_F(walk, entries_vanishing_under_the_walk_are_passed_over) {
    const auto build = [&] {
        for (int i = 0; i < 50; ++i)
            make_tree(dir, {"d" + std::to_string(i) + "/f"});
    };
    build();
    std::vector<std::string> others;
    for (int i = 1; i < 50; ++i)
        others.push_back("d" + std::to_string(i));
    std::sort(others.begin(), others.end());
    delivery expected = {"d0:1", "d0/f:2"};
    // Where the records carry no type, each entry's status is asked: the gone ones are passed
    // over unlisted.
    if (!KORVO_TEST_PORTABLE_FALLBACKS)
        for (const std::string& d : others)
            expected.push_back(d + ":1");
    for (bool with_code : {false, true}) {
        SCOPED_TRACE(with_code ? "error_code form" : "throwing form");
        fs::walk_options o;
        o.order = fs::walk_order::by_name;
        bool removed = false;
        const delivery got = run(dir, o, with_code, [&](const fs::walk_entry& e) {
            if (removed)
                return;
            removed = true; // the first directory stays; every other goes
            for (int i = 1; i < 50; ++i)
                korvo_test::remove_tree(in("d" + std::to_string(i)));
            EXPECT_EQ(e.path().native(), in("d0"));
        });
        EXPECT_EQ(got, expected);
        build();
    }
}

// A readable directory that may not be searched: with skip_permission_denied its names are
// delivered and its subdirectories passed over; without, the walk fails there.
TEST_F(walk, skip_permission_denied_covers_unsearchable_directories) {
    make_tree(dir, {"u/f", "u/s/g", "v/h"});
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chmod(in("u").c_str(), 0444), 0);
    korvo_test::run_unprivileged([&] {
        fs::walk_options o;
        o.skip_permission_denied = true;
        for (bool with_code : {false, true})
            EXPECT_EQ(sorted(run(dir, o, with_code)),
                      sorted({"u:1", "u/f:2", "u/s:2", "v:1", "v/h:2"}));
        o.skip_permission_denied = false;
        error_code ec;
        delivery got;
        for (const fs::walk_entry& e : fs::walk(dir, o, ec))
            got.push_back(rel(dir, e.path()));
        EXPECT_EQ(ec, sys_code(EACCES));
        // Where the records carry a type the names are delivered and u/s fails its opening;
        // where they carry none, the first entry's status fails already.
        try {
            for (const fs::walk_entry& e : fs::walk(dir, o))
                (void)e;
            ADD_FAILURE() << "no failure";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), sys_code(EACCES));
            const std::string at = e.path1().native();
            if (KORVO_TEST_PORTABLE_FALLBACKS)
                EXPECT_TRUE(at == in("u/s") || at == in("u/f")) << at;
            else
                EXPECT_EQ(at, in("u/s"));
        }
    });
}

// Failures at the root, in both forms; an unreadable root with skip_permission_denied is empty.
TEST_F(walk, root_failures_are_reported) {
    korvo_test::write_file(in("file"));
    struct row {
        std::string root;
        int err;
    };
    std::string nul = in("a");
    nul += '\0';
    nul += 'b';
    for (const row& r : {row{in("missing"), ENOENT}, row{in("file"), ENOTDIR}, row{"", ENOENT},
                         row{nul, EINVAL}}) {
        SCOPED_TRACE(r.root);
        error_code ec;
        fs::walk_range range = fs::walk(r.root, fs::walk_options(), ec);
        EXPECT_EQ(ec, sys_code(r.err));
        EXPECT_TRUE(range.begin() == range.end());
        korvo_test::expect_fs_error([&] { fs::walk(r.root); }, "korvo::filesystem::walk",
                                    sys_code(r.err), r.root);
        ec.clear();
        fs::walk(
            r.root, fs::walk_options(), [](const fs::walk_entry&) {}, ec);
        EXPECT_EQ(ec, sys_code(r.err));
    }
}

// Trees deeper than the descriptors a process may hold: walked whole, nothing left open.
TEST_F(walk, deep_tree_under_a_small_descriptor_limit) {
    constexpr std::size_t depth = 10000;
    korvo_test::build_chain(dir, "c", depth, "f");
    korvo_test::run_in_child([&] {
        struct rlimit lim {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
        lim.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
        const int descriptors = korvo_test::open_descriptors();
        for (bool contents_first : {false, true}) {
            fs::walk_options o;
            o.contents_first = contents_first;
            std::size_t n = 0;
            int deepest = 0;
            error_code ec;
            for (const fs::walk_entry& e : fs::walk(dir, o, ec)) {
                ++n;
                deepest = std::max(deepest, e.depth());
            }
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(n, 2 * depth);
            EXPECT_EQ(deepest, static_cast<int>(depth) + 1);
            EXPECT_EQ(korvo_test::open_descriptors(), descriptors);
        }
    });
    korvo_test::remove_deep_tree(in("c"));
}

// A level whose descriptor was closed, and that can be reached neither through ".." of the level
// below (moved elsewhere) nor by its names (a stranger took its place), is reported, never entered.
TEST_F(walk, a_level_swapped_while_closed_is_reported) {
    for (bool with_code : {false, true}) {
        SCOPED_TRACE(with_code ? "error_code form" : "throwing form");
        const std::string top = in(with_code ? "t1" : "t0");
        korvo_test::make_dir(top);
        korvo_test::build_chain(top, "c", 40, "f");
        std::string level5 = top;
        for (int i = 0; i < 5; ++i)
            level5 += "/c";
        fs::walk_options o;
        o.order = fs::walk_order::by_name;
        bool moved = false;
        const auto each = [&](const fs::walk_entry& e) {
            if (!moved && e.depth() == 30) {
                moved = true;
                ASSERT_EQ(::rename((level5 + "/c").c_str(), (top + "/away6").c_str()), 0);
                ASSERT_EQ(::rename(level5.c_str(), (top + "/away5").c_str()), 0);
                korvo_test::make_dir(level5);
            }
        };
        if (with_code) {
            error_code ec;
            for (const fs::walk_entry& e : fs::walk(top, o, ec))
                each(e);
            EXPECT_EQ(ec, sys_code(ESTALE)) << ec.message();
        } else {
            korvo_test::expect_fs_error(
                [&] {
                    for (const fs::walk_entry& e : fs::walk(top, o))
                        each(e);
                },
                "korvo::filesystem::walk", sys_code(ESTALE), level5);
        }
        EXPECT_TRUE(moved);
    }
}

// The walk over threads delivers exactly the entries of the walk on one thread, each once; its
// ordered form exactly their order.
TEST_F(walk, threads_deliver_the_same_entries) {
    korvo_test::build_tree(dir, 20000, 30);
    fs::walk_options o;
    o.order = fs::walk_order::by_name;
    const delivery sequential = run(dir, o, false);
    ASSERT_EQ(sequential.size(), 20000u);
    for (unsigned threads : {2u, 4u, 8u}) {
        SCOPED_TRACE(threads);
        o.threads = threads;
        std::mutex m;
        delivery got;
        std::set<std::thread::id> workers;
        fs::walk(dir, o, [&](const fs::walk_entry& e) {
            std::lock_guard<std::mutex> lock(m);
            got.push_back(rel(dir, e.path()) + ":" + std::to_string(e.depth()));
            workers.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(sorted(got), sorted(sequential));
        o.ordered = true;
        got.clear();
        error_code ec = korvo_test::stale();
        fs::walk(
            dir, o,
            [&](const fs::walk_entry& e) {
                got.push_back(rel(dir, e.path()) + ":" + std::to_string(e.depth()));
            },
            ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(got, sequential);
        o.ordered = false;
    }
}

// A tree changing under the threads: nothing delivered twice, nothing that was never there, and
// everything that stayed delivered.
TEST_F(walk, threads_on_a_changing_tree) {
    for (int i = 0; i < 200; ++i)
        make_tree(dir, {"d" + std::to_string(i) + "/e/f", "d" + std::to_string(i) + "/g"});
    std::set<std::string> before;
    for (const fs::walk_entry& e : fs::walk(dir))
        before.insert(rel(dir, e.path()));
    fs::walk_options o;
    o.threads = 4;
    std::mutex m;
    std::vector<std::string> got;
    std::atomic<int> removed{0};
    fs::walk(dir, o, [&](const fs::walk_entry& e) {
        const std::string r = rel(dir, e.path());
        // Every odd directory's subtree is removed when its file g is seen.
        if (e.depth() == 2 && r.back() == 'g') {
            const int i = std::stoi(r.substr(1));
            if (i % 2)
                korvo_test::remove_tree(in("d" + std::to_string(i) + "/e")), ++removed;
        }
        std::lock_guard<std::mutex> lock(m);
        got.push_back(r);
    });
    const std::set<std::string> seen(got.begin(), got.end());
    EXPECT_EQ(seen.size(), got.size()) << "an entry delivered twice";
    for (const std::string& r : seen)
        EXPECT_EQ(before.count(r), 1u) << r;
    for (int i = 0; i < 200; i += 2)
        EXPECT_EQ(seen.count("d" + std::to_string(i) + "/e/f"), 1u) << i;
    EXPECT_GT(removed.load(), 0);
}

// The first failure stops every thread and is reported once; a visitor's exception is rethrown.
TEST_F(walk, threads_stop_on_the_first_failure) {
    for (int i = 0; i < 100; ++i)
        make_tree(dir, {"d" + std::to_string(i) + "/e/f"});
    fs::walk_options o;
    o.threads = 4;
    std::atomic<int> calls{0};
    EXPECT_THROW(fs::walk(dir, o,
                          [&](const fs::walk_entry& e) {
                              ++calls;
                              if (e.depth() == 2)
                                  throw std::runtime_error("stop");
                          }),
                 std::runtime_error);
    EXPECT_LT(calls.load(), 300);

    korvo_test::interposer ip;
    ip.fail(sys::openat, EIO, 10, 1);
    error_code ec;
    fs::walk(
        dir, o, [](const fs::walk_entry&) {}, ec);
    EXPECT_EQ(ec, sys_code(EIO));
}

// The ordered form over threads against the walk on one thread, with what changes the order or
// the set: a caller's order, a minimum depth, a maximum depth, pruning from inside the visitor,
// and a failure met midway (delivered up to it, then reported).
TEST_F(walk, the_ordered_form_over_threads_is_the_one_thread_order) {
    korvo_test::build_tree(dir, 6000, 40);
    const auto prune_g1 = [](const fs::walk_entry& e) {
        const std::string name = e.path().filename().native();
        if (name == "g1" || name == "s3")
            e.prune();
    };
    struct row {
        const char* what;
        std::function<void(fs::walk_options&)> set;
        std::function<void(const fs::walk_entry&)> each;
    };
    const std::vector<row> rows = {
        {"by name", [](fs::walk_options&) {}, {}},
        {"a caller's order",
         [](fs::walk_options& o) {
             o.compare = [](std::string_view a, std::string_view b) { return a > b; };
         },
         {}},
        {"minimum depth 3", [](fs::walk_options& o) { o.min_depth = 3; }, {}},
        {"maximum depth 2", [](fs::walk_options& o) { o.max_depth = 2; }, {}},
        {"pruned", [](fs::walk_options&) {}, prune_g1},
        {"pruned, minimum depth 2", [](fs::walk_options& o) { o.min_depth = 2; }, prune_g1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::walk_options o;
        o.order = fs::walk_order::by_name;
        r.set(o);
        const delivery sequential = run(dir, o, false, r.each);
        o.threads = 4;
        o.ordered = true;
        delivery got;
        fs::walk(dir, o, [&](const fs::walk_entry& e) {
            got.push_back(rel(dir, e.path()) + ":" + std::to_string(e.depth()));
            if (r.each)
                r.each(e);
        });
        EXPECT_TRUE(got == sequential) << got.size() << " entries against " << sequential.size();
    }

    // A directory that cannot be opened (EIO on its opening, once): the entries before it in the
    // one-thread order are delivered, then the failure.
    fs::walk_options o;
    o.order = fs::walk_order::by_name;
    delivery before;
    {
        korvo_test::interposer ip;
        ip.fail(sys::openat, EIO, 0, 1, "g2");
        error_code ec;
        for (const fs::walk_entry& e : fs::walk(dir, o, ec))
            before.push_back(rel(dir, e.path()));
        EXPECT_EQ(ec, sys_code(EIO));
    }
    o.threads = 4;
    o.ordered = true;
    delivery got;
    korvo_test::interposer ip;
    ip.fail(sys::openat, EIO, 0, 1, "g2");
    korvo_test::expect_fs_error(
        [&] {
            fs::walk(dir, o, [&](const fs::walk_entry& e) { got.push_back(rel(dir, e.path())); });
        },
        "korvo::filesystem::walk", sys_code(EIO), in("g2"));
    EXPECT_TRUE(got == before) << got.size() << " entries against " << before.size();
}

// Levels entered through followed links deeper than the descriptors the walk keeps: ".." of such a
// level is not its parent, so coming back up each closed one is reopened through the names from
// the walk's root, checked by identity. The walk and the recursive iterator end with every file
// once and no error.
TEST_F(walk, levels_entered_through_links_are_reopened_by_their_names) {
    constexpr int levels = 40;
    for (int i = 0; i < levels; ++i) {
        const std::string d = in("d" + std::to_string(i));
        korvo_test::make_dir(d);
        korvo_test::write_file(d + "/f");
        if (i + 1 < levels)
            korvo_test::make_symlink("../d" + std::to_string(i + 1), d + "/next");
    }
    fs::walk_options o;
    o.follow_links = true;
    std::size_t files = 0, deepest = 0;
    error_code ec;
    for (const fs::walk_entry& e : fs::walk(in("d0"), o, ec)) {
        files += e.path().filename() == "f";
        deepest = std::max(deepest, static_cast<std::size_t>(e.depth()));
    }
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(files, static_cast<std::size_t>(levels));
    EXPECT_EQ(deepest, static_cast<std::size_t>(levels));

    files = 0;
    fs::recursive_directory_iterator it(in("d0"), fs::link_descent, ec), end;
    for (; !ec && it != end; it.increment(ec))
        files += it->path().filename() == "f";
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(files, static_cast<std::size_t>(levels));
}

// A visitor's exception in the ordered form over threads stops the threads and comes out of the
// walk; nothing is left running or open.
TEST_F(walk, an_exception_from_the_ordered_visitor_stops_the_threads) {
    korvo_test::build_tree(dir, 4000, 20);
    const int descriptors = korvo_test::open_descriptors();
    fs::walk_options o;
    o.threads = 4;
    o.ordered = true;
    int calls = 0;
    EXPECT_THROW(fs::walk(dir, o,
                          [&](const fs::walk_entry&) {
                              if (++calls == 100)
                                  throw std::runtime_error("enough");
                          }),
                 std::runtime_error);
    EXPECT_EQ(calls, 100);
    EXPECT_EQ(korvo_test::open_descriptors(), descriptors);
}
