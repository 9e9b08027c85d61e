// SPDX-License-Identifier: MIT (see LICENSE)
// Atomic replacement: the target holds the whole old or the whole new contents whatever fails,
// including a kill at a random instant and a full file system, and nothing is left behind.
#include <korvo/filesystem/atomic_file.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/trees.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::names_in;
using korvo_test::read_file;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;
using korvo_test::write_file;

namespace {

// A hidden temporary of `target`: ".<target>.<12 hexadecimal digits>.tmp".
bool is_temporary_of(const std::string& name, const std::string& target) {
    const std::string head = "." + target + ".";
    if (name.size() != head.size() + 16 || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    for (std::size_t i = head.size(); i < head.size() + 12; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

struct stat stat_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Makes the system refuse unnamed files, as a file system without O_TMPFILE does.
void refuse_unnamed(korvo_test::interposer& ip) {
    ip.fail(sys::openat, EOPNOTSUPP, 0, -1, ".");
}

class atomic_file_test : public korvo_test::temp_dir_test {};

} // namespace

TEST_F(atomic_file_test, commit_replaces_the_contents_and_keeps_the_mode) {
    korvo_test::umask_guard mask(077);
    const std::string target = in("conf");
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        write_file(target, "old contents");
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        const ino_t old_inode = stat_of(target).st_ino;
        korvo_test::interposer ip;
        if (!unnamed)
            refuse_unnamed(ip);
        fs::atomic_file f(target);
        ASSERT_TRUE(f.is_open());
        f.write("new ");
        f.write(std::string(100000, 'x'));
        // Until the commit, the target is the old file.
        EXPECT_EQ(read_file(target), "old contents");
        EXPECT_EQ(stat_of(target).st_ino, old_inode);
        f.commit();
        EXPECT_FALSE(f.is_open());
        EXPECT_EQ(read_file(target), "new " + std::string(100000, 'x'));
        EXPECT_EQ(stat_of(target).st_mode & 07777, 0640u) << "the target's mode, not the mask's";
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"conf"});
        EXPECT_EQ(ip.count(sys::fsync), 2) << "the file, then the directory";
        EXPECT_NE(stat_of(target).st_ino, old_inode);
    }
}

TEST_F(atomic_file_test, a_new_target_gets_0666_less_the_mask) {
    for (mode_t m : {022u, 077u, 0u}) {
        korvo_test::umask_guard mask(m);
        const std::string target = in("new" + std::to_string(m));
        fs::write_file_atomically(target, "data");
        EXPECT_EQ(read_file(target), "data");
        EXPECT_EQ(stat_of(target).st_mode & 07777, 0666u & ~m);
    }
}

TEST_F(atomic_file_test, relaxed_durability_flushes_nothing) {
    korvo_test::interposer ip;
    fs::write_file_atomically(in("f"), "data", fs::durability::relaxed);
    EXPECT_EQ(read_file(in("f")), "data");
    EXPECT_EQ(ip.count(sys::fsync), 0);
}

TEST_F(atomic_file_test, the_new_file_is_private_until_the_commit) {
    // The named temporary is made 0600 and given the target's mode only then, so no other user
    // can open it while it is written, whatever the mask.
    korvo_test::umask_guard mask(0);
    write_file(in("t"), "old", 0644);
    korvo_test::interposer ip;
    refuse_unnamed(ip);
    fs::atomic_file f(in("t"));
    const auto names = names_in(dir);
    ASSERT_EQ(names.size(), 2u);
    const std::string temp = names[0] == "t" ? names[1] : names[0];
    EXPECT_TRUE(is_temporary_of(temp, "t")) << temp;
    EXPECT_EQ(ip.last_open_flags(temp) & (O_CREAT | O_EXCL), O_CREAT | O_EXCL);
    // Its final mode is set through the descriptor right after the creation.
    EXPECT_EQ(stat_of(in(temp)).st_mode & 07777, 0644u);
}

TEST_F(atomic_file_test, without_commit_nothing_changes_and_nothing_stays) {
    const std::string target = in("t");
    write_file(target, "old");
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        korvo_test::interposer ip;
        if (!unnamed)
            refuse_unnamed(ip);
        {
            fs::atomic_file f(target);
            f.write("new");
        }
        {
            fs::atomic_file f(target);
            f.write("new");
            f.discard();
            EXPECT_FALSE(f.is_open());
        }
        {
            // A move hands the pending file over; assigning over a pending one discards it.
            fs::atomic_file a(target);
            a.write("moved");
            fs::atomic_file b(std::move(a));
            EXPECT_FALSE(a.is_open());
            fs::atomic_file c(target);
            c.write("dropped");
            c = std::move(b);
            EXPECT_EQ(names_in(dir).size(), unnamed ? 1u : 2u);
        }
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"t"});
    }
}

TEST_F(atomic_file_test, a_failure_anywhere_keeps_the_old_contents_and_leaves_nothing) {
    const std::string target = in("t");
    write_file(target, "old");
    struct {
        const char* what;
        sys call;
        const char* message;
    } cases[] = {
        {"write", sys::write, "korvo::filesystem::atomic_file::write"},
        {"fsync", sys::fsync, "korvo::filesystem::atomic_file::commit"},
        {"link", sys::linkat, "korvo::filesystem::atomic_file::commit"},
        {"rename", sys::renameat, "korvo::filesystem::atomic_file::commit"},
    };
    for (const auto& c : cases) {
        for (bool unnamed : {true, false}) {
            if (c.call == sys::linkat && !unnamed)
                continue; // a named temporary is not linked
            SCOPED_TRACE(std::string(c.what) + (unnamed ? ", unnamed" : ", named"));
            korvo_test::interposer ip;
            if (!unnamed)
                refuse_unnamed(ip);
            ip.fail(c.call, ENOSPC, 0, -1);
            error_code ec = stale();
            fs::atomic_file f(target, ec);
            ASSERT_FALSE(ec);
            f.write("new contents", ec);
            f.commit(ec);
            EXPECT_EQ(ec, sys_code(ENOSPC));
            // A later call reports the failure again rather than writing or committing.
            f.commit(ec);
            EXPECT_EQ(ec, c.call == sys::write ? sys_code(ENOSPC) : sys_code(EBADF));
            ip.clear_faults();
            EXPECT_EQ(read_file(target), "old");
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"t"});
        }
    }
    // The throwing forms name the step and the target.
    korvo_test::interposer ip;
    ip.fail(sys::write, ENOSPC, 0, -1);
    fs::atomic_file f(target);
    expect_failure_in_both_forms([&](auto&... ec) { f.write("x", ec...); },
                                 "korvo::filesystem::atomic_file::write", sys_code(ENOSPC), target);
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::write_file_atomically(target, "x", ec...); },
        "korvo::filesystem::write_file_atomically", sys_code(ENOSPC), target);
}

TEST_F(atomic_file_test, short_and_interrupted_writes_are_continued) {
    const std::string data(10000, 'q');
    korvo_test::interposer ip;
    ip.limit_bytes(sys::write, 7);
    ip.fail(sys::write, EINTR, 3, 5);
    fs::write_file_atomically(in("t"), data + "end");
    ip.clear_faults();
    EXPECT_EQ(read_file(in("t")), data + "end");
}

TEST_F(atomic_file_test, refusals) {
    korvo_test::make_dir(in("d"));
    const std::string nul = in("bad") + std::string("\0x", 2);
    struct {
        std::string target;
        int err;
    } cases[] = {
        {in("d"), EISDIR},
        {in("d") + "/.", EISDIR},
        {in("missing/t"), ENOENT},
        {nul, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        expect_failure_in_both_forms([&](auto&... ec) { fs::atomic_file f(c.target, ec...); },
                                     "korvo::filesystem::atomic_file", sys_code(c.err), c.target);
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"d"});
    fs::atomic_file none;
    error_code ec;
    none.write("x", ec);
    EXPECT_EQ(ec, sys_code(EBADF));
    none.commit(ec);
    EXPECT_EQ(ec, sys_code(EBADF));
}

TEST_F(atomic_file_test, a_symbolic_link_at_the_target_is_replaced_not_followed) {
    write_file(in("real"), "real contents", 0600);
    korvo_test::make_symlink("real", in("link"));
    fs::write_file_atomically(in("link"), "new");
    EXPECT_FALSE(korvo_test::is_link(in("link")));
    EXPECT_EQ(read_file(in("link")), "new");
    EXPECT_EQ(stat_of(in("link")).st_mode & 07777, 0600u) << "the mode of the file it led to";
    EXPECT_EQ(read_file(in("real")), "real contents");
}

TEST_F(atomic_file_test, owner_kept_where_allowed_else_set_id_bits_dropped) {
    // As root: another user's file keeps its owner, group and set-id bits.
    write_file(in("theirs"), "old", 06755);
    ASSERT_EQ(::chown(in("theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(in("theirs").c_str(), 06755), 0);
    fs::write_file_atomically(in("theirs"), "new");
    struct stat st = stat_of(in("theirs"));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 06755u);

    // Without the privilege: root's set-id file, replaced by another user in a directory of
    // theirs, becomes theirs without the set-id bits.
    korvo_test::give_to_nobody(dir);
    korvo_test::make_dir(in("shared"));
    write_file(in("shared/root_file"), "old", 0755);
    ASSERT_EQ(::chmod(in("shared/root_file").c_str(), 06755), 0);
    ASSERT_EQ(::chown(in("shared").c_str(), 65534, 65534), 0);
    korvo_test::run_unprivileged([&] { fs::write_file_atomically(in("shared/root_file"), "new"); });
    st = stat_of(in("shared/root_file"));
    EXPECT_EQ(read_file(in("shared/root_file")), "new");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(atomic_file_test, a_kernel_without_unnamed_files_is_remembered) {
    // An old kernel opens the directory itself for O_TMPFILE, which fails with EISDIR; from then
    // on the process goes straight to named temporaries.
    korvo_test::run_in_child([&] {
        korvo_test::interposer ip;
        ip.fail(sys::openat, EISDIR, 0, 1, ".");
        fs::write_file_atomically(in("a"), "first");
        fs::write_file_atomically(in("b"), "second");
        EXPECT_EQ(ip.count(sys::openat, "."), 1);
        EXPECT_EQ(read_file(in("a")), "first");
        EXPECT_EQ(read_file(in("b")), "second");
    });
    EXPECT_EQ(names_in(dir).size(), 2u);
}

// A writer replaces the target with whole versions (64 KiB of one letter, written in pieces)
// until it is killed at a random instant; after every kill the target is one whole version,
// anything else in the directory is a temporary of the documented pattern, and once the next
// writer has run nothing but the target is left.
TEST_F(atomic_file_test, killed_at_random_instants_the_target_is_always_whole) {
    constexpr std::size_t size = 64 * 1024;
    const std::string target = in("data");
    write_file(target, std::string(size, 'a'));
    std::mt19937 rng(20270101);
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0, leftovers[2] = {0, 0};
    for (; rounds < 3000; ++rounds) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(12))
            break;
        const bool named = rounds % 2 == 1;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            korvo_test::interposer ip;
            if (named)
                refuse_unnamed(ip);
            for (unsigned i = 0;; ++i) {
                fs::atomic_file f(target,
                                  i % 4 == 0 ? fs::durability::full : fs::durability::relaxed);
                const std::string piece(4096, static_cast<char>('a' + i % 26));
                for (std::size_t done = 0; done < size; done += piece.size())
                    f.write(piece);
                f.commit();
            }
        }
        ::usleep(std::uniform_int_distribution<unsigned>(0, 3000)(rng));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

        const std::string now = read_file(target);
        ASSERT_EQ(now.size(), size) << "round " << rounds;
        ASSERT_EQ(now.find_first_not_of(now[0]), std::string::npos) << "round " << rounds;
        for (const std::string& name : names_in(dir)) {
            if (name == "data")
                continue;
            ASSERT_TRUE(is_temporary_of(name, "data")) << name;
            ++leftovers[named];
        }
        fs::write_file_atomically(target, std::string(size, 'z'), fs::durability::relaxed);
        ASSERT_EQ(names_in(dir), std::vector<std::string>{"data"}) << "round " << rounds;
    }
    EXPECT_GE(rounds, 200);
    std::printf("%d kills; temporaries left: %d by unnamed files, %d by named ones\n", rounds,
                leftovers[0], leftovers[1]);
}

// A small file system filled up: the replacement fails with ENOSPC, the old contents survive
// and no temporary stays.
TEST_F(atomic_file_test, a_full_file_system_keeps_the_old_contents) {
    const std::string mnt = in("small");
    korvo_test::make_dir(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct unmount {
        std::string at;
        ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } guard{mnt};
    const std::string target = mnt + "/t";
    const std::string old(100 * 1024, 'o');
    fs::write_file_atomically(target, old);
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        korvo_test::interposer ip;
        if (!unnamed)
            refuse_unnamed(ip);
        error_code ec;
        fs::write_file_atomically(target, std::string(400 * 1024, 'n'), ec);
        EXPECT_EQ(ec, sys_code(ENOSPC));
        ip.clear_faults();
        EXPECT_EQ(read_file(target), old);
        EXPECT_EQ(names_in(mnt), std::vector<std::string>{"t"});
    }
}

TEST_F(atomic_file_test, the_next_writer_removes_only_what_dead_writers_left) {
    const std::string target = in("t");
    write_file(target, "old");
    // A dead writer's temporary, names that only look alike, and a live writer's temporary.
    write_file(in(".t.0123456789ab.tmp"), "dead");
    const std::vector<std::string> alike = {".t.0123456789ab.tmp~", ".t.0123456789zz.tmp",
                                            ".u.0123456789ab.tmp", "t.0123456789ab.tmp"};
    for (const auto& name : alike)
        write_file(in(name), "not ours");
    korvo_test::make_dir(in(".t.ba9876543210.tmp"));
    korvo_test::interposer ip;
    refuse_unnamed(ip);
    fs::atomic_file live(target);
    live.write("live");
    auto all = names_in(dir);
    EXPECT_EQ(std::count(all.begin(), all.end(), ".t.0123456789ab.tmp"), 0);
    fs::atomic_file next(target);
    next.write("next");
    next.commit();
    live.commit();
    EXPECT_EQ(read_file(target), "live");
    all = names_in(dir);
    std::sort(all.begin(), all.end());
    std::vector<std::string> expected = alike;
    expected.push_back(".t.ba9876543210.tmp");
    expected.push_back("t");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST_F(atomic_file_test, without_proc_the_unnamed_file_is_linked_by_its_descriptor) {
    korvo_test::interposer ip;
    ip.fail(sys::linkat, ENOENT, 0, 1); // no /proc/self/fd
    fs::write_file_atomically(in("t"), "linked");
    EXPECT_EQ(ip.count(sys::linkat), 2);
    EXPECT_EQ(read_file(in("t")), "linked");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t"});
}
