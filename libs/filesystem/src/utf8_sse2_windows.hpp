// SPDX-License-Identifier: MIT (see LICENSE)
// The SSE2 kernel from UTF-8: 32-octet windows. SSE2 is part of every x86-64 processor, so the
// kernel is built into the facet itself, which inlines it into do_in.
//
// Private to utf8_codecvt_facet.cpp, which includes it once, in an unnamed namespace for that.
#ifndef KORVO_FILESYSTEM_SRC_UTF8_SSE2_WINDOWS_HPP
#define KORVO_FILESYSTEM_SRC_UTF8_SSE2_WINDOWS_HPP

#include "utf8_conversion.hpp"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#ifdef KORVO_UTF8_VECTOR
#include <immintrin.h>

namespace korvo {
namespace filesystem {
namespace detail {
namespace utf8 {
namespace {

// By the distance between two leads (0 standing for every distance but 1 to 4): the octets'
// marker bits and their values (the lead's and the continuation octets'), the value bits.
constexpr std::uint32_t window_mask[5] = {0, 0x80, 0xE0C0, 0xF0C0C0, 0xF8C0C0C0};
constexpr std::uint32_t window_bits[5] = {1, 0x00, 0xC080, 0xE08080, 0xF0808080};

// 32-octet windows (SSE2, present on every x86-64 processor). A window of ASCII is widened at
// once. Otherwise a mask of the octets that start characters gives each character's position and
// length without a dependency on the one before; a character whose octets disagree with the
// mask, or whose form is overlong, ends the windows there for the step. A character that runs
// past the window starts the next one.
__attribute__((target("sse2"))) void in_windows(const char*& from, const char* from_end,
                                                wchar_t*& to, wchar_t* to_end) noexcept {
    const char* f = from;
    wchar_t* t = to;
    // Each character's four-octet load reads at most three octets past the window.
    while (from_end - f >= 35 && to_end - t >= 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16));
        if (_mm_movemask_epi8(_mm_or_si128(v0, v1)) == 0) {
            const __m128i zero = _mm_setzero_si128();
            for (const __m128i v : {v0, v1}) {
                const __m128i lo = _mm_unpacklo_epi8(v, zero);
                const __m128i hi = _mm_unpackhi_epi8(v, zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_unpacklo_epi16(lo, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 4), _mm_unpackhi_epi16(lo, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 8), _mm_unpacklo_epi16(hi, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 12), _mm_unpackhi_epi16(hi, zero));
                t += 16;
            }
            f += 32;
            continue;
        }
        // Continuation octets, 0x80-0xBF, are the signed values below -64.
        const __m128i below = _mm_set1_epi8(-64);
        const std::uint64_t cont =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(v0, below))) |
            static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmplt_epi8(v1, below))) << 16;
        // Octets that start a character, and a mark just past the window.
        std::uint64_t leads = (~cont & 0xFFFFFFFFu) | (std::uint64_t(1) << 32);
        if (!(leads & 1))
            break;
        unsigned p = 0;
        leads &= leads - 1;
        for (;;) {
            const unsigned q = static_cast<unsigned>(__builtin_ctzll(leads));
            const unsigned d = q - p;
            const unsigned n = d <= 4 ? d : 0;
            std::uint32_t word;
            std::memcpy(&word, f + p, sizeof word);
            const std::uint32_t x = __builtin_bswap32(word) >> (n ? 32 - 8 * n : 0);
            const std::uint32_t y = x & payload_mask[n];
            const std::uint32_t value =
                (y & 0x7F) | ((y >> 2) & 0xFC0) | ((y >> 4) & 0x3F000) | ((y >> 6) & 0xFC0000);
            if (((x & window_mask[n]) != window_bits[n]) | (value < length_minimum[n])) {
                const bool runs_past =
                    q == 32 && short_length[static_cast<unsigned char>(f[p]) >> 3] > d;
                f += p;
                from = f;
                to = t;
                if (!runs_past)
                    return;
                goto next_window;
            }
            *t++ = static_cast<wchar_t>(value);
            if (q == 32)
                break;
            p = q;
            leads &= leads - 1;
        }
        f += 32;
    next_window:;
    }
    from = f;
    to = t;
}

} // namespace
} // namespace utf8
} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

#endif
