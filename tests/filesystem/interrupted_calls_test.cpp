// SPDX-License-Identifier: MIT (see LICENSE)
// A signal that interrupts a system call before it did anything (EINTR) is no failure: each call
// that can wait is made again, and the operation succeeds. close is the exception: its
// descriptor is gone whatever it reports.
#include <korvo/filesystem.hpp>

#include "support/interpose.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::sys;

namespace {

using interrupted_calls = korvo_test::temp_dir_test;

// Success alone would not show that the failure was injected: an operation that never makes the
// named call succeeds as well. So each row also checks how often the call was seen.
TEST_F(interrupted_calls, each_interruptible_call_is_made_again_and_the_operation_succeeds) {
    korvo_test::make_tree(
        dir, {"src=some bytes", "old=older and longer bytes", "tree/a=x", "tree/sub/b=y"});
    struct row {
        const char* what;
        sys call;
        // For openat this is the bare name "sub", and for fcntl it is the command number in
        // decimal, so other fcntl commands do not count.
        std::string path; // empty: any
        std::function<void(error_code&)> operation;
    };
    // The rows share one directory and run in order. The copies need src at its first 10 bytes, so
    // resize_file, which makes it 14 bytes long, comes after them.
    const row rows[] = {
        {"open (copy_file)", sys::open, in("src"),
         [&](error_code& ec) { fs::copy_file(in("src"), in("c1"), ec); }},
        {"read (copy_file)", sys::read, "",
         [&](error_code& ec) { fs::copy_file(in("src"), in("c2"), ec); }},
        {"write (copy_file)", sys::write, "",
         [&](error_code& ec) { fs::copy_file(in("src"), in("c3"), ec); }},
        {"openat (tree copy)", sys::openat, "sub",
         [&](error_code& ec) { fs::copy(in("tree"), in("t1"), fs::copy_options::recursive, ec); }},
        {"copy_file_range", sys::copy_file_range, "",
         [&](error_code& ec) { fs::copy_file(in("src"), in("c4"), fs::copy_options::none, ec); }},
        {"ftruncate (overwrite)", sys::ftruncate, "",
         [&](error_code& ec) {
             // The source has 10 bytes and the old file 22. Without the cut the result would read
             // "some byteslonger bytes", which the content check at the end would catch.
             fs::copy_file(in("src"), in("old"), fs::copy_option::overwrite_existing, ec);
         }},
        {"truncate (resize_file)", sys::truncate, in("src"),
         [&](error_code& ec) { fs::resize_file(in("src"), 14, ec); }},
        {"fsync (atomic write)", sys::fsync, "",
         [&](error_code& ec) { fs::write_file_atomically(in("atomic"), "whole", ec); }},
        {"fcntl (lock)", sys::fcntl, std::to_string(F_OFD_SETLKW),
         [&](error_code& ec) {
             fs::file_lock lock(in("lockfile"), ec);
             if (!ec)
                 lock.lock(fs::lock_type::exclusive, ec);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.call == sys::copy_file_range && KORVO_TEST_PORTABLE_FALLBACKS)
            continue; // built without the kernel copy
        // Both results live outside the block because the counts must be read before the
        // interposer is destroyed.
        error_code ec;
        long calls = 0;
        {
            korvo_test::interposer ip;
            ip.fail(r.call, EINTR, 0, 1, r.path);
            r.operation(ec);
            calls = r.path.empty() ? ip.count(r.call) : ip.count(r.call, r.path);
        }
        EXPECT_FALSE(ec) << ec.message();
        // One interrupted call and one repeat make 2. More is fine, since a copy may read several
        // times.
        EXPECT_GE(calls, 2) << "the interrupted call was not made again";
    }
    EXPECT_EQ(korvo_test::read_file(in("old")), "some bytes");
    EXPECT_EQ(korvo_test::read_file(in("t1/sub/b")), "y");
    EXPECT_EQ(korvo_test::read_file(in("atomic")), "whole");
}

} // namespace
