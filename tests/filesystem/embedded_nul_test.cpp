// SPDX-License-Identifier: MIT (see LICENSE)
// Paths holding a NUL: every operation refuses them, and the lexical algebra keeps every byte.
// The system would read a shorter name, so each operation fails with EINVAL and changes nothing.
#include <korvo/filesystem/atomic_file.hpp>
#include <korvo/filesystem/directory_handle.hpp>
#include <korvo/filesystem/file_lock.hpp>
#include <korvo/filesystem/operations.hpp>
#include <korvo/filesystem/rename_options.hpp>
#include <korvo/filesystem/temporary.hpp>
#include <korvo/filesystem/walk.hpp>

#include "support/expect.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/stat.h>

namespace fs = korvo::filesystem;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::sys_code;

namespace {

using embedded_nul = korvo_test::temp_dir_test;

// The NUL is appended as a single char, because a "\0" literal would be read up to its terminator
// and add nothing. The tail is read that way too, so it cannot hold a NUL of its own. For example,
// with_nul("a", "b") has 3 bytes: a, NUL, b.
std::string with_nul(const std::string& head, const char* tail) {
    return head + '\0' + tail;
}

} // namespace

TEST_F(embedded_nul, lexical_algebra_keeps_every_byte) {
    // The explicit count is needed: without it the string would end at the NUL and hold 1 byte
    // instead of the 6 of a, NUL and ".tmp".
    const fs::path p(std::string("a\0.tmp", 6));
    EXPECT_EQ(p.native().size(), 6u);
    EXPECT_EQ(p.extension().native(), ".tmp");
    // The stem is what stands before the last dot, so the NUL stays as its second byte.
    EXPECT_EQ(p.stem().native(), std::string("a\0", 2));
    EXPECT_EQ((fs::path("d") / p).native(), std::string("d/a\0.tmp", 8));
}

// Each NUL path cut at the NUL names an existing file, directory or link of the fixture,
// so a call that reached the system would act on it.
TEST_F(embedded_nul, every_operation_refuses_the_path_and_changes_nothing) {
    korvo_test::make_tree(dir, {"a=A", "d/f=F", "l -> a", "x/"});
    const std::string a = with_nul(in("a"), ".tmp");
    // Taken lexically, the element made of d and the NUL is cancelled by "..", which leaves x, an
    // existing directory. A check made after normalisation would find no NUL and let the path
    // through.
    const std::string d = with_nul(in("d"), "/../x");
    const std::string l = with_nul(in("l"), "/../../x");
    // Cut at the NUL, this one names nothing that exists yet. A creating call that let it through
    // would make n, which is looked for again at the end.
    const std::string fresh = with_nul(in("n"), "/../x");
    const std::string good = in("a");
    const std::string target = in("t");
    // Taken once and compared after each refused call, so a lasting change made by one call also
    // fails the calls after it.
    const std::string before = korvo_test::snapshot(dir);

    // Each call runs both forms of one operation from one callable, and changes nothing.
    const auto refused = [&](const char* message, const std::string& p1, const std::string& p2,
                             auto op) {
        // The trace names the operation, since the expectations of every call fail on the same
        // lines below.
        SCOPED_TRACE(message);
        // op takes a pack of error codes: called with none it picks the throwing overload, called
        // with one the error_code overload. p1 and p2 are the paths expected in the failure, with
        // the NUL and what follows it.
        expect_failure_in_both_forms(op, message, sys_code(EINVAL), p1, p2);
        EXPECT_EQ(korvo_test::snapshot(dir), before);
    };
    // This becomes the text stored in a link, not a path to be looked up, and it has to be refused
    // all the same.
    const std::string text = with_nul("a", "b");
    // The missing parent n comes before the NUL, so a check made one element at a time would
    // create n before it failed.
    const std::string nested = with_nul(in("n/m"), "/x");
    // The NUL is the last byte here; cut there, the path names the existing file d/f.
    const std::string file_in_d = with_nul(in("d/f"), "");
    const auto overwrite = fs::copy_option::overwrite_existing;
    refused("korvo::filesystem::status", a, "", [&](auto&... ec) { (void)fs::status(a, ec...); });
    refused("korvo::filesystem::status", l, "",
            [&](auto&... ec) { (void)fs::symlink_status(l, ec...); });
    // exists has to fail here instead of answering false, and the failure carries the name of
    // status.
    refused("korvo::filesystem::status", d, "", [&](auto&... ec) { (void)fs::exists(d, ec...); });
    refused("korvo::filesystem::status", d, "",
            [&](auto&... ec) { (void)fs::is_directory(d, ec...); });
    refused("korvo::filesystem::file_size", a, "",
            [&](auto&... ec) { (void)fs::file_size(a, ec...); });
    refused("korvo::filesystem::hard_link_count", a, "",
            [&](auto&... ec) { (void)fs::hard_link_count(a, ec...); });
    // Both overloads are covered, here with a plain number and below with a file_time.
    refused("korvo::filesystem::last_write_time", a, "",
            [&](auto&... ec) { fs::last_write_time(a, 1, ec...); });
    const fs::file_time t(std::chrono::seconds(1));
    refused("korvo::filesystem::last_write_time", a, "",
            [&](auto&... ec) { fs::last_write_time(a, t, ec...); });
    refused("korvo::filesystem::set_file_times", l, "",
            [&](auto&... ec) { fs::set_file_times(l, t, t, ec...); });
    refused("korvo::filesystem::metadata", l, "",
            [&](auto&... ec) { (void)fs::metadata(l, ec...); });
    refused("korvo::filesystem::symlink_metadata", l, "",
            [&](auto&... ec) { (void)fs::symlink_metadata(l, ec...); });
    // The entry is built inside the callable, but the refusal comes from metadata(): the last test
    // shows that building an entry from such a path succeeds.
    refused("korvo::filesystem::metadata", a, "",
            [&](auto&... ec) { (void)fs::directory_entry(a).metadata(ec...); });
    refused("korvo::filesystem::is_empty", d, "",
            [&](auto&... ec) { (void)fs::is_empty(d, ec...); });
    refused("korvo::filesystem::equivalent", a, good,
            [&](auto&... ec) { (void)fs::equivalent(a, good, ec...); });
    // The same pair in the other order: a valid first path must not hide the NUL in the second.
    refused("korvo::filesystem::equivalent", good, a,
            [&](auto&... ec) { (void)fs::equivalent(good, a, ec...); });
    refused("korvo::filesystem::space", d, "", [&](auto&... ec) { (void)fs::space(d, ec...); });
    refused("korvo::filesystem::resize_file", a, "",
            [&](auto&... ec) { fs::resize_file(a, 0, ec...); });
    refused("korvo::filesystem::rename", a, target,
            [&](auto&... ec) { fs::rename(a, target, ec...); });
    refused("korvo::filesystem::rename", good, d, [&](auto&... ec) { fs::rename(good, d, ec...); });
    refused("korvo::filesystem::permissions", a, "",
            [&](auto&... ec) { fs::permissions(a, fs::no_perms, ec...); });
    refused("korvo::filesystem::create_directory", fresh, "",
            [&](auto&... ec) { fs::create_directory(fresh, ec...); });
    refused("korvo::filesystem::create_directories", nested, "",
            [&](auto&... ec) { fs::create_directories(nested, ec...); });
    refused("korvo::filesystem::create_symlink", text, target,
            [&](auto&... ec) { fs::create_symlink(text, target, ec...); });
    refused("korvo::filesystem::create_directory_symlink", good, fresh,
            [&](auto&... ec) { fs::create_directory_symlink(good, fresh, ec...); });
    refused("korvo::filesystem::create_hard_link", a, target,
            [&](auto&... ec) { fs::create_hard_link(a, target, ec...); });
    refused("korvo::filesystem::copy", a, target, [&](auto&... ec) { fs::copy(a, target, ec...); });
    // A bad source is reported under the name of copy, while a bad destination for a regular file
    // is reported under that of copy_file.
    refused("korvo::filesystem::copy_file", good, d,
            [&](auto&... ec) { fs::copy(good, d, ec...); });
    refused("korvo::filesystem::copy_file", a, target,
            [&](auto&... ec) { fs::copy_file(a, target, ec...); });
    // With overwrite_existing, a path cut at the NUL would have the contents of d/f replaced by
    // those of a.
    refused("korvo::filesystem::copy_file", good, file_in_d,
            [&](auto&... ec) { fs::copy_file(good, file_in_d, overwrite, ec...); });
    refused("korvo::filesystem::copy_directory", d, target,
            [&](auto&... ec) { fs::copy_directory(d, target, ec...); });
    // The first step of copying a link is to read it, so the failure has the name of read_symlink
    // and carries the source alone.
    refused("korvo::filesystem::read_symlink", l, "",
            [&](auto&... ec) { fs::copy_symlink(l, target, ec...); });
    refused("korvo::filesystem::remove", a, "", [&](auto&... ec) { fs::remove(a, ec...); });
    refused("korvo::filesystem::remove_all", d, "", [&](auto&... ec) { fs::remove_all(d, ec...); });
    refused("korvo::filesystem::remove_all", d, "",
            [&](auto&... ec) { fs::remove_all(d, {}, 4, ec...); });
    refused("korvo::filesystem::copy", a, target,
            [&](auto&... ec) { fs::copy(a, target, fs::copy_options::recursive, {}, 4, ec...); });
    // The range form can fail when the walk is built or while it advances, so the whole loop
    // belongs inside the callable.
    refused("korvo::filesystem::walk", d, "", [&](auto&... ec) {
        for (const fs::walk_entry& e : fs::walk(d, fs::walk_options(), ec...))
            (void)e;
    });
    refused("korvo::filesystem::walk", d, "", [&](auto&... ec) {
        fs::walk(
            d, fs::walk_options(), [](const fs::walk_entry&) {}, ec...);
    });
    // The working directory belongs to the process and not to the tree, so the snapshot cannot
    // notice a change of it; the expected failure has to.
    refused("korvo::filesystem::current_path", d, "",
            [&](auto&... ec) { fs::current_path(d, ec...); });
    refused("korvo::filesystem::read_symlink", l, "",
            [&](auto&... ec) { (void)fs::read_symlink(l, ec...); });
    refused("korvo::filesystem::canonical", l, "",
            [&](auto&... ec) { (void)fs::canonical(l, ec...); });
    // Normalising would reduce this path to x and lose the NUL, so the refusal has to come before
    // that step.
    refused("korvo::filesystem::weakly_canonical", d, "",
            [&](auto&... ec) { (void)fs::weakly_canonical(d, ec...); });
    refused("korvo::filesystem::relative", d, "",
            [&](auto&... ec) { (void)fs::relative(d, "/", ec...); });
    refused("korvo::filesystem::directory_iterator::construct", d, "",
            [&](auto&... ec) { fs::directory_iterator(d, ec...); });
    refused("korvo::filesystem::directory_iterator::construct", d, "",
            [&](auto&... ec) { fs::recursive_directory_iterator(d, ec...); });
    refused("korvo::filesystem::rename", a, target,
            [&](auto&... ec) { fs::rename(a, target, fs::rename_options::no_replace, ec...); });
    // Cut at the NUL both names exist, as an exchange requires, so a call that got through would
    // swap the file a with the directory d.
    refused("korvo::filesystem::rename", good, d,
            [&](auto&... ec) { fs::rename(good, d, fs::rename_options::exchange, ec...); });
    // The constructor itself must refuse, since nothing is written or committed here.
    refused("korvo::filesystem::atomic_file", a, "",
            [&](auto&... ec) { fs::atomic_file f(a, ec...); });
    refused("korvo::filesystem::write_file_atomically", file_in_d, "",
            [&](auto&... ec) { fs::write_file_atomically(file_in_d, "x", ec...); });
    refused("korvo::filesystem::create_temporary_directory", d, "",
            [&](auto&... ec) { (void)fs::create_temporary_directory(d, ec...); });
    refused("korvo::filesystem::create_temporary_directory", d, "",
            [&](auto&... ec) { fs::temporary_directory t(d, ec...); });
    refused("korvo::filesystem::temporary_file", d, "",
            [&](auto&... ec) { fs::temporary_file t(d, ec...); });
    refused("korvo::filesystem::file_lock", a, "", [&](auto&... ec) { fs::file_lock l(a, ec...); });
    // Beneath a handle, the directory named relative to it.
    const fs::directory_handle h(dir);
    // The path is handed over relative to the handle, while the failure is expected to show it
    // joined to the test's directory, hence in(rel) below.
    const std::string rel = with_nul("d", "/../x");
    refused("korvo::filesystem::create_temporary_directory", in(rel), "",
            [&](auto&... ec) { (void)fs::create_temporary_directory(h, rel, ec...); });
    refused("korvo::filesystem::create_temporary_directory", in(rel), "",
            [&](auto&... ec) { fs::temporary_directory t(h, rel, ec...); });
    refused("korvo::filesystem::temporary_file", in(rel), "",
            [&](auto&... ec) { fs::temporary_file t(h, rel, ec...); });
    // Nothing was made either.
    EXPECT_FALSE(korvo_test::path_exists(target));
    // Both fresh and nested would have left n behind if they had been cut at the NUL.
    EXPECT_FALSE(korvo_test::path_exists(in("n")));
}

TEST_F(embedded_nul, entries_answer_their_status_queries_with_the_refusal) {
    korvo_test::make_dir(in("d"));
    // Building the entry does not fail: it keeps the path as given, and the refusal comes when a
    // status is asked for.
    const fs::directory_entry entry(with_nul(in("d"), "/x"));
    // In the throwing form the exception leaves before the comparison is made. In the error_code
    // form the call returns, and status_unavailable is the type that goes with the error.
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_EQ(entry.status(ec...).type(), fs::status_unavailable); },
        "korvo::filesystem::status", sys_code(EINVAL), entry.path().native());
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_EQ(entry.symlink_status(ec...).type(), fs::status_unavailable); },
        "korvo::filesystem::status", sys_code(EINVAL), entry.path().native());
}
