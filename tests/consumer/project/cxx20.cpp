// SPDX-License-Identifier: MIT (see LICENSE)
// A C++20 program built with the flags pkg-config gives: the language level stays the program's
// own, and the headers' comparisons stay unambiguous under the C++20 rewriting rules.
#include <korvo/filesystem.hpp>

#include <cstdio>

static_assert(__cplusplus == 202002L, "built as C++20");

namespace fs = korvo::filesystem;
namespace sys = korvo::system;

int main() {
    sys::error_code ec;
    fs::file_status st = fs::status("/nonexistent/korvo-consumer", ec);
    bool ok = st.type() == fs::missing_file && ec == sys::errc::no_such_file_or_directory &&
              sys::errc::no_such_file_or_directory == ec && fs::path("a//b") == "a/b" &&
              fs::path("a") < fs::path("b") && fs::directory_entry("a") != fs::directory_entry("b");
    std::printf("%s: __cplusplus %ld\n", ok ? "ok" : "FAILED", static_cast<long>(__cplusplus));
    return ok ? 0 : 1;
}
