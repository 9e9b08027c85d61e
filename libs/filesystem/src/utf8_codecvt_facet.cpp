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

// ASCII runs are handled eight units at a time: each block is loaded once into a local copy,
// checked as a whole and stored from that copy. A block is taken only when both ranges hold
// eight more units, so every stop position is the one the unit-by-unit loop would give.
constexpr std::ptrdiff_t block = 8;
constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

// The smallest value of each length, by the number of continuation octets.
constexpr std::uint32_t shortest_form_minimum[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

} // namespace

utf8_codecvt_facet::utf8_codecvt_facet(std::size_t refs)
    : std::codecvt<wchar_t, char, std::mbstate_t>(refs) {}

utf8_codecvt_facet::~utf8_codecvt_facet() = default;

std::codecvt_base::result utf8_codecvt_facet::do_out(std::mbstate_t&, const wchar_t* from,
                                                     const wchar_t* from_end,
                                                     const wchar_t*& from_next, char* to,
                                                     char* to_end, char*& to_next) const {
    static const unsigned char octet1_modifier_table[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

    while (from != from_end && to != to_end) {
        const wchar_t word = *from;
        if (static_cast<std::uint32_t>(word) < 0x80) {
            *to++ = static_cast<char>(word);
            ++from;
            while (from_end - from >= block && to_end - to >= block) {
                std::uint32_t units[block];
                std::memcpy(units, from, sizeof units);
                std::uint32_t any = 0;
                for (std::uint32_t u : units)
                    any |= u;
                if (any >= 0x80) {
                    // Negative values fail here too: their bit pattern is above 0x7FFFFFFF.
                    std::ptrdiff_t k = 0;
                    while (units[k] < 0x80) {
                        to[k] = static_cast<char>(units[k]);
                        ++k;
                    }
                    from += k;
                    to += k;
                    break;
                }
                for (std::ptrdiff_t i = 0; i < block; ++i)
                    to[i] = static_cast<char>(units[i]);
                from += block;
                to += block;
            }
            continue;
        }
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

    while (from != from_end && to != to_end) {
        const unsigned char lead = static_cast<unsigned char>(*from);
        if (lead < 0x80) {
            *to++ = static_cast<wchar_t>(lead);
            ++from;
            while (from_end - from >= block && to_end - to >= block) {
                unsigned char octets[block];
                std::memcpy(octets, from, sizeof octets);
                std::uint64_t word;
                std::memcpy(&word, octets, sizeof word);
                if (word & high_bits) {
                    std::ptrdiff_t k = 0;
                    while (octets[k] < 0x80) {
                        to[k] = static_cast<wchar_t>(octets[k]);
                        ++k;
                    }
                    from += k;
                    to += k;
                    break;
                }
                for (std::ptrdiff_t i = 0; i < block; ++i)
                    to[i] = static_cast<wchar_t>(octets[i]);
                from += block;
                to += block;
            }
            continue;
        }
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
    if (from_end - from > INT_MAX)
        from_end = from + INT_MAX;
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
