// SPDX-License-Identifier: MIT (see LICENSE)
// Conversion of path text: narrow copy, and narrow/wide conversion through a facet.
#ifndef KORVO_FILESYSTEM_PATH_TRAITS_HPP
#define KORVO_FILESYSTEM_PATH_TRAITS_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/system/error_code.hpp>

#include <cassert>
#include <cwchar>
#include <locale>
#include <string>

namespace korvo {
namespace filesystem {

class directory_entry;

/// The category of facet results: 0 ok, 1 partial, 2 error, 3 noconv.
KORVO_FILESYSTEM_DECL const system::error_category& codecvt_error_category() noexcept;

namespace path_traits {

/// The facet type of every conversion: wide characters to and from narrow octets.
using codecvt_type = std::codecvt<wchar_t, char, std::mbstate_t>;

/// Appends [from, from_end) to `to` unchanged: the narrow form is the native form.
inline void convert(const char* from, const char* from_end, std::string& to) {
    assert(from);
    assert(from_end);
    to.append(from, from_end);
}

/// Appends the wide conversion of the narrow text [from, from_end) to `to` (from_end null: up to
/// the terminating NUL; from must not be null). The facet is called once, from a fresh state.
/// Any result but ok (partial, error, noconv) throws system::system_error with that value in
/// codecvt_error_category() and "korvo::filesystem::path codecvt to wstring"; `to` is then
/// unchanged.
KORVO_FILESYSTEM_DECL void convert(const char* from, const char* from_end, std::wstring& to,
                                   const codecvt_type& cvt);

/// Appends the narrow conversion of the wide text [from, from_end) to `to` (from_end null: up to
/// the terminating NUL; from must not be null). The facet is called once, from a fresh state,
/// with room for 256 octets or 4 per character plus 4, whichever is more: output that does not
/// fit is partial (with the UTF-8 facet only characters of five or six octets overflow). Any
/// result but ok throws system::system_error with that value in codecvt_error_category() and
/// "korvo::filesystem::path codecvt to string"; `to` is then unchanged.
KORVO_FILESYSTEM_DECL void convert(const wchar_t* from, const wchar_t* from_end, std::string& to,
                                   const codecvt_type& cvt);

/// Replace the content of `to` with the entry's path text; the facet is not used.
///@{
KORVO_FILESYSTEM_DECL void dispatch(const directory_entry& de, std::string& to,
                                    const codecvt_type&);
KORVO_FILESYSTEM_DECL void dispatch(const directory_entry& de, std::string& to);
///@}

} // namespace path_traits
} // namespace filesystem
} // namespace korvo

#endif
