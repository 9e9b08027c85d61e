// Directory entries: a path value with cached statuses, and what each query costs.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::interposer;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;

using directory_entry = korvo_test::temp_dir_test;

namespace {

// This status fails status_known, so a cache holding it counts as empty and the next query asks
// the disk. A query also returns it when its system call fails with something like EIO, which says
// nothing about the file.
const fs::file_status unknown(fs::status_unavailable, fs::perms_unknown);

// Both caches start out empty, so the system calls counted by a test come from its own queries and
// not from a status left over from construction.
fs::directory_entry fresh(const std::string& p) {
    fs::directory_entry e;
    e.assign(p, unknown, unknown);
    return e;
}

} // namespace

TEST_F(directory_entry, value_members_dispatch_and_output_act_on_the_path) {
    fs::directory_entry e;
    EXPECT_TRUE(e.path().empty());

    // The followed status comes first, the entry's own second. Nothing named a/b has to exist, as
    // both are taken as given.
    e.assign("a/b", fs::file_status(fs::regular_file, fs::owner_read),
             fs::file_status(fs::symlink_file, fs::all_access));
    e.replace_filename("c", unknown, unknown);
    EXPECT_EQ(e.path().native(), "a/c");
    const fs::path& as_path = e;
    // The conversion yields a reference to the entry's own path, not a copy, so it must not
    // outlive the entry.
    EXPECT_EQ(&as_path, &e.path());

    // dispatch replaces what the target held; it does not append.
    std::string text = "previous text";
    fs::path_traits::dispatch(e, text);
    EXPECT_EQ(text, "a/c");
    text = "previous text";
    fs::path_traits::dispatch(e, text, fs::path::codecvt());
    EXPECT_EQ(text, "a/c");

    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), "\"a/c\"");

    fs::directory_entry d("a/d");
    EXPECT_TRUE(e < d);
    EXPECT_TRUE(e != d);
    EXPECT_TRUE(e == fs::directory_entry("a/c"));
}

TEST_F(directory_entry, default_entry_stats_the_empty_path) {
    fs::directory_entry e;
    error_code ec;
    // Absence is a known answer: the code is set to ENOENT, but the status is missing_file and
    // goes into the cache.
    EXPECT_EQ(e.status(ec), fs::file_status(fs::missing_file, fs::no_perms));
    EXPECT_EQ(ec, sys_code(ENOENT));
    // The absence is cached: no exception, no system call, the code cleared.
    interposer ip;
    EXPECT_EQ(e.status(), fs::file_status(fs::missing_file, fs::no_perms));
    EXPECT_EQ(e.status(ec).type(), fs::missing_file);
    EXPECT_FALSE(ec);
    EXPECT_EQ(ip.count(sys::stat), 0);
}

// Which query pays which system call, and what a second query costs.
TEST_F(directory_entry, each_status_costs_at_most_one_call) {
    // A mode given at creation is cut by the umask, 0640 becoming 0600 under 077, so a chmod sets
    // the exact permissions compared below.
    korvo_test::write_file(in("f"), "", 0640);
    ::chmod(in("f").c_str(), 0640);
    korvo_test::make_dir(in("d"));
    korvo_test::make_symlink("d", in("to_d"));
    korvo_test::make_symlink("missing", in("dangling"));
    const auto f_perms = static_cast<fs::perms>(0640);

    struct row {
        std::string name;
        bool link_status_first;
        fs::file_type followed, own;
        long stats; // stat calls over both queries, each asked twice
    } rows[] = {
        {"f", false, fs::regular_file, fs::regular_file, 1},
        // The link status of a non-link answers the followed status.
        {"f", true, fs::regular_file, fs::regular_file, 0},
        {"to_d", true, fs::directory_file, fs::symlink_file, 1},
        {"to_d", false, fs::directory_file, fs::symlink_file, 1},
        {"dangling", true, fs::missing_file, fs::symlink_file, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name + (r.link_status_first ? " link status first" : " status first"));
        const std::string p = in(r.name);
        fs::directory_entry e = fresh(p);
        fs::file_status followed, own;
        interposer ip;
        // The second round repeats both queries and must be answered from the caches, or the
        // counts after the loop would be higher.
        for (int round = 0; round < 2; ++round) {
            error_code ec = stale();
            if (r.link_status_first) {
                own = e.symlink_status(ec);
                followed = e.status();
            } else {
                followed = e.status(ec);
                own = e.symlink_status();
            }
            EXPECT_FALSE(ec);
        }
        EXPECT_EQ(followed.type(), r.followed);
        EXPECT_EQ(own.type(), r.own);
        EXPECT_EQ(ip.count(sys::stat, p), r.stats);
        // One lstat is needed in every row, even where stat has already found a regular file,
        // because stat follows links and cannot tell whether p itself is one. The reverse does
        // work: an lstat that finds a regular file settles both statuses.
        EXPECT_EQ(ip.count(sys::lstat, p), 1);
        if (r.name == "f") {
            EXPECT_EQ(followed, fs::file_status(fs::regular_file, f_perms));
            EXPECT_EQ(own, followed);
        }
    }
}

TEST_F(directory_entry, a_vanished_file_stays_missing) {
    korvo_test::write_file(in("f"));
    korvo_test::write_file(in("plain"));
    fs::directory_entry gone = fresh(in("f"));
    // The file goes after the entry is built but before its first query, so its absence is what
    // fills the cache.
    ASSERT_EQ(::unlink(in("f").c_str()), 0);

    error_code ec;
    EXPECT_EQ(gone.status(ec), fs::file_status(fs::missing_file, fs::no_perms));
    EXPECT_EQ(ec, sys_code(ENOENT));
    korvo_test::write_file(in("f")); // the cache is never refreshed
    interposer ip;
    EXPECT_EQ(gone.status(ec).type(), fs::missing_file);
    EXPECT_FALSE(ec);
    EXPECT_EQ(ip.count(sys::stat), 0);
    // The link status is not borrowed from the followed one.
    EXPECT_EQ(gone.symlink_status(ec).type(), fs::regular_file);
    // This lstat sees the recreated file, so the own status is regular while the followed one
    // stays missing.
    EXPECT_EQ(ip.count(sys::lstat), 1);

    // A path through a regular file: ENOTDIR, cached as missing too.
    fs::directory_entry through = fresh(in("plain/x"));
    EXPECT_EQ(through.symlink_status(ec).type(), fs::missing_file);
    EXPECT_EQ(ec, sys_code(ENOTDIR));
    EXPECT_EQ(through.symlink_status(ec).type(), fs::missing_file);
    EXPECT_FALSE(ec);
    // One call was for gone and one for through; the repeated query on through cost nothing.
    EXPECT_EQ(ip.count(sys::lstat), 2);
}

// Results that fail status_known are never cached: a failure and other_file.
TEST_F(directory_entry, unknown_results_are_asked_again) {
    korvo_test::write_file(in("f"));
    const std::string p = in("f");
    fs::directory_entry e = fresh(p);
    {
        interposer ip;
        // The first stat fails and the next goes through. The first two lstats fail, one for each
        // form checked below.
        ip.fail(sys::stat, EIO, 0, 1);
        ip.fail(sys::lstat, EIO, 0, 2);
        error_code ec;
        EXPECT_EQ(e.status(ec), unknown);
        EXPECT_EQ(ec, sys_code(EIO));
        EXPECT_EQ(e.status(ec).type(), fs::regular_file);
        EXPECT_FALSE(ec);

        korvo_test::expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_EQ(e.symlink_status(ec...), unknown); },
            "korvo::filesystem::status", sys_code(EIO), p);
        EXPECT_EQ(e.symlink_status().type(), fs::regular_file);
        // The failed stat and the good one make 2; two failed lstats and a good one make 3. A
        // cached failure would have stopped the later calls.
        EXPECT_EQ(ip.count(sys::stat), 2);
        EXPECT_EQ(ip.count(sys::lstat), 3);
    }

    fs::directory_entry other;
    other.assign(p, fs::file_status(fs::other_file, fs::perms_unknown),
                 fs::file_status(fs::other_file, fs::perms_unknown));
    interposer ip;
    // The own status is not known either, so there is nothing to borrow and stat has to be called.
    EXPECT_EQ(other.status().type(), fs::regular_file);
    EXPECT_EQ(other.symlink_status().type(), fs::regular_file);
    EXPECT_EQ(ip.count(sys::stat), 1);
    EXPECT_EQ(ip.count(sys::lstat), 1);
}

TEST_F(directory_entry, replace_filename_empties_both_caches) {
    korvo_test::write_file(in("a"));
    korvo_test::make_dir(in("b"));
    fs::directory_entry e = fresh(in("a"));
    EXPECT_EQ(e.symlink_status().type(), fs::regular_file);
    EXPECT_EQ(e.status().type(), fs::regular_file);

    interposer ip;
    // Here a is a regular file and b a directory, so a status left over from a would show up below
    // as regular_file.
    e.replace_filename("b", unknown, unknown);
    EXPECT_EQ(e.path().native(), in("b"));
    EXPECT_EQ(e.status().type(), fs::directory_file);
    EXPECT_EQ(e.symlink_status().type(), fs::directory_file);
    EXPECT_EQ(ip.count(sys::stat), 1);
    EXPECT_EQ(ip.count(sys::lstat), 1);

    // assign replaces the caches with what it is given.
    e.assign(in("a"), fs::file_status(fs::fifo_file, fs::no_perms), unknown);
    // The status handed in is returned although a is a regular file on disk, and the stat count
    // stays at 1.
    EXPECT_EQ(e.status(), fs::file_status(fs::fifo_file, fs::no_perms));
    EXPECT_EQ(ip.count(sys::stat), 1);
}
