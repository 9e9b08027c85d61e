// SPDX-License-Identifier: MIT (see LICENSE)
// Temporaries: created exclusively (a name taken first, by a file or a planted link, is never
// used or followed), with exact modes whatever the umask, and removed by their owners.
#include <korvo/filesystem/temporary.hpp>

#include "support/expect.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::is_dir;
using korvo_test::mode_of;
using korvo_test::path_exists;
using korvo_test::read_file;
using korvo_test::sys_code;
using korvo_test::write_file;

namespace {

// The snapshot of root without the line of `sub` itself, whose times change as names come and go.
std::string entries_below(const std::string& root, const std::string& sub) {
    // The lookup needs a newline before the name, so the line is dropped only when another line
    // precedes it. The space after the name keeps "/in" from matching entries below it such as
    // "/in/x0".
    std::string s = korvo_test::snapshot(root);
    const std::size_t at = s.find("\n/" + sub + " ");
    // Erasing starts after the newline at `at` and runs through the next one: with newlines at 10
    // and 30 it removes the 20 characters 11 to 30, so the neighbouring lines stay whole.
    if (at != std::string::npos)
        s.erase(at + 1, s.find('\n', at + 1) - at);
    return s;
}

// Points TMPDIR at the test's own directory, so creations that name no place land in `dir`, and
// puts the caller's environment back afterwards.
class temporary_test : public korvo_test::temp_dir_test {
protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        // The default place is temp_directory_path(), which reads TMPDIR first.
        const char* old = std::getenv("TMPDIR");
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        had_tmpdir = old != nullptr;
        if (old)
            saved_tmpdir = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        if (had_tmpdir)
            ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        temp_dir_test::TearDown();
    }

    // Tells a TMPDIR that was unset from one set to an empty string, which saved_tmpdir alone
    // could not.
    bool had_tmpdir = false;
    std::string saved_tmpdir;
};

} // namespace

TEST_F(temporary_test, names_follow_the_model_and_modes_ignore_the_umask) {
    // The masks would show through a plain create: 0277 would turn 0700 into 0500 and 0600 into
    // 0400, and 0777 would leave no bits at all.
    for (mode_t m : {0u, 022u, 0277u, 0777u}) {
        SCOPED_TRACE(m);
        korvo_test::umask_guard mask(m);
        const fs::path d = fs::create_temporary_directory();
        EXPECT_EQ(d.parent_path().native(), dir);
        EXPECT_TRUE(korvo_test::hex_named(d.filename().native(), "korvo-", 16)) << d;
        EXPECT_TRUE(is_dir(d.native()));
        EXPECT_EQ(mode_of(d.native()), 0700u);

        fs::temporary_file f;
        EXPECT_EQ(f.path().parent_path().native(), dir);
        EXPECT_TRUE(korvo_test::hex_named(f.path().filename().native(), "korvo-", 16)) << f.path();
        EXPECT_EQ(mode_of(f.path().native()), 0600u);
        // Writing through the descriptor and reading back through the path shows that both refer
        // to the same file.
        ASSERT_EQ(::write(f.native_handle(), "abc", 3), 3) << "open for writing";
        EXPECT_EQ(read_file(f.path().native()), "abc");
    }
    struct {
        const char* model;
        const char* prefix;
        // Expected count of hex digits: one for each % in the model, or 16 appended when the model
        // has none, as with "job-".
        std::size_t digits;
    } models[] = {{"job-%%%%.d", "job-", 4}, {"job-", "job-", 16}, {"%%", "", 2}};
    for (const auto& c : models) {
        SCOPED_TRACE(c.model);
        std::string name = fs::create_temporary_directory(dir, c.model).filename().native();
        // The suffix is cut off first because the check below takes only a prefix and digits:
        // "job-1a2b.d" is compared as "job-1a2b".
        if (std::string(c.model).find(".d") != std::string::npos) {
            ASSERT_EQ(name.substr(name.size() - 2), ".d");
            name.resize(name.size() - 2);
        }
        EXPECT_TRUE(korvo_test::hex_named(name, c.prefix, c.digits)) << name;
        fs::temporary_directory t(dir, c.model);
        EXPECT_TRUE(is_dir(t.path().native()));
    }
}

TEST_F(temporary_test, a_taken_name_is_never_used_nor_followed) {
    // The model "x%" has 16 names; all but "x7" are taken, by files, directories and links to a
    // victim file and a victim directory. Every creation must end at "x7" and leave the rest.
    korvo_test::make_dir(in("victims"));
    write_file(in("victims/file"), "victim");
    const std::string sub = in("in");
    korvo_test::make_dir(sub);
    const std::string digits = "0123456789abcdef";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::string name = sub + "/x" + digits[i];
        if (digits[i] == '7')
            continue;
        // Index 7 is skipped, so files, directories and links to the victim file get four names
        // each, and dangling links three (3, b and f).
        switch (i % 4) {
        case 0:
            write_file(name, "taken");
            break;
        case 1:
            korvo_test::make_dir(name);
            break;
        case 2:
            korvo_test::make_symlink(in("victims/file"), name);
            break;
        default:
            // The target does not exist, so a creation that followed the link would make
            // victims/new, and the snapshot comparison would show it.
            korvo_test::make_symlink(in("victims/new"), name);
            break; // dangling
        }
    }
    // Taken from `dir` rather than `sub`, so that it covers the victims as well as the taken
    // names.
    const std::string before = entries_below(dir, "in");
    {
        // The block ends the file's life and frees "x7", the only name the next creation can get.
        fs::temporary_file f(sub, "x%");
        EXPECT_EQ(f.path().native(), sub + "/x7");
    }
    EXPECT_EQ(fs::create_temporary_directory(sub, "x%").native(), sub + "/x7");
    // The free function returns just a path with no owner, so the directory is removed by hand
    // before the name is needed again.
    ASSERT_EQ(::rmdir((sub + "/x7").c_str()), 0);
    {
        fs::temporary_directory t(sub, "x%");
        EXPECT_EQ(t.path().native(), sub + "/x7");
    }
    EXPECT_EQ(entries_below(dir, "in"), before) << "something taken was touched";

    // Every name taken: EEXIST after the draws, still touching nothing.
    write_file(sub + "/x7", "taken");
    const std::string full = entries_below(dir, "in");
    // The parameter pack lets one lambda make the call both without an error_code and with one.
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::create_temporary_directory(sub, "x%", ec...); },
        "korvo::filesystem::create_temporary_directory", sys_code(EEXIST), sub);
    expect_failure_in_both_forms([&](auto&... ec) { fs::temporary_file f(sub, "x%", ec...); },
                                 "korvo::filesystem::temporary_file", sys_code(EEXIST), sub);
    EXPECT_EQ(entries_below(dir, "in"), full);
}

TEST_F(temporary_test, owners_remove_on_destruction_and_exception_unless_kept) {
    std::string file, directory;
    // The names are copied to the outer strings before the throw, since unwinding destroys both
    // owners. The directory is filled first, so removing it has to take a whole tree and not just
    // an empty directory.
    try {
        fs::temporary_file f;
        fs::temporary_directory d;
        file = f.path().native();
        directory = d.path().native();
        korvo_test::make_tree(directory, {"sub/deep=x", "link -> " + in("outside")});
        throw std::runtime_error("midway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(path_exists(file));
    EXPECT_FALSE(path_exists(directory));

    write_file(in("outside"), "outside");
    {
        fs::temporary_directory d;
        korvo_test::make_symlink(in("outside"), d.path().native() + "/link");
        fs::temporary_file f;
        // keep() gives up removal but not the path, which is still read on the next line.
        f.keep();
        file = f.path().native();
        fs::temporary_directory kept;
        kept.keep();
        directory = kept.path().native();
    }
    EXPECT_EQ(read_file(in("outside")), "outside") << "a link inside was followed";
    EXPECT_TRUE(path_exists(file));
    EXPECT_TRUE(is_dir(directory));
}

TEST_F(temporary_test, moves_hand_over_and_a_replaced_name_stays) {
    fs::temporary_file a;
    const std::string first = a.path().native();
    fs::temporary_file b(std::move(a));
    EXPECT_TRUE(a.path().empty());
    EXPECT_EQ(a.native_handle(), -1);
    EXPECT_EQ(b.path().native(), first);
    fs::temporary_file c;
    const std::string second = c.path().native();
    // Three things happen here: c's own file is removed, c takes over the first file, and b must
    // no longer remove it.
    c = std::move(b);
    EXPECT_FALSE(path_exists(second)) << "the file assigned over is removed";
    EXPECT_TRUE(path_exists(first));

    // Someone else's file now at the name is not removed.
    std::string second_name;
    {
        // While t holds its descriptor open, the unlinked file keeps its inode, so the file
        // written at the same name is certain to be a different one.
        fs::temporary_file t;
        ASSERT_EQ(::unlink(t.path().c_str()), 0);
        write_file(t.path().native(), "someone else's");
        second_name = t.path().native();
    }
    EXPECT_EQ(read_file(second_name), "someone else's");
    {
        // e is destroyed before d, so the moved-from d is left with nothing to remove.
        fs::temporary_directory d;
        fs::temporary_directory e(std::move(d));
        EXPECT_TRUE(d.path().empty());
        second_name = e.path().native();
    }
    EXPECT_FALSE(path_exists(second_name));
}

TEST_F(temporary_test, bad_models_and_places_are_refused) {
    // The explicit length 4 keeps the NUL and what follows it; built from the literal alone, the
    // string would be just "a".
    const std::vector<std::string> models = {"a/b%%", ".", "..", std::string("a\0%%", 4)};
    for (const std::string& m : models) {
        SCOPED_TRACE(m);
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                // The emptiness check matters only in the error_code form; when the call throws,
                // no value is returned to examine.
                EXPECT_TRUE(fs::create_temporary_directory(dir, m, ec...).empty());
            },
            "korvo::filesystem::create_temporary_directory", sys_code(EINVAL), dir);
        expect_failure_in_both_forms([&](auto&... ec) { fs::temporary_file f(dir, m, ec...); },
                                     "korvo::filesystem::temporary_file", sys_code(EINVAL), dir);
    }
    // Unlike temporary_file, the temporary_directory constructor reports its failure under the
    // name of the free function.
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::temporary_directory t(in("missing"), "t%%", ec...); },
        "korvo::filesystem::create_temporary_directory", sys_code(ENOENT), in("missing"));
    error_code ec;
    // A constructor that fails through the error_code still yields an object, in the same state as
    // a moved-from one: empty path and descriptor -1.
    fs::temporary_file none(in("missing"), ec);
    EXPECT_EQ(ec, sys_code(ENOENT));
    EXPECT_TRUE(none.path().empty());
    EXPECT_EQ(none.native_handle(), -1);
}
