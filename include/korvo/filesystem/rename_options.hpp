// SPDX-License-Identifier: MIT (see LICENSE)
// Renames that never replace an existing file silently: refusing an existing target, or swapping
// two paths.
#ifndef KORVO_FILESYSTEM_RENAME_OPTIONS_HPP
#define KORVO_FILESYSTEM_RENAME_OPTIONS_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <korvo/filesystem/detail/bitmask.hpp>

#include <cstdint>
#include <type_traits>

namespace korvo {
namespace filesystem {

/// How rename(from, to, options) treats an existing `to`: a bit set (`|`, `&`) of which at most
/// one option may be given; both is EINVAL (generic category).
enum class rename_options : std::uint32_t {
    none = 0,       ///< as rename(from, to): an existing file at `to` is replaced
    no_replace = 1, ///< an existing `to` (even a dangling link) is EEXIST and stays untouched
    exchange = 2,   ///< `from` and `to`, which must both exist, swap names in one step
};

namespace detail {
template <>
struct bitmask<rename_options> : std::true_type {};
} // namespace detail

/// Renames `from` to `to`, each change made in one step that no other process can observe half
/// done. With no_replace the existence check and the rename are one step: of many callers
/// renaming onto one name, exactly one succeeds and the others get EEXIST. Where the kernel or
/// the file system refuses that step, a file other than a directory is linked to `to` (which
/// fails with EEXIST just as atomically) and its old name removed; for a directory the system's
/// error is reported. Nothing is ever replaced. With exchange there is no fallback: ENOTSUP
/// where the kernel lacks the call, and the system's error (EINVAL) where the file system lacks
/// it. Failures carry "korvo::filesystem::rename" and both paths.
///
///     using korvo::filesystem::rename_options;
///     korvo::system::error_code ec;
///     korvo::filesystem::rename("draft.txt", "report.txt", rename_options::no_replace, ec);
///     if (ec == korvo::system::errc::file_exists)
///         ask_for_another_name();            // report.txt is untouched, draft.txt still there
///@{
KORVO_FILESYSTEM_DECL void rename(const path& from, const path& to, rename_options options);
KORVO_FILESYSTEM_DECL void rename(const path& from, const path& to, rename_options options,
                                  system::error_code& ec) noexcept;
///@}

} // namespace filesystem
} // namespace korvo

#endif
