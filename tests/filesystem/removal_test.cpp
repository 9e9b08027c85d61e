// SPDX-License-Identifier: MIT (see LICENSE)
// Removal: remove of single entries and remove_all of whole trees, and how each failure is told.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/swapper.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::expect_fs_error;
using korvo_test::make_tree;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

using removal = korvo_test::temp_dir_test;

// The names of a directory in the order readdir delivers them, "." and ".." included when
// `dots` is set.
std::vector<std::string> listing(const std::string& d, bool dots = false) {
    std::vector<std::string> names;
    // A directory that cannot be opened fails the running test and gives an empty list, so callers
    // must not read an empty result as proof of an empty directory.
    DIR* s = ::opendir(d.c_str());
    if (!s) {
        ADD_FAILURE() << "opendir " << d;
        return names;
    }
    while (const struct dirent* e = ::readdir(s)) {
        // The name is copied out at once, since the next readdir on the same stream may overwrite
        // the record.
        std::string n = e->d_name;
        if (dots || (n != "." && n != ".."))
            names.push_back(n);
    }
    ::closedir(s);
    return names;
}

// Entries below d (not d itself), links not followed.
int count_below(const std::string& d) {
    // An entry is counted before it is entered, so a subdirectory counts once itself plus once for
    // each thing below it: sub, sub/keep and file make 3.
    int n = 0;
    for (const std::string& name : listing(d)) {
        ++n;
        if (korvo_test::is_dir(d + "/" + name))
            n += count_below(d + "/" + name);
    }
    return n;
}

// The listing holds a descriptor of its own while it reads, and that one is counted too. The
// number is therefore useful only in comparison with another call, where the extra one cancels
// out.
int open_fds() {
    return static_cast<int>(listing("/proc/self/fd").size());
}

// dir t holding n files f0..f(n-1).
void make_flat(const std::string& t, int n) {
    korvo_test::make_dir(t);
    for (int i = 0; i < n; ++i)
        korvo_test::write_file(t + "/f" + std::to_string(i), "x");
}

} // namespace

//
// remove
//

TEST_F(removal, remove_deletes_one_entry_of_each_kind_without_following_links) {
    make_tree(dir, {"target/keep=data"});
    for (const char* form : {"code", "throw"}) {
        SCOPED_TRACE(form);
        // The form is part of each name, so the second pass creates its own five entries and does
        // not depend on the first having removed anything.
        const std::string f = in(std::string("f_") + form);
        const std::string d = in(std::string("d_") + form);
        const std::string l = in(std::string("l_") + form);
        const std::string dl = in(std::string("dangling_") + form);
        const std::string p = in(std::string("fifo_") + form);
        korvo_test::write_file(f);
        korvo_test::make_dir(d);
        korvo_test::make_symlink(in("target"), l);
        korvo_test::make_symlink(in("nowhere"), dl);
        korvo_test::make_fifo(p);
        for (const std::string& e : {f, d, l, dl, p}) {
            SCOPED_TRACE(e);
            if (std::string(form) == "code") {
                error_code ec = stale();
                EXPECT_TRUE(fs::remove(e, ec));
                EXPECT_FALSE(ec);
            } else {
                EXPECT_TRUE(fs::remove(e));
            }
            EXPECT_FALSE(korvo_test::path_exists(e));
        }
    }
    // Two links to target were removed by now, one per form. The file inside still being readable
    // shows that the deletion took the link and not what it points to.
    EXPECT_EQ(korvo_test::read_file(in("target/keep")), "data");
}

TEST_F(removal, remove_of_a_missing_path_is_false_without_error) {
    korvo_test::write_file(in("f"));
    // The second path runs through a regular file, for which the system answers ENOTDIR and not
    // ENOENT. Both mean that there is nothing to remove.
    for (const std::string& p : {in("missing"), in("f/x")}) {
        SCOPED_TRACE(p);
        error_code ec = stale();
        EXPECT_FALSE(fs::remove(p, ec));
        EXPECT_FALSE(ec);
        EXPECT_FALSE(fs::remove(p));
    }
}

TEST_F(removal, remove_of_a_non_empty_directory_reports_rmdir) {
    make_tree(dir, {"d/x"});
    // The parameter pack lets one body serve both overloads: with an error_code argument it calls
    // the reporting form, and with an empty pack the throwing one, where the inner expectation is
    // never reached.
    expect_failure_in_both_forms([&](auto&... ec) { EXPECT_FALSE(fs::remove(in("d"), ec...)); },
                                 "korvo::filesystem::remove", sys_code(ENOTEMPTY), in("d"));
    EXPECT_TRUE(korvo_test::path_exists(in("d/x")));
}

TEST_F(removal, permission_failures_of_the_query_and_of_the_deletion) {
    // The two directories fail at different stages. Mode 0555 on ro lets f be looked up but not
    // unlinked, because deletion needs write permission on the directory. Mode 0 on locked denies
    // the search, so even the first query of f fails.
    make_tree(dir, {"ro/f", "locked/f"});
    ::chmod(in("ro").c_str(), 0555);
    ::chmod(in("locked").c_str(), 0);
    korvo_test::give_to_nobody(dir);
    korvo_test::run_unprivileged([&] {
        struct {
            const char* name;
            const char* remove_all_message;
        } rows[] = {
            {"ro/f", "korvo::filesystem::remove"}, // the deletion fails
            // The first query fails: each operation names itself.
            {"locked/f", "korvo::filesystem::remove_all"},
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            const std::string p = in(r.name);
            expect_failure_in_both_forms([&](auto&... ec) { EXPECT_FALSE(fs::remove(p, ec...)); },
                                         "korvo::filesystem::remove", sys_code(EACCES), p);
            // Here the message depends on the stage: a failed deletion is reported under the name
            // of remove, a failed first query under remove_all. The count is 0 in both rows, as
            // nothing was deleted.
            expect_failure_in_both_forms(
                [&](auto&... ec) { EXPECT_EQ(fs::remove_all(p, ec...), 0u); }, r.remove_all_message,
                sys_code(EACCES), p);
        }
    });
    EXPECT_TRUE(korvo_test::path_exists(in("ro/f")));
}

//
// remove_all
//

TEST_F(removal, remove_all_counts_every_entry_it_deletes) {
    error_code ec = stale();
    EXPECT_EQ(fs::remove_all(in("missing"), ec), 0u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::remove_all(in("missing")), 0u);

    korvo_test::write_file(in("single"));
    EXPECT_EQ(fs::remove_all(in("single")), 1u);
    EXPECT_FALSE(korvo_test::path_exists(in("single")));

    make_tree(dir, {"small/a", "small/b", "small/empty/"});
    ec = stale();
    // The directory itself is counted along with its contents: small, a, b and empty make 4.
    EXPECT_EQ(fs::remove_all(in("small"), ec), 4u);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(korvo_test::path_exists(in("small")));

    // Every kind of entry, nested, and a top path with a trailing separator.
    make_tree(dir, {"t/a/b/f", "t/a/dangling -> nowhere", "t/c/", "t/g"});
    korvo_test::make_fifo(in("t/a/p"));
    // The eight are t, a, a/b, a/b/f, a/dangling, a/p, c and g.
    EXPECT_EQ(fs::remove_all(in("t/")), 8u);
    EXPECT_FALSE(korvo_test::path_exists(in("t")));

    // A deep chain: one descriptor per level, all released.
    const int fds = open_fds();
    std::string p = in("deep");
    korvo_test::make_dir(p);
    for (int i = 0; i < 200; ++i) {
        p += "/d";
        korvo_test::make_dir(p);
    }
    korvo_test::write_file(p + "/leaf");
    // The top directory, 200 nested ones and the leaf file make 202.
    EXPECT_EQ(fs::remove_all(in("deep"), ec), 202u);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(korvo_test::path_exists(in("deep")));
    // The depth of the chain makes a leak plain: a descriptor left open per level would raise this
    // number by about 200.
    EXPECT_EQ(open_fds(), fds);
}

TEST_F(removal, remove_all_deletes_links_as_links) {
    make_tree(dir, {"outside/sub/keep=data", "outside/file=data", "top_link -> " + in("outside")});
    // A link given as the top path counts as one entry and its target is not opened, so the result
    // is 1 although outside holds three entries.
    EXPECT_EQ(fs::remove_all(in("top_link")), 1u);
    EXPECT_FALSE(korvo_test::path_exists(in("top_link")));

    // The relative link resolves from inside t, so ../outside names the same directory as the
    // absolute one. Following either would delete the files checked at the end.
    make_tree(dir, {"t/", "t/to_dir -> " + in("outside"), "t/to_file -> " + in("outside/file"),
                    "t/relative -> ../outside"});
    error_code ec = stale();
    // The directory t and its three links make 4; nothing behind the links is counted.
    EXPECT_EQ(fs::remove_all(in("t"), ec), 4u);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(korvo_test::path_exists(in("t")));

    EXPECT_EQ(count_below(in("outside")), 3);
    EXPECT_EQ(korvo_test::read_file(in("outside/sub/keep")), "data");
    EXPECT_EQ(korvo_test::read_file(in("outside/file")), "data");
}

TEST_F(removal, remove_all_stops_at_a_file_it_cannot_delete) {
    // Six deletable files sit next to a subdirectory whose file cannot be unlinked. How many of
    // the six go first depends on where the listing places sub.
    make_flat(in("t"), 6);
    make_tree(dir, {"t/sub/f"});
    ::chmod(in("t/sub").c_str(), 0555);
    korvo_test::give_to_nobody(dir);
    korvo_test::run_unprivileged([&] {
        // The count is taken by hand before the call, with 1 added for t itself: t, six files, sub
        // and sub/f make 9. If two files precede sub in the listing, 7 entries remain and the call
        // must have returned 2.
        const int before = 1 + count_below(in("t"));
        error_code ec;
        const std::uintmax_t n = fs::remove_all(in("t"), ec);
        EXPECT_EQ(ec, sys_code(EACCES));
        // The partial count is exactly what is gone.
        EXPECT_EQ(static_cast<int>(n), before - (1 + count_below(in("t"))));
        EXPECT_TRUE(korvo_test::path_exists(in("t/sub/f")));

        // The second call starts from what the first one left. It may still delete files listed
        // before sub, but it stops at the same place, and the path in the error is the file that
        // could not be unlinked, not its directory.
        expect_fs_error([&] { fs::remove_all(in("t")); }, "korvo::filesystem::remove",
                        sys_code(EACCES), in("t/sub/f"));
        EXPECT_TRUE(korvo_test::path_exists(in("t/sub/f")));
    });
}

TEST_F(removal, remove_all_stops_at_a_directory_it_cannot_list) {
    // Mode 0333 leaves write and search permission but no read permission, so the directory can be
    // looked up but not opened for listing. Nothing else is in the tree, so the walk gets there
    // without having deleted anything and the count is 0.
    make_tree(dir, {"t/a/unreadable/f"});
    ::chmod(in("t/a/unreadable").c_str(), 0333);
    korvo_test::give_to_nobody(dir);
    korvo_test::run_unprivileged([&] {
        error_code ec;
        EXPECT_EQ(fs::remove_all(in("t"), ec), 0u);
        EXPECT_EQ(ec, sys_code(EACCES));
        // The argument ends in a separator, yet the reported path must contain just one between t
        // and a.
        expect_fs_error([&] { fs::remove_all(in("t/")); },
                        "korvo::filesystem::directory_iterator::construct", sys_code(EACCES),
                        in("t/a/unreadable"));
    });
    EXPECT_TRUE(korvo_test::path_exists(in("t/a/unreadable/f")));
}

TEST_F(removal, remove_all_deletes_in_listing_order_children_first) {
    make_flat(in("t"), 10);
    // The order has to be recorded before the first removal, because it is what the position of
    // the failure is checked against.
    const std::vector<std::string> order = listing(in("t"));
    ASSERT_EQ(order.size(), 10u);
    {
        korvo_test::interposer calls;
        // Three deletions are let through and the fourth fails, so the entry named in the error
        // must be order[3].
        calls.fail(sys::unlinkat, EIO, 3);
        expect_fs_error([&] { fs::remove_all(in("t")); }, "korvo::filesystem::remove",
                        sys_code(EIO), in("t/" + order[3]));
    }
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(korvo_test::path_exists(in("t/" + order[i])), i >= 3) << order[i];

    korvo_test::interposer calls;
    // Seven files are left. Two are deleted and the third attempt fails, so the error_code form
    // returns 2 along with the error: the count covers what was done before the stop.
    calls.fail(sys::unlinkat, EIO, 2);
    error_code ec;
    EXPECT_EQ(fs::remove_all(in("t"), ec), 2u);
    EXPECT_EQ(ec, sys_code(EIO));
}

TEST_F(removal, remove_all_works_through_descriptors_and_allocates_nothing) {
    // 3 directories (top included) and 6 other entries.
    make_tree(dir, {"t/f", "t/a/f", "t/a/b/f", "t/a/b/g", "t/link -> " + in("t/a")});
    korvo_test::make_fifo(in("t/a/p"));

    // The path object is built ahead of the block in which allocations fail. Passing a string to
    // the call instead would need a conversion, which may allocate.
    const fs::path top = in("t");
    static_assert(noexcept(fs::remove_all(top, std::declval<error_code&>())),
                  "the error_code form never throws");
    {
        korvo_test::interposer calls;
        calls.fail_allocations(0, -1);
        error_code ec;
        const std::uintmax_t n = fs::remove_all(top, ec);
        // Allocation has to work again before the expectations run, since the test framework and
        // the failure messages allocate themselves.
        calls.clear_faults();
        // The directories t, a and b, the four regular files, the link and the fifo make 9. The
        // per-entry counts below are 8 because the top is handled by its own lstat and rmdir.
        EXPECT_EQ(n, 9u);
        EXPECT_FALSE(ec) << ec.message();

        // No path below the top is resolved by name: one lstat and one rmdir for the top, then
        // one fstatat and one unlinkat per entry relative to its directory's descriptor.
        EXPECT_EQ(calls.count(sys::lstat), 1);
        EXPECT_EQ(calls.count(sys::stat), 0);
        EXPECT_EQ(calls.count(sys::rmdir), 1);
        EXPECT_EQ(calls.count(sys::unlink), 0);
        EXPECT_EQ(calls.count(sys::opendir), 0);
        EXPECT_EQ(calls.count(sys::fstatat), 8);
        // Subdirectories are included here: a and b are removed through the descriptor of their
        // parent, which is why rmdir is called just once.
        EXPECT_EQ(calls.count(sys::unlinkat), 8);
        // One open, one stream and one close for each of t, a and b. The link to a is not opened,
        // or there would be a fourth.
        EXPECT_EQ(calls.count(sys::openat), 3);
        EXPECT_EQ(calls.count(sys::fdopendir), 3);
        EXPECT_EQ(calls.count(sys::closedir), 3);
        // Each directory is opened only as a directory and never through a final link.
        for (const std::string& name : {in("t"), std::string("a"), std::string("b")})
            EXPECT_EQ(calls.last_open_flags(name) & (O_DIRECTORY | O_NOFOLLOW),
                      O_DIRECTORY | O_NOFOLLOW)
                << name;
    }
    EXPECT_FALSE(korvo_test::path_exists(in("t")));
}

TEST_F(removal, remove_all_reports_listing_failures_with_the_directory_path) {
    // The baseline for the whole test. Several of the failures below strike while directories are
    // already open, so each error path has to release what it holds.
    const int fds = open_fds();
    // A failing first read of the top directory: its path without the trailing separator.
    make_flat(in("t"), 2);
    {
        korvo_test::interposer calls;
        // The read fails before any entry has been seen, so both files of t must survive and the
        // error_code form below returns 0.
        calls.fail(sys::readdir, EIO);
        expect_fs_error([&] { fs::remove_all(in("t/")); },
                        "korvo::filesystem::directory_iterator::operator++", sys_code(EIO),
                        in("t"));
        calls.fail(sys::readdir, EIO);
        error_code ec;
        EXPECT_EQ(fs::remove_all(in("t"), ec), 0u);
        EXPECT_EQ(ec, sys_code(EIO));
    }
    EXPECT_EQ(count_below(in("t")), 2);

    // The first read of a subdirectory: t holds only sub, so its position is known.
    make_tree(dir, {"u/sub/x"});
    // The dot entries are kept because the walk reads those records as well, and the fault is
    // placed by counting reads.
    const std::vector<std::string> raw = listing(in("u"), true);
    int sub_reads = 0;
    // The loop needs no bound, since sub was created just above. It ends with the number of
    // records that come before sub.
    while (raw[static_cast<std::size_t>(sub_reads)] != "sub")
        ++sub_reads;
    {
        korvo_test::interposer calls;
        // The reads let through are those before sub and the one that returns sub. With the order
        // ".", "..", "sub", sub_reads is 2, three reads pass and the fourth is the first inside
        // u/sub. This relies on the walk entering a directory as soon as its record is read.
        calls.fail(sys::readdir, EIO, sub_reads + 1);
        expect_fs_error([&] { fs::remove_all(in("u")); },
                        "korvo::filesystem::directory_iterator::operator++", sys_code(EIO),
                        in("u/sub"));
    }

    // A failing close after the last record of the deepest directory.
    korvo_test::make_dir(in("u/sub/deeper"));
    {
        korvo_test::interposer calls;
        // Children are finished before their parents, so the first stream to be closed is that of
        // the deepest directory. It is removed only after its close succeeded, which is why it
        // still exists afterwards.
        calls.fail(sys::closedir, EIO);
        expect_fs_error([&] { fs::remove_all(in("u")); },
                        "korvo::filesystem::directory_iterator::operator++", sys_code(EIO),
                        in("u/sub/deeper"));
    }
    EXPECT_TRUE(korvo_test::path_exists(in("u/sub/deeper")));

    // Opening a directory fails: the top, then a subdirectory, then the stream.
    {
        korvo_test::interposer calls;
        // The last argument narrows the fault to one name. The top is opened under its full path,
        // while a subdirectory is opened under its bare name relative to its parent, hence "sub"
        // in the next case.
        calls.fail(sys::openat, EMFILE, 0, 1, in("u"));
        expect_fs_error([&] { fs::remove_all(in("u")); },
                        "korvo::filesystem::directory_iterator::construct", sys_code(EMFILE),
                        in("u"));
        calls.fail(sys::openat, EMFILE, 0, 1, "sub");
        expect_fs_error([&] { fs::remove_all(in("u")); },
                        "korvo::filesystem::directory_iterator::construct", sys_code(EMFILE),
                        in("u/sub"));
        // The stream for u is let through and the one for sub fails. By then openat has already
        // produced a descriptor for sub that no stream owns, so it must be closed separately; the
        // descriptor count at the end would show it if not.
        calls.fail(sys::fdopendir, ENOMEM, 1);
        error_code ec;
        EXPECT_EQ(fs::remove_all(in("u"), ec), 0u);
        EXPECT_EQ(ec, sys_code(ENOMEM));
    }
    EXPECT_TRUE(korvo_test::path_exists(in("u/sub/deeper")));
    EXPECT_EQ(open_fds(), fds);
}

TEST_F(removal, remove_all_reports_entry_query_failures) {
    make_tree(dir, {"t/sub/x"});
    {
        korvo_test::interposer calls;
        // The fault is tied to the name x, so the queries of sub succeed and the walk gets down to
        // the file before it fails.
        calls.fail(sys::fstatat, EIO, 0, -1, "x");
        expect_fs_error([&] { fs::remove_all(in("t")); }, "korvo::filesystem::status",
                        sys_code(EIO), in("t/sub/x"));
        // With a code even a vanished entry stops the walk.
        calls.clear_faults();
        // The two forms differ here: the throwing one takes an entry that is gone at its query as
        // removed, while this one stops and reports ENOENT. The count stays 0 because sub and t
        // are deleted only after their contents.
        calls.fail(sys::fstatat, ENOENT, 0, -1, "x");
        error_code ec;
        EXPECT_EQ(fs::remove_all(in("t"), ec), 0u);
        EXPECT_EQ(ec, sys_code(ENOENT));
    }
    EXPECT_TRUE(korvo_test::path_exists(in("t/sub/x")));
    // With the faults gone the untouched tree is removed in full: t, sub and x.
    EXPECT_EQ(fs::remove_all(in("t")), 3u);
}

// An entry gone before its query (throwing form) or before its deletion still counts, and is no
// error.
// What the walk listed and then found gone counts as removed; the path the caller gave counts
// only when this call removed it: gone meanwhile (ENOENT) it is no error and not counted, and any
// other failure of its own removal (ENOTDIR: something else is there now) is reported.
TEST_F(removal, remove_all_counts_entries_that_vanish_during_the_walk) {
    make_tree(dir, {"t/x"});
    {
        korvo_test::interposer calls;
        // x reads as gone, and so does the top's rmdir, since x is in fact still there.
        calls.fail(sys::fstatat, ENOENT, 0, 1, "x");
        calls.fail(sys::rmdir, ENOENT, 0, 1, in("t"));
        EXPECT_EQ(fs::remove_all(in("t")), 1u);
        EXPECT_EQ(calls.count(sys::unlinkat, "x"), 0);

        for (int err : {ENOENT, ENOTDIR}) {
            SCOPED_TRACE(err);
            calls.fail(sys::unlinkat, err, 0, 1, "x");
            calls.fail(sys::rmdir, ENOENT, 0, 1, in("t"));
            error_code ec = stale();
            EXPECT_EQ(fs::remove_all(in("t"), ec), 1u);
            EXPECT_FALSE(ec);
            calls.fail(sys::unlinkat, err, 0, 1, "x");
            calls.fail(sys::rmdir, ENOENT, 0, 1, in("t"));
            EXPECT_EQ(fs::remove_all(in("t")), 1u);
        }

        calls.fail(sys::rmdir, ENOTDIR, 0, 1, in("t"));
        error_code ec;
        EXPECT_EQ(fs::remove_all(in("t"), ec), 1u);
        EXPECT_EQ(ec, sys_code(ENOTDIR));
        calls.fail(sys::rmdir, ENOTDIR, 0, 1, in("t"));
        expect_fs_error([&] { fs::remove_all(in("t")); }, "korvo::filesystem::remove",
                        sys_code(ENOTDIR), in("t"));
        // remove of a file gone between its query and its unlink removed nothing.
        make_tree(dir, {"t/x"});
        calls.fail(sys::unlink, ENOENT, 0, 1, in("t/x"));
        ec = stale();
        EXPECT_FALSE(fs::remove(in("t/x"), ec));
        EXPECT_FALSE(ec);
    }
    EXPECT_TRUE(korvo_test::path_exists(in("t/x")));
}

TEST_F(removal, remove_all_retries_a_directory_that_cannot_be_opened_as_one_once) {
    // These are the two answers a system gives when a link is opened with O_DIRECTORY and
    // O_NOFOLLOW, so either may mean that the name stopped being a directory after it was
    // classified. That is worth a second look, unlike other open errors.
    for (int err : {ELOOP, ENOTDIR}) {
        SCOPED_TRACE(err);
        make_tree(dir, {"t/sub/x"});
        {
            // Still a directory when classified again: the error stands.
            korvo_test::interposer calls;
            // Two failures cover the first attempt and the single retry. Were there a further
            // retry, it would succeed and the call would delete the tree instead of returning 0.
            calls.fail(sys::openat, err, 0, 2, "sub");
            error_code ec;
            EXPECT_EQ(fs::remove_all(in("t"), ec), 0u);
            EXPECT_EQ(ec, sys_code(err));
            calls.fail(sys::openat, err, 0, 2, "sub");
            expect_fs_error([&] { fs::remove_all(in("t")); },
                            "korvo::filesystem::directory_iterator::construct", sys_code(err),
                            in("t/sub"));
            // One failure: classified again and opened.
            calls.fail(sys::openat, err, 0, 1, "sub");
            // The earlier calls queried sub too, so the counters are cleared to measure the
            // successful run alone.
            calls.reset_counts();
            EXPECT_EQ(fs::remove_all(in("t"), ec), 3u);
            EXPECT_FALSE(ec);
            // One query classifies the entry at first and the second follows the failed open. The
            // retry starts from a fresh classification and does not just repeat the open.
            EXPECT_EQ(calls.count(sys::fstatat, "sub"), 2);
        }
        EXPECT_FALSE(korvo_test::path_exists(in("t")));

        // The same for the top directory.
        make_tree(dir, {"t/x"});
        {
            korvo_test::interposer calls;
            calls.fail(sys::openat, err, 0, 2, in("t"));
            expect_fs_error([&] { fs::remove_all(in("t")); },
                            "korvo::filesystem::directory_iterator::construct", sys_code(err),
                            in("t"));
            calls.fail(sys::openat, err, 0, 1, in("t"));
            calls.reset_counts();
            EXPECT_EQ(fs::remove_all(in("t")), 2u);
            // The top is classified by path, so its second look appears as another lstat where a
            // subdirectory shows another fstatat.
            EXPECT_EQ(calls.count(sys::lstat, in("t")), 2);
        }
        EXPECT_FALSE(korvo_test::path_exists(in("t")));
    }
}

TEST_F(removal, remove_all_never_follows_a_directory_swapped_for_a_link) {
    // Outside the tree: files that must all survive.
    const std::string outside = in("outside");
    korvo_test::make_dir(outside);
    korvo_test::make_dir(outside + "/sub");
    for (int i = 0; i < 20; ++i) {
        korvo_test::write_file(outside + "/f" + std::to_string(i), "keep");
        korvo_test::write_file(outside + "/sub/g" + std::to_string(i), "keep");
    }
    // The subdirectory and twice 20 files make 41. The number is counted once, before any swapping
    // starts, and compared after each round.
    const int outside_entries = count_below(outside);

    // Each victim directory d<v> is swapped with its sibling l<v>, a link to the outside, as
    // fast as the swappers can go.
    for (int round = 0; round < 48; ++round) {
        SCOPED_TRACE(round);
        const std::string tree = in("tree");
        korvo_test::make_dir(tree);
        auto victims = korvo_test::make_victims(tree, outside, 8);
        // The filler entries give the walk more to do between the victims, so that swaps can fall
        // between the query of a directory and its opening.
        for (int i = 0; i < 100; ++i)
            korvo_test::write_file(tree + "/filler" + std::to_string(i));

        {
            // The inner block bounds the life of the swapper, so it is destroyed before the
            // entries outside are counted and the tree is cleared.
            korvo_test::swapper swaps(std::move(victims));
            // The walk may stop with an error (entries come and go); it must never reach outside.
            if (round % 2) {
                // Odd rounds use the error_code form and even rounds the throwing one. The outcome
                // is ignored in both, but an exception of another type than filesystem_error would
                // still fail the test.
                error_code ec;
                fs::remove_all(tree, ec);
            } else {
                try {
                    fs::remove_all(tree);
                } catch (const fs::filesystem_error&) {
                }
            }
        }

        // The assertion stops at the first round that lost something, since later rounds would be
        // compared with a damaged directory.
        ASSERT_EQ(count_below(outside), outside_entries);
        // A walk that stopped early leaves part of the tree behind, and the next round creates the
        // same directory again.
        korvo_test::remove_tree(tree);
    }
    EXPECT_EQ(korvo_test::read_file(outside + "/sub/g0"), "keep");
}

// Anyone who may write into a directory can build a chain deeper than any stack holds; removing
// it must not crash. A chain 3,000 deep is removed on a thread with a 256 KiB stack, in a child
// so that a crash is seen as one.
TEST_F(removal, remove_all_of_a_deep_chain_on_a_small_stack) {
    constexpr int depth = 3000;
    struct rlimit lim;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    // A process without privileges can raise its soft limit only up to the hard one, so the hard
    // limit decides whether the test can run. It needs 3000 descriptors for the levels plus 64 for
    // what is open already, 3064 in all.
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < depth + 64)
        GTEST_SKIP() << "the descriptor limit (" << lim.rlim_max << ") cannot hold one per level";

    for (bool with_code : {true, false}) {
        SCOPED_TRACE(with_code ? "error_code form" : "throwing form");
        // Built through descriptors: the chain's paths are longer than PATH_MAX.
        korvo_test::make_dir(in("top"));
        int fd = ::open(in("top").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        // Each step opens the new directory relative to the previous one before closing it, so at
        // most two descriptors of the chain are open at a time. The 3000 "/d" parts alone would
        // make a path of 6000 characters.
        for (int i = 0; i < depth; ++i) {
            ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            ASSERT_GE(next, 0);
            fd = next;
        }
        ::close(fd);

        // The child leaves through _exit on each of its paths, so it never returns into the test
        // framework or runs the exit handlers inherited from the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit raised = lim;
            // The limit is raised in the child alone and leaves the parent, and with it the other
            // tests, unchanged.
            raised.rlim_cur = depth + 64;
            if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
                ::_exit(3);
            // The flag starts as false and is set only after remove_all has returned, so an
            // exception ends as exit status 1. The expected count is depth + 1, or 3001: the
            // chain's directories and top.
            std::pair<std::uintmax_t, bool> result{0, false};
            pthread_attr_t attr;
            ::pthread_attr_init(&attr);
            ::pthread_attr_setstacksize(&attr, 256 * 1024);
            struct job {
                std::string top;
                bool with_code;
                std::pair<std::uintmax_t, bool>* result;
            } j{in("top"), with_code, &result};
            pthread_t thread;
            // The lambda captures nothing, which is what lets it convert to the plain function
            // pointer pthread_create takes. Its data comes through the job pointer.
            const auto run = [](void* arg) -> void* {
                job& jb = *static_cast<job*>(arg);
                error_code ec;
                // An exception leaving a thread function would terminate the process and look like
                // the crash this test watches for. Swallowing it here keeps the two apart.
                try {
                    jb.result->first =
                        jb.with_code ? fs::remove_all(jb.top, ec) : fs::remove_all(jb.top);
                    // In the throwing form ec is never passed on and stays clear, so true then
                    // just means that the call returned.
                    jb.result->second = !ec;
                } catch (...) {
                }
                return nullptr;
            };
            // The thread works on j and result, which live on the stack of the child's main
            // thread; they stay valid because the join comes before the result is read and the
            // process ends.
            if (::pthread_create(&thread, &attr, run, &j) != 0)
                ::_exit(4);
            ::pthread_join(thread, nullptr);
            ::_exit(result.first == depth + 1 && result.second ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Running out of stack kills the child by a signal, so it has no exit status to read. The
        // assertion stops here in that case and names the signal.
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong count or an error; 3, 4: set-up failed";
        EXPECT_FALSE(korvo_test::path_exists(in("top")));
    }
}

namespace {

// A trailing separator after a link's name makes the system follow the link; both removals
// refuse such a path with ENOTDIR, touching nothing, while a real directory written so is
// removed as usual.
TEST_F(removal, a_link_written_with_a_trailing_separator_is_refused_and_nothing_is_touched) {
    make_tree(dir, {"outside/keep=outside", "outside/sub/keep", "outside-file=outside"});
    korvo_test::make_symlink(in("outside"), in("link"));
    korvo_test::make_symlink(in("outside-file"), in("flink"));
    korvo_test::make_symlink(in("nowhere"), in("dangling"));
    const std::string outside = korvo_test::snapshot(in("outside"));
    for (const char* name : {"link/", "link//", "link/.", "link/./", "flink/", "dangling/"}) {
        SCOPED_TRACE(name);
        const std::string p = in(name);
        expect_failure_in_both_forms([&](auto&... ec) { EXPECT_EQ(fs::remove_all(p, ec...), 0u); },
                                     "korvo::filesystem::remove_all", sys_code(ENOTDIR), p);
        expect_failure_in_both_forms([&](auto&... ec) { EXPECT_FALSE(fs::remove(p, ec...)); },
                                     "korvo::filesystem::remove", sys_code(ENOTDIR), p);
        EXPECT_EQ(korvo_test::snapshot(in("outside")), outside);
        EXPECT_EQ(korvo_test::read_file(in("outside-file")), "outside");
        EXPECT_TRUE(korvo_test::is_link(in("link")) && korvo_test::is_link(in("flink")) &&
                    korvo_test::is_link(in("dangling")));
    }
    // The link itself, named without a separator, goes as a link.
    EXPECT_EQ(fs::remove_all(in("link")), 1u);
    EXPECT_TRUE(fs::remove(in("flink")));
    EXPECT_EQ(korvo_test::snapshot(in("outside")), outside);

    for (const char* name : {"dir/", "dir//"}) {
        SCOPED_TRACE(name);
        make_tree(dir, {"dir/a", "dir/b/c"});
        error_code ec = stale();
        EXPECT_FALSE(fs::remove(in(name), ec));
        EXPECT_EQ(ec, sys_code(ENOTEMPTY));
        EXPECT_EQ(fs::remove_all(in(name)), 4u);
        EXPECT_FALSE(korvo_test::path_exists(in("dir")));
        make_tree(dir, {"dir/"});
        EXPECT_TRUE(fs::remove(in(name)));
        EXPECT_FALSE(korvo_test::path_exists(in("dir")));
    }
}

} // namespace
