// SPDX-License-Identifier: MIT (see LICENSE)
// Full metadata in one call, the statx fallback, times with nanoseconds, and the metadata of a
// directory entry.
#include <korvo/filesystem/directory_iterator.hpp>
#include <korvo/filesystem/operations.hpp>
#include <korvo/filesystem/recursive_directory_iterator.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;
using namespace std::chrono_literals;

namespace {

// Whether the library asks statx (not where it is built on its fallbacks, which use fstatat).
constexpr bool with_statx = !KORVO_TEST_PORTABLE_FALLBACKS;

// The calls a metadata query makes, by the name given, statx or its fallback.
long queries(const korvo_test::interposer& ip, const std::string& name) {
    return ip.count(sys::statx, name) + ip.count(sys::fstatat, name);
}

fs::file_time at(std::int64_t sec, std::int64_t nsec) {
    return fs::file_time(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec));
}

fs::file_time time_of(const struct statx_timestamp& t) {
    return at(t.tv_sec, t.tv_nsec);
}

fs::file_time time_of(const struct timespec& t) {
    return at(t.tv_sec, t.tv_nsec);
}

struct statx statx_of(const std::string& p, bool follow) {
    struct statx s {};
    EXPECT_EQ(::statx(AT_FDCWD, p.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW,
                      STATX_BASIC_STATS | STATX_BTIME, &s),
              0)
        << p;
    return s;
}

struct stat stat_of(const std::string& p, bool follow) {
    struct stat s {};
    EXPECT_EQ(follow ? ::stat(p.c_str(), &s) : ::lstat(p.c_str(), &s), 0) << p;
    return s;
}

// Every field against the system's own answer for the same file.
void expect_matches(const fs::file_metadata& m, const struct statx& s, fs::file_type type) {
    EXPECT_EQ(m.type, type);
    EXPECT_EQ(m.permissions, static_cast<fs::perms>(s.stx_mode & 07777));
    EXPECT_EQ(m.size, s.stx_size);
    EXPECT_EQ(m.allocated, s.stx_blocks * 512);
    EXPECT_EQ(m.hard_links, s.stx_nlink);
    EXPECT_EQ(m.owner, s.stx_uid);
    EXPECT_EQ(m.group, s.stx_gid);
    EXPECT_EQ(m.device, makedev(s.stx_dev_major, s.stx_dev_minor));
    EXPECT_EQ(m.inode, s.stx_ino);
    EXPECT_EQ(m.special_device, makedev(s.stx_rdev_major, s.stx_rdev_minor));
    EXPECT_EQ(m.last_access_time, time_of(s.stx_atime));
    EXPECT_EQ(m.last_write_time, time_of(s.stx_mtime));
    EXPECT_EQ(m.status_change_time, time_of(s.stx_ctime));
    if (with_statx && (s.stx_mask & STATX_BTIME)) {
        ASSERT_TRUE(m.birth_time.has_value());
        EXPECT_EQ(*m.birth_time, time_of(s.stx_btime));
    } else {
        EXPECT_FALSE(m.birth_time.has_value());
    }
}

void expect_matches(const fs::file_metadata& m, const struct stat& s, fs::file_type type) {
    EXPECT_EQ(m.type, type);
    EXPECT_EQ(m.permissions, static_cast<fs::perms>(s.st_mode & 07777));
    EXPECT_EQ(m.size, static_cast<std::uintmax_t>(s.st_size));
    EXPECT_EQ(m.allocated, static_cast<std::uintmax_t>(s.st_blocks) * 512);
    EXPECT_EQ(m.hard_links, s.st_nlink);
    EXPECT_EQ(m.owner, s.st_uid);
    EXPECT_EQ(m.group, s.st_gid);
    EXPECT_EQ(m.device, s.st_dev);
    EXPECT_EQ(m.inode, s.st_ino);
    EXPECT_EQ(m.special_device, s.st_rdev);
    EXPECT_EQ(m.last_access_time, time_of(s.st_atim));
    EXPECT_EQ(m.last_write_time, time_of(s.st_mtim));
    EXPECT_EQ(m.status_change_time, time_of(s.st_ctim));
    EXPECT_FALSE(m.birth_time.has_value());
}

class metadata : public korvo_test::temp_dir_test {
protected:
    // One of each kind, with distinct sizes, owners and times: a file of 5 bytes with two names,
    // a directory, a link to the file, a FIFO and a character device.
    void make_kinds() {
        korvo_test::write_file(in("file"), "hello", 0640);
        ASSERT_EQ(::link(in("file").c_str(), in("second").c_str()), 0);
        ASSERT_EQ(::chown(in("file").c_str(), 123, 456), 0);
        korvo_test::make_dir(in("dir"), 01750);
        korvo_test::make_symlink("file", in("link"));
        korvo_test::make_fifo(in("fifo"));
        ASSERT_EQ(::mknod(in("null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        const struct timespec times[2] = {{1600000000, 111111111}, {1700000000, 987654321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, in("file").c_str(), times, 0), 0);
    }

    struct kind {
        const char* name;
        bool follow;
        fs::file_type type;
    };
    static constexpr kind kinds[] = {
        {"file", true, fs::regular_file},  {"dir", true, fs::directory_file},
        {"link", true, fs::regular_file},  {"link", false, fs::symlink_file},
        {"fifo", true, fs::fifo_file},     {"null", false, fs::character_file},
        {"file", false, fs::regular_file},
    };

    static fs::file_metadata query(const std::string& p, bool follow, error_code& ec) {
        return follow ? fs::metadata(p, ec) : fs::symlink_metadata(p, ec);
    }
};

constexpr metadata::kind metadata::kinds[];

} // namespace

TEST_F(metadata, every_field_is_the_systems_for_each_kind_of_file) {
    make_kinds();
    for (const kind& k : kinds) {
        SCOPED_TRACE(std::string(k.name) + (k.follow ? " followed" : " itself"));
        error_code ec = stale();
        const fs::file_metadata m = query(in(k.name), k.follow, ec);
        EXPECT_FALSE(ec) << ec.message();
        expect_matches(m, statx_of(in(k.name), k.follow), k.type);
        EXPECT_EQ(m.status(), fs::file_status(k.type, m.permissions));
    }
    // The fields the fixture chose, read plainly.
    const fs::file_metadata file = fs::metadata(in("file"));
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(file.hard_links, 2u);
    EXPECT_EQ(file.owner, 123u);
    EXPECT_EQ(file.group, 456u);
    EXPECT_EQ(file.permissions, fs::owner_read | fs::owner_write | fs::group_read);
    EXPECT_EQ(file.last_write_time, at(1700000000, 987654321));
    EXPECT_EQ(file.last_access_time, at(1600000000, 111111111));
    EXPECT_TRUE(file.same_file(fs::metadata(in("link"))));
    EXPECT_FALSE(file.same_file(fs::metadata(in("dir"))));
    EXPECT_EQ(fs::metadata(in("dir")).permissions, static_cast<fs::perms>(01750));
    EXPECT_EQ(fs::symlink_metadata(in("link")).size, 4u); // the text "file"
    EXPECT_EQ(fs::metadata(in("null")).special_device, makedev(1, 3));
}

// A kernel without statx (ENOSYS) or a filter that refuses it (EPERM): the same answers from
// fstatat, without a birth time, and statx is not asked again.
TEST_F(metadata, without_statx_the_classic_status_answers_and_statx_is_not_tried_again) {
    make_kinds();
    // In a child: what the process learns stays there.
    korvo_test::run_forked([&] {
        for (const int refusal : {ENOSYS, EPERM}) {
            SCOPED_TRACE(refusal);
            korvo_test::interposer ip;
            ip.fail(sys::statx, refusal, 0, -1);
            for (const kind& k : kinds) {
                SCOPED_TRACE(std::string(k.name) + (k.follow ? " followed" : " itself"));
                error_code ec = stale();
                expect_matches(query(in(k.name), k.follow, ec), stat_of(in(k.name), k.follow),
                               k.type);
                EXPECT_FALSE(ec) << ec.message();
            }
            error_code ec;
            EXPECT_EQ(fs::metadata(in("missing"), ec).type, fs::status_unavailable);
            EXPECT_EQ(ec, sys_code(ENOENT));
            if (refusal == ENOSYS && with_statx) {
                EXPECT_EQ(ip.count(sys::statx), 1) << "decided once for the process";
            } else {
                EXPECT_EQ(ip.count(sys::statx), 0) << "the refusal was already known";
            }
        }
    });
}

TEST_F(metadata, failures_are_reported_with_the_path_missing_files_too) {
    korvo_test::write_file(in("file"));
    korvo_test::make_symlink("nowhere", in("dangling"));
    const std::string nul = in("file") + std::string(1, '\0') + "x";
    const struct {
        std::string p;
        int err;
    } cases[] = {
        {in("missing"), ENOENT}, {in("file/x"), ENOTDIR}, {in("dangling"), ENOENT}, {nul, EINVAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                const fs::file_metadata m = fs::metadata(c.p, ec...);
                EXPECT_EQ(m.type, fs::status_unavailable);
                EXPECT_EQ(m.permissions, fs::perms_unknown);
                EXPECT_EQ(m.inode, 0u);
            },
            "korvo::filesystem::metadata", sys_code(c.err), c.p);
    }
    // The link itself is there.
    EXPECT_EQ(fs::symlink_metadata(in("dangling")).type, fs::symlink_file);
    expect_failure_in_both_forms([&](auto&... ec) { (void)fs::symlink_metadata(nul, ec...); },
                                 "korvo::filesystem::symlink_metadata", sys_code(EINVAL), nul);
}

TEST_F(metadata, times_set_with_nanoseconds_read_back_exactly) {
    korvo_test::write_file(in("file"));
    korvo_test::make_symlink("file", in("link"));
    const struct timespec before[2] = {{1500000000, 5}, {1500000001, 6}};
    ASSERT_EQ(::utimensat(AT_FDCWD, in("file").c_str(), before, 0), 0);

    // Only the modification time changes, through the link; the access time keeps its nanoseconds.
    error_code ec = stale();
    fs::last_write_time(in("link"), at(1700000000, 250000000), ec);
    EXPECT_FALSE(ec);
    struct stat s = stat_of(in("file"), true);
    EXPECT_EQ(time_of(s.st_mtim), at(1700000000, 250000000));
    EXPECT_EQ(time_of(s.st_atim), at(1500000000, 5));
    EXPECT_EQ(fs::metadata(in("file")).last_write_time, at(1700000000, 250000000));

    // Both, including times before the epoch, whose fraction counts up from the second below.
    const fs::file_time times[][2] = {
        {at(1234567890, 123456789), at(1234567891, 999999999)},
        {at(-2, 750000000), at(0, -1)},
        {at(0, 0), at(4102444800, 1)}, // 2100-01-01
    };
    for (const auto& t : times) {
        SCOPED_TRACE(t[1].time_since_epoch().count());
        fs::set_file_times(in("file"), t[0], t[1]);
        s = stat_of(in("file"), true);
        EXPECT_EQ(time_of(s.st_atim), t[0]);
        EXPECT_EQ(time_of(s.st_mtim), t[1]);
        const fs::file_metadata m = fs::metadata(in("file"));
        EXPECT_EQ(m.last_access_time, t[0]);
        EXPECT_EQ(m.last_write_time, t[1]);
    }
    // The clock users have: a file_time is a system_clock time.
    const auto tp = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        fs::metadata(in("file")).last_write_time);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(tp), 4102444800);

    // The whole-second form keeps its own behaviour: the fraction goes.
    fs::last_write_time(in("file"), std::time_t(1700000000));
    EXPECT_EQ(fs::metadata(in("file")).last_write_time, at(1700000000, 0));
}

TEST_F(metadata, setting_times_reports_failures_with_the_path) {
    const std::string missing = in("missing");
    const std::string nul = in("a") + std::string(1, '\0');
    for (const auto& c : {std::make_pair(missing, ENOENT), std::make_pair(nul, EINVAL)}) {
        SCOPED_TRACE(c.first);
        expect_failure_in_both_forms(
            [&](auto&... ec) { fs::last_write_time(c.first, at(1, 0), ec...); },
            "korvo::filesystem::last_write_time", sys_code(c.second), c.first);
        expect_failure_in_both_forms(
            [&](auto&... ec) { fs::set_file_times(c.first, at(1, 0), at(2, 0), ec...); },
            "korvo::filesystem::set_file_times", sys_code(c.second), c.first);
    }
    EXPECT_FALSE(korvo_test::path_exists(missing)) << "nothing is created";
}

// A walk that asks each entry's metadata makes one system call per entry, and the answer then
// serves the entry's other queries.
TEST_F(metadata, an_entry_answers_relative_to_its_directory_with_one_call_each) {
    korvo_test::make_tree(dir, {"d/", "f=abc", "g=defg", "l -> f", "m -> nowhere"});
    const fs::directory_iterator end;
    std::size_t entries = 0;
    {
        korvo_test::interposer ip;
        for (fs::directory_iterator it(dir); it != end; ++it) {
            ++entries;
            (void)it->symlink_metadata();
        }
        const long calls = ip.count(sys::statx) + ip.count(sys::fstatat) + ip.count(sys::stat) +
                           ip.count(sys::lstat) + ip.count(sys::fstat);
        EXPECT_EQ(calls, static_cast<long>(entries));
        // Relative to the open directory: by the entry's name, never its full path.
        EXPECT_EQ(queries(ip, in("f")), 0);
        EXPECT_EQ(queries(ip, "f"), 1);
    }
    EXPECT_EQ(entries, 5u);

    // The recursive walk too, whose descent decision takes the type from the record.
    korvo_test::make_tree(dir, {"d/x=1", "d/y/", "d/y/z=2"});
    // One call per entry: the walk, following no link, takes no identity of the directories it
    // opens.
    {
        korvo_test::interposer ip;
        std::size_t walked = 0;
        for (fs::recursive_directory_iterator it(dir), e; it != e; ++it) {
            ++walked;
            (void)it->symlink_metadata();
        }
        EXPECT_EQ(walked, 8u);
        EXPECT_EQ(queries(ip, in("d/y/z")), 0); // by name, relative to the open directory
        EXPECT_EQ(ip.count(sys::statx) + ip.count(sys::fstatat) + ip.count(sys::stat) +
                      ip.count(sys::lstat) + ip.count(sys::fstat),
                  8);
    }

    korvo_test::interposer ip;
    for (fs::directory_iterator it(dir); it != end; ++it) {
        const std::string p = it->path().native();
        SCOPED_TRACE(p);
        const bool link = p == in("l") || p == in("m");
        const fs::file_metadata own = it->symlink_metadata();
        expect_matches(own, statx_of(p, false), link ? fs::symlink_file : own.type);
        ip.reset_counts();
        // Answered from the record: the statuses, a size, and the followed metadata of a
        // non-link.
        EXPECT_EQ(it->symlink_status().type(), own.type);
        if (!link) {
            EXPECT_EQ(it->status().type(), own.type);
            EXPECT_EQ(it->metadata().inode, own.inode);
            if (own.type == fs::regular_file) {
                EXPECT_EQ(it->file_size(), own.size);
            }
        }
        EXPECT_EQ(ip.count(sys::statx) + ip.count(sys::stat) + ip.count(sys::lstat), 0);
        // A link's followed record takes its own call, then is cached too.
        if (link) {
            error_code ec;
            const fs::file_metadata followed = it->metadata(ec);
            if (p == in("l")) {
                EXPECT_FALSE(ec);
                EXPECT_EQ(followed.inode, fs::metadata(in("f")).inode);
                EXPECT_TRUE(it->is_regular_file());
            } else {
                EXPECT_EQ(ec, sys_code(ENOENT));
                EXPECT_EQ(followed.type, fs::status_unavailable);
            }
        }
    }
}

TEST_F(metadata, a_copied_entry_asks_by_its_path_and_refresh_drops_the_record) {
    korvo_test::write_file(in("f"), "abc");
    fs::directory_iterator it(dir);
    fs::directory_entry copy = *it;
    ASSERT_EQ(copy.path().native(), in("f"));
    EXPECT_EQ(copy.metadata().size, 3u);

    // The record is kept until refresh().
    korvo_test::write_file(in("f"), "abcdef");
    EXPECT_EQ(copy.metadata().size, 3u);
    copy.refresh();
    EXPECT_EQ(copy.metadata().size, 6u);

    // Once the iterator is gone its descriptor may name another directory: the copy uses its
    // path.
    it = fs::directory_iterator();
    korvo_test::interposer ip;
    copy.refresh();
    ip.reset_counts();
    (void)copy.symlink_metadata();
    EXPECT_EQ(queries(ip, in("f")), 1);

    fs::directory_entry none;
    error_code ec;
    EXPECT_EQ(none.metadata(ec).type, fs::status_unavailable);
    EXPECT_EQ(ec, sys_code(ENOENT));
}
