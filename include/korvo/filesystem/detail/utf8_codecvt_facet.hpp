// SPDX-License-Identifier: MIT (see LICENSE)
// A conversion facet between wide characters and UTF-8 (up to six octets per character).
#ifndef KORVO_FILESYSTEM_DETAIL_UTF8_CODECVT_FACET_HPP
#define KORVO_FILESYSTEM_DETAIL_UTF8_CODECVT_FACET_HPP

#include <korvo/filesystem/config.hpp>

#include <cstddef>
#include <cwchar>
#include <locale>

namespace korvo {
namespace filesystem {
namespace detail {

/// Converts every non-negative wide value up to 0x7FFFFFFF; surrogates and values beyond Unicode
/// are accepted both ways. Negative wide values and overlong octet forms are an error. Keeps no
/// state. Vector code is used where the processor has it; the environment variable
/// KORVO_FILESYSTEM_UTF8_SCALAR, set to anything but "0" before the first conversion, keeps the
/// scalar code, and KORVO_FILESYSTEM_UTF8_NO_AVX512 the code without AVX-512 (same results).
/// `refs` is the facet's reference-count argument: 0 lets the holding locales own the facet.
class KORVO_FILESYSTEM_DECL utf8_codecvt_facet
    : public std::codecvt<wchar_t, char, std::mbstate_t> {
public:
    /// A facet with the reference-count argument `refs`.
    explicit utf8_codecvt_facet(std::size_t refs = 0);
    ~utf8_codecvt_facet() override;

protected:
    /// Wide characters to octets. error stops at a negative character; partial stops at the
    /// first character that does not fit whole (nothing of it is counted as written).
    result do_out(std::mbstate_t& state, const wchar_t* from, const wchar_t* from_end,
                  const wchar_t*& from_next, char* to, char* to_end, char*& to_next) const override;
    /// Octets to wide characters. error stops at an invalid leading octet, at the invalid
    /// continuation octet itself, or at the lead of an overlong form (a value below the smallest
    /// of its length); partial stops at the lead of a character the source cuts off, or where the
    /// destination is full.
    result do_in(std::mbstate_t& state, const char* from, const char* from_end,
                 const char*& from_next, wchar_t* to, wchar_t* to_end,
                 wchar_t*& to_next) const override;
    /// Nothing to unshift: to_next = to, ok.
    result do_unshift(std::mbstate_t& state, char* to, char* to_end, char*& to_next) const override;
    /// 0: a variable number of octets per character.
    int do_encoding() const noexcept override;
    /// false.
    bool do_always_noconv() const noexcept override;
    /// Octets of at most `max` whole characters at the start of [from, from_end), each counted by
    /// get_octet_count of its lead without validation; never reads past from_end.
    int do_length(std::mbstate_t& state, const char* from, const char* from_end,
                  std::size_t max) const override;
    /// 6.
    int do_max_length() const noexcept override;
    /// Forwards to the other do_length.
    virtual int do_length(const std::mbstate_t& state, const char* from, const char* from_end,
                          std::size_t max) const;

    /// 0x80-0xBF and 0xFE-0xFF.
    bool invalid_leading_octet(unsigned char octet) const noexcept;
    /// Every octet outside 0x80-0xBF.
    bool invalid_continuing_octet(unsigned char octet) const noexcept;
    /// Octets of the character this lead starts: 1 to 5 by its high bits, 6 for every other
    /// octet (0xFC-0xFF and the continuation octets).
    static unsigned int get_octet_count(unsigned char lead_octet) noexcept;
    /// get_octet_count(lead_octet) - 1.
    static unsigned int get_cont_octet_count(unsigned char lead_octet) noexcept;
    /// Continuation octets needed to encode a non-negative character.
    unsigned int get_cont_octet_out_count(wchar_t word) const noexcept;
};

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
