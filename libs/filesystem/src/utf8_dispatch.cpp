// SPDX-License-Identifier: MIT (see LICENSE)
// The choice of the UTF-8 facet's ways: the processor's features and the environment switches.
#include "utf8_conversion.hpp"

#include <cstdlib>
#include <cstring>

namespace korvo {
namespace filesystem {
namespace detail {
namespace utf8 {

// Which ways the processor offers. KORVO_FILESYSTEM_UTF8_SCALAR set to anything but "0" (read
// once, at the first conversion) keeps both directions on the scalar loops, and
// KORVO_FILESYSTEM_UTF8_NO_AVX512 likewise keeps them off the AVX-512 windows; the tests run the
// conversions all three ways.
conversion_ways detect_conversion_ways() noexcept {
    conversion_ways r;
    const char* scalar = std::getenv("KORVO_FILESYSTEM_UTF8_SCALAR");
    if (scalar && *scalar && std::strcmp(scalar, "0") != 0)
        return r;
#ifdef KORVO_UTF8_VECTOR
    const char* narrow = std::getenv("KORVO_FILESYSTEM_UTF8_NO_AVX512");
    const bool wide = !(narrow && *narrow && std::strcmp(narrow, "0") != 0);
    r.in_vector = __builtin_cpu_supports("sse2");
    r.in_wide = wide && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("popcnt");
    r.out_vector = __builtin_cpu_supports("ssse3");
    r.out_wide = wide && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
#endif
    return r;
}

} // namespace utf8
} // namespace detail
} // namespace filesystem
} // namespace korvo
