// SPDX-License-Identifier: MIT (see LICENSE)
// Faults that the fuzzing of the path algebra brought to light. A root name followed by
// separators alone ("//d//") has a parent path ("//d/") with the same elements: walking up by
// parent paths drops separators there, not an element. The fixtures need such paths inside the
// test's own directory, so each case runs in a child whose root directory is that directory.
#include <korvo/filesystem/operations.hpp>

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;

namespace {

using fuzz_regression = korvo_test::temp_dir_test;

constexpr int chroot_refused = 3;
constexpr int body_threw = 4;

// Runs body in a forked child chrooted to `root`; false when chroot is not permitted. The
// parent fails the test when the child failed an expectation, threw or crashed.
bool run_chrooted(const std::string& root, const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return true;
    }
    if (pid == 0) {
        if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0)
            ::_exit(chroot_refused);
        int rc = 0;
        try {
            body();
            rc = ::testing::Test::HasFailure() ? 1 : 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "chrooted body threw: %s\n", e.what());
            rc = body_threw;
        }
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(wstatus)) {
        ADD_FAILURE() << "the chrooted child did not exit normally (signal "
                      << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0) << ")";
        return true;
    }
    const int rc = WEXITSTATUS(wstatus);
    if (rc == chroot_refused)
        return false;
    EXPECT_NE(rc, body_threw) << "the chrooted body threw";
    EXPECT_EQ(rc, 0) << "an expectation failed in the chrooted child (see its output above)";
    return true;
}

// create_directories once stopped the program on its internal check that the parent path
// differs from the path.
TEST_F(fuzz_regression, create_directories_of_a_root_name_with_separators_alone) {
    const bool ran = run_chrooted(dir, [] {
        error_code ec;
        EXPECT_TRUE(fs::create_directories("//d//", ec));
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(fs::create_directories("//d///"));
        // A regular file there is reported, with the path given.
        korvo_test::write_file("/f");
        EXPECT_FALSE(fs::create_directories("//f//", ec));
        EXPECT_EQ(ec.category(), korvo::system::system_category());
        EXPECT_TRUE(ec.value() == EEXIST || ec.value() == ENOTDIR) << ec.message();
    });
    if (!ran)
        GTEST_SKIP() << "chroot is not permitted here";
    EXPECT_TRUE(korvo_test::is_dir(in("d")));
}

// weakly_canonical moved the start of the unresolved tail back once per removal, so a missing
// "//m//" took it past the first element.
TEST_F(fuzz_regression, weakly_canonical_of_a_root_name_with_separators_alone) {
    korvo_test::make_dir(in("d"));
    const bool ran = run_chrooted(dir, [] {
        error_code ec(EIO, korvo::system::system_category());
        EXPECT_EQ(fs::weakly_canonical("//m//", ec).native(), "//m/");
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(fs::weakly_canonical("//m///").native(), "//m/");
        EXPECT_EQ(fs::weakly_canonical("//m//x/").native(), "//m/x/.");
        EXPECT_EQ(fs::weakly_canonical("//d//").native(), fs::canonical("//d").native());
    });
    if (!ran)
        GTEST_SKIP() << "chroot is not permitted here";
}

} // namespace
