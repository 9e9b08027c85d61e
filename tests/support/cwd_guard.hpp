// A guard that puts the process's working directory back when a test leaves its scope.
#ifndef KORVO_TESTS_SUPPORT_CWD_GUARD_HPP
#define KORVO_TESTS_SUPPORT_CWD_GUARD_HPP

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace korvo_test {

// Holds the working directory open and returns to it on every way out, however deep the test
// went or whatever became of the directory's path meanwhile.
class cwd_guard {
public:
    cwd_guard() : m_fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) { EXPECT_GE(m_fd, 0); }
    ~cwd_guard() {
        if (m_fd >= 0) {
            EXPECT_EQ(::fchdir(m_fd), 0) << "cannot restore the working directory";
            ::close(m_fd);
        }
    }
    cwd_guard(const cwd_guard&) = delete;
    cwd_guard& operator=(const cwd_guard&) = delete;

private:
    int m_fd;
};

} // namespace korvo_test

#endif
