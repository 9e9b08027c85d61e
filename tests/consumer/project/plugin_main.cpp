// SPDX-License-Identifier: MIT (see LICENSE)
// Calls into the consumer's shared library, which holds the filesystem library.
#include <cstdio>

bool plugin_sees_its_own_directory();

int main() {
    bool ok = plugin_sees_its_own_directory();
    std::printf("%s: through a shared library\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
