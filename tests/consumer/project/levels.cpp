// SPDX-License-Identifier: MIT (see LICENSE)
// One program built as C++17 and as C++20 with the flags pkg-config gives: the language level
// stays the program's own, the headers' comparisons stay unambiguous under the C++20 rewriting
// rules, and a C++20 build gets the ranges, char8_t and operator<=> where its library has them.
#include <korvo/filesystem.hpp>

#include <cstdio>
#include <string>

#if defined(__cpp_lib_ranges)
#include <algorithm>
#include <ranges>
#endif

namespace fs = korvo::filesystem;
namespace sys = korvo::system;

int main() {
    sys::error_code ec;
    fs::file_status st = fs::status("/nonexistent/korvo-consumer", ec);
    bool ok = st.type() == fs::missing_file && ec == sys::errc::no_such_file_or_directory &&
              sys::errc::no_such_file_or_directory == ec && fs::path("a//b") == "a/b" &&
              fs::path("a") < fs::path("b") && fs::directory_entry("a") != fs::directory_entry("b");
    std::string extras;
#if defined(__cpp_lib_ranges)
    // The root directory holds at least one directory.
    static_assert(std::ranges::input_range<fs::directory_iterator>);
    auto dir = std::ranges::find_if(fs::directory_iterator("/"), [](const fs::directory_entry& e) {
        return e.symlink_status().type() == fs::directory_file;
    });
    ok = ok && dir != fs::directory_iterator();
    extras += " ranges";
#endif
#if defined(__cpp_char8_t) && defined(__cpp_lib_char8_t)
    ok = ok && fs::path(u8"caf\u00e9").native() == "caf\xC3\xA9" &&
         fs::path(u8"x").u8string() == u8"x";
    extras += " char8_t";
#endif
#if KORVO_FILESYSTEM_HAS_THREE_WAY
    ok = ok && (fs::path("a//b") <=> fs::path("a/b")) == 0 &&
         (fs::directory_entry("a") <=> fs::directory_entry("b")) < 0;
    extras += " <=>";
#endif
    std::printf("%s: __cplusplus %ld%s\n", ok ? "ok" : "FAILED", static_cast<long>(__cplusplus),
                extras.c_str());
    return ok ? 0 : 1;
}
