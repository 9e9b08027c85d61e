// SPDX-License-Identifier: MIT (see LICENSE)
// The privilege drop: a forked child that runs a test body as uid/gid 65534.
#include "unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo_test {

namespace {
// Runs a test body in a forked child, optionally after giving up its identity, and turns the
// child's exit status into assertions in the parent. Both entry points share one routine and
// differ only in the drop flag. These two codes stay apart from 0 and 1, which report a body that
// ran to its end.
constexpr int drop_failed = 3;
constexpr int body_threw = 4;

void run_child(const std::function<void()>& body, bool drop) {
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
    if (pid == 0) {
        // Groups and gid go first, since after setuid the process may no longer change them.
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(drop_failed);
        int rc = 0;
        try {
            body();
            rc = ::testing::Test::HasFailure() ? 1 : 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unprivileged body threw: %s\n", e.what());
            rc = body_threw;
        } catch (...) {
            rc = body_threw;
        }
        // _exit does not flush stdio, so the child's messages are written out here.
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(wstatus)) << "the unprivileged child did not exit normally";
    int rc = WEXITSTATUS(wstatus);
    ASSERT_NE(rc, drop_failed) << "the child could not drop to uid/gid 65534";
    ASSERT_NE(rc, body_threw) << "the child's body threw";
    EXPECT_EQ(rc, 0) << "an assertion failed in the child (see its output above)";
}

} // namespace

void run_unprivileged(const std::function<void()>& body) {
    run_child(body, true);
}

void run_forked(const std::function<void()>& body) {
    run_child(body, false);
}

} // namespace korvo_test
