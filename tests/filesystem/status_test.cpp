// Status queries and file_status values: kinds, permission bits, links, and missing paths.
#include <korvo/filesystem/operations.hpp>
#include <korvo/system/system_error.hpp>

#include "support/expect.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::expect_fs_error;
using korvo_test::stale;
using korvo_test::sys_code;

using status = korvo_test::temp_dir_test;

// Checks the status queries of korvo::filesystem against real files, links, a socket and denied
// paths, together with file_status and perms values built by hand. The query tests first create
// their entries under the fixture's directory, then compare the reported type and permission bits
// with literals or with what mode_of reads from the system. Queries come in a throwing form and an
// error_code form, and several tests run both, because a not-found path and a real failure must
// differ in each. The last tests fix the exception's type, code and text.
TEST_F(status, file_status_values_answer_the_predicates_and_perms_combine_bitwise) {
    EXPECT_EQ(fs::file_status().type(), fs::status_unavailable);
    EXPECT_EQ(fs::file_status().permissions(), fs::perms_unknown);
    // With a type but no permissions a status is only half known. status_known stays false until
    // permissions are given as well, while type_present looks no further than the type.
    EXPECT_FALSE(fs::status_known(fs::file_status(fs::regular_file)));
    EXPECT_TRUE(fs::type_present(fs::file_status(fs::regular_file)));
    EXPECT_TRUE(fs::status_known(fs::file_status(fs::regular_file, fs::owner_read)));
    // Not found is a definite answer, so a missing file with permissions given counts as known.
    EXPECT_TRUE(fs::status_known(fs::file_status(fs::missing_file, fs::no_perms)));
    EXPECT_EQ(static_cast<int>(fs::other_file), 10);

    EXPECT_FALSE(fs::exists(fs::file_status(fs::missing_file)));
    // exists is false for an unavailable status as well as for a missing file, so false alone does
    // not prove that the path is absent.
    EXPECT_FALSE(fs::exists(fs::file_status()));
    EXPECT_TRUE(fs::exists(fs::file_status(fs::symlink_file)));
    EXPECT_TRUE(fs::is_other(fs::file_status(fs::fifo_file)));
    EXPECT_TRUE(fs::is_other(fs::file_status(fs::other_file)));
    EXPECT_FALSE(fs::is_other(fs::file_status(fs::symlink_file)));
    EXPECT_FALSE(fs::is_other(fs::file_status(fs::missing_file)));

    // In numbers: 0400 | 0040 is 0440, adding 0004 gives 0444, and masking with group_all (0070)
    // leaves 0040.
    fs::perms p = fs::owner_read | fs::group_read;
    EXPECT_EQ(p, 0440);
    p |= fs::others_read;
    EXPECT_EQ(p, 0444);
    EXPECT_EQ(p & fs::group_all, fs::group_read);
    // The complement covers all 32 bits of the underlying type and is not trimmed to perms_mask.
    EXPECT_EQ(static_cast<unsigned>(~fs::no_perms), 0xFFFFFFFFu);
    EXPECT_TRUE(!fs::no_perms);
    EXPECT_FALSE(!fs::owner_read);
    EXPECT_EQ(fs::all_access | fs::set_user_id | fs::set_group_id | fs::sticky_bit, fs::perms_mask);
}

TEST_F(status, complemented_perms_masks_are_valid_perms_values) {
    // A mask's complement sets bits above every enumerator; it must still be a perms value that
    // can be stored and read back (the undefined-behaviour sanitizer checks each load).
    static_assert(sizeof(fs::perms) == 4);
    constexpr fs::perms not_write = ~fs::owner_write;
    const fs::perms masks[] = {not_write, ~fs::no_perms, ~(fs::group_all | fs::others_all)};
    // Starting from 0777, dropping owner_write (0200) leaves 0577, dropping nothing leaves 0777,
    // and dropping group and others (0077) leaves 0700.
    const unsigned kept[] = {0577, 0777, 0700};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        fs::perms p = fs::all_access;
        p = p & masks[i];
        EXPECT_EQ(static_cast<unsigned>(p), kept[i]);
        // The bits above 0777 must survive storage in the array. For the first mask both sides are
        // 0xFFFFFF7F, which is all ones without 0200.
        EXPECT_EQ(static_cast<unsigned>(masks[i]) | kept[i], 0xFFFFFFFFu & (kept[i] | ~0777u));
    }
}

TEST_F(status, status_gives_the_kind_and_the_permission_bits) {
    // The chmod that follows sets the mode outright. A mode given at creation is reduced by the
    // umask, so 0640 could not otherwise be compared exactly.
    korvo_test::write_file(in("f"), "x", 0640);
    ::chmod(in("f").c_str(), 0640);
    korvo_test::make_dir(in("d"), 01777);
    korvo_test::make_fifo(in("p"));

    // The modes of the fifo and of /dev/null depend on the umask and the machine, so their
    // expected values are read back through mode_of instead of being written out.
    struct {
        std::string path;
        fs::file_type type;
        fs::perms perms;
    } rows[] = {
        {in("f"), fs::regular_file, static_cast<fs::perms>(0640)},
        {in("d"), fs::directory_file, static_cast<fs::perms>(01777)}, // sticky bit, no type bits
        {in("p"), fs::fifo_file, static_cast<fs::perms>(korvo_test::mode_of(in("p")))},
        {"/dev/null", fs::character_file, static_cast<fs::perms>(korvo_test::mode_of("/dev/null"))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        error_code ec = stale(); // an earlier error is cleared
        fs::file_status st = fs::status(r.path, ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(st.type(), r.type);
        EXPECT_EQ(st.permissions(), r.perms);
        // No row is a link, so following and not following must agree on the type.
        EXPECT_EQ(fs::symlink_status(r.path).type(), r.type);
        EXPECT_EQ(fs::status(r.path), st);
    }
    EXPECT_TRUE(fs::is_directory(in("d")));
    EXPECT_TRUE(fs::is_regular_file(in("f")));
    EXPECT_TRUE(fs::is_other(in("p")));
    EXPECT_TRUE(fs::exists(in("f")));
}

TEST_F(status, a_socket_is_a_socket_file) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = in("s");
    // The length must be strictly below the array size, because the copy takes name.size() + 1
    // bytes to include the terminating NUL.
    ASSERT_LT(name.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    // bind creates the socket's entry in the file system, so the queries need it done first.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(fs::status(name).type(), fs::socket_file);
    EXPECT_EQ(fs::symlink_status(name).type(), fs::socket_file);
    ::close(s);
}

TEST_F(status, missing_paths_are_missing_files_in_both_forms) {
    korvo_test::write_file(in("file"));
    // The three ways to be missing are an absent name, a name below a regular file, and an empty
    // path.
    for (std::string p : {in("nothing"), in("file/x"), std::string()}) {
        SCOPED_TRACE(p);
        fs::file_status thrown = fs::status(p); // never throws for not-found
        EXPECT_EQ(thrown, fs::file_status(fs::missing_file, fs::no_perms));

        error_code ec;
        fs::file_status st = fs::status(p, ec);
        EXPECT_EQ(st, fs::file_status(fs::missing_file, fs::no_perms));
        // Using a regular file as a directory gives ENOTDIR and the other two give ENOENT. Both
        // count as not found, and the code keeps the cause even though the status itself is
        // definite.
        EXPECT_EQ(ec, sys_code(p == in("file/x") ? ENOTDIR : ENOENT));

        EXPECT_EQ(fs::symlink_status(p, ec).type(), fs::missing_file);
        EXPECT_TRUE(ec);
        EXPECT_FALSE(fs::is_directory(p, ec));
        EXPECT_TRUE(ec);
        EXPECT_FALSE(fs::exists(p));
    }
}

TEST_F(status, status_follows_links_and_symlink_status_does_not) {
    korvo_test::make_tree(dir, {"dangling -> nowhere", "d/", "to_dir -> d"});

    EXPECT_EQ(fs::status(in("dangling")).type(), fs::missing_file);
    fs::file_status link = fs::symlink_status(in("dangling"));
    EXPECT_EQ(link.type(), fs::symlink_file);
    // The target does not exist, so these permissions can only be the link's own.
    EXPECT_EQ(link.permissions(), static_cast<fs::perms>(korvo_test::mode_of(in("dangling"))));
    EXPECT_TRUE(fs::is_symlink(in("dangling")));

    EXPECT_EQ(fs::status(in("to_dir")).type(), fs::directory_file);
    EXPECT_EQ(fs::symlink_status(in("to_dir")).type(), fs::symlink_file);
    EXPECT_TRUE(fs::is_directory(in("to_dir")));
}

// stat itself can answer with a link mode: /proc/self/fd/N of a descriptor opened with O_PATH on
// a link. The following query reports that as other_file, never as symlink_file, and an entry
// does not cache it.
TEST_F(status, a_link_mode_from_stat_is_other_file) {
    korvo_test::write_file(in("f"));
    korvo_test::make_symlink("f", in("l"));
    // O_NOFOLLOW with O_PATH yields a descriptor for the link itself. Without O_PATH, opening a
    // link under O_NOFOLLOW fails with ELOOP.
    const int fd = ::open(in("l").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string magic = "/proc/self/fd/" + std::to_string(fd);
    struct stat st;
    ASSERT_EQ(::stat(magic.c_str(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode)) << "this system follows the descriptor's link";

    error_code ec = stale();
    // Both queries finish before the loop body starts, so the check of ec after the loop sees what
    // the error_code form left in place of the stale error.
    for (const fs::file_status s : {fs::status(magic), fs::status(magic, ec)}) {
        EXPECT_EQ(s.type(), fs::other_file);
        EXPECT_EQ(s.permissions(), fs::perms_unknown);
    }
    EXPECT_FALSE(ec);
    EXPECT_TRUE(fs::is_other(magic));
    // The status is passed, not the path. The path form examines the name itself, and a
    // /proc/self/fd name is a link.
    EXPECT_FALSE(fs::is_symlink(fs::status(magic)));

    const fs::directory_entry entry(magic);
    EXPECT_EQ(entry.status().type(), fs::other_file);
    EXPECT_EQ(entry.status().permissions(), fs::perms_unknown);
    ::close(fd);
}

TEST_F(status, search_permission_denied_is_reported_not_missing) {
    korvo_test::make_dir(in("locked"), 0700);
    korvo_test::write_file(in("locked/f"));
    korvo_test::make_symlink("locked/f", in("link"));
    // The change of owner for "locked" comes after this call, so that root's ownership is the one
    // that stands.
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chown(in("locked").c_str(), 0, 0), 0); // root's, mode 0700: nobody cannot search it
    const std::string target = in("locked/f");
    const std::string link = in("link");

    korvo_test::run_unprivileged([&] {
        const error_code eacces = sys_code(EACCES);
        // The callable takes a pack: empty, it calls the throwing form, and with one error_code
        // the other form.
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                // A throw leaves before the comparison, so this checks the error_code form, where
                // denial must give status_unavailable and not missing_file.
                EXPECT_EQ(fs::status(target, ec...),
                          fs::file_status(fs::status_unavailable, fs::perms_unknown));
            },
            "korvo::filesystem::status", eacces, target);
        // symlink_status reports its failures under the name of status, and callers that match on
        // the text depend on it.
        expect_fs_error([&] { fs::symlink_status(target); }, "korvo::filesystem::status", eacces,
                        target);
        // The link itself is reachable; following it is not.
        error_code ec;
        EXPECT_EQ(fs::symlink_status(link, ec).type(), fs::symlink_file);
        EXPECT_FALSE(ec);
        EXPECT_EQ(fs::status(link, ec).type(), fs::status_unavailable);
        EXPECT_EQ(ec, eacces);
        // The predicate passes on the error of its query, under the name of status and not its
        // own.
        expect_fs_error([&] { fs::is_directory(target); }, "korvo::filesystem::status", eacces,
                        target);
    });
}

TEST_F(status, error_thrown_inside_the_library_is_caught_as_both_types) {
    // A name longer than any file name may be: stat fails with ENAMETOOLONG, which is not a
    // "not found", so the throwing form throws from inside the shared library.
    const std::string too_long = "/tmp/" + std::string(300, 'n');
    expect_fs_error([&] { fs::status(too_long); }, "korvo::filesystem::status",
                    sys_code(ENAMETOOLONG), too_long);
    // Caught here as the base class, which the shared checker does not do.
    const std::string what =
        "korvo::filesystem::status: " + std::string(std::strerror(ENAMETOOLONG)) + ": \"" +
        too_long + "\"";
    // Catching by the base class works only if the test and the library agree on the type
    // information of both exception classes.
    try {
        fs::symlink_status(too_long);
        ADD_FAILURE() << "no exception";
    } catch (const korvo::system::system_error& e) {
        EXPECT_EQ(e.code(), sys_code(ENAMETOOLONG));
        EXPECT_EQ(std::string(e.what()), what); // the derived what(), through the base
        EXPECT_NE(dynamic_cast<const fs::filesystem_error*>(&e), nullptr);
    }
}
