// SPDX-License-Identifier: MIT (see LICENSE)
// Process-wide state in tests: the file-creation mask.
#ifndef KORVO_TESTS_SUPPORT_PROCESS_HPP
#define KORVO_TESTS_SUPPORT_PROCESS_HPP

#include <sys/types.h>

namespace korvo_test {

// Sets the file-creation mask and puts the old one back.
class umask_guard {
public:
    explicit umask_guard(mode_t m);
    ~umask_guard();
    umask_guard(const umask_guard&) = delete;
    umask_guard& operator=(const umask_guard&) = delete;

private:
    mode_t m_old;
};

} // namespace korvo_test

#endif
