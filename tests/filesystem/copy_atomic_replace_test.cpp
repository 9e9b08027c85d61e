// SPDX-License-Identifier: MIT (see LICENSE)
// copy_options::atomic_replace: a replaced target is a new file put in place in one step, so a
// copy that fails midway (a full disk) keeps the whole old target, in copy_file and the tree copy.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
using fs::copy_options;
using korvo::system::error_code;
using korvo_test::make_dir;
using korvo_test::names_in;
using korvo_test::read_file;
using korvo_test::sys;
using korvo_test::sys_code;
using korvo_test::write_file;

namespace {

// Checks replacing an existing file with and without atomic_replace, through copy_file and through
// a recursive copy of its directory. The fixture's helper hides which of the two runs, so most
// tests loop over both and expect the same outcome. Failures come first from faults set on system
// calls, then from a real file system too small for the source. The checks compare the target's
// content, its directory's names and, after a successful copy, its inode and mode. The last test
// covers option combinations that create, keep, update or refuse a target.
ino_t inode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

class copy_atomic_replace : public korvo_test::temp_dir_test {
protected:
    // The two ways to replace dst/f by src/f: copy_file, and the tree copy of src onto dst.
    static void copy_one(bool tree, const std::string& src, const std::string& dst,
                         copy_options extra, error_code& ec) {
        // overwrite_existing is included in every call because atomic_replace alone does not
        // permit replacing: an existing target would give EEXIST.
        const copy_options o = copy_options::overwrite_existing | extra;
        if (tree)
            fs::copy(src, dst, o | copy_options::recursive, ec);
        else
            fs::copy_file(src + "/f", dst + "/f", o, ec);
    }
};

} // namespace

TEST_F(copy_atomic_replace, a_failing_copy_keeps_the_whole_old_target) {
    const std::string old_text(100000, 'o');
    for (bool tree : {false, true}) {
        for (bool atomic : {false, true}) {
            SCOPED_TRACE(std::string(tree ? "tree copy" : "copy_file") +
                         (atomic ? ", atomic_replace" : ", in place"));
            // Each of the four rounds starts from fresh trees, since an in-place round leaves a
            // damaged dst/f behind.
            korvo_test::remove_tree(in("src"));
            korvo_test::remove_tree(in("dst"));
            korvo_test::make_tree(dir, {"src/f=" + std::string(300000, 'n'), "dst/"});
            write_file(in("dst/f"), old_text);
            korvo_test::interposer ip;
            // The disk fills after the first piece, in the kernel's copy and in the loop alike.
            ip.limit_bytes(sys::write, 65536);
            // EXDEV moves the copy off copy_file_range and onto write. There the first call
            // succeeds with at most 65536 of the 300000 bytes, and the later ones get ENOSPC.
            ip.fail(sys::copy_file_range, EXDEV, 0, -1);
            ip.fail(sys::write, ENOSPC, 1, -1);
            error_code ec;
            copy_one(tree, in("src"), in("dst"),
                     atomic ? copy_options::atomic_replace : copy_options::none, ec);
            ip.clear_faults();
            EXPECT_EQ(ec, sys_code(ENOSPC));
            const std::string now = read_file(in("dst/f"));
            if (atomic) {
                EXPECT_EQ(now, old_text);
                // The sole name f shows that the failed copy also removed its unfinished new file.
                EXPECT_EQ(names_in(in("dst")), std::vector<std::string>{"f"});
            } else {
                // This is the control: it proves the faults do damage a target written directly,
                // so the atomic rounds do not pass merely because nothing was written.
                EXPECT_NE(now, old_text) << "the in-place copy no longer loses the target?";
            }
        }
    }
}

TEST_F(copy_atomic_replace, a_full_file_system_keeps_the_whole_old_target) {
    const std::string mnt = in("small");
    make_dir(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    // Declared only once the mount has succeeded, so leaving the test by any path detaches it
    // before the fixture is torn down. MNT_DETACH works even if something there is still open.
    struct unmount {
        std::string at;
        ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } guard{mnt};
    // The source lies outside the small mount and takes none of its space. Its 400 KiB exceed the
    // whole 256 KiB, so the copy fails even when the old 100 KiB are given up first.
    korvo_test::make_tree(dir, {"src/f=" + std::string(400 * 1024, 'n')});
    const std::string old_text(100 * 1024, 'o');
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree copy" : "copy_file");
        write_file(mnt + "/f", old_text);
        error_code ec;
        copy_one(tree, in("src"), mnt, copy_options::atomic_replace, ec);
        EXPECT_EQ(ec, sys_code(ENOSPC));
        EXPECT_EQ(read_file(mnt + "/f"), old_text);
        EXPECT_EQ(names_in(mnt), std::vector<std::string>{"f"});
    }
    // In place, the same copy leaves the target cut short.
    error_code ec;
    // Runs last because it ruins f, which the atomic rounds need whole.
    copy_one(false, in("src"), mnt, copy_options::none, ec);
    EXPECT_EQ(ec, sys_code(ENOSPC));
    EXPECT_NE(read_file(mnt + "/f"), old_text);
}

TEST_F(copy_atomic_replace, the_name_gets_a_new_file_with_the_source_mode) {
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree copy" : "copy_file");
        korvo_test::remove_tree(in("src"));
        korvo_test::remove_tree(in("dst"));
        korvo_test::make_tree(dir, {"src/f=new", "dst/"});
        ASSERT_EQ(::chmod(in("src/f").c_str(), 0640), 0);
        write_file(in("dst/f"), "old", 0604);
        // The second link keeps the old inode in use, so its number cannot be given to the new
        // file and the inode comparison below is reliable. It lies outside dst, where remove_tree
        // does not reach, so each round unlinks it itself.
        ASSERT_EQ(::link(in("dst/f").c_str(), in("other_link").c_str()), 0);
        const ino_t before = inode_of(in("dst/f"));
        korvo_test::interposer ip;
        error_code ec;
        copy_one(tree, in("src"), in("dst"), copy_options::atomic_replace, ec);
        EXPECT_FALSE(ec) << ec;
        EXPECT_EQ(read_file(in("dst/f")), "new");
        EXPECT_NE(inode_of(in("dst/f")), before);
        EXPECT_EQ(korvo_test::mode_of(in("dst/f")), 0640u);
        EXPECT_EQ(read_file(in("other_link")), "old") << "the old file itself is untouched";
        EXPECT_EQ(names_in(in("dst")), std::vector<std::string>{"f"});
        EXPECT_EQ(ip.count(sys::fsync), 2);
        ::unlink(in("other_link").c_str());
    }
}

TEST_F(copy_atomic_replace, other_choices_are_unchanged) {
    korvo_test::make_tree(dir, {"src=new", "kept=kept", "older=older"});
    // A new target is made as always; skip and update keep a target as always.
    EXPECT_TRUE(fs::copy_file(in("src"), in("fresh"), copy_options::atomic_replace));
    EXPECT_EQ(read_file(in("fresh")), "new");
    EXPECT_FALSE(fs::copy_file(in("src"), in("kept"),
                               copy_options::skip_existing | copy_options::atomic_replace));
    EXPECT_EQ(read_file(in("kept")), "kept");
    error_code ec;
    EXPECT_FALSE(fs::copy_file(in("src"), in("kept"), copy_options::atomic_replace, ec));
    EXPECT_EQ(ec, sys_code(EEXIST));
    // UTIME_OMIT leaves the access time alone. The modification time becomes 1000000 seconds after
    // the epoch, in January 1970, so src is newer and update_existing replaces the file.
    struct timespec old_times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, in("older").c_str(), old_times, 0), 0);
    EXPECT_TRUE(fs::copy_file(in("src"), in("older"),
                              copy_options::update_existing | copy_options::atomic_replace));
    EXPECT_EQ(read_file(in("older")), "new");
    // The source itself as the target is still refused, and unknown bits still are.
    EXPECT_FALSE(fs::copy_file(
        in("src"), in("src"), copy_options::overwrite_existing | copy_options::atomic_replace, ec));
    EXPECT_EQ(ec, sys_code(EEXIST));
    // A refused copy onto itself must not have emptied the file first.
    EXPECT_EQ(read_file(in("src")), "new");
    // No x exists, so EINVAL comes from the option bits and not from the target.
    EXPECT_FALSE(fs::copy_file(in("src"), in("x"), static_cast<copy_options>(1u << 20), ec));
    EXPECT_EQ(ec, sys_code(EINVAL));
}
