// SPDX-License-Identifier: MIT (see LICENSE)
// The UTF-8 conversion facet: scalar steps for every form, the vector kernels where the processor
// has them (utf8_sse2_windows.hpp, utf8_vector_kernels.cpp; chosen by utf8_dispatch.cpp).
#include "utf8_conversion.hpp"
#include "utf8_sse2_windows.hpp"

#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace korvo {
namespace filesystem {
namespace detail {

static_assert(sizeof(wchar_t) == 4 && std::is_signed<wchar_t>::value,
              "the facet encodes 32-bit signed wide characters");

// Continuation octets needed to encode `word`, by the size of the wide character. Marked
// hidden: explicit specializations would otherwise take default visibility.
template <std::size_t WcharSize>
__attribute__((visibility("hidden"))) unsigned int
get_cont_octet_out_count_impl(wchar_t word) noexcept;

template <>
unsigned int get_cont_octet_out_count_impl<4>(wchar_t word) noexcept {
    if (word < 0x80)
        return 0;
    if (word < 0x800)
        return 1;
    if (word < 0x10000)
        return 2;
    if (word < 0x200000)
        return 3;
    if (word < 0x4000000)
        return 4;
    return 5;
}

namespace {

// do_length counts ASCII runs eight octets at a time: each block is loaded once into a local
// copy and checked as a whole. A block is taken only when the range and the limit hold eight
// more, so the count is the one the octet-by-octet loop would give.
constexpr std::ptrdiff_t block = 8;
constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

// The smallest value of each length, by the number of continuation octets.
constexpr std::uint32_t shortest_form_minimum[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

} // namespace

namespace utf8 {
namespace {

// By length: the marker bits of the continuation octets and their expected values.
constexpr std::uint32_t cont_mask[5] = {0, 0, 0xC0, 0xC0C0, 0xC0C0C0};
constexpr std::uint32_t cont_bits[5] = {0, 0, 0x80, 0x8080, 0x808080};
// By length: the lead's marker and the continuation markers, in the high-to-low order of
// spread_bits below.
constexpr std::uint32_t out_markers[5] = {0, 0, 0xC080, 0xE08080, 0xF0808080};

// The character of n (1 to 4) octets at p, four octets of which are readable: false when a
// continuation octet is invalid or the form is overlong.
inline bool decode_short(const char* p, unsigned n, std::uint32_t& value) noexcept {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    // The character's octets in the low bytes, lead highest.
    const std::uint32_t x = __builtin_bswap32(word) >> (32 - 8 * n);
    const std::uint32_t y = x & payload_mask[n];
    value = (y & 0x7F) | ((y >> 2) & 0xFC0) | ((y >> 4) & 0x3F000) | ((y >> 6) & 0xFC0000);
    return ((x & cont_mask[n]) == cont_bits[n]) & (value >= length_minimum[n]);
}

// The end of at most max units from p: end, or p + max when that comes first.
template <class T>
inline T* at_most(T* p, T* end, std::ptrdiff_t max) noexcept {
    return end - p > max ? p + max : end;
}

} // namespace

// Characters of one to four octets, at most max of them, while four source octets and one
// destination unit remain.
void in_scalar(const char*& from, const char* from_end, wchar_t*& to, wchar_t* to_end,
               std::ptrdiff_t max) noexcept {
    const char* f = from;
    wchar_t* t = to;
    to_end = at_most(t, to_end, max);
    while (from_end - f >= 4 && t != to_end) {
        const unsigned n = short_length[static_cast<unsigned char>(*f) >> 3];
        std::uint32_t value;
        if (n == 0 || !decode_short(f, n, value))
            break;
        *t++ = static_cast<wchar_t>(value);
        f += n;
    }
    from = f;
    to = t;
}

namespace {

// The octets of a character below 0x200000, lowest address in the low byte, and their count.
inline std::uint32_t encode_short(std::uint32_t c, unsigned& n) noexcept {
    n = 1 + (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
    // Six value bits per octet, the lead's in the high byte.
    const std::uint32_t spread_bits =
        (c & 0x3F) | ((c << 2) & 0x3F00) | ((c << 4) & 0x3F0000) | ((c << 6) & 0x3F000000);
    const std::uint32_t e = n == 1 ? c : spread_bits | out_markers[n];
    return __builtin_bswap32(e) >> (32 - 8 * n);
}

// Characters below 0x200000, at most max of them, while four destination octets remain.
void out_scalar(const wchar_t*& from, const wchar_t* from_end, char*& to, char* to_end,
                std::ptrdiff_t max) noexcept {
    const wchar_t* f = from;
    char* t = to;
    from_end = at_most(f, from_end, max);
    while (f != from_end && to_end - t >= 4) {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): a wchar_t, its sign wanted in the high bits
        const std::uint32_t c = static_cast<std::uint32_t>(*f);
        // Negative characters are above this as unsigned values.
        if (c >= 0x200000)
            break;
        unsigned n;
        const std::uint32_t w = encode_short(c, n);
        // From the last octet down, each at its own place or, past the character's end, at its
        // last octet, which the right value overwrites last: nothing lands past the character.
        const unsigned last = n - 1;
        t[last] = static_cast<char>(w >> 24);
        t[last < 2 ? last : 2] = static_cast<char>(w >> 16);
        t[last < 1 ? last : 1] = static_cast<char>(w >> 8);
        t[0] = static_cast<char>(w);
        t += n;
        ++f;
    }
    from = f;
    to = t;
}

} // namespace
} // namespace utf8

utf8_codecvt_facet::utf8_codecvt_facet(std::size_t refs)
    : std::codecvt<wchar_t, char, std::mbstate_t>(refs) {}

utf8_codecvt_facet::~utf8_codecvt_facet() = default;

std::codecvt_base::result utf8_codecvt_facet::do_out(std::mbstate_t&, const wchar_t* from,
                                                     const wchar_t* from_end,
                                                     const wchar_t*& from_next, char* to,
                                                     char* to_end, char*& to_next) const {
    static const unsigned char octet1_modifier_table[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    const utf8::conversion_ways& w = utf8::ways();
    const bool vector = w.out_vector;

    while (from != from_end && to != to_end) {
        const wchar_t* const before = from;
#ifdef KORVO_UTF8_VECTOR
        if (w.out_wide)
            utf8::out_blocks_wide(from, from_end, to, to_end);
        if (vector)
            utf8::out_blocks(from, from_end, to, to_end);
#endif
        utf8::out_scalar(from, from_end, to, to_end, vector ? 4 : PTRDIFF_MAX);
        if (from != before)
            continue;

        // One character the fast ways leave: the algorithm as written.
        const wchar_t word = *from;
        if (word < 0) {
            from_next = from;
            to_next = to;
            return error;
        }
        const unsigned int n = get_cont_octet_out_count(word);
        // Only whole characters are written: one that does not fit is left for the next call.
        if (to_end - to <= static_cast<std::ptrdiff_t>(n)) {
            from_next = from;
            to_next = to;
            return partial;
        }
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): a wchar_t, known not negative here
        const std::uint32_t value = static_cast<std::uint32_t>(word);
        *to++ = static_cast<char>((octet1_modifier_table[n] + (value >> (6 * n))) & 0xFF);
        for (unsigned int k = n; k-- > 0;)
            *to++ = static_cast<char>(0x80 + ((value >> (6 * k)) & 0x3F));
        ++from;
    }
    from_next = from;
    to_next = to;
    return from == from_end ? ok : partial;
}

std::codecvt_base::result utf8_codecvt_facet::do_in(std::mbstate_t&, const char* from,
                                                    const char* from_end, const char*& from_next,
                                                    wchar_t* to, wchar_t* to_end,
                                                    wchar_t*& to_next) const {
    static const unsigned char octet1_modifier_table[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    const utf8::conversion_ways& w = utf8::ways();
    // The source and destination room the chosen windows need.
    const std::ptrdiff_t window_source = w.in_wide ? 19 : w.in_vector ? 35 : PTRDIFF_MAX;
    const std::ptrdiff_t window_dest = w.in_wide ? 16 : w.in_vector ? 32 : PTRDIFF_MAX;

    while (from != from_end && to != to_end) {
        const char* const before = from;
#ifdef KORVO_UTF8_VECTOR
        if (w.in_wide)
            utf8::in_windows_wide(from, from_end, to, to_end);
        else if (w.in_vector)
            utf8::in_windows(from, from_end, to, to_end);
#endif
        // Behind the windows the scalar loop takes only the tail, where they cannot run.
        if (from_end - from < window_source || to_end - to < window_dest)
            utf8::in_scalar(from, from_end, to, to_end, PTRDIFF_MAX);
        if (from != before)
            continue;

        // One character the fast ways leave: the algorithm as written.
        const unsigned char lead = static_cast<unsigned char>(*from);
        if (invalid_leading_octet(lead)) {
            from_next = from;
            to_next = to;
            return error;
        }
        const unsigned int n = get_cont_octet_count(lead);
        const char* const start = from;
        std::uint32_t value = lead - octet1_modifier_table[n];
        ++from;
        for (unsigned int i = 0; i < n; ++i) {
            if (from == from_end) {
                // The source ends inside this character: leave all of it for the next call.
                from_next = start;
                to_next = to;
                return partial;
            }
            const unsigned char octet = static_cast<unsigned char>(*from);
            if (invalid_continuing_octet(octet)) {
                from_next = from;
                to_next = to;
                return error;
            }
            value = value * 64 + (octet - 0x80u);
            ++from;
        }
        // An overlong form (a value that a shorter form encodes) would let a separator or a NUL
        // through that the octets do not show: refuse it at its leading octet.
        if (value < shortest_form_minimum[n]) {
            from_next = start;
            to_next = to;
            return error;
        }
        *to++ = static_cast<wchar_t>(value);
    }
    from_next = from;
    to_next = to;
    return from == from_end ? ok : partial;
}

std::codecvt_base::result utf8_codecvt_facet::do_unshift(std::mbstate_t&, char* to, char*,
                                                         char*& to_next) const {
    to_next = to;
    return ok;
}

int utf8_codecvt_facet::do_encoding() const noexcept {
    return 0;
}

bool utf8_codecvt_facet::do_always_noconv() const noexcept {
    return false;
}

int utf8_codecvt_facet::do_length(std::mbstate_t&, const char* from, const char* from_end,
                                  std::size_t max) const {
    // The result is an int: never count more octets than it holds.
    from_end = utf8::at_most(from, from_end, INT_MAX);
    const char* p = from;
    std::size_t count = 0;
    while (count < max && p != from_end) {
        const unsigned char lead = static_cast<unsigned char>(*p);
        if (lead < 0x80) {
            ++p;
            ++count;
            while (max - count >= static_cast<std::size_t>(block) && from_end - p >= block) {
                unsigned char octets[block];
                std::memcpy(octets, p, sizeof octets);
                std::uint64_t word;
                std::memcpy(&word, octets, sizeof word);
                if (word & high_bits) {
                    std::ptrdiff_t k = 0;
                    while (octets[k] < 0x80)
                        ++k;
                    p += k;
                    count += static_cast<std::size_t>(k);
                    break;
                }
                p += block;
                count += block;
            }
            continue;
        }
        // Octets are not validated: a stray continuation octet counts as a lead of six.
        const unsigned int n = get_octet_count(lead);
        if (from_end - p < static_cast<std::ptrdiff_t>(n))
            break;
        p += n;
        ++count;
    }
    return static_cast<int>(p - from);
}

int utf8_codecvt_facet::do_max_length() const noexcept {
    return 6;
}

int utf8_codecvt_facet::do_length(const std::mbstate_t& state, const char* from,
                                  const char* from_end, std::size_t max) const {
    std::mbstate_t copy = state;
    return do_length(copy, from, from_end, max);
}

bool utf8_codecvt_facet::invalid_leading_octet(unsigned char octet) const noexcept {
    return (octet >= 0x80 && octet <= 0xBF) || octet >= 0xFE;
}

bool utf8_codecvt_facet::invalid_continuing_octet(unsigned char octet) const noexcept {
    return octet < 0x80 || octet > 0xBF;
}

unsigned int utf8_codecvt_facet::get_octet_count(unsigned char lead_octet) noexcept {
    if (lead_octet <= 0x7F)
        return 1;
    if (lead_octet >= 0xC0 && lead_octet <= 0xDF)
        return 2;
    if (lead_octet >= 0xE0 && lead_octet <= 0xEF)
        return 3;
    if (lead_octet >= 0xF0 && lead_octet <= 0xF7)
        return 4;
    if (lead_octet >= 0xF8 && lead_octet <= 0xFB)
        return 5;
    return 6;
}

unsigned int utf8_codecvt_facet::get_cont_octet_count(unsigned char lead_octet) noexcept {
    return get_octet_count(lead_octet) - 1;
}

unsigned int utf8_codecvt_facet::get_cont_octet_out_count(wchar_t word) const noexcept {
    return get_cont_octet_out_count_impl<sizeof(wchar_t)>(word);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
