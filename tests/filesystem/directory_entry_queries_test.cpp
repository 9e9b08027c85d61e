// SPDX-License-Identifier: MIT (see LICENSE)
// The entries' own queries: predicates and file_size answered from the caches, and refresh().
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::interposer;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

using directory_entry_queries = korvo_test::temp_dir_test;

long calls(const interposer& ip) {
    return ip.count(sys::stat) + ip.count(sys::lstat) + ip.count(sys::fstatat);
}

} // namespace

TEST_F(directory_entry_queries, predicates_are_answered_from_the_caches) {
    korvo_test::write_file(in("f"), "12345");
    korvo_test::make_dir(in("d"));
    korvo_test::make_symlink("d", in("l"));
    korvo_test::make_fifo(in("p"));

    const fs::directory_entry f(in("f")), d(in("d")), l(in("l")), p(in("p")), m(in("missing"));
    interposer ip;
    // One lstat each fills the own cache; a link also needs one stat for the followed one.
    EXPECT_FALSE(l.is_directory() && !l.is_symlink()); // stat, then lstat
    EXPECT_TRUE(f.is_regular_file());                  // stat
    EXPECT_TRUE(d.is_directory());
    EXPECT_TRUE(p.is_other());
    EXPECT_FALSE(m.exists());
    const long first = calls(ip);
    EXPECT_EQ(first, 6);

    error_code ec = korvo_test::stale();
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(f.exists() && f.is_regular_file(ec) && !f.is_symlink(ec)) << round;
        EXPECT_TRUE(d.is_directory(ec) && !d.is_other(ec) && !d.is_regular_file());
        EXPECT_TRUE(l.is_symlink(ec) && l.is_directory(ec) && l.exists(ec));
        EXPECT_TRUE(p.is_other() && p.exists(ec));
        EXPECT_FALSE(ec);
    }
    EXPECT_EQ(calls(ip), first + 1); // the own status of f, once

    // A missing entry answers false: the first query with ENOENT in the code, as exists(p, ec)
    // leaves it, later ones from the cache.
    const fs::directory_entry gone(in("gone"));
    EXPECT_FALSE(gone.exists(ec));
    EXPECT_EQ(ec, sys_code(ENOENT));
    EXPECT_FALSE(gone.is_directory(ec));
    EXPECT_FALSE(ec);
}

TEST_F(directory_entry_queries, file_size_uses_the_size_of_the_call_that_filled_the_cache) {
    korvo_test::write_file(in("f"), std::string(1000, 'x'));
    korvo_test::make_dir(in("d"));
    korvo_test::make_symlink("f", in("l"));

    const fs::directory_entry f(in("f")), d(in("d")), l(in("l"));
    ASSERT_EQ(f.symlink_status().type(), fs::regular_file); // lstat
    ASSERT_EQ(d.status().type(), fs::directory_file);       // stat
    ASSERT_EQ(l.symlink_status().type(), fs::symlink_file);
    interposer ip;
    error_code ec = korvo_test::stale();
    EXPECT_EQ(f.file_size(), 1000u);
    EXPECT_EQ(f.file_size(ec), 1000u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(calls(ip), 0);
    // A link's own lstat says nothing of its target's size: one stat, then cached.
    EXPECT_EQ(l.file_size(), 1000u);
    EXPECT_EQ(l.file_size(ec), 1000u);
    EXPECT_EQ(calls(ip), 1);
    // Anything but a regular file is EPERM, known from the cache.
    korvo_test::expect_failure_in_both_forms([&](auto&... e) { (void)d.file_size(e...); },
                                             "korvo::filesystem::file_size", sys_code(EPERM),
                                             in("d"));
    EXPECT_EQ(d.file_size(ec), static_cast<std::uintmax_t>(-1));
    EXPECT_EQ(calls(ip), 1);
}

TEST_F(directory_entry_queries, file_size_failures_and_sizes_the_caller_did_not_give) {
    const fs::directory_entry missing(in("missing"));
    korvo_test::expect_failure_in_both_forms([&](auto&... e) { (void)missing.file_size(e...); },
                                             "korvo::filesystem::file_size", sys_code(ENOENT),
                                             in("missing"));
    // A regular status handed in by the caller comes without a size: one stat finds it.
    korvo_test::write_file(in("f"), "abc");
    const fs::directory_entry given(in("f"), fs::file_status(fs::regular_file, fs::owner_all),
                                    fs::file_status(fs::regular_file, fs::owner_all));
    interposer ip;
    EXPECT_EQ(given.file_size(), 3u);
    EXPECT_EQ(given.file_size(), 3u);
    EXPECT_EQ(calls(ip), 1);
}

TEST_F(directory_entry_queries, refresh_asks_the_disk_again) {
    korvo_test::write_file(in("f"), "abc");
    korvo_test::make_symlink("f", in("l"));
    fs::directory_entry f(in("f")), l(in("l"));
    EXPECT_EQ(f.file_size(), 3u);
    EXPECT_EQ(l.file_size(), 3u);
    korvo_test::write_file(in("f"), "abcdef");
    EXPECT_EQ(f.file_size(), 3u); // still the cached size

    interposer ip;
    error_code ec = korvo_test::stale();
    f.refresh(ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(ip.count(sys::lstat), 1);
    EXPECT_EQ(ip.count(sys::stat), 0);
    l.refresh();
    EXPECT_EQ(ip.count(sys::lstat), 2);
    EXPECT_EQ(ip.count(sys::stat), 1);
    EXPECT_EQ(f.file_size(), 6u);
    EXPECT_EQ(l.file_size(), 6u);
    EXPECT_EQ(calls(ip), 3);

    // A vanished file: the caches say so, as the status queries report it.
    ASSERT_EQ(::unlink(in("f").c_str()), 0);
    f.refresh(ec);
    EXPECT_EQ(ec, sys_code(ENOENT));
    EXPECT_FALSE(f.exists());
    EXPECT_NO_THROW(f.refresh());
    l.refresh(ec);
    EXPECT_EQ(ec, sys_code(ENOENT));
    EXPECT_TRUE(l.is_symlink());
    EXPECT_FALSE(l.exists());
}

// A disk-usage walk makes one system call per entry: the caller's stat, relative to the walk's
// directory, answers file_size and the descent decision.
TEST_F(directory_entry_queries, a_walk_that_asks_sizes_makes_one_call_per_entry) {
    std::uintmax_t expected = 0;
    for (int d = 0; d < 5; ++d) {
        const std::string sub = in("d" + std::to_string(d));
        korvo_test::make_dir(sub);
        for (int f = 0; f < 8; ++f) {
            korvo_test::write_file(sub + "/f" + std::to_string(f), std::string(d * 10 + f, 'x'));
            expected += d * 10 + f;
        }
    }
    // A link to a directory that the caller's stat sees as one is still not entered.
    korvo_test::make_symlink("d0", in("to_d0"));
    interposer ip;
    std::uintmax_t total = 0;
    long entries = 0;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        ++entries;
        if (it->is_regular_file())
            total += it->file_size();
    }
    EXPECT_EQ(total, expected);
    EXPECT_EQ(entries, 46);
    EXPECT_EQ(calls(ip), entries);
    EXPECT_EQ(ip.count(sys::fstatat), entries); // relative to the walk's directory
}
