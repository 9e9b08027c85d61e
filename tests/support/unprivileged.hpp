// Runs a test body in a forked child that has dropped to uid/gid 65534, where permission checks
// apply, and reports the child's verdict to the parent test.
#ifndef KORVO_TESTS_SUPPORT_UNPRIVILEGED_HPP
#define KORVO_TESTS_SUPPORT_UNPRIVILEGED_HPP

#include <functional>

namespace korvo_test {

// Forks; the child drops its groups, gid and uid to 65534, runs `body` and exits with 0 when
// no assertion failed (gtest failures in the child are printed by the child). The parent fails
// the current test when the child failed, threw, crashed or could not drop its privileges.
// Fixtures the child must reach are handed over with give_to_nobody() first.
void run_unprivileged(const std::function<void()>& body);

} // namespace korvo_test

#endif
