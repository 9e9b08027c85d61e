// SPDX-License-Identifier: MIT (see LICENSE)
// Errors as the operations report them, compared with their errc enumerators and, through
// to_std, with std::errc.
#include <korvo/filesystem/exception.hpp>
#include <korvo/filesystem/operations.hpp>
#include <korvo/system/error_code.hpp>

#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "system/portable_errnos.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

namespace fs = korvo::filesystem;
using namespace korvo::system;

namespace {

// The base fixture supplies dir and in(), which the tests use to place their files.
class reported_errors : public korvo_test::temp_dir_test {};

// The code compares equal to its enumerator, and to the std::errc of the same name, either way
// round, and unequal to another one.
void expect_matches(const error_code& ec, errc::errc_t e, std::errc std_e) {
    // The enumerators carry the errno numbers themselves, so a cast is enough to compare them with
    // the raw value.
    EXPECT_EQ(ec.value(), static_cast<int>(e));
    EXPECT_EQ(ec.category(), system_category());
    // Picks an enumerator that surely differs from the expected one, so the inequality checks also
    // work for io_error.
    const errc::errc_t other = e == errc::io_error ? errc::permission_denied : errc::io_error;
    EXPECT_TRUE(ec == e);
    EXPECT_TRUE(e == ec);
    EXPECT_FALSE(ec != e);
    EXPECT_FALSE(e != ec);
    EXPECT_TRUE(ec != other);
    EXPECT_TRUE(other != ec);
    EXPECT_FALSE(ec == other);

    const std::error_code converted = to_std(ec);
    // The cast works because both enumerations use the platform's errno numbers.
    const std::errc std_other = static_cast<std::errc>(other);
    EXPECT_TRUE(converted == std_e);
    EXPECT_TRUE(std_e == converted);
    EXPECT_FALSE(converted != std_e);
    EXPECT_TRUE(converted != std_other);
    EXPECT_TRUE(std_other != converted);
}

// The korvo and the std enumerator of one name.
#define ERRC(name) errc::name, std::errc::name

} // namespace

TEST_F(reported_errors, failures_of_operations_equal_their_enumerators) {
    korvo_test::write_file(in("file"), "x");
    korvo_test::write_file(in("other"), "y");
    korvo_test::make_dir(in("dir"));
    // Gives the directory an entry, without which remove() would succeed instead of reporting
    // directory_not_empty.
    korvo_test::write_file(in("dir/entry"));
    // The relative target names the link itself, so following it never reaches a file and ends in
    // the limit on link levels.
    korvo_test::make_symlink("loop", in("loop"));
    // A single name of 300 characters exceeds the 255 bytes that common Linux filesystems allow
    // for one path component.
    const std::string too_long = in(std::string(300, 'n'));

    // ERRC expands to two initialisers, so one use of it in a row fills both expected and
    // std_expected.
    struct row {
        const char* what;
        std::function<void(error_code&)> op;
        errc::errc_t expected;
        std::errc std_expected;
    };
    const row rows[] = {
        {"file_size of a missing file",
         [&](error_code& ec) { (void)fs::file_size(in("missing"), ec); },
         ERRC(no_such_file_or_directory)},
        {"file_size below a file", [&](error_code& ec) { (void)fs::file_size(in("file/x"), ec); },
         ERRC(not_a_directory)},
        {"file_size of a directory", [&](error_code& ec) { (void)fs::file_size(in("dir"), ec); },
         ERRC(operation_not_permitted)},
        {"file_size through a loop of links",
         [&](error_code& ec) { (void)fs::file_size(in("loop"), ec); },
         ERRC(too_many_symbolic_link_levels)},
        {"file_size of a name too long", [&](error_code& ec) { (void)fs::file_size(too_long, ec); },
         ERRC(filename_too_long)},
        {"copy_file onto an existing file",
         [&](error_code& ec) { fs::copy_file(in("file"), in("other"), ec); }, ERRC(file_exists)},
        {"remove of a directory with an entry", [&](error_code& ec) { fs::remove(in("dir"), ec); },
         ERRC(directory_not_empty)},
        {"read_symlink of a file", [&](error_code& ec) { (void)fs::read_symlink(in("file"), ec); },
         ERRC(invalid_argument)},
        {"create_hard_link to a directory",
         [&](error_code& ec) { fs::create_hard_link(in("dir"), in("hard"), ec); },
         ERRC(operation_not_permitted)},
        {"resize_file of a directory", [&](error_code& ec) { fs::resize_file(in("dir"), 0, ec); },
         ERRC(is_a_directory)},
        {"resize_file beyond any offset",
         [&](error_code& ec) { fs::resize_file(in("file"), UINTMAX_MAX, ec); },
         ERRC(file_too_large)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh code for each row keeps the error of one operation from passing as that of the
        // next.
        error_code ec;
        r.op(ec);
        expect_matches(ec, r.expected, r.std_expected);
    }

    // The thrown form carries the same code.
    try {
        // Without an error_code argument the failure must leave as an exception; the line after it
        // is reached only when nothing was thrown.
        fs::copy_file(in("file"), in("other"));
        ADD_FAILURE() << "no filesystem_error thrown";
    } catch (const fs::filesystem_error& e) {
        expect_matches(e.code(), ERRC(file_exists));
    }
}

TEST_F(reported_errors, permission_denied_equals_its_enumerator) {
    // Mode 0555 gives nobody write access, but root would pass over it, hence the dropped
    // privileges for the call itself.
    korvo_test::make_dir(in("ro"), 0555);
    // Must come before the fork, so that the child, running as 65534, can reach the fixture.
    korvo_test::give_to_nobody(dir);
    const std::string p = in("ro/d");
    // The body runs in the child, so its error_code never returns to this process; a failed check
    // reaches the parent through the child's exit status.
    korvo_test::run_unprivileged([&] {
        error_code ec;
        fs::create_directory(p, ec);
        expect_matches(ec, ERRC(permission_denied));
    });
}

// Each value injected into utime, a call the library makes once whatever it reports (an
// interrupted call that is made again would hide EINTR).
TEST_F(reported_errors, every_portable_errno_of_a_system_call_equals_its_enumerator) {
    korvo_test::write_file(in("file"), "x");
    for (int v : korvo_test::portable_errnos) {
        // Zero means success and cannot be injected as a failure.
        if (v == 0)
            continue;
        SCOPED_TRACE(v);
        error_code ec;
        {
            // Lives only in this inner block, so it is gone before the checks and the next round
            // starts with a new one.
            korvo_test::interposer ip;
            ip.fail(korvo_test::sys::utime, v);
            fs::last_write_time(in("file"), 1000000000, ec);
        }
        // The number injected is also the enumerator in both libraries, so one cast each gives the
        // expected pair.
        expect_matches(ec, static_cast<errc::errc_t>(v), static_cast<std::errc>(v));
    }
    // A value without a portable counterpart equals no enumerator, here or in std.
    for (int v : {EDQUOT, EHWPOISON}) {
        SCOPED_TRACE(v);
        error_code ec;
        {
            korvo_test::interposer ip;
            ip.fail(korvo_test::sys::utime, v);
            fs::last_write_time(in("file"), 1000000000, ec);
        }
        // Shows that the injected value did arrive; the inequalities below would also hold for
        // some unrelated error.
        EXPECT_EQ(ec.value(), v);
        // The table contains 0, so the code is also shown to differ from success.
        for (int p : korvo_test::portable_errnos) {
            EXPECT_TRUE(ec != static_cast<errc::errc_t>(p)) << p;
            EXPECT_TRUE(to_std(ec) != static_cast<std::errc>(p)) << p;
        }
    }
}
