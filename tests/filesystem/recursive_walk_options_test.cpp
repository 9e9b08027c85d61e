// SPDX-License-Identifier: MIT (see LICENSE)
// skip_permission_denied: the walk passes over the directories it may not open.
#include <korvo/filesystem/operations.hpp>

#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <sys/stat.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo::system::system_category;

namespace {

using recursive_walk_options = korvo_test::temp_dir_test;

} // namespace

// Three walks cover one tree with two locked directories at different depths: a throwing walk and
// an error_code walk with the option, then one without it that has to step past each failure by
// hand.
TEST_F(recursive_walk_options, skip_permission_denied_passes_over_unreadable_directories) {
    for (const char* d : {"a", "a/locked", "a/open", "b", "b/deep", "b/deep/locked"})
        korvo_test::make_dir(in(d));
    for (const char* f : {"a/locked/hidden", "a/open/f", "b/deep/g", "b/deep/locked/hidden", "h"})
        korvo_test::write_file(in(f));
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chmod(in("a/locked").c_str(), 0), 0);
    // Opening a directory for listing needs read permission, so 0300 is refused with EACCES just
    // as mode 0 is.
    ASSERT_EQ(::chmod(in("b/deep/locked").c_str(), 0300), 0); // searchable, not readable
    // Both locked directories belong here because their parents list them; only the "hidden" files
    // inside stay out of reach.
    const std::set<std::string> readable = {"a",      "a/locked", "a/open",        "a/open/f", "b",
                                            "b/deep", "b/deep/g", "b/deep/locked", "h"};
    const fs::link_option skip = fs::skip_permission_denied;

    korvo_test::run_unprivileged([&] {
        // The extra 1 drops the separator: with dir "/tmp/x", "/tmp/x/a/open" becomes "a/open".
        const auto rel = [&](const fs::path& p) { return p.native().substr(dir.size() + 1); };
        // Both forms finish, every readable entry delivered once, without an error.
        std::set<std::string> seen;
        // insert() returns false in second for a path already seen, so a repeated entry fails here
        // although the set would hide it.
        for (fs::recursive_directory_iterator it(dir, skip), end; it != end; ++it)
            EXPECT_TRUE(seen.insert(rel(it->path())).second);
        EXPECT_EQ(seen, readable);

        seen.clear();
        error_code ec;
        fs::recursive_directory_iterator it(dir, skip | fs::link_descent, ec);
        // A failed construction or increment ends the loop with ec still set, which the check
        // after it reports.
        for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
            seen.insert(rel(it->path()));
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(seen, readable);

        // Without it: the descent fails with EACCES, and is retried until passed over.
        fs::recursive_directory_iterator plain(dir, ec);
        int failures = 0;
        while (!ec && plain != fs::recursive_directory_iterator()) {
            plain.increment(ec);
            if (ec) {
                ++failures;
                EXPECT_EQ(ec, error_code(EACCES, system_category()));
                // A failed increment leaves the iterator on the locked directory with its descent
                // still pending, so this call tries the same open again.
                plain.increment(ec);
                EXPECT_EQ(ec, error_code(EACCES, system_category())) << "the retry fails again";
                // Cancelling the pending descent lets the next increment move on without opening
                // the directory, which clears ec and keeps the loop going.
                plain.disable_recursion_pending();
                plain.increment(ec);
            }
        }
        EXPECT_FALSE(ec);
        // One each for a/locked and b/deep/locked; the retries are not counted.
        EXPECT_EQ(failures, 2);
    });
}

// A directory that may be read but not searched (0444): its names are delivered, and its
// subdirectories, which cannot be opened through it, are passed over without an error.
TEST_F(recursive_walk_options, skip_permission_denied_covers_an_unsearchable_directory) {
    for (const char* d : {"u", "u/s"})
        korvo_test::make_dir(in(d));
    for (const char* f : {"u/f", "u/s/hidden", "v"})
        korvo_test::write_file(in(f));
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chmod(in("u").c_str(), 0444), 0);
    // u/s/hidden is absent because reaching it means opening u/s, a lookup that needs search
    // permission on u.
    const std::set<std::string> expected = {"u", "u/f", "u/s", "v"};
    korvo_test::run_unprivileged([&] {
        const auto rel = [&](const fs::path& p) { return p.native().substr(dir.size() + 1); };
        std::set<std::string> seen;
        for (fs::recursive_directory_iterator it(dir, fs::skip_permission_denied), end; it != end;
             ++it)
            seen.insert(rel(it->path()));
        EXPECT_EQ(seen, expected);
        // Emptied so that the second walk must deliver the whole set by itself.
        seen.clear();
        error_code ec;
        fs::recursive_directory_iterator it(dir, fs::skip_permission_denied, ec);
        for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
            seen.insert(rel(it->path()));
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(seen, expected);
    });
}
