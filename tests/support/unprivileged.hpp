// SPDX-License-Identifier: MIT (see LICENSE)
// The privilege drop: a test body run in a forked child as uid/gid 65534, where permissions apply.
// The child's verdict is reported to the parent test.
#ifndef KORVO_TESTS_SUPPORT_UNPRIVILEGED_HPP
#define KORVO_TESTS_SUPPORT_UNPRIVILEGED_HPP

#include <functional>

namespace korvo_test {

// Forks; the child drops its groups, gid and uid to 65534, runs `body` and exits with 0 when
// no assertion failed (gtest failures in the child are printed by the child). The parent fails
// the current test when the child failed, threw, crashed or could not drop its privileges.
// Fixtures the child must reach are handed over with give_to_nobody() first.
void run_unprivileged(const std::function<void()>& body);
// The same without the drop: what `body` changes of the process (state the library learns once
// per process, the working directory) stays in the child.
void run_forked(const std::function<void()>& body);

} // namespace korvo_test

#endif
