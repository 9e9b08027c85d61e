// SPDX-License-Identifier: MIT (see LICENSE)
// Shared helpers of the fuzz targets: cutting an input into pieces, and reporting a broken
// property with the inputs that broke it.
#ifndef KORVO_FUZZ_SUPPORT_HPP
#define KORVO_FUZZ_SUPPORT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvo_fuzz {

// Cuts the input at newline bytes into at most `count` pieces; the last piece takes the rest,
// newlines included. Missing pieces are empty, so the result always has `count` strings.
inline std::vector<std::string> cut(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> pieces(count);
    const char* p = reinterpret_cast<const char*>(data);
    const char* const end = p + size;
    for (std::size_t i = 0; i < count && p != end; ++i) {
        const char* stop = p;
        if (i + 1 < count)
            while (stop != end && *stop != '\n')
                ++stop;
        else
            stop = end;
        pieces[i].assign(p, stop);
        p = stop == end ? end : stop + 1;
    }
    return pieces;
}

// The bytes of a text, printable characters as they are and every other byte as \xHH.
inline std::string show(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

// Reports the broken property and aborts, so that libFuzzer keeps the input as a finding.
[[noreturn]] inline void fail(const char* file, int line, const char* property,
                              const std::string& detail) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n%s\n", file, line, property, detail.c_str());
    std::abort();
}

} // namespace korvo_fuzz

// Checks a property; `detail` (a std::string expression) is built only when it fails.
#define KORVO_FUZZ_CHECK(cond, detail)                                                             \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::korvo_fuzz::fail(__FILE__, __LINE__, #cond, (detail));                               \
    } while (false)

#endif
