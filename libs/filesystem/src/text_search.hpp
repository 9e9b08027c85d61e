// SPDX-License-Identifier: MIT (see LICENSE)
// Searches of path text: a character from the end, the next separator, the common prefix of two
// texts, a word (or sixteen characters) at a time where the processor allows.
//
// Private to path.cpp, which includes it once: the unnamed namespace keeps these helpers local
// to it, so the compiler inlines them there as it would helpers written in the file itself.
#ifndef KORVO_FILESYSTEM_SRC_TEXT_SEARCH_HPP
#define KORVO_FILESYSTEM_SRC_TEXT_SEARCH_HPP

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>

namespace korvo {
namespace filesystem {
namespace {

using size_type = std::string::size_type;
constexpr size_type npos = std::string::npos;

// The small helpers that every path query and walk calls, inlined into them.
#if defined(__GNUC__)
#define KORVO_PATH_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define KORVO_PATH_ALWAYS_INLINE
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KORVO_PATH_WORDS 1
// The high bit of each byte of the eight at p that equals c, and no other bit.
inline std::uint64_t equal_bytes(const char* p, char c) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));
    return ~(((x & low7) + low7) | x | low7);
}
#endif

// The last c in [s, s + n), or null: memrchr where the C library has it.
inline const char* find_last_long(const char* s, char c, size_type n) noexcept {
#ifdef KORVO_HAVE_MEMRCHR
    return static_cast<const char*>(::memrchr(s, c, n));
#else
    while (n--)
        if (s[n] == c)
            return s + n;
    return nullptr;
#endif
}

// The last c in [s, s + n), or null; `before` characters before s may be read too (they belong
// to the same text). Short ranges, the usual ones (the last element), are searched sixteen or
// eight characters at a time, long ones with memrchr where the C library has it.
inline const char* find_last(const char* s, char c, size_type n, size_type before = 0) noexcept {
#ifdef __SSE2__
    // Sixteen characters at a time: the block ending at s + n, then, for what is left, one
    // block reaching back over characters already searched or before s, those masked off.
    if (n + before >= 16) {
        const __m128i cs = _mm_set1_epi8(c);
        if (n >= 16) {
            const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)), cs)));
            if (m)
                return s + n - 16 + (31 - __builtin_clz(m));
            n -= 16;
            if (n >= 16)
                return find_last_long(s, c, n);
            if (n == 0)
                return nullptr;
            const unsigned r = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), cs))) &
                               ((1u << n) - 1);
            return r ? s + (31 - __builtin_clz(r)) : nullptr;
        }
        const unsigned m =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)), cs))) &
            (0xFFFFu << (16 - n)) & 0xFFFFu;
        return m ? s + n - 16 + (31 - __builtin_clz(m)) : nullptr;
    }
#endif
#ifdef KORVO_PATH_WORDS
    if (n + before >= 8) {
        const size_type whole = n;
        for (int words = 0; n >= 8 && words < 4; ++words) {
            if (const std::uint64_t equal = equal_bytes(s + n - 8, c))
                return s + n - 8 + (63 - __builtin_clzll(equal)) / 8;
            n -= 8;
        }
        if (n == 0)
            return nullptr;
        if (n < 8) {
            // One word over the rest: the first word of the range with its bytes from n on
            // masked off, or, for a short range, the word ending at s + n with its bytes
            // before s masked off.
            const char* w = whole >= 8 ? s : s + n - 8;
            const std::uint64_t keep =
                whole >= 8 ? (std::uint64_t(1) << (8 * n)) - 1 : ~std::uint64_t(0) << (8 * (8 - n));
            const std::uint64_t equal = equal_bytes(w, c) & keep;
            return equal ? w + (63 - __builtin_clzll(equal)) / 8 : nullptr;
        }
    }
#else
    (void)before;
#endif
    return find_last_long(s, c, n);
}

// The first separator of v at or after pos, or npos. Up to 64 characters are searched sixteen
// (or, in short texts, eight) at a time: elements are usually short. The rest with memchr.
inline size_type find_separator(std::string_view v, size_type pos) noexcept {
    const size_type n = v.size();
    if (pos >= n)
        return npos;
    const char* d = v.data();
#ifdef __SSE2__
    // Sixteen characters at a time, the rest of a text of sixteen or more by the block that ends
    // it, its characters before pos masked off: one compare for most names.
    if (n >= 16) {
        const __m128i sep = _mm_set1_epi8('/');
        size_type i = pos;
        for (; i + 16 <= n && i < pos + 64; i += 16) {
            const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)), sep)));
            if (m)
                return i + static_cast<size_type>(__builtin_ctz(m));
        }
        if (i == n)
            return npos;
        if (n - i < 16) {
            const unsigned m =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + n - 16)), sep))) >>
                (16 - (n - i));
            return m ? i + static_cast<size_type>(__builtin_ctz(m)) : npos;
        }
        pos = i;
        const void* p = std::memchr(d + pos, '/', n - pos);
        return p ? static_cast<size_type>(static_cast<const char*>(p) - d) : npos;
    }
#endif
#ifdef KORVO_PATH_WORDS
    if (n >= 8) {
        size_type i = pos;
        for (; i + 8 <= n && i < pos + 32; i += 8)
            if (const std::uint64_t equal = equal_bytes(d + i, '/'))
                return i + static_cast<size_type>(__builtin_ctzll(equal)) / 8;
        if (i == n)
            return npos;
        if (n - i < 8) {
            // The last word of the text, its bytes before i masked off.
            const std::uint64_t equal =
                equal_bytes(d + n - 8, '/') & (~std::uint64_t(0) << (8 * (8 - (n - i))));
            return equal ? n - 8 + static_cast<size_type>(__builtin_ctzll(equal)) / 8 : npos;
        }
        pos = i;
    }
#endif
    const void* p = std::memchr(d + pos, '/', n - pos);
    return p ? static_cast<size_type>(static_cast<const char*>(p) - d) : npos;
}

// The last c in the first n characters of v, or npos.
inline size_type rfind_in(std::string_view v, char c, size_type n) noexcept {
    const char* p = find_last(v.data(), c, n < v.size() ? n : v.size());
    return p ? static_cast<size_type>(p - v.data()) : npos;
}

// Length of the longest common prefix of two texts, eight bytes at a time.
size_type common_prefix(const std::string& a, const std::string& b) noexcept {
    const size_type n = a.size() < b.size() ? a.size() : b.size();
    const char* x = a.data();
    const char* y = b.data();
    size_type i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t u, v;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        if (u != v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return i + static_cast<size_type>(__builtin_ctzll(u ^ v)) / 8;
#else
            break;
#endif
        }
    }
    while (i < n && x[i] == y[i])
        ++i;
    return i;
}

} // namespace
} // namespace filesystem
} // namespace korvo

#endif
