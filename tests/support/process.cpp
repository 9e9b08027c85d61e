// SPDX-License-Identifier: MIT (see LICENSE)
// The file-creation mask.
#include "process.hpp"

#include <sys/stat.h>

namespace korvo_test {

umask_guard::umask_guard(mode_t m) : m_old(::umask(m)) {}
umask_guard::~umask_guard() {
    ::umask(m_old);
}

} // namespace korvo_test
