// SPDX-License-Identifier: MIT (see LICENSE)
// What copies keep of their source: holes, times, owners; mirrors refreshed onto their earlier
// result, links included; a tree copy that goes on past the entries it cannot copy.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <ftw.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = korvo::filesystem;
using fs::copy_options;
using korvo::system::error_code;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

constexpr off_t mib = off_t(1) << 20;

// Built on its fallbacks, the library neither clones nor copies by extents.
constexpr bool clones = !KORVO_TEST_PORTABLE_FALLBACKS;
constexpr bool keeps_holes = !KORVO_TEST_PORTABLE_FALLBACKS;

// A new directory root holding the entries (see make_tree).
void tree(const std::string& root, const std::vector<std::string>& entries) {
    korvo_test::make_dir(root);
    korvo_test::make_tree(root, entries);
}

struct stat lstat_of(const std::string& p) {
    struct stat s {};
    EXPECT_EQ(::lstat(p.c_str(), &s), 0) << p;
    return s;
}

// The data extents of a file, as SEEK_DATA and SEEK_HOLE give them.
std::vector<std::pair<off_t, off_t>> extents(const std::string& p) {
    std::vector<std::pair<off_t, off_t>> out;
    const int fd = ::open(p.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << p;
    for (off_t pos = 0;;) {
        const off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0)
            break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        out.emplace_back(data, hole);
        pos = hole;
    }
    ::close(fd);
    return out;
}

std::string read_at(const std::string& p, off_t offset, std::size_t n) {
    std::string s(n, '\0');
    const int fd = ::open(p.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, &s[0], n, offset), static_cast<ssize_t>(n)) << p;
    ::close(fd);
    return s;
}

void write_at(const std::string& p, off_t offset, const std::string& data) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
    ::close(fd);
}

void set_times(const std::string& p, std::time_t sec, long nsec) {
    const struct timespec t[2] = {{sec - 100, nsec / 2}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Every entry below root (relative path), sorted.
std::vector<std::string>* walked = nullptr;
std::size_t walked_root = 0;
int walk_one(const char* p, const struct stat*, int, struct FTW*) {
    if (std::string(p).size() > walked_root)
        walked->push_back(std::string(p).substr(walked_root + 1));
    return 0;
}
std::vector<std::string> entries_below(const std::string& root) {
    std::vector<std::string> out;
    walked = &out;
    walked_root = root.size();
    ::nftw(root.c_str(), walk_one, 16, FTW_PHYS);
    std::sort(out.begin(), out.end());
    return out;
}

// Each entry below root with its access and modification times, in nanoseconds.
struct entry_times {
    std::string name;
    std::int64_t access, write;
    bool operator==(const entry_times& o) const {
        return name == o.name && access == o.access && write == o.write;
    }
};
std::ostream& operator<<(std::ostream& os, const entry_times& t) {
    return os << t.name << " " << t.access << " " << t.write;
}
std::int64_t nanos(const struct timespec& t) {
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
// Reading a file moves its access time (relatime does, while it is older than the status
// change), so the source's access times are taken before a copy, and a refreshed mirror is
// compared by modification times (with_access false).
// Listing a directory moves its access time as well: a target is looked at by the names of its
// source (`names`), with lstat alone.
std::vector<entry_times> times_below(const std::string& root, bool with_access = true,
                                     const std::vector<std::string>* names = nullptr) {
    std::vector<entry_times> out;
    for (const std::string& n : names ? *names : entries_below(root)) {
        const struct stat s = lstat_of(root + "/" + n);
        out.push_back({n, with_access ? nanos(s.st_atim) : 0, nanos(s.st_mtim)});
    }
    const struct stat s = lstat_of(root);
    out.push_back({"", with_access ? nanos(s.st_atim) : 0, nanos(s.st_mtim)});
    return out;
}

class copy_preserve : public korvo_test::temp_dir_test {
protected:
    // A tree of files, a subdirectory, and links (to a file, dangling, to a directory), with a
    // distinct time for each entry; directories after their contents, so theirs stay.
    std::string timed_tree(const std::string& name) {
        const std::string s = in(name);
        tree(s, {"a=alpha", "d/b=beta", "d/e/", "d/e/c=gamma", "l -> a", "d/dangling -> nowhere",
                 "dl -> d"});
        const char* order[] = {"a", "d/b", "d/e/c", "l", "d/dangling", "dl", "d/e", "d", ""};
        long n = 0;
        for (const char* e : order) {
            ++n;
            set_times(std::string(e).empty() ? s : s + "/" + e, 1600000000 + n * 1000, 100 * n);
        }
        return s;
    }

    // Copies and counts the entries the copy made (the observer hears of each).
    int copy_counting(const std::string& from, const std::string& to, copy_options o,
                      error_code& ec) {
        int made = 0;
        fs::copy(
            from, to, o,
            [&](const fs::path&, std::uintmax_t) {
                ++made;
                return true;
            },
            ec);
        return made;
    }
};

} // namespace

// A 1 GiB file with two 64 KiB extents copies as a 1 GiB file with the same two extents, whether
// the kernel or the loop moves the bytes; where the file system cannot tell extents, every byte
// is copied.
TEST_F(copy_preserve, a_sparse_file_copies_sparse) {
    if (!keeps_holes)
        GTEST_SKIP() << "built without SEEK_DATA: every byte is copied (the next test)";
    const std::string from = in("sparse");
    const std::string first = std::string(64 * 1024, 'a'), second = std::string(64 * 1024, 'b');
    write_at(from, 0, first);
    write_at(from, 512 * mib, second);
    ASSERT_EQ(::truncate(from.c_str(), 1024 * mib), 0);
    const std::vector<std::pair<off_t, off_t>> source_extents = extents(from);
    const struct stat source = lstat_of(from);
    ASSERT_LT(source.st_blocks * 512, 1024 * 1024) << "this file system keeps no holes";

    const struct {
        const char* name;
        sys refused;
    } ways[] = {{"kernel", sys::count_}, {"loop", sys::copy_file_range}};
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        const std::string to = in(std::string("copy-") + w.name);
        korvo_test::interposer ip;
        if (w.refused != sys::count_)
            ip.fail(w.refused, EXDEV, 0, -1);
        EXPECT_TRUE(fs::copy_file(from, to, copy_options::none));
        const struct stat copy = lstat_of(to);
        EXPECT_EQ(copy.st_size, source.st_size);
        EXPECT_LE(copy.st_blocks * 512, source.st_blocks * 512 + 64 * 1024);
        EXPECT_EQ(extents(to), source_extents);
        EXPECT_EQ(read_at(to, 0, first.size()), first);
        EXPECT_EQ(read_at(to, 512 * mib, second.size()), second);
        EXPECT_EQ(read_at(to, 700 * mib, 16), std::string(16, '\0'));
    }

    // The observer hears of the holes as copied: its count reaches the size.
    std::uintmax_t last = 0;
    fs::copy(from, in("observed"), copy_options::none, [&](const fs::path&, std::uintmax_t n) {
        last = n;
        return true;
    });
    EXPECT_EQ(last, static_cast<std::uintmax_t>(source.st_size));
}

// No extents to be had (SEEK_DATA refused, or not built): the whole file is copied, every byte
// right.
TEST_F(copy_preserve, without_extents_a_sparse_file_is_copied_byte_for_byte) {
    const std::string small = in("small");
    write_at(small, 0, "head");
    write_at(small, 4 * mib, "tail");
    korvo_test::interposer ip;
    ip.fail(sys::lseek, EINVAL, 0, -1);
    EXPECT_TRUE(fs::copy_file(small, in("small-copy"), copy_options::none));
    EXPECT_EQ(korvo_test::read_file(in("small-copy")), korvo_test::read_file(small));
}

// The clone is asked first; refused by the file system (most cannot clone), it is not asked
// again within the same copy, and the bytes are copied.
TEST_F(copy_preserve, a_refused_clone_is_asked_once_per_copy) {
    tree(in("s"), {"a=one", "b=two", "d/c=three"});
    korvo_test::interposer ip;
    ip.fail(sys::ioctl, EOPNOTSUPP, 0, -1);
    fs::copy(in("s"), in("t"), copy_options::recursive);
    EXPECT_EQ(ip.count(sys::ioctl), clones ? 1 : 0);
    EXPECT_EQ(entries_below(in("t")), entries_below(in("s")));
    for (const char* f : {"a", "b", "d/c"})
        EXPECT_EQ(korvo_test::read_file(in("t/") + f), korvo_test::read_file(in("s/") + f));

    // A kernel that does not know the request at all (ENOTTY): not asked again in the process,
    // a child here, so that the rest of the test process still clones.
    ip.clear_faults();
    korvo_test::run_forked([&] {
        ip.fail(sys::ioctl, ENOTTY, 0, -1);
        ip.reset_counts();
        EXPECT_TRUE(fs::copy_file(in("s/a"), in("a1"), copy_options::none));
        EXPECT_TRUE(fs::copy_file(in("s/a"), in("a2"), copy_options::none));
        EXPECT_EQ(ip.count(sys::ioctl), clones ? 1 : 0);
        EXPECT_EQ(korvo_test::read_file(in("a2")), "one");
    });
}

TEST_F(copy_preserve, preserve_times_keeps_every_files_directorys_and_links_times) {
    const std::string s = timed_tree("s");
    const std::vector<entry_times> before = times_below(s);
    EXPECT_EQ(before.back().write, nanos({1600009000, 900}));
    fs::copy(s, in("t"),
             copy_options::recursive | copy_options::copy_symlinks | copy_options::preserve_times);
    const std::vector<std::string> names = entries_below(s);
    EXPECT_EQ(times_below(in("t"), true, &names), before);
    EXPECT_EQ(names, entries_below(in("t")));
    // On threads the files are made after their directory is listed, its times given after them.
    const std::vector<entry_times> read_once = times_below(s); // the copy read the files
    fs::copy(s, in("t4"),
             copy_options::recursive | copy_options::copy_symlinks | copy_options::preserve_times,
             {}, 4);
    EXPECT_EQ(times_below(in("t4"), true, &names), read_once);

    // copy_file alone, and without the option the time is the copy's own.
    EXPECT_TRUE(fs::copy_file(s + "/a", in("a2"), copy_options::preserve_times));
    EXPECT_EQ(lstat_of(in("a2")).st_mtim.tv_nsec, lstat_of(s + "/a").st_mtim.tv_nsec);
    EXPECT_TRUE(fs::copy_file(s + "/a", in("a3"), copy_options::none));
    EXPECT_NE(lstat_of(in("a3")).st_mtim.tv_sec, lstat_of(s + "/a").st_mtim.tv_sec);

    // A file replaced through a new one (atomic_replace) gets them as well.
    const ino_t old_inode = lstat_of(in("a3")).st_ino;
    EXPECT_TRUE(fs::copy_file(s + "/a", in("a3"),
                              copy_options::overwrite_existing | copy_options::atomic_replace |
                                  copy_options::preserve_times));
    EXPECT_NE(lstat_of(in("a3")).st_ino, old_inode);
    EXPECT_EQ(nanos(lstat_of(in("a3")).st_mtim), nanos(lstat_of(s + "/a").st_mtim));
}

// A backup kept with update_existing and preserve_times: reruns copy nothing that did not
// change, links included (a second run with copy_symlinks used to fail with EEXIST), and a
// changed file or link is replaced, the link atomically through a temporary name.
TEST_F(copy_preserve, a_mirror_refreshed_three_times_copies_only_what_changed) {
    const std::string s = timed_tree("s");
    const std::string t = in("t");
    const copy_options o = copy_options::recursive | copy_options::copy_symlinks |
                           copy_options::update_existing | copy_options::preserve_times;
    error_code ec = stale();
    EXPECT_EQ(copy_counting(s, t, o, ec), 9);
    EXPECT_FALSE(ec) << ec.message();
    const struct stat first = lstat_of(t + "/d/e");
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE(run);
        ec = stale();
        EXPECT_EQ(copy_counting(s, t, o, ec), 0);
        // Not even a directory's times are written again.
        EXPECT_EQ(nanos(lstat_of(t + "/d/e").st_ctim), nanos(first.st_ctim));
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(times_below(t, false), times_below(s, false));
        EXPECT_EQ(korvo_test::snapshot(s), korvo_test::snapshot(t));
    }

    // One file and one link change (newer); the rest stays.
    korvo_test::write_file(s + "/d/b", "beta, again");
    set_times(s + "/d/b", 1800000000, 1);
    ASSERT_EQ(::unlink((s + "/l").c_str()), 0);
    korvo_test::make_symlink("d/b", s + "/l");
    set_times(s + "/l", 1800000000, 2);
    set_times(s + "/d", 1600000000 + 8 * 1000, 800); // as before the change
    set_times(s, 1600000000 + 9 * 1000, 900);
    const struct stat kept = lstat_of(t + "/a");
    korvo_test::interposer ip;
    EXPECT_EQ(copy_counting(s, t, o, ec), 2);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(ip.count(sys::unlinkat), 0) << "the old link is renamed over, not removed first";
    EXPECT_EQ(korvo_test::read_file(t + "/d/b"), "beta, again");
    EXPECT_EQ(korvo_test::link_text(t + "/l"), "d/b");
    EXPECT_EQ(lstat_of(t + "/a").st_ctim.tv_nsec, kept.st_ctim.tv_nsec) << "untouched";
    EXPECT_EQ(times_below(t, false), times_below(s, false));
    EXPECT_EQ(korvo_test::snapshot(s), korvo_test::snapshot(t));
    EXPECT_EQ(entries_below(t).size(), entries_below(s).size()) << "no temporary name is left";
}

// What the other existing-target options do with a link already at the target, and that a link
// never replaces anything but a link.
TEST_F(copy_preserve, links_at_the_target_follow_the_existing_target_options) {
    tree(in("s"), {"l -> new"});
    const struct {
        copy_options option;
        const char* text; // what the target link holds afterwards
        int err;
    } cases[] = {
        {copy_options::none, "old", EEXIST},
        {copy_options::skip_existing, "old", 0},
        {copy_options::overwrite_existing, "new", 0},
        {copy_options::update_existing, "new", 0}, // the target link is older
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.option));
        korvo_test::remove_tree(in("t"));
        tree(in("t"), {"l -> old"});
        set_times(in("t/l"), 1000000000, 0);
        error_code ec = stale();
        fs::copy(in("s"), in("t"), copy_options::recursive | copy_options::copy_symlinks | c.option,
                 ec);
        EXPECT_EQ(ec, sys_code(c.err));
        EXPECT_EQ(korvo_test::link_text(in("t/l")), c.text);
        // The top: a link copied onto a link.
        ec = stale();
        fs::copy(in("s/l"), in("t/l"), copy_options::copy_symlinks | c.option, ec);
        EXPECT_EQ(ec, sys_code(c.err == 0 ? 0 : EEXIST));
    }
    // A file where the source has a link is kept, whatever the option.
    korvo_test::remove_tree(in("t"));
    tree(in("t"), {"l=file"});
    error_code ec;
    fs::copy(in("s"), in("t"),
             copy_options::recursive | copy_options::copy_symlinks |
                 copy_options::overwrite_existing,
             ec);
    EXPECT_EQ(ec, sys_code(EEXIST));
    EXPECT_EQ(korvo_test::read_file(in("t/l")), "file");
}

// The link given as the target is replaced in its own directory, wherever the working directory
// is (here one the caller may not write).
TEST_F(copy_preserve, a_link_replaced_at_the_top_is_renamed_within_its_directory) {
    tree(in("s"), {"l -> new"});
    tree(in("t"), {"l -> old"});
    korvo_test::make_dir(in("closed"), 0555);
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chmod(in("closed").c_str(), 0555), 0);
    korvo_test::run_unprivileged([&] {
        ASSERT_EQ(::chdir(in("closed").c_str()), 0);
        error_code ec = stale();
        fs::copy(in("s/l"), in("t/l"),
                 copy_options::copy_symlinks | copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(korvo_test::link_text(in("t/l")), "new");
        EXPECT_EQ(entries_below(in("t")), std::vector<std::string>{"l"});
    });
}

// As root, the copy takes the source's owner and group, and with them keeps its set-id bits;
// without the option the copy is the copier's and loses them.
TEST_F(copy_preserve, preserve_owner_gives_the_sources_owner_and_keeps_set_id_bits) {
    tree(in("s"), {"prog=x", "d/", "l -> prog"});
    for (const char* e : {"s/prog", "s/d", "s/l", "s"})
        ASSERT_EQ(::lchown(in(e).c_str(), 123, 456), 0);
    ASSERT_EQ(::chmod(in("s/prog").c_str(), 06755), 0);
    ASSERT_EQ(::chmod(in("s/d").c_str(), 02775), 0);

    fs::copy(in("s"), in("kept"),
             copy_options::recursive | copy_options::copy_symlinks | copy_options::preserve_owner);
    for (const char* e : {"", "/prog", "/d", "/l"}) {
        SCOPED_TRACE(e);
        const struct stat c = lstat_of(in("kept") + e);
        EXPECT_EQ(c.st_uid, 123u);
        EXPECT_EQ(c.st_gid, 456u);
    }
    EXPECT_EQ(korvo_test::mode_of(in("kept/prog")), 06755u);
    EXPECT_EQ(korvo_test::mode_of(in("kept/d")), 02775u);
    EXPECT_TRUE(fs::copy_file(in("s/prog"), in("prog2"), copy_options::preserve_owner));
    EXPECT_EQ(korvo_test::mode_of(in("prog2")), 06755u);
    EXPECT_EQ(lstat_of(in("prog2")).st_uid, 123u);

    fs::copy(in("s"), in("plain"), copy_options::recursive | copy_options::copy_symlinks);
    EXPECT_EQ(lstat_of(in("plain/prog")).st_uid, 0u);
    EXPECT_EQ(korvo_test::mode_of(in("plain/prog")), 0755u);
    // A change of owner refused (EPERM; EINVAL where the user namespace maps no such id): the
    // error, or with skip_owner_errors the copier's owner without the set-id bits.
    for (const int refusal : {EPERM, EINVAL}) {
        for (const bool skip : {false, true}) {
            SCOPED_TRACE(std::to_string(refusal) + (skip ? " skipped" : ""));
            const std::string to = in("refused-" + std::to_string(refusal) + (skip ? "s" : ""));
            korvo_test::interposer ip;
            ip.fail(sys::fchown, refusal, 0, -1);
            error_code ec = stale();
            const bool copied =
                fs::copy_file(in("s/prog"), to,
                              copy_options::preserve_owner |
                                  (skip ? copy_options::skip_owner_errors : copy_options::none),
                              ec);
            EXPECT_EQ(copied, skip);
            EXPECT_EQ(ec, sys_code(skip ? 0 : refusal));
            if (skip) {
                EXPECT_EQ(lstat_of(to).st_uid, 0u);
                EXPECT_EQ(korvo_test::mode_of(to), 0755u);
            }
        }
    }
}

// Unprivileged, giving another's owner is refused: EPERM for the entry, unless skip_owner_errors,
// where the copy is the caller's, without set-id bits.
TEST_F(copy_preserve, preserve_owner_unprivileged_is_eperm_unless_skipped) {
    tree(in("s"), {"prog=x"});
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chown(in("s/prog").c_str(), 123, 456), 0);
    ASSERT_EQ(::chmod(in("s/prog").c_str(), 04755), 0);
    korvo_test::run_unprivileged([&] {
        korvo_test::expect_failure_in_both_forms(
            [&](auto&... ec) {
                (void)fs::copy_file(in("s/prog"), in("refused"),
                                    copy_options::preserve_owner | copy_options::overwrite_existing,
                                    ec...);
            },
            "korvo::filesystem::copy_file", sys_code(EPERM), in("s/prog"), in("refused"));
        error_code ec = stale();
        fs::copy(in("s"), in("t"),
                 copy_options::recursive | copy_options::preserve_owner |
                     copy_options::skip_owner_errors,
                 ec);
        EXPECT_FALSE(ec) << ec.message();
        const struct stat c = lstat_of(in("t/prog"));
        EXPECT_EQ(c.st_uid, 65534u);
        EXPECT_EQ(c.st_mode & 07777, 0755u);
        EXPECT_EQ(korvo_test::read_file(in("t/prog")), "x");
    });
}

// A backup that meets an unreadable file and an unreadable directory: the handler hears of
// each, with its paths and code, everything else is copied and the copy ends without an error.
// A handler that says stop ends the copy with that failure.
TEST_F(copy_preserve, the_error_handler_lets_a_tree_copy_go_on_past_failed_entries) {
    tree(in("s"), {"a=1", "secret=2", "locked/x=3", "z/b=4", "z/c=5"});
    ASSERT_EQ(::chmod(in("s/secret").c_str(), 0), 0);
    ASSERT_EQ(::chmod(in("s/locked").c_str(), 0), 0);
    korvo_test::give_to_nobody(dir);
    korvo_test::run_unprivileged([&] {
        std::vector<std::pair<std::string, std::string>> told;
        const fs::copy_error_handler note = [&](const fs::path& from, const fs::path& to,
                                                const error_code& code) {
            EXPECT_EQ(code, sys_code(EACCES));
            told.emplace_back(from.native(), to.native());
            return true;
        };
        error_code ec = stale();
        fs::copy(in("s"), in("t"), copy_options::recursive, {}, note, ec);
        EXPECT_FALSE(ec) << ec.message();
        std::sort(told.begin(), told.end());
        const std::vector<std::pair<std::string, std::string>> expected = {
            {in("s/locked"), in("t/locked")}, {in("s/secret"), in("t/secret")}};
        EXPECT_EQ(told, expected);
        for (const char* e : {"t/a", "t/z/b", "t/z/c"})
            EXPECT_TRUE(korvo_test::path_exists(in(e))) << e;
        EXPECT_EQ(korvo_test::read_file(in("t/z/c")), "5");

        // The throwing form goes on too; a handler that stops gets the failure thrown.
        fs::copy(in("s"), in("t2"), copy_options::recursive, {}, note);
        EXPECT_EQ(korvo_test::read_file(in("t2/z/b")), "4");
        int calls = 0;
        std::string from, to;
        try {
            fs::copy(in("s"), in("t3"), copy_options::recursive, {},
                     [&](const fs::path& f, const fs::path& t, const error_code&) {
                         ++calls;
                         from = f.native();
                         to = t.native();
                         return false;
                     });
            ADD_FAILURE() << "the stop is thrown";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), sys_code(EACCES));
            EXPECT_EQ(e.path1().native(), from);
            EXPECT_EQ(e.path2().native(), to);
        }
        EXPECT_EQ(calls, 1);
    });
}

// A listing that fails partway: the handler hears of the directory, what is left of it is given
// up, the directory still gets its bits, and the copy ends as the handler decided. A listing that
// fails before its first name is the top's own failure, told without the handler: nothing made.
TEST_F(copy_preserve, a_failed_listing_goes_to_the_handler_as_its_directory) {
    tree(in("s"), {"a=1", "b=2"});
    ASSERT_EQ(::chmod(in("s").c_str(), 0750), 0);
    std::vector<std::pair<std::string, std::string>> told;
    const fs::copy_error_handler handler = [&](const fs::path& from, const fs::path& to,
                                               const error_code& code) {
        EXPECT_EQ(code, sys_code(EIO));
        told.emplace_back(from.native(), to.native());
        return true;
    };
    {
        korvo_test::interposer ip;
        ip.fail(sys::readdir, EIO, 3); // ".", ".." and one name are read, then the listing fails
        error_code ec = stale();
        fs::copy(in("s"), in("t"), copy_options::recursive, {}, handler, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    const std::vector<std::pair<std::string, std::string>> expected = {{in("s"), in("t")}};
    EXPECT_EQ(told, expected);
    EXPECT_EQ(korvo_test::mode_of(in("t")), 0750u);
    EXPECT_NE(korvo_test::path_exists(in("t/a")), korvo_test::path_exists(in("t/b")));

    told.clear();
    korvo_test::interposer ip;
    ip.fail(sys::readdir, EIO);
    error_code ec;
    fs::copy(in("s"), in("u"), copy_options::recursive, {}, handler, ec);
    EXPECT_EQ(ec, sys_code(EIO));
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(korvo_test::path_exists(in("u")));
}
