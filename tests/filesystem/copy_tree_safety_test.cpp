// SPDX-License-Identifier: MIT (see LICENSE)
// The tree copy against a hostile tree, one swap at the exact system call: a directory the copy
// made exchanged before it is opened, a file exchanged for a link before it is hard-linked, a
// made directory that cannot be opened; and the set-id bits of copies whose owner differs.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
using fs::copy_options;
using korvo::system::error_code;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

class copy_tree_safety : public korvo_test::temp_dir_test {
protected:
    // Exchanges two names atomically, as a racer does.
    static void exchange(const std::string& a, const std::string& b) {
        ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0)
            << a << " <-> " << b;
    }
    // A directory outside the trees, at 0755, holding one file.
    std::string make_outside() {
        const std::string outside = in("outside");
        korvo_test::make_dir(outside, 0755);
        korvo_test::write_file(outside + "/secret", "outside secret");
        return outside;
    }
};

// The top of the target, made by the copy, is exchanged between its mkdirat and its opening:
// for a link to an outside directory, and for another real directory. Either way the copy stops
// with EEXIST and neither is written into nor re-permissioned.
TEST_F(copy_tree_safety, a_made_directory_exchanged_before_it_is_opened_is_left_alone) {
    const std::string outside = make_outside();
    korvo_test::make_tree(dir, {"src/f=inside"});
    ::chmod(in("src").c_str(), 0777);
    const std::string tgt = in("tgt");
    const std::string other = in("other");
    for (const bool to_link : {true, false}) {
        for (const bool with_code : {true, false}) {
            SCOPED_TRACE(std::string(to_link ? "a link to the outside" : "another directory") +
                         (with_code ? ", error_code" : ", throwing"));
            if (to_link) {
                korvo_test::make_symlink(outside, other);
            } else {
                korvo_test::make_dir(other, 0755);
                korvo_test::write_file(other + "/marker", "theirs");
            }
            const std::string before = korvo_test::snapshot(to_link ? outside : other);
            {
                korvo_test::interposer calls;
                // The second openat of the target's name is the one after its mkdirat.
                calls.before(
                    sys::openat, tgt, [&] { exchange(tgt, other); }, 1);
                if (with_code) {
                    error_code ec;
                    fs::copy(in("src"), tgt, copy_options::recursive, ec);
                    EXPECT_EQ(ec, sys_code(EEXIST));
                } else {
                    korvo_test::expect_fs_error(
                        [&] { fs::copy(in("src"), tgt, copy_options::recursive); },
                        "korvo::filesystem::copy", sys_code(EEXIST), in("src"), tgt);
                }
            }
            // The racer left its entry at tgt, and the directory the copy made at `other`.
            const std::string victim = to_link ? outside : tgt;
            EXPECT_EQ(korvo_test::snapshot(victim), before);
            EXPECT_EQ(korvo_test::mode_of(victim), 0755u);
            korvo_test::remove_tree(tgt);
            korvo_test::remove_tree(other);
        }
    }
}

// A file listed as regular and exchanged for a link to the outside just before its linkat: under
// skip_symlinks the target never holds a link (the new name is taken back, the entry classified
// again and skipped as the link it now is); a second change is an error naming the entry.
TEST_F(copy_tree_safety, a_hard_link_copy_never_links_a_link_swapped_in) {
    const std::string outside = make_outside();
    const copy_options options =
        copy_options::recursive | copy_options::create_hard_links | copy_options::skip_symlinks;
    korvo_test::make_tree(dir, {"src/f=inside", "src/g=also inside"});
    korvo_test::make_symlink(outside + "/secret", in("lnk"));
    {
        korvo_test::interposer calls;
        calls.before(sys::linkat, "f", [&] { exchange(in("src/f"), in("lnk")); });
        fs::copy(in("src"), in("tgt"), options);
    }
    EXPECT_FALSE(korvo_test::path_exists(in("tgt/f")));
    EXPECT_EQ(korvo_test::read_file(in("tgt/g")), "also inside");
    exchange(in("src/f"), in("lnk"));

    // At the top, and changed twice inside: ELOOP, the link taken back each time.
    {
        korvo_test::interposer calls;
        calls.before(sys::linkat, in("src/f"), [&] { exchange(in("src/f"), in("lnk")); });
        korvo_test::expect_fs_error([&] { fs::copy(in("src/f"), in("top"), options); },
                                    "korvo::filesystem::copy", sys_code(ELOOP), in("src/f"),
                                    in("top"));
        EXPECT_FALSE(korvo_test::path_exists(in("top")));
        exchange(in("src/f"), in("lnk"));

        // Linked as a link, back to a file when classified again, a link again at the linkat.
        calls.before(sys::linkat, "f", [&] { exchange(in("src/f"), in("lnk")); });
        calls.before(
            sys::fstatat, "f", [&] { exchange(in("src/f"), in("lnk")); }, 1);
        calls.before(
            sys::linkat, "f", [&] { exchange(in("src/f"), in("lnk")); }, 1);
        error_code ec;
        fs::copy(in("src"), in("tgt2"), options, ec);
        EXPECT_EQ(ec, sys_code(ELOOP));
        EXPECT_FALSE(korvo_test::path_exists(in("tgt2/f")));
    }
}

// A directory made and then not opened (out of descriptors) still gets the source's bits.
TEST_F(copy_tree_safety, a_copy_stopped_by_exhausted_descriptors_leaves_no_directory_owner_only) {
    korvo_test::make_tree(dir, {"src/sub/f"});
    ::chmod(in("src/sub").c_str(), 0755);
    {
        korvo_test::interposer calls;
        // The source's opening of sub comes first, then the target's.
        calls.fail(sys::openat, EMFILE, 1, 1, "sub");
        error_code ec;
        fs::copy(in("src"), in("tgt"), copy_options::recursive, ec);
        EXPECT_EQ(ec, sys_code(EMFILE));
    }
    ASSERT_TRUE(korvo_test::is_dir(in("tgt/sub")));
    EXPECT_EQ(korvo_test::mode_of(in("tgt/sub")), 0755u);
}

// Run as root, a copy of another user's set-id file or directory is root's: it loses S_ISUID and
// S_ISGID in every copy operation, as it keeps them where owner and group are the copier's.
TEST_F(copy_tree_safety, set_id_bits_survive_only_into_copies_of_the_same_owner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the source away";
    const mode_t old_mask = ::umask(022);
    korvo_test::make_tree(dir, {"theirs/prog=#!", "theirs/sub/"});
    ::chmod(in("theirs/prog").c_str(), 06755);
    ::chmod(in("theirs/sub").c_str(), 02755);
    korvo_test::write_file(in("mine"), "#!", 0644);
    ::chmod(in("mine").c_str(), 06755);
    ASSERT_EQ(::chown(in("theirs/prog").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(in("theirs/sub").c_str(), 65534, 65534), 0);
    // A root-owned set-id file that a copy overwrites with their contents loses its bits too.
    korvo_test::write_file(in("over"), "old", 0644);
    ::chmod(in("over").c_str(), 06755);

    const std::string prog = in("theirs/prog");
    fs::copy_file(prog, in("a"), fs::copy_option::refuse_existing);
    fs::copy_file(prog, in("over"), fs::copy_option::overwrite_existing);
    fs::copy_file(prog, in("b"), copy_options::none);
    fs::copy(prog, in("c"));
    fs::copy(in("theirs"), in("tree"), copy_options::recursive);
    fs::copy_directory(in("theirs/sub"), in("d"));
    for (const char* name : {"a", "over", "b", "c", "tree/prog"})
        EXPECT_EQ(korvo_test::mode_of(in(name)), 0755u) << name;
    for (const char* name : {"tree/sub", "d"})
        EXPECT_EQ(korvo_test::mode_of(in(name)) & 06000, 0u) << name;

    fs::copy_file(in("mine"), in("m1"), fs::copy_option::refuse_existing);
    fs::copy_file(in("mine"), in("m2"), copy_options::none);
    for (const char* name : {"m1", "m2"})
        EXPECT_EQ(korvo_test::mode_of(in(name)), 06755u) << name;
    ::umask(old_mask);
}

} // namespace
