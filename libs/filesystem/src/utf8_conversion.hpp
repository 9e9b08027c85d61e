// SPDX-License-Identifier: MIT (see LICENSE)
// What the UTF-8 facet shares with its vector kernels and their dispatch: the tables of short
// forms, the scalar loop the kernels fall back on, the kernels, and the ways chosen at run time.
#ifndef KORVO_FILESYSTEM_SRC_UTF8_CONVERSION_HPP
#define KORVO_FILESYSTEM_SRC_UTF8_CONVERSION_HPP

#include <cstddef>
#include <cstdint>

namespace korvo {
namespace filesystem {
namespace detail {
namespace utf8 {

//
// The fast ways. Both directions first take characters of one to four octets whose whole form
// lies inside both ranges through a loop without data-dependent branches (or through vector
// windows where the processor has them), and leave every other character, and every stop, to
// the character-by-character step that follows the algorithm as written. A fast way only ever
// takes characters that step would take, with the same result, so the stop positions do not
// change; it reads nothing outside the source range and writes nothing past the characters it
// converted.
//

// Octets of the character a lead octet starts, indexed by lead >> 3, for leads of one to four
// octets; 0 for continuation octets and for leads of five or more, which take the step.
inline constexpr unsigned char short_length[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 3, 3, 4, 0};
// By length: the value bits of each octet (lead in the high byte), the smallest value.
inline constexpr std::uint32_t payload_mask[5] = {0, 0x7F, 0x1F3F, 0x0F3F3F, 0x073F3F3F};
inline constexpr std::uint32_t length_minimum[5] = {0, 0, 0x80, 0x800, 0x10000};

// Characters of one to four octets, at most max of them, while four source octets and one
// destination unit remain (in utf8_codecvt_facet.cpp).
void in_scalar(const char*& from, const char* from_end, wchar_t*& to, wchar_t* to_end,
               std::ptrdiff_t max) noexcept;

#if defined(__x86_64__) || defined(__i386__)
#define KORVO_UTF8_VECTOR 1

// The vector kernels chosen at run time (utf8_vector_kernels.cpp), each built for the
// instructions it names and called only where the processor has them.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) void
in_windows_wide(const char*& from, const char* from_end, wchar_t*& to, wchar_t* to_end) noexcept;
__attribute__((target("ssse3"))) void out_blocks(const wchar_t*& from, const wchar_t* from_end,
                                                 char*& to, char* to_end) noexcept;
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) void
out_blocks_wide(const wchar_t*& from, const wchar_t* from_end, char*& to, char* to_end) noexcept;
#endif

// Which ways the processor offers, and the environment allows (utf8_dispatch.cpp).
struct conversion_ways {
    bool in_vector = false;
    bool in_wide = false;
    bool out_vector = false;
    bool out_wide = false;
};

conversion_ways detect_conversion_ways() noexcept;

// The ways of this process, detected at the first conversion.
inline const conversion_ways& ways() noexcept {
    static const conversion_ways w = detect_conversion_ways();
    return w;
}

} // namespace utf8
} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
