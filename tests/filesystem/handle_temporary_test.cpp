// SPDX-License-Identifier: MIT (see LICENSE)
// Temporaries beneath a directory handle: made only beneath it, with exact modes and names never
// taken or followed, and removed relative to the directory they were made in, also once the
// handle is gone. tests/CMakeLists.txt runs this file a second time with
// KORVO_FILESYSTEM_NO_OPENAT2=1, so every case goes through both resolvers.
#include <korvo/filesystem/directory_handle.hpp>
#include <korvo/filesystem/temporary.hpp>

#include "support/expect.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::is_dir;
using korvo_test::make_tree;
using korvo_test::mode_of;
using korvo_test::path_exists;
using korvo_test::read_file;
using korvo_test::snapshot;
using korvo_test::sys_code;
using korvo_test::write_file;

namespace {

class handle_temporary_test : public korvo_test::beneath_test {
protected:
    // The base class has to run first, since the tree is built in root and its links name outside.
    // toa stays inside the root, while updir and abs lead out of it, one by a relative and one by
    // an absolute target.
    void SetUp() override {
        beneath_test::SetUp();
        make_tree(root, {"a/b/", "f=file", "toa -> a/b", "updir -> ../outside",
                         "abs -> " + outside + "/dir"});
    }
    // The absolute path of a path relative to the handle.
    std::string at(const fs::path& rel) const { return root + "/" + rel.native(); }
};

TEST_F(handle_temporary_test, names_follow_the_model_beneath_and_modes_ignore_the_umask) {
    // A run of "%" in the model is replaced by as many hex digits, and a model without one gets 16
    // digits appended. So "t-%%%%%%%%" gives "t-" and 8 digits, while "job-" gives "job-" and 16.
    const struct {
        const char* rel_dir;
        const char* model;
        const char* prefix;
        std::size_t digits;
    } cases[] = {{"", "", "korvo-", 16},
                 {"a/b", "job-", "job-", 16},
                 {"toa", "%%%%", "", 4}, // a link inside: followed
                 {".", "t-%%%%%%%%", "t-", 8}};
    const fs::directory_handle h(root);
    // With umask 0 the system masks nothing, so the exact modes below must come from the creation
    // itself; with 077 the bits of group and others would be masked anyway.
    for (mode_t mask : {077u, 0u}) {
        korvo_test::umask_guard guard(mask);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.rel_dir) + " " + c.model + " umask " + std::to_string(mask));
            const fs::path d = fs::create_temporary_directory(h, c.rel_dir, c.model);
            // The result keeps the directory as it was given: for "toa" the parent stays "toa" and
            // is not resolved to a/b.
            EXPECT_EQ(d.parent_path().native(), c.rel_dir);
            EXPECT_TRUE(korvo_test::hex_named(d.filename().native(), c.prefix, c.digits)) << d;
            EXPECT_TRUE(is_dir(at(d)));
            EXPECT_EQ(mode_of(at(d)), 0700u);
            if (std::string(c.rel_dir) == "toa") {
                EXPECT_TRUE(is_dir(root + "/a/b/" + d.filename().native()))
                    << "in the link's target";
            }

            fs::temporary_file f(h, c.rel_dir, c.model);
            EXPECT_EQ(f.path().parent_path().native(), c.rel_dir);
            EXPECT_TRUE(korvo_test::hex_named(f.path().filename().native(), c.prefix, c.digits))
                << f.path();
            EXPECT_EQ(mode_of(at(f.path())), 0600u);
            // Writing through the handle and reading back by path shows that both mean the same
            // file.
            ASSERT_EQ(::write(f.native_handle(), "abc", 3), 3) << "open for writing";
            EXPECT_EQ(read_file(at(f.path())), "abc");

            const fs::temporary_directory t(h, c.rel_dir, c.model);
            EXPECT_EQ(t.path().parent_path().native(), c.rel_dir);
            EXPECT_TRUE(is_dir(at(t.path())));
            EXPECT_EQ(mode_of(at(t.path())), 0700u);
        }
    }
}

TEST_F(handle_temporary_test, places_leading_out_or_nowhere_are_refused_making_nothing) {
    // The walk is judged step by step, with links followed. For "toa/../../../outside", toa leads
    // to a/b, the first two ".." climb to a and to the root, and the third would leave it: EXDEV.
    // The path with a NUL also climbs out, but the NUL is reported first, as EINVAL.
    const struct {
        std::string rel_dir;
        int err;
    } cases[] = {
        {"..", EXDEV},
        {"../outside/dir", EXDEV},
        {"a/../../outside", EXDEV},
        {"toa/../../../outside", EXDEV}, // after a link inside (toa is a/b)
        {outside + "/dir", EXDEV},       // absolute, named as given
        {"updir", EXDEV},                // a relative link out
        {"abs", EXDEV},                  // an absolute link
        {"updir/dir", EXDEV},            // a link out on the way
        {std::string("a\0/../../outside", 16), EINVAL},
        {"missing", ENOENT},
        {"f", ENOTDIR},
    };
    const fs::directory_handle h(root);
    // Compared once at the end, so whatever a refused call left behind in the root would show.
    const std::string inside = snapshot(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel_dir.substr(0, 30));
        // An absolute directory is expected in the failure as given, a relative one joined to the
        // path of the handle's root.
        const std::string shown = c.rel_dir[0] == '/' ? c.rel_dir : at(c.rel_dir);
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                // The comparison is reached in the error_code form alone, where the failure must
                // come with an empty path; the other form has thrown by then.
                EXPECT_TRUE(fs::create_temporary_directory(h, c.rel_dir, ec...).empty());
            },
            "korvo::filesystem::create_temporary_directory", sys_code(c.err), shown);
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                const fs::temporary_directory t(h, c.rel_dir, "t-", ec...);
                EXPECT_TRUE(t.path().empty());
            },
            "korvo::filesystem::create_temporary_directory", sys_code(c.err), shown);
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                // An owner whose creation failed owns nothing: its path is empty and its
                // descriptor is -1, so its destructor has nothing to remove.
                const fs::temporary_file t(h, c.rel_dir, "t-", ec...);
                EXPECT_TRUE(t.path().empty());
                EXPECT_EQ(t.native_handle(), -1);
            },
            "korvo::filesystem::temporary_file", sys_code(c.err), shown);
    }
    // Models that are no plain name, and a handle on nothing.
    for (const std::string& model :
         {std::string("x/y%%"), std::string(".."), std::string("x\0%%", 4)})
        expect_failure_in_both_forms(
            [&](auto&... ec) { fs::temporary_file t(h, "a", model, ec...); },
            "korvo::filesystem::temporary_file", sys_code(EINVAL), at("a"));
    // A handle on nothing has no root to join, so the failure shows the relative path alone.
    const fs::directory_handle none;
    expect_failure_in_both_forms(
        [&](auto&... ec) { (void)fs::create_temporary_directory(none, "a", ec...); },
        "korvo::filesystem::create_temporary_directory", sys_code(EBADF), "a");
    EXPECT_EQ(snapshot(root), inside);
}

TEST_F(handle_temporary_test, a_taken_name_is_never_used_nor_followed) {
    // Of the 16 names of "x%" in in/, all but "x7" are taken: by files, directories, and links
    // leading out, to a file, a directory and nothing. Every creation must end at "x7".
    const std::string sub = root + "/in";
    korvo_test::make_dir(sub);
    const std::string digits = "0123456789abcdef";
    // The loop below deals these out in turn by i % 5. For example, x2 becomes a link to the
    // secret file, x5 a regular file again, and x9 a link to a name that does not exist, through
    // which a careless creation would make a file outside.
    const std::string ways[] = {"=taken", "/", " -> ../../outside/secret", " -> ../../outside/dir",
                                " -> " + outside + "/new"};
    for (std::size_t i = 0; i < digits.size(); ++i)
        if (digits[i] != '7')
            make_tree(sub, {"x" + std::string(1, digits[i]) + ways[i % 5]});
    // Everything below in/, without the line of in/ itself, whose times change.
    const auto below = [&] {
        // The first line of the snapshot is the one for in/ itself, so the text is cut at the
        // first line break.
        const std::string s = snapshot(sub);
        return s.substr(s.find('\n'));
    };
    const std::string taken = below();
    const fs::directory_handle h(root);
    {
        // The file is removed at the end of its block, which frees x7 for the next case; the
        // directory after it does the same.
        const fs::temporary_file f(h, "in", "x%");
        EXPECT_EQ(f.path().native(), "in/x7");
    }
    {
        // A separator already at the end of the directory is not doubled in the result.
        const fs::temporary_directory t(h, "in/", "x%");
        EXPECT_EQ(t.path().native(), "in/x7");
    }
    // The free function returns a path that no object owns, so the directory has to be removed by
    // hand before the comparison.
    EXPECT_EQ(fs::create_temporary_directory(h, "in", "x%").native(), "in/x7");
    ASSERT_EQ(::rmdir((sub + "/x7").c_str()), 0);
    EXPECT_EQ(below(), taken) << "something taken was touched";

    // Every name taken: EEXIST after the draws, still touching nothing.
    write_file(sub + "/x7", "taken");
    // Taken again, because x7 is now among the taken names.
    const std::string full = below();
    // The failure names the directory and not one of the names that were tried.
    expect_failure_in_both_forms(
        [&](auto&... ec) { (void)fs::create_temporary_directory(h, "in", "x%", ec...); },
        "korvo::filesystem::create_temporary_directory", sys_code(EEXIST), sub);
    expect_failure_in_both_forms([&](auto&... ec) { fs::temporary_file f(h, "in", "x%", ec...); },
                                 "korvo::filesystem::temporary_file", sys_code(EEXIST), sub);
    EXPECT_EQ(below(), full);
}

TEST_F(handle_temporary_test, owners_remove_on_destruction_and_exception_unless_kept) {
    const fs::directory_handle h(root);
    // Declared outside the try block, so the paths can still be checked after the owners are gone.
    std::string file, directory;
    try {
        fs::temporary_file f(h, "a");
        const fs::temporary_directory d(h, "toa");
        file = at(f.path());
        directory = at(d.path());
        // Closing gives up the descriptor but not the ownership of the name.
        f.close(); // still removed
        EXPECT_EQ(f.native_handle(), -1);
        // The directory is filled, so removal has to descend into it, and the links in it must be
        // removed as links and not followed.
        make_tree(directory,
                  {"sub/deep=x", "sub/e/", "out -> " + outside, "rel -> ../../../outside/secret"});
        // Unwinding destroys both owners before the handler runs, so the checks below see the
        // result of their destructors.
        throw std::runtime_error("midway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(path_exists(file));
    EXPECT_FALSE(path_exists(directory));
    {
        fs::temporary_file f(h, "");
        // keep() ends the ownership but not the path, which is still read on the next line.
        f.keep();
        file = at(f.path());
        fs::temporary_directory d(h, "a/b");
        d.keep();
        directory = at(d.path());
    }
    EXPECT_TRUE(path_exists(file));
    EXPECT_TRUE(is_dir(directory));
}

TEST_F(handle_temporary_test, removal_holds_once_the_handle_is_gone_and_resolves_no_path) {
    std::string file, directory;
    {
        // The handle is emptied by the move below while both owners are alive, so their
        // destructors cannot rely on it.
        fs::directory_handle h(root);
        const fs::temporary_file f(h, "a/b");
        const fs::temporary_directory d(h, "a/b");
        make_tree(at(d.path()), {"x/y=1"});
        // Just the last names are stored, because they are looked up below both a/b and z/b
        // afterwards.
        file = f.path().filename().native();
        directory = d.path().filename().native();
        { const fs::directory_handle moved(std::move(h)); } // the handle closed, moved from first
        // The paths now lead elsewhere, to a decoy of each; the owners remove theirs, below a/b
        // where it now is, and leave the decoys.
        ASSERT_EQ(std::rename(at("a").c_str(), at("z").c_str()), 0);
        // The decoys have the same names at the old paths. An owner that resolved its stored path
        // again would remove a decoy and leave its own file or directory in z/b.
        make_tree(root, {"a/b/" + file + "=decoy", "a/b/" + directory + "/x/y=decoy"});
    }
    EXPECT_FALSE(path_exists(at("z/b/" + file)));
    EXPECT_FALSE(path_exists(at("z/b/" + directory)));
    EXPECT_EQ(read_file(at("a/b/" + file)), "decoy");
    EXPECT_EQ(read_file(at("a/b/" + directory + "/x/y")), "decoy");

    fs::directory_handle h(root);
    {
        const fs::temporary_file f(h, "a");
        // The same with an explicit close() in place of a move: the file must still be removed at
        // the end of the block.
        h.close();
        EXPECT_FALSE(h.is_open());
        file = at(f.path());
    }
    EXPECT_FALSE(path_exists(file));
}

TEST_F(handle_temporary_test, a_replaced_name_stays_and_a_link_in_its_place_is_not_followed) {
    const fs::directory_handle h(root);
    std::string file, directory;
    {
        const fs::temporary_file f(h, "a");
        const fs::temporary_directory d(h, "a");
        file = at(f.path());
        directory = at(d.path());
        // The name is freed and taken by a different file. Since f keeps the first one open, the
        // system cannot give its inode number to the new one, and the two remain distinguishable.
        ASSERT_EQ(::unlink(file.c_str()), 0);
        write_file(file, "someone else's");
        make_tree(directory, {"mine=1"});
        // The owned directory now lives at "away", and its old name is a link that leads outside.
        // At the end of the block the owner must neither remove the link nor empty what it points
        // to.
        ASSERT_EQ(std::rename(directory.c_str(), at("away").c_str()), 0);
        korvo_test::make_symlink(outside + "/dir", directory);
    }
    EXPECT_EQ(read_file(file), "someone else's");
    EXPECT_TRUE(korvo_test::is_link(directory));
    // The owner does not search for a directory moved to another name, so its contents stay.
    EXPECT_EQ(read_file(at("away/mine")), "1");
}

TEST_F(handle_temporary_test, moves_hand_over_what_they_own) {
    fs::directory_handle h(root);
    fs::temporary_file a(h, "a");
    const std::string first = at(a.path());
    // The source of the move is left with no path and no descriptor, so the file has one owner and
    // is removed once.
    fs::temporary_file b(std::move(a));
    EXPECT_TRUE(a.path().empty());
    EXPECT_EQ(a.native_handle(), -1);
    EXPECT_EQ(at(b.path()), first);
    {
        fs::temporary_file c(root); // a path form, assigned over by a handle form
        const std::string second = c.path().native();
        // Assignment first has to dispose of what c owned, a file made by path, and then takes
        // over one made beneath a handle, so the way of removal must move along with the name.
        c = std::move(b);
        EXPECT_FALSE(path_exists(second)) << "the file assigned over is removed";
        EXPECT_TRUE(path_exists(first));
        // Closed before c is destroyed, so the removal has to work without the handle after two
        // moves as well.
        h.close();
    }
    EXPECT_FALSE(path_exists(first));

    h = fs::directory_handle(root);
    fs::temporary_directory d(h, "a");
    fs::temporary_directory e(h, "a/b");
    const std::string moved = at(d.path());
    const std::string replaced = at(e.path());
    // The directory that e owned in a/b is removed, and the one made for d in a passes to e.
    e = std::move(d);
    EXPECT_TRUE(d.path().empty());
    EXPECT_FALSE(path_exists(replaced));
    {
        // The directory must outlive the move itself and go when the last owner is destroyed at
        // the end of this block.
        const fs::temporary_directory taken(std::move(e));
        EXPECT_TRUE(is_dir(moved));
    }
    EXPECT_FALSE(path_exists(moved));
}

} // namespace
