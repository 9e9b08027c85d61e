// Attribute queries and simple changes: sizes, links, times, emptiness, identity, space, renames.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utime.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::expect_fs_error;
using korvo_test::make_tree;
using korvo_test::stale;
using korvo_test::sys_code;

namespace {

// Converting -1 to an unsigned type wraps to its largest value, 2^64 - 1 where uintmax_t has 64
// bits. file_size is expected to return it on failure, and the resize test uses it as a size no
// file can have.
const std::uintmax_t all_bits = static_cast<std::uintmax_t>(-1);

// Follows links, since it calls stat and not lstat. A failure is recorded with EXPECT because
// ASSERT cannot be used in a function that returns a value; the caller then gets a zeroed struct.
struct stat stat_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

// utime sets both times at once, in whole seconds. The ASSERT returns from this helper only, so
// the calling test runs on after a failure.
void set_times(const std::string& p, std::time_t atime, std::time_t mtime) {
    struct utimbuf times;
    times.actime = atime;
    times.modtime = mtime;
    ASSERT_EQ(::utime(p.c_str(), &times), 0) << p;
}

class attributes : public korvo_test::temp_dir_test {};

} // namespace

TEST_F(attributes, file_size_of_a_regular_file_follows_links) {
    korvo_test::write_file(in("five"), "hello");
    korvo_test::write_file(in("empty"));
    korvo_test::make_symlink(in("five"), in("link"));

    error_code ec = stale();
    EXPECT_EQ(fs::file_size(in("five"), ec), 5u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::file_size(in("empty")), 0u);
    EXPECT_EQ(fs::file_size(in("link")), 5u);
}

TEST_F(attributes, file_size_fails_on_other_kinds_and_missing_paths) {
    korvo_test::make_dir(in("d"));
    korvo_test::make_fifo(in("fifo"));
    korvo_test::make_symlink(in("d"), in("link_to_dir"));
    korvo_test::make_symlink(in("nowhere"), in("dangling"));
    korvo_test::write_file(in("file"));

    // What a path leads to decides the errno: an existing non-regular target gives EPERM, an
    // absent one ENOENT, and a regular file used as a directory ENOTDIR. Links are resolved first,
    // so link_to_dir fails like d and dangling like missing.
    struct {
        std::string p;
        int err;
    } cases[] = {
        {in("d"), EPERM},        {in("fifo"), EPERM},      {in("link_to_dir"), EPERM},
        {in("missing"), ENOENT}, {in("dangling"), ENOENT}, {in("file/x"), ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        // The parameter pack lets one lambda serve both overloads: empty, it calls the throwing
        // form; with one error_code, the reporting form. The returned value is checked only in the
        // latter, because a throw leaves the lambda before the comparison.
        expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_EQ(fs::file_size(c.p, ec...), all_bits); },
            "korvo::filesystem::file_size", sys_code(c.err), c.p);
    }
}

TEST_F(attributes, hard_link_count_counts_the_names_of_a_file) {
    make_tree(dir, {"f", "d/sub/"});

    error_code ec = stale();
    EXPECT_EQ(fs::hard_link_count(in("f"), ec), 1u);
    EXPECT_FALSE(ec);
    ASSERT_EQ(::link(in("f").c_str(), in("g").c_str()), 0);
    EXPECT_EQ(fs::hard_link_count(in("f")), 2u);
    // File systems differ in how they count a directory's links: some add one for each
    // subdirectory, others report a fixed 1. The expected value is therefore taken from stat and
    // not written as a number.
    EXPECT_EQ(fs::hard_link_count(in("d")), stat_of(in("d")).st_nlink);

    // The failure value here is 0, unlike file_size, which returns all bits set.
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_EQ(fs::hard_link_count(in("missing"), ec...), 0u); },
        "korvo::filesystem::hard_link_count", sys_code(ENOENT), in("missing"));
}

TEST_F(attributes, last_write_time_reads_the_modification_time_through_links) {
    korvo_test::write_file(in("f"));
    // The two times differ, so returning the access time by mistake would give 1000 and fail.
    set_times(in("f"), 1000, 1234567890);
    korvo_test::make_symlink(in("f"), in("link"));

    error_code ec = stale();
    EXPECT_EQ(fs::last_write_time(in("f"), ec), 1234567890);
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::last_write_time(in("link")), 1234567890);

    expect_failure_in_both_forms(
        [&](auto&... ec) {
            // -1 is also a valid time, one second before the epoch, so a caller of the error_code
            // form has to look at the code to tell a failure from a date.
            EXPECT_EQ(fs::last_write_time(in("missing"), ec...), static_cast<std::time_t>(-1));
        },
        "korvo::filesystem::last_write_time", sys_code(ENOENT), in("missing"));
}

TEST_F(attributes, last_write_time_change_keeps_the_access_time) {
    korvo_test::write_file(in("f"));
    set_times(in("f"), 111111, 222222);
    korvo_test::make_symlink(in("f"), in("link"));

    error_code ec = stale();
    // utime has no way to leave one time alone, so the setter must read the old access time and
    // pass it back. A setter that skipped this would replace 111111 in the checks below.
    fs::last_write_time(in("f"), 333333, ec);
    EXPECT_FALSE(ec);
    struct stat st = stat_of(in("f"));
    EXPECT_EQ(st.st_mtime, 333333);
    EXPECT_EQ(st.st_atime, 111111);

    // Through a link the target changes.
    fs::last_write_time(in("link"), 444444);
    st = stat_of(in("f"));
    EXPECT_EQ(st.st_mtime, 444444);
    EXPECT_EQ(st.st_atime, 111111);
}

TEST_F(attributes, last_write_time_change_of_a_missing_file_calls_no_utime) {
    korvo_test::interposer sys;
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::last_write_time(in("missing"), 1000, ec...); },
        "korvo::filesystem::last_write_time", sys_code(ENOENT), in("missing"));
    // The ENOENT has to come from an earlier step than utime, so the count stays 0 over both
    // forms.
    EXPECT_EQ(sys.count(korvo_test::sys::utime), 0);
}

TEST_F(attributes, last_write_time_change_reports_a_failed_utime) {
    korvo_test::write_file(in("f"));
    set_times(in("f"), 1000, 2000);
    korvo_test::interposer sys;
    // The fault has to outlast the first form, since the second one runs under the same setting
    // and must fail with EROFS too.
    sys.fail(korvo_test::sys::utime, EROFS, 0, -1);
    expect_failure_in_both_forms([&](auto&... ec) { fs::last_write_time(in("f"), 5000, ec...); },
                                 "korvo::filesystem::last_write_time", sys_code(EROFS), in("f"));
    // One utime call for each of the two forms. The time checked next is still 2000 and not 5000,
    // because neither call reached the file.
    EXPECT_EQ(sys.count(korvo_test::sys::utime, in("f")), 2);
    EXPECT_EQ(stat_of(in("f")).st_mtime, 2000);
}

TEST_F(attributes, is_empty_of_a_file_is_true_without_bytes) {
    korvo_test::write_file(in("empty"));
    korvo_test::write_file(in("full"), "x");
    korvo_test::make_fifo(in("fifo"));
    korvo_test::make_symlink(in("full"), in("link_to_full"));

    error_code ec = stale();
    EXPECT_TRUE(fs::is_empty(in("empty"), ec));
    EXPECT_FALSE(ec);
    EXPECT_FALSE(fs::is_empty(in("full")));
    // A fifo and /dev/null report size 0 and so count as empty. The answer must come from the
    // status: a blocking open of a fifo for reading would wait for a writer that this test does
    // not have.
    EXPECT_TRUE(fs::is_empty(in("fifo")));
    EXPECT_FALSE(fs::is_empty(in("link_to_full")));
    EXPECT_TRUE(fs::is_empty("/dev/null"));
}

TEST_F(attributes, is_empty_of_a_missing_path_is_enoent) {
    korvo_test::make_symlink(in("nowhere"), in("dangling"));
    for (const std::string& p : {in("missing"), in("dangling")}) {
        SCOPED_TRACE(p);
        // A path that does not exist is reported as not empty, along with the code. A directory
        // that exists but cannot be listed gives true instead, as a later test checks.
        expect_failure_in_both_forms([&](auto&... ec) { EXPECT_FALSE(fs::is_empty(p, ec...)); },
                                     "korvo::filesystem::is_empty", sys_code(ENOENT), p);
    }
}

TEST_F(attributes, is_empty_of_a_directory_sees_hidden_entries_and_follows_links) {
    make_tree(dir, {"empty/", "hidden/.x", "subdir/d/", "link_to_empty -> " + in("empty"),
                    "link_to_hidden -> " + in("hidden")});

    struct {
        std::string p;
        bool empty;
    } cases[] = {
        {in("empty"), true},         {in("hidden"), false},         {in("subdir"), false},
        {in("link_to_empty"), true}, {in("link_to_hidden"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        // Made anew for each case, so a code cleared by one call cannot hide that the next one
        // left it alone.
        error_code ec = stale();
        EXPECT_EQ(fs::is_empty(c.p, ec), c.empty);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(fs::is_empty(c.p), c.empty);
    }
}

// A directory that cannot be listed: the error_code form answers true with the code set (the
// caller must look at the code); the throwing form throws the iterator's error.
TEST_F(attributes, is_empty_of_an_unreadable_directory_is_true_with_the_code_set) {
    // Mode 0300 grants write and search but not read: the file below can be created by its path,
    // yet listing the directory fails with EACCES.
    korvo_test::make_dir(in("locked"), 0300);
    korvo_test::write_file(in("locked/f"));
    korvo_test::give_to_nobody(dir);
    const std::string p = in("locked");
    // A privileged process is not held back by permission bits, so the listing would succeed
    // without this switch of identity.
    korvo_test::run_unprivileged([&] {
        expect_failure_in_both_forms([&](auto&... ec) { EXPECT_TRUE(fs::is_empty(p, ec...)); },
                                     "korvo::filesystem::directory_iterator::construct",
                                     sys_code(EACCES), p);
    });
}

TEST_F(attributes, equivalent_is_true_only_for_one_file_under_two_names) {
    korvo_test::write_file(in("f"), "same");
    // The twin has the same contents, size and times as f, so a comparison of attributes would
    // take them for one file. Only the identity of the file itself, its device and inode, tells
    // them apart.
    korvo_test::write_file(in("twin"), "same");
    set_times(in("f"), 1000, 2000);
    set_times(in("twin"), 1000, 2000);
    ASSERT_EQ(::link(in("f").c_str(), in("hard").c_str()), 0);
    korvo_test::make_symlink(in("f"), in("soft"));
    korvo_test::make_dir(in("d"));
    korvo_test::make_symlink(in("d"), in("link_to_d"));

    // One missing path is an answer, false without an error, in either position. An error needs
    // both to be missing, which the next test covers.
    struct {
        std::string p1, p2;
        bool same;
    } cases[] = {
        {in("f"), in("f"), true},        {in("f"), in("hard"), true},
        {in("soft"), in("f"), true},     {in("d"), in("link_to_d"), true},
        {in("d/../f"), in("f"), true},   {in("f"), in("twin"), false},
        {in("f"), in("d"), false},       {in("f"), in("missing"), false},
        {in("missing"), in("f"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p1 + " vs " + c.p2);
        error_code ec = stale();
        EXPECT_EQ(fs::equivalent(c.p1, c.p2, ec), c.same);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(fs::equivalent(c.p1, c.p2), c.same);
    }
}

TEST_F(attributes, equivalent_of_two_missing_paths_is_an_error) {
    korvo_test::make_symlink(in("nowhere"), in("dangling"));
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_FALSE(fs::equivalent(in("missing"), in("dangling"), ec...)); },
        "korvo::filesystem::equivalent", sys_code(ENOENT), in("missing"), in("dangling"));

    // The first path's failure is the one reported.
    korvo_test::write_file(in("file"));
    error_code ec;
    EXPECT_FALSE(fs::equivalent(in("file/x"), in("missing"), ec));
    EXPECT_EQ(ec, sys_code(ENOTDIR));
    // With the arguments exchanged, the reported code changes from ENOTDIR to ENOENT, which shows
    // that it follows the position and not the kind of failure.
    EXPECT_FALSE(fs::equivalent(in("missing"), in("file/x"), ec));
    EXPECT_EQ(ec, sys_code(ENOENT));
}

TEST_F(attributes, space_gives_the_counts_of_statfs) {
    struct statfs vfs;
    ASSERT_EQ(::statfs(dir.c_str(), &vfs), 0);
    error_code ec = stale();
    fs::space_counts s = fs::space(dir, ec);
    EXPECT_FALSE(ec);
    // Both factors are widened before the multiplication so that the product cannot overflow a
    // narrower type. The total alone is compared exactly, because the free counts can change
    // between the two queries when anything else writes to the file system.
    EXPECT_EQ(s.total_bytes,
              static_cast<std::uintmax_t>(vfs.f_blocks) * static_cast<std::uintmax_t>(vfs.f_bsize));
    EXPECT_GT(s.total_bytes, 0u);
    EXPECT_LE(s.free_bytes, s.total_bytes);
    // Available can be lower than free, as file systems may hold back blocks for privileged users.
    EXPECT_LE(s.available_bytes, s.free_bytes);
    EXPECT_EQ(s.total_bytes, fs::space(dir).total_bytes);
}

TEST_F(attributes, space_of_a_missing_path_is_zero_with_enoent) {
    expect_failure_in_both_forms(
        [&](auto&... ec) {
            const fs::space_counts s = fs::space(in("missing"), ec...);
            EXPECT_EQ(s.total_bytes, 0u);
            EXPECT_EQ(s.free_bytes, 0u);
            EXPECT_EQ(s.available_bytes, 0u);
        },
        "korvo::filesystem::space", sys_code(ENOENT), in("missing"));
}

TEST_F(attributes, resize_file_grows_with_zeros_and_shrinks) {
    korvo_test::write_file(in("f"), "hello");
    error_code ec = stale();
    fs::resize_file(in("f"), 8, ec);
    EXPECT_FALSE(ec);
    // The explicit length 8 keeps the three NUL bytes; built from the literal alone, the string
    // would end after "hello" with 5 characters.
    EXPECT_EQ(korvo_test::read_file(in("f")), std::string("hello\0\0\0", 8));
    fs::resize_file(in("f"), 2);
    EXPECT_EQ(korvo_test::read_file(in("f")), "he");
    fs::resize_file(in("f"), 0);
    EXPECT_EQ(stat_of(in("f")).st_size, 0);

    expect_failure_in_both_forms([&](auto&... ec) { fs::resize_file(in("missing"), 0, ec...); },
                                 "korvo::filesystem::resize_file", sys_code(ENOENT), in("missing"));
    // Resizing must not create the file, as opening it with O_CREAT would.
    EXPECT_FALSE(korvo_test::path_exists(in("missing")));
}

TEST_F(attributes, resize_file_above_the_signed_maximum_makes_no_call) {
    korvo_test::write_file(in("f"), "keep");
    // 2^63 is one more than the largest signed 64-bit offset. Passed on unchecked it would turn
    // negative, and all_bits would become -1.
    const std::uintmax_t too_big = std::uintmax_t(1) << 63;
    korvo_test::interposer sys;
    for (std::uintmax_t size : {too_big, all_bits})
        expect_failure_in_both_forms([&](auto&... ec) { fs::resize_file(in("f"), size, ec...); },
                                     "korvo::filesystem::resize_file", sys_code(EFBIG), in("f"));
    // The counts cover four attempts, two sizes in two forms. They are read before read_file,
    // which has to open the file itself.
    EXPECT_EQ(sys.count(korvo_test::sys::truncate), 0);
    EXPECT_EQ(sys.count(korvo_test::sys::open), 0);
    EXPECT_EQ(sys.count(korvo_test::sys::stat), 0);
    EXPECT_EQ(korvo_test::read_file(in("f")), "keep");
    // Sizes up to the signed maximum are supported.
    EXPECT_TRUE(fs::possible_large_file_size_support());
}

TEST_F(attributes, rename_replaces_an_existing_file) {
    korvo_test::write_file(in("old"), "new content");
    korvo_test::write_file(in("target"), "old content");
    error_code ec = stale();
    fs::rename(in("old"), in("target"), ec);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(korvo_test::path_exists(in("old")));
    EXPECT_EQ(korvo_test::read_file(in("target")), "new content");

    fs::rename(in("target"), in("back"));
    EXPECT_EQ(korvo_test::read_file(in("back")), "new content");
}

TEST_F(attributes, rename_failures_leave_both_paths_as_they_were) {
    make_tree(dir, {"src/a=a", "full/b=b"});

    error_code ec;
    fs::rename(in("src"), in("full"), ec);
    // POSIX lets a rename onto a directory that is not empty fail with either code. The one seen
    // here is kept in `refused`, and the throwing form must then report exactly the same.
    EXPECT_TRUE(ec == sys_code(ENOTEMPTY) || ec == sys_code(EEXIST)) << ec.message();
    const error_code refused = ec;
    expect_fs_error([&] { fs::rename(in("src"), in("full")); }, "korvo::filesystem::rename",
                    refused, in("src"), in("full"));
    EXPECT_EQ(korvo_test::read_file(in("src/a")), "a");
    EXPECT_EQ(korvo_test::read_file(in("full/b")), "b");

    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::rename(in("missing"), in("other"), ec...); },
        "korvo::filesystem::rename", sys_code(ENOENT), in("missing"), in("other"));
}
