// SPDX-License-Identifier: MIT (see LICENSE)
// The UTF-8 vector kernels chosen at run time: AVX-512 windows from UTF-8, SSSE3 and AVX-512
// blocks to it (the SSE2 windows, present everywhere, are in utf8_sse2_windows.hpp). Each function
// is built for its own instructions; the facet calls it only where the processor has them.
#include "utf8_conversion.hpp"

#include <cstdint>
#include <cstring>

#ifdef KORVO_UTF8_VECTOR
#include <immintrin.h>

namespace korvo {
namespace filesystem {
namespace detail {
namespace utf8 {

// The compiler's AVX-512 intrinsics start some results from a deliberately undefined value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// 16-octet windows of characters of one to four octets (AVX-512, chosen at run time). Each lane
// decodes the character its octet would start, with its length and its checks, so no character
// waits for the one before. A window is taken whole when every lead in it is the start of a valid
// shortest form and every continuation octet belongs to one of them; the characters are then
// packed and stored with a mask, so nothing lands past the last one. Any other window goes to the
// scalar loop for up to 16 characters, and to the step where that loop takes none.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) void
in_windows_wide(const char*& from, const char* from_end, wchar_t*& to, wchar_t* to_end) noexcept {
    const char* f = from;
    wchar_t* t = to;
    const __m128i below = _mm_set1_epi8(-64);
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    // A character at the window's last octet may reach three octets past it.
    while (from_end - f >= 19 && to_end - t >= 16) {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
        if (_mm_movemask_epi8(x0) == 0) {
            _mm512_storeu_si512(t, _mm512_cvtepu8_epi32(x0));
            f += 16;
            t += 16;
            continue;
        }
        const __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 3));
        // Continuation octets, 0x80-0xBF, are the signed values below -64: bit i for octet i.
        const std::uint32_t cont = static_cast<std::uint32_t>(_mm_cmplt_epi8_mask(x0, below)) |
                                   static_cast<std::uint32_t>(_mm_cmplt_epi8_mask(x3, below)) << 3;
        const __mmask16 leads = static_cast<__mmask16>(~cont);
        if (leads & 1) {
            const __m512i b0 = _mm512_cvtepu8_epi32(x0);
            const __m512i p1 = _mm512_and_si512(
                _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 1))),
                low6);
            const __m512i p2 = _mm512_and_si512(
                _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 2))),
                low6);
            const __m512i p3 = _mm512_and_si512(_mm512_cvtepu8_epi32(x3), low6);
            const __mmask16 m1 = _mm512_cmplt_epu32_mask(b0, _mm512_set1_epi32(0x80));
            const __mmask16 m2 = _mm512_cmpeq_epi32_mask(
                _mm512_and_si512(b0, _mm512_set1_epi32(0xE0)), _mm512_set1_epi32(0xC0));
            const __mmask16 m3 = _mm512_cmpeq_epi32_mask(
                _mm512_and_si512(b0, _mm512_set1_epi32(0xF0)), _mm512_set1_epi32(0xE0));
            const __mmask16 m4 = _mm512_cmpeq_epi32_mask(
                _mm512_and_si512(b0, _mm512_set1_epi32(0xF8)), _mm512_set1_epi32(0xF0));
            const __m512i v2 = _mm512_or_si512(
                _mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x1F)), 6), p1);
            const __m512i v3 = _mm512_or_si512(
                _mm512_or_si512(
                    _mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x0F)), 12),
                    _mm512_slli_epi32(p1, 6)),
                p2);
            const __m512i v4 = _mm512_or_si512(
                _mm512_or_si512(
                    _mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x07)), 18),
                    _mm512_slli_epi32(p1, 12)),
                _mm512_or_si512(_mm512_slli_epi32(p2, 6), p3));
            __m512i value = _mm512_mask_mov_epi32(b0, m2, v2);
            value = _mm512_mask_mov_epi32(value, m3, v3);
            value = _mm512_mask_mov_epi32(value, m4, v4);
            __m512i minimum = _mm512_maskz_mov_epi32(m2, _mm512_set1_epi32(0x80));
            minimum = _mm512_mask_mov_epi32(minimum, m3, _mm512_set1_epi32(0x800));
            minimum = _mm512_mask_mov_epi32(minimum, m4, _mm512_set1_epi32(0x10000));
            const __mmask16 shortest = _mm512_cmpge_epu32_mask(value, minimum);
            // Lane i's continuation octets, by its length, are octets i + 1 to i + 3.
            const std::uint32_t k1 = cont >> 1, k2 = cont >> 2, k3 = cont >> 3;
            const std::uint32_t valid =
                (m1 | (m2 & k1) | (m3 & k1 & k2) | (m4 & k1 & k2 & k3)) & shortest;
            // The continuation octets the leads claim (the three lengths' masks are disjoint);
            // they must be all there are before the last character's end. The end comes from
            // the last lead's own octet, so the next window need not wait for the checks.
            const std::uint32_t m34 = m3 | m4;
            const std::uint32_t claimed = (m2 | m34) << 1 | m34 << 2 | std::uint32_t(m4) << 3;
            const unsigned last = 31 - static_cast<unsigned>(__builtin_clz(leads));
            const unsigned end = last + short_length[static_cast<unsigned char>(f[last]) >> 3];
            if ((valid & leads) == leads && (cont & ((1u << end) - 1)) == claimed) {
                const unsigned count = static_cast<unsigned>(__builtin_popcount(leads));
                _mm512_mask_storeu_epi32(t, static_cast<__mmask16>((1u << count) - 1),
                                         _mm512_maskz_compress_epi32(leads, value));
                f += end;
                t += count;
                continue;
            }
        }
        const char* const before = f;
        in_scalar(f, from_end, t, to_end, 16);
        if (f == before)
            break;
    }
    from = f;
    to = t;
}

namespace {

// The octets of four characters below 0x200000: a shuffle, by the four lengths, and their sum.
struct out_shuffle {
    unsigned char index[16];
    unsigned char length;
};

struct out_shuffle_table {
    out_shuffle entry[256];
};

// Entry k packs lane i's first 1 + ((k >> 2i) & 3) octets one after the other.
constexpr out_shuffle_table make_out_shuffles() {
    out_shuffle_table table{};
    for (unsigned k = 0; k < 256; ++k) {
        unsigned char o = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned n = 1 + ((k >> (2 * lane)) & 3);
            for (unsigned j = 0; j < n; ++j)
                table.entry[k].index[o++] = static_cast<unsigned char>(4 * lane + j);
        }
        table.entry[k].length = o;
        for (; o < 16; ++o)
            table.entry[k].index[o] = 0x80;
    }
    return table;
}

constexpr out_shuffle_table out_shuffles = make_out_shuffles();

// Bit i of a four-bit mask moved to bit 2i.
constexpr unsigned char spread_mask[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                           0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

// True when all four lanes are below 0x200000 (negative lanes are not).
__attribute__((target("ssse3"))) inline bool short_lanes(__m128i c) noexcept {
    const __m128i high = _mm_and_si128(c, _mm_set1_epi32(static_cast<int>(0xFFE00000u)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) == 0xFFFF;
}

__attribute__((target("ssse3"))) inline __m128i blend(__m128i mask, __m128i a, __m128i b) noexcept {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// (a & mask) | bits, one three-input logic instruction.
__attribute__((target("avx512f"))) inline __m512i and_or(__m512i a, __m512i mask,
                                                         __m512i bits) noexcept {
    return _mm512_ternarylogic_epi32(a, mask, bits, 0xEA);
}

// a | b | c, one three-input logic instruction.
__attribute__((target("avx512f"))) inline __m512i or3(__m512i a, __m512i b, __m512i c) noexcept {
    return _mm512_ternarylogic_epi32(a, b, c, 0xFE);
}

} // namespace

// Four characters per shuffle (SSSE3, chosen at run time). Each lane is encoded in place, then
// one shuffle packs the lanes' octets, which four overlapping four-octet stores put down exactly:
// nothing lands past the block's last octet.
__attribute__((target("ssse3"))) void out_blocks(const wchar_t*& from, const wchar_t* from_end,
                                                 char*& to, char* to_end) noexcept {
    const wchar_t* f = from;
    char* t = to;
    const __m128i low6 = _mm_set1_epi32(0x3F);
    const __m128i cont = _mm_set1_epi32(0x80);
    while (from_end - f >= 4 && to_end - t >= 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
        if (!short_lanes(c))
            break;
        const __m128i m2 = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7F));
        const __m128i m3 = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7FF));
        const __m128i m4 = _mm_cmpgt_epi32(c, _mm_set1_epi32(0xFFFF));
        const __m128i t0 = _mm_or_si128(cont, _mm_and_si128(c, low6));
        const __m128i t1 = _mm_or_si128(cont, _mm_and_si128(_mm_srli_epi32(c, 6), low6));
        const __m128i t2 = _mm_or_si128(cont, _mm_and_si128(_mm_srli_epi32(c, 12), low6));
        const __m128i w2 = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0xC0), _mm_srli_epi32(c, 6)),
                                        _mm_slli_epi32(t0, 8));
        const __m128i w3 =
            _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0xE0), _mm_srli_epi32(c, 12)),
                         _mm_or_si128(_mm_slli_epi32(t1, 8), _mm_slli_epi32(t0, 16)));
        const __m128i w4 =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_set1_epi32(0xF0), _mm_srli_epi32(c, 18)),
                                      _mm_slli_epi32(t2, 8)),
                         _mm_or_si128(_mm_slli_epi32(t1, 16), _mm_slli_epi32(t0, 24)));
        const __m128i lanes = blend(m2, blend(m3, blend(m4, w4, w3), w2), c);
        const unsigned k = spread_mask[_mm_movemask_ps(_mm_castsi128_ps(m2))] +
                           spread_mask[_mm_movemask_ps(_mm_castsi128_ps(m3))] +
                           spread_mask[_mm_movemask_ps(_mm_castsi128_ps(m4))];
        const out_shuffle& s = out_shuffles.entry[k];
        alignas(16) char octets[16];
        _mm_store_si128(
            reinterpret_cast<__m128i*>(octets),
            _mm_shuffle_epi8(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.index))));
        // Four to sixteen octets: at 0, 4 and 8 (each moved back to end by the last octet when
        // the block is shorter), and at the last four.
        const unsigned len = s.length;
        const unsigned last4 = len - 4;
        const unsigned at4 = last4 < 4 ? last4 : 4;
        const unsigned at8 = last4 < 8 ? last4 : 8;
        std::memcpy(t, octets, 4);
        std::memcpy(t + at4, octets + at4, 4);
        std::memcpy(t + at8, octets + at8, 4);
        std::memcpy(t + last4, octets + last4, 4);
        f += 4;
        t += len;
    }
    from = f;
    to = t;
}

// Sixteen characters at once (AVX-512 with byte compression, chosen at run time): each lane is
// encoded in place, the octets each lane needs are packed together and stored under a mask, so
// nothing lands past the last character's last octet.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) void
out_blocks_wide(const wchar_t*& from, const wchar_t* from_end, char*& to, char* to_end) noexcept {
    const wchar_t* f = from;
    char* t = to;
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    const __m512i cont = _mm512_set1_epi32(0x80);
    // Lane octet numbers, to compare with the lane's length.
    const __m512i octet = _mm512_set1_epi32(0x03020100);
    while (from_end - f >= 16 && to_end - t >= 64) {
        const __m512i c = _mm512_loadu_si512(f);
        // Negative characters are above the limit as unsigned values.
        if (_mm512_cmplt_epu32_mask(c, _mm512_set1_epi32(0x200000)) != 0xFFFF)
            break;
        const __mmask16 m2 = _mm512_cmpge_epu32_mask(c, _mm512_set1_epi32(0x80));
        const __mmask16 m3 = _mm512_cmpge_epu32_mask(c, _mm512_set1_epi32(0x800));
        const __mmask16 m4 = _mm512_cmpge_epu32_mask(c, _mm512_set1_epi32(0x10000));
        const __m512i t0 = and_or(c, low6, cont);
        const __m512i t1 = and_or(_mm512_srli_epi32(c, 6), low6, cont);
        const __m512i t2 = and_or(_mm512_srli_epi32(c, 12), low6, cont);
        const __m512i w2 =
            or3(_mm512_set1_epi32(0xC0), _mm512_srli_epi32(c, 6), _mm512_slli_epi32(t0, 8));
        const __m512i w3 = _mm512_or_si512(
            or3(_mm512_set1_epi32(0xE0), _mm512_srli_epi32(c, 12), _mm512_slli_epi32(t1, 8)),
            _mm512_slli_epi32(t0, 16));
        const __m512i w4 =
            or3(or3(_mm512_set1_epi32(0xF0), _mm512_srli_epi32(c, 18), _mm512_slli_epi32(t2, 8)),
                _mm512_slli_epi32(t1, 16), _mm512_slli_epi32(t0, 24));
        __m512i lanes = _mm512_mask_mov_epi32(c, m2, w2);
        lanes = _mm512_mask_mov_epi32(lanes, m3, w3);
        lanes = _mm512_mask_mov_epi32(lanes, m4, w4);
        // Each lane's length in each of its octets.
        __m512i length = _mm512_set1_epi32(0x01010101);
        length = _mm512_mask_mov_epi32(length, m2, _mm512_set1_epi32(0x02020202));
        length = _mm512_mask_mov_epi32(length, m3, _mm512_set1_epi32(0x03030303));
        length = _mm512_mask_mov_epi32(length, m4, _mm512_set1_epi32(0x04040404));
        const __mmask64 keep = _mm512_cmplt_epu8_mask(octet, length);
        const unsigned len = static_cast<unsigned>(__builtin_popcountll(keep));
        const __mmask64 store = len < 64 ? (std::uint64_t(1) << len) - 1 : ~std::uint64_t(0);
        _mm512_mask_storeu_epi8(t, store, _mm512_maskz_compress_epi8(keep, lanes));
        f += 16;
        t += len;
    }
    from = f;
    to = t;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace utf8
} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
