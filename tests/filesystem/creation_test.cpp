// SPDX-License-Identifier: MIT (see LICENSE)
// Creation: directories, directory chains, symbolic and hard links, alone and racing.
#include <korvo/filesystem/operations.hpp>

#include "support/cwd_guard.hpp"
#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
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
using korvo_test::stale;
using korvo_test::sys_code;

namespace {

using creation = korvo_test::temp_dir_test;

// The umask can only be read by setting it, so this sets 0 and puts the old value back at once.
// The mask belongs to the whole process: a file another thread creates between the two calls would
// get its mode unmasked, so call this only while no other thread is creating anything.
mode_t current_umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// A create_directories call that fails: its argument, the operation and error reported, and the
// path the report names.
struct failing_level {
    std::string arg;
    // Either create_directory or create_directories, depending on the level that failed: the rows
    // below expect the first when the mkdir of the argument itself is refused, the second when a
    // level above it is.
    const char* message;
    int err;
    // Equal to arg when the last element fails, otherwise the parent of arg.
    std::string named;
};

// Runs each row through the throwing and the error_code form with one lambda, whose pack is empty
// or holds the code. Both calls see the same tree, so a row must describe a failure that leaves
// nothing behind to change the second outcome.
void expect_failing_levels(const std::vector<failing_level>& rows) {
    for (const failing_level& r : rows) {
        SCOPED_TRACE(r.arg);
        expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_FALSE(fs::create_directories(r.arg, ec...)); }, r.message,
            sys_code(r.err), r.named);
    }
}

} // namespace

TEST_F(creation, create_directory_creates_with_mode_0777_under_the_umask) {
    // A default code would already be clear; starting from stale() lets the check after the call
    // show that success resets it.
    error_code ec = stale();
    EXPECT_TRUE(fs::create_directory(in("d"), ec));
    EXPECT_FALSE(ec);
    EXPECT_TRUE(korvo_test::is_dir(in("d")));
    // With a umask of 022 this expects 0755. Reading the mask after the creation is fine, since
    // current_umask() leaves it as it was.
    EXPECT_EQ(korvo_test::mode_of(in("d")), 0777 & ~current_umask());
    EXPECT_TRUE(fs::create_directory(in("e")));
    EXPECT_TRUE(korvo_test::is_dir(in("e")));
}

TEST_F(creation, create_directory_on_an_existing_directory_or_link_to_one_is_no_error) {
    korvo_test::make_dir(in("d"));
    korvo_test::make_symlink(in("d"), in("l"));
    // mkdir refuses all four spellings with EEXIST, so the operation has to see that a directory
    // is there and answer false, "nothing made", with a clear code.
    for (const std::string& p : {in("d"), in("l"), in("d/"), in("d/.")}) {
        SCOPED_TRACE(p);
        error_code ec = stale();
        EXPECT_FALSE(fs::create_directory(p, ec));
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(fs::create_directory(p));
    }
    // The link must survive as a link, neither replaced nor turned into a directory.
    EXPECT_TRUE(korvo_test::is_link(in("l")));
}

TEST_F(creation, create_directory_failures_report_mkdir_errno) {
    korvo_test::write_file(in("f"));
    korvo_test::make_symlink(in("nowhere"), in("dangling"));
    // The first two rows share EEXIST with the directories of the test above, but here no
    // directory stands behind the name, so the error has to come through.
    struct {
        std::string path;
        int err;
    } rows[] = {
        {in("f"), EEXIST},        // an existing file
        {in("dangling"), EEXIST}, // a link to nothing is not a directory
        {in("missing/d"), ENOENT},
        {in("f/d"), ENOTDIR},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_FALSE(fs::create_directory(r.path, ec...)); },
            "korvo::filesystem::create_directory", sys_code(r.err), r.path);
    }
    // mkdir does not follow a link in the last element, so the target of the dangling link must
    // not have come into being.
    EXPECT_FALSE(korvo_test::path_exists(in("nowhere")));
}

TEST_F(creation, create_directory_in_an_unwritable_directory_is_eacces) {
    korvo_test::make_dir(in("ro"), 0555);
    korvo_test::give_to_nobody(dir);
    const std::string p = in("ro/d");
    // Root is not held back by the mode bits, so 0555 yields EACCES only when the calls run
    // without privileges.
    korvo_test::run_unprivileged([&] {
        expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_FALSE(fs::create_directory(p, ec...)); },
            "korvo::filesystem::create_directory", sys_code(EACCES), p);
        // The failing level of a chain is named with the message of create_directories.
        expect_fs_error([&] { fs::create_directories(in("ro/a/b")); },
                        "korvo::filesystem::create_directories", sys_code(EACCES), in("ro/a"));
    });
    EXPECT_FALSE(korvo_test::path_exists(p));
}

TEST_F(creation, concurrent_creators_of_one_directory_all_succeed_and_one_creates_it) {
    constexpr int threads = 8;
    for (int round = 0; round < 50; ++round) {
        // A fresh name each round, because a directory left by an earlier round would have no
        // creator left to count.
        const std::string p = in("d" + std::to_string(round));
        std::atomic<int> ready{0};
        std::atomic<int> created{0};
        std::atomic<int> errors{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                ready.fetch_add(1);
                // Each thread spins until all eight have arrived, so that the calls start close
                // together and really compete.
                while (ready.load() < threads) {
                }
                error_code ec;
                if (fs::create_directory(p, ec))
                    created.fetch_add(1);
                if (ec)
                    errors.fetch_add(1);
            });
        // The threads hold references to the counters and the path of this round, so they must be
        // joined before the counters are read and before the round's locals go away.
        for (auto& th : pool)
            th.join();
        // The seven losers return false without an error: finding the directory already made
        // counts as success.
        EXPECT_EQ(created.load(), 1) << p;
        EXPECT_EQ(errors.load(), 0) << p;
        EXPECT_TRUE(korvo_test::is_dir(p));
    }
}

TEST_F(creation, concurrent_create_directories_on_overlapping_chains) {
    constexpr int threads = 8;
    for (int round = 0; round < 20; ++round) {
        const std::string base = in("r" + std::to_string(round) + "/a/b/c");
        std::atomic<int> ready{0};
        std::atomic<int> errors{0};
        std::vector<std::thread> pool;
        // t is captured by value because the loop goes on changing it while the threads run;
        // everything else is shared by reference.
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < threads) {
                }
                error_code ec;
                // With t % 3, threads 0, 3 and 6 build t0, 1, 4 and 7 build t1, 2 and 5 build t2,
                // while all eight compete for the levels of base. The result is ignored, since who
                // makes the last level is a matter of timing.
                fs::create_directories(base + "/t" + std::to_string(t % 3) + "/x", ec);
                if (ec)
                    errors.fetch_add(1);
            });
        for (auto& th : pool)
            th.join();
        EXPECT_EQ(errors.load(), 0);
        for (int t = 0; t < 3; ++t)
            EXPECT_TRUE(korvo_test::is_dir(base + "/t" + std::to_string(t) + "/x"));
    }
}

TEST_F(creation, create_directories_creates_the_chain_top_down_once) {
    error_code ec = stale();
    EXPECT_TRUE(fs::create_directories(in("a/b/c"), ec));
    EXPECT_FALSE(ec);
    EXPECT_TRUE(korvo_test::is_dir(in("a")));
    EXPECT_TRUE(korvo_test::is_dir(in("a/b")));
    EXPECT_TRUE(korvo_test::is_dir(in("a/b/c")));

    ec = stale();
    EXPECT_FALSE(fs::create_directories(in("a/b/c"), ec));
    EXPECT_FALSE(ec);
    EXPECT_FALSE(fs::create_directories(in("a/b")));

    // One status query of the target, then mkdir does the finding: the target, then the
    // parents, halving the levels in doubt, until one is made; then the rest from the top down.
    // Relative paths, so that the counts do not depend on where the temporary directory is.
    korvo_test::cwd_guard guard;
    // An ASSERT, because the relative paths below would otherwise be created in whatever directory
    // the process was in.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    korvo_test::interposer calls;
    EXPECT_TRUE(fs::create_directories("a/x/y/z"));
    // Only a exists. mkdir of a/x/y/z fails, the middle one of its three parents, a/x, can be made
    // at once, then a/x/y and a/x/y/z follow: four calls, and a is never tried.
    EXPECT_EQ(calls.count(korvo_test::sys::mkdir), 4);
    EXPECT_EQ(calls.count(korvo_test::sys::mkdir, "a"), 0);
    EXPECT_EQ(calls.count(korvo_test::sys::mkdir, "a/x"), 1);
    // Once as the first attempt that fails, once to make it at the end.
    EXPECT_EQ(calls.count(korvo_test::sys::mkdir, "a/x/y/z"), 2);
    EXPECT_EQ(calls.count(korvo_test::sys::stat), 1);
    EXPECT_EQ(calls.count(korvo_test::sys::stat, "a/x/y/z"), 1);
    EXPECT_TRUE(korvo_test::is_dir(in("a/x/y/z")));

    // A chain already there: the one status query.
    calls.reset_counts();
    EXPECT_FALSE(fs::create_directories("a/x/y/z"));
    EXPECT_EQ(calls.count(korvo_test::sys::stat), 1);
    EXPECT_EQ(calls.count(korvo_test::sys::mkdir), 0);

    // Twelve missing levels: the status query, four mkdir calls that fail with ENOENT, then
    // twelve that make one.
    std::string deep = "deep";
    // Gives deep/1/2/.../11, twelve elements with the first.
    for (int i = 1; i < 12; ++i)
        deep += "/" + std::to_string(i);
    calls.reset_counts();
    EXPECT_TRUE(fs::create_directories(deep));
    // 4 + 12. Climbing one parent at a time would fail eleven times before the first success and
    // need 23 calls.
    EXPECT_EQ(calls.count(korvo_test::sys::mkdir), 16);
    // Summed over the three status calls, so the limit of one query holds whichever of them is
    // used.
    EXPECT_EQ(calls.count(korvo_test::sys::stat) + calls.count(korvo_test::sys::lstat) +
                  calls.count(korvo_test::sys::fstatat),
              1);
    EXPECT_TRUE(korvo_test::is_dir(in(deep)));
}

TEST_F(creation, create_directories_through_a_link_and_relative_to_the_working_directory) {
    korvo_test::make_tree(dir, {"real/", "l -> " + in("real")});
    EXPECT_TRUE(fs::create_directories(in("l/a/b")));
    EXPECT_TRUE(korvo_test::is_dir(in("real/a/b")));
    // A link to a directory counts as an existing directory here too.
    EXPECT_FALSE(fs::create_directories(in("l")));

    korvo_test::cwd_guard guard;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    error_code ec;
    const bool made = fs::create_directories("rel/x/y", ec);
    EXPECT_TRUE(made);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(korvo_test::is_dir(in("rel/x/y")));
}

TEST_F(creation, create_directories_skips_trailing_dot_elements) {
    // Each row has its own top directory, so no row finds levels made by another.
    struct {
        std::string arg;
        std::string made;
    } rows[] = {
        {"s1/b/", "s1/b"},
        {"s2/b/.", "s2/b"},
        {"s3/b/..", "s3/b"}, // "a/b/.." creates a and a/b
        {"s4/b//", "s4/b"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.arg);
        error_code ec = stale();
        EXPECT_TRUE(fs::create_directories(in(r.arg), ec));
        EXPECT_FALSE(ec);
        EXPECT_TRUE(korvo_test::is_dir(in(r.made)));
        // The same spelling again finds everything in place and must return false, even where it
        // ends in a dot element.
        EXPECT_FALSE(fs::create_directories(in(r.arg), ec));
        EXPECT_FALSE(ec);
    }
}

TEST_F(creation, create_directories_of_empty_and_dot_paths_is_generic_einval) {
    // "." and ".." name directories that exist, yet they are errors rather than a plain false:
    // unlike "s3/b/..", nothing is left to create once the dot element is gone.
    for (const char* p : {"", ".", "..", "./", "./."}) {
        SCOPED_TRACE(p);
        // Removing the dot element leaves the empty path, which the exception carries.
        expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_FALSE(fs::create_directories(p, ec...)); },
            "korvo::filesystem::create_directories", generic_code(EINVAL), "");
    }
}

TEST_F(creation, create_directories_below_a_file_names_the_failing_level) {
    korvo_test::write_file(in("f"));
    // From two missing levels on, the path named is the parent of the argument, not the file in
    // the way: f/x/y/z reports f/x/y although f is the obstacle.
    expect_failing_levels({
        // The last element exists as a file.
        {in("f"), "korvo::filesystem::create_directory", EEXIST, in("f")},
        // The file is the parent of the last element: mkdir of the last element fails.
        {in("f/x"), "korvo::filesystem::create_directory", ENOTDIR, in("f/x")},
        // Higher up: each outer level passes the error on, named by the parent of its argument.
        {in("f/x/y"), "korvo::filesystem::create_directories", ENOTDIR, in("f/x")},
        {in("f/x/y/z"), "korvo::filesystem::create_directories", ENOTDIR, in("f/x/y")},
    });
}

TEST_F(creation, create_directories_through_a_dangling_link_or_a_link_to_a_file) {
    korvo_test::write_file(in("f"));
    korvo_test::make_symlink(in("nowhere"), in("dangling"));
    korvo_test::make_symlink(in("f"), in("lf"));
    expect_failing_levels({
        // A link to nothing is missing to a status query, and mkdir of it fails with EEXIST.
        {in("dangling/x"), "korvo::filesystem::create_directories", EEXIST, in("dangling")},
        {in("dangling/x/y"), "korvo::filesystem::create_directories", EEXIST, in("dangling/x")},
        {in("dangling/x/y/z/w"), "korvo::filesystem::create_directories", EEXIST,
         in("dangling/x/y/z")},
        // A link to a file is the file.
        {in("lf/x"), "korvo::filesystem::create_directory", ENOTDIR, in("lf/x")},
        {in("lf/x/y/z/w"), "korvo::filesystem::create_directories", ENOTDIR, in("lf/x/y/z")},
    });
    // Neither mkdir nor the walk up the chain may create the target through the link.
    EXPECT_FALSE(korvo_test::path_exists(in("nowhere")));
}

TEST_F(creation, create_directories_of_a_path_too_long_for_the_system_makes_nothing) {
    // The target and its parent are both too long: the failure is the target's own.
    std::string p = in("long");
    // Each step adds 11 characters, so the parent still has at least PATH_MAX + 21. The elements
    // are short, which leaves the total length as the only cause of ENAMETOOLONG.
    while (p.size() < PATH_MAX + 32)
        p += "/d123456789";
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_FALSE(fs::create_directories(p, ec...)); },
        "korvo::filesystem::create_directory", sys_code(ENAMETOOLONG), p);
    // The short upper levels could have been made, but the call must give up before making one.
    EXPECT_FALSE(korvo_test::path_exists(in("long")));
}

TEST_F(creation, create_directories_keeps_what_it_made_before_a_failure) {
    korvo_test::interposer calls;
    // The fault is tied to this one path, so a and a/b are made normally before the chain breaks.
    calls.fail(korvo_test::sys::mkdir, EIO, 0, 1, in("a/b/c"));
    error_code ec;
    EXPECT_FALSE(fs::create_directories(in("a/b/c/d"), ec));
    EXPECT_EQ(ec, sys_code(EIO));
    calls.clear_faults();
    // There is no rollback: a caller that sees the error may find part of the chain on disk.
    EXPECT_TRUE(korvo_test::is_dir(in("a/b")));
    EXPECT_FALSE(korvo_test::path_exists(in("a/b/c")));
}

TEST_F(creation, create_symlink_stores_the_text_and_refuses_an_existing_name) {
    for (bool dir_form : {false, true}) {
        SCOPED_TRACE(dir_form);
        const std::string link = in(dir_form ? "dl" : "l");
        const std::string message = dir_form ? "korvo::filesystem::create_directory_symlink"
                                             : "korvo::filesystem::create_symlink";
        // Either form of either operation, as the generic callables of the checks take them.
        const auto make = [&](auto&... ec) {
            if (dir_form)
                fs::create_directory_symlink("no/such/t", link, ec...);
            else
                fs::create_symlink("no/such/t", link, ec...);
        };
        // A named code is needed, as make takes its arguments by non-const reference.
        error_code ec = stale();
        make(ec);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(korvo_test::is_link(link));
        // The target does not exist and is relative, so this also shows that the text is neither
        // resolved nor checked.
        EXPECT_EQ(korvo_test::link_text(link), "no/such/t");

        // The link made just above is the existing name both forms run into. The report carries
        // two paths, the target text first and the link second.
        expect_failure_in_both_forms(make, message, sys_code(EEXIST), "no/such/t", link);
    }
    // A link to a directory works as one.
    korvo_test::make_dir(in("d"));
    fs::create_directory_symlink(in("d"), in("to_d"));
    // is_directory follows the link, so this holds only if the stored target resolves.
    EXPECT_TRUE(fs::is_directory(in("to_d")));
}

TEST_F(creation, create_hard_link_names_the_same_file) {
    korvo_test::write_file(in("f"), "data");
    error_code ec = stale();
    fs::create_hard_link(in("f"), in("h"), ec);
    EXPECT_FALSE(ec);
    struct stat a, b;
    ASSERT_EQ(::stat(in("f").c_str(), &a), 0);
    ASSERT_EQ(::stat(in("h").c_str(), &b), 0);
    // Inode numbers are unique only within one file system; both names lie in the same temporary
    // directory, so comparing them is enough.
    EXPECT_EQ(a.st_ino, b.st_ino);
    // The names f and h; another link to f made before this point would change the count.
    EXPECT_EQ(a.st_nlink, 2u);

    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::create_hard_link(in("missing"), in("h2"), ec...); },
        "korvo::filesystem::create_hard_link", sys_code(ENOENT), in("missing"), in("h2"));
    // h still exists from the first call, which makes it the taken name here.
    expect_fs_error([&] { fs::create_hard_link(in("f"), in("h")); },
                    "korvo::filesystem::create_hard_link", sys_code(EEXIST), in("f"), in("h"));
    EXPECT_FALSE(korvo_test::path_exists(in("h2")));
}
