// SPDX-License-Identifier: MIT (see LICENSE)
// Permission changes: replacing, adding and removing bits, on links or through them, and reports.
// Reports follow rules of their own: a refused change is in the generic category, and success
// leaves the caller's code untouched.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo::system::generic_category;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::generic_code;
using korvo_test::stale;
using korvo_test::sys_code;

namespace {

// Requests are made on files and links in a temporary directory, and the mode is read back after
// each to see what really changed. A request combines mode bits with flags that select adding,
// removing or acting on the link itself; without add or remove the bits replace the mode. Failures
// are checked for their category as well as their value, because a failed status read and a
// refused change are reported differently. The text below is the message expected from the failing
// calls.
const char permissions_message[] = "korvo::filesystem::permissions";

// A fatal gtest assertion needs a void function and leaves only this helper, so the calling test
// goes on after a failed chmod.
void chmod_or_fail(const std::string& p, mode_t mode) {
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// The fixture's name hides the function of the same name inside the tests, which is why they call
// it as fs::permissions.
class permissions : public korvo_test::temp_dir_test {};

} // namespace

TEST_F(permissions, requests_replace_add_or_remove_bits) {
    // Modes are octal. Adding 0110 to 0644 gives 0754; removing 0021 from 0755 also gives 0754, as
    // the group write bit was not set anyway. A bare request discards the old mode, so 0123
    // becomes 0700. An add or remove without bits must leave the mode alone instead of clearing
    // it.
    struct {
        mode_t before;
        fs::perms request;
        mode_t after;
    } cases[] = {
        {0644, fs::owner_exe | fs::group_exe | fs::add_perms, 0754},
        {0755, fs::group_write | fs::others_exe | fs::remove_perms, 0754},
        {0123, fs::owner_all, 0700},
        {0644, fs::no_perms, 0},
        {0644, fs::perms_mask, 07777},
        {0644, fs::owner_read | fs::group_read | fs::add_perms, 0644},
        {0644, fs::owner_exe | fs::remove_perms, 0644},
        {0644, fs::set_user_id | fs::sticky_bit | fs::add_perms, 05644},
        {07777, fs::set_user_id | fs::set_group_id | fs::others_all | fs::remove_perms, 01770},
        {0600, fs::add_perms, 0600},
        {0600, fs::remove_perms, 0600},
    };
    const std::string p = in("f");
    korvo_test::write_file(p);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.before << " with request 0x" << std::hex
                                        << static_cast<unsigned>(c.request));
        chmod_or_fail(p, c.before);
        error_code ec;
        fs::permissions(p, c.request, ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(korvo_test::mode_of(p), c.after);

        // The first call has already changed the mode; without this reset the throwing form could
        // do nothing and still pass.
        chmod_or_fail(p, c.before);
        fs::permissions(p, c.request);
        EXPECT_EQ(korvo_test::mode_of(p), c.after);
    }
}

TEST_F(permissions, follows_links_unless_asked_not_to) {
    korvo_test::write_file(in("target"), "", 0600);
    korvo_test::make_symlink(in("target"), in("link"));
    // What mode a link itself shows depends on the system, so it is compared with its own earlier
    // value and not with a constant.
    const mode_t link_mode = korvo_test::mode_of(in("link"));

    fs::permissions(in("link"), fs::group_read | fs::add_perms);
    EXPECT_EQ(korvo_test::mode_of(in("target")), 0640u);
    EXPECT_EQ(korvo_test::mode_of(in("link")), link_mode);

    // With link_perms the link itself is changed, or the system refuses (in the generic
    // category); the target is never touched.
    error_code ec;
    // There is no add flag, so a changed link must end at exactly 0400. Had the call followed the
    // link, the target would have lost its 0640.
    fs::permissions(in("link"), fs::owner_read | fs::link_perms, ec);
    if (ec) {
        EXPECT_EQ(&ec.category(), &generic_category()) << ec.message();
    } else {
        EXPECT_EQ(korvo_test::mode_of(in("link")), 0400u);
    }
    EXPECT_EQ(korvo_test::mode_of(in("target")), 0640u);
}

TEST_F(permissions, link_perms_on_a_dangling_link_reads_the_link_itself) {
    // The target is never created, so a status read that followed the link would give ENOENT.
    korvo_test::make_symlink(in("nowhere"), in("dangling"));
    for (fs::perms request :
         {fs::owner_all, fs::others_all | fs::remove_perms, fs::owner_read | fs::add_perms}) {
        SCOPED_TRACE(static_cast<unsigned>(request));
        // A fresh code for each request: success does not clear it, so a refusal from an earlier
        // round would otherwise look like one from this round.
        error_code ec;
        fs::permissions(in("dangling"), request | fs::link_perms, ec);
        // Not ENOENT: the link exists. The change goes to the link or is refused.
        EXPECT_NE(ec, sys_code(ENOENT));
        if (ec) {
            EXPECT_EQ(&ec.category(), &generic_category()) << ec.message();
        }
        EXPECT_TRUE(korvo_test::is_link(in("dangling")));
        EXPECT_FALSE(korvo_test::path_exists(in("nowhere")));
    }

    // Without link_perms the missing target is reported.
    error_code ec;
    fs::permissions(in("dangling"), fs::owner_all, ec);
    EXPECT_EQ(ec, sys_code(ENOENT));
}

TEST_F(permissions, a_missing_path_is_reported_in_the_system_category) {
    korvo_test::write_file(in("file"), "", 0640);
    struct {
        std::string p;
        // "file/x" uses a regular file as a directory, hence ENOTDIR instead of ENOENT.
        int err;
    } cases[] = {{in("missing"), ENOENT}, {in("file/x"), ENOTDIR}};
    for (const auto& c : cases) {
        for (fs::perms request :
             {fs::owner_all, fs::owner_all | fs::add_perms, fs::owner_all | fs::link_perms}) {
            SCOPED_TRACE(c.p + " " + std::to_string(static_cast<unsigned>(request)));
            // The parameter pack lets one lambda serve both forms: with an error_code it calls the
            // reporting overload, with an empty pack the throwing one.
            expect_failure_in_both_forms([&](auto&... ec) { fs::permissions(c.p, request, ec...); },
                                         permissions_message, sys_code(c.err), c.p);
        }
    }
    EXPECT_FALSE(korvo_test::path_exists(in("missing")));
    EXPECT_EQ(korvo_test::mode_of(in("file")), 0640u);
}

TEST_F(permissions, success_leaves_an_earlier_error_in_place) {
    korvo_test::write_file(in("f"), "", 0600);
    error_code ec;
    fs::permissions(in("missing"), fs::owner_all, ec);
    // Fatal, because without an error already in place the last check would prove nothing.
    ASSERT_EQ(ec, sys_code(ENOENT));

    // The code is deliberately not cleared. ENOENT afterwards says nothing about this call; only
    // the new mode shows that it worked.
    fs::permissions(in("f"), fs::owner_all, ec);
    EXPECT_EQ(korvo_test::mode_of(in("f")), 0700u);
    EXPECT_EQ(ec, sys_code(ENOENT));
}

// A change the system refuses (not the owner) is reported in the generic category; a failed
// status read in the system category.
TEST_F(permissions, a_refused_change_is_generic_and_a_failed_status_read_is_not) {
    // Mode 0700 lets only the owner search this directory, so once root owns it again the status
    // of the file inside cannot be read by another user.
    korvo_test::make_dir(in("closed"), 0700);
    korvo_test::write_file(in("closed/f"));
    korvo_test::give_to_nobody(dir);
    // Made after the hand-over, so root keeps them.
    korvo_test::write_file(in("roots"), "", 0644);
    // This must follow the hand-over, which would otherwise give the directory away again.
    ASSERT_EQ(::chown(in("closed").c_str(), 0, 0), 0);
    const std::string roots = in("roots");
    const std::string hidden = in("closed/f");

    // Root could pass both barriers, so the calls have to run without privileges.
    korvo_test::run_unprivileged([&] {
        for (fs::perms request :
             {fs::owner_all, fs::others_write | fs::add_perms, fs::owner_read | fs::remove_perms}) {
            SCOPED_TRACE(static_cast<unsigned>(request));
            // Reading the status of this file needs no ownership and succeeds; it is the change
            // itself that only the owner may make, hence EPERM.
            expect_failure_in_both_forms(
                [&](auto&... ec) { fs::permissions(roots, request, ec...); }, permissions_message,
                generic_code(EPERM), roots);
        }
        // So not the system category's EPERM.
        EXPECT_NE(generic_code(EPERM), sys_code(EPERM));
        // Here the status read already fails, so the code is EACCES in the system category.
        expect_failure_in_both_forms(
            [&](auto&... ec) { fs::permissions(hidden, fs::owner_all, ec...); },
            permissions_message, sys_code(EACCES), hidden);
    });
    EXPECT_EQ(korvo_test::mode_of(roots), 0644u);
}

TEST_F(permissions, mode_cast_keeps_the_permission_bits) {
    EXPECT_EQ(fs::detail::mode_cast(fs::add_perms | fs::owner_read), 0400u);
    // The flags lie outside the twelve mode bits and must not reach the system call as part of a
    // mode.
    EXPECT_EQ(fs::detail::mode_cast(fs::perms_mask | fs::link_perms | fs::remove_perms), 07777u);
    EXPECT_EQ(fs::detail::mode_cast(fs::perms_unknown), 07777u);
    EXPECT_EQ(fs::detail::mode_cast(fs::no_perms), 0u);
}

TEST_F(permissions, add_and_remove_together_assert) {
#ifdef NDEBUG
    GTEST_SKIP() << "needs a build with assertions on (no NDEBUG, as the dev preset builds): "
                    "the assertion it expects is compiled out";
#else
    korvo_test::write_file(in("f"), "", 0600);
    const std::string p = in("f");
    EXPECT_DEATH(fs::permissions(p, fs::owner_all | fs::add_perms | fs::remove_perms),
                 "add_perms and remove_perms are mutually exclusive");
    // The death test runs its statement in a child process, but the file on disk is shared, so
    // 0600 shows that the child stopped before changing it.
    EXPECT_EQ(korvo_test::mode_of(p), 0600u);
#endif
}

TEST_F(permissions, add_and_remove_together_change_nothing_without_assertions) {
#ifndef NDEBUG
    GTEST_SKIP() << "needs a build with assertions off (NDEBUG, as the release preset builds): "
                    "with them on, add_perms with remove_perms stops at the assertion that "
                    "add_and_remove_together_assert checks, before the call changes nothing";
#else
    korvo_test::write_file(in("f"), "", 0600);
    // A code set beforehand shows that the call neither reports an error nor clears the old one.
    error_code ec = stale();
    fs::permissions(in("f"), fs::owner_all | fs::add_perms | fs::remove_perms, ec);
    EXPECT_EQ(ec, stale());
    fs::permissions(in("f"), fs::owner_all | fs::add_perms | fs::remove_perms);
    // Even a missing path does not throw here, so the call returns without reporting on the path
    // at all.
    fs::permissions(in("missing"), fs::owner_all | fs::add_perms | fs::remove_perms);
    EXPECT_EQ(korvo_test::mode_of(in("f")), 0600u);
#endif
}
