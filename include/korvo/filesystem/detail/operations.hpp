// SPDX-License-Identifier: MIT (see LICENSE)
// The out-of-line implementations of the operations, which the public forms of operations.hpp
// forward to: the same arguments, then an error_code pointer that is null for the throwing form.
#ifndef KORVO_FILESYSTEM_DETAIL_OPERATIONS_HPP
#define KORVO_FILESYSTEM_DETAIL_OPERATIONS_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/copy_options.hpp>
#include <korvo/filesystem/file_metadata.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <sys/types.h>

#include <cstdint>
#include <ctime>

namespace korvo {
namespace filesystem {

// Gathers the path-based calls for status, attributes, permissions, creation, copying, removal and
// resolution, so that one function serves both error styles of each public form. Leaving out a
// defaulted ec selects exceptions; the forms without that default, which are the getter of
// current_path and those taking an observer, need the pointer written out. mode_cast and
// possible_large_file_size_support are noexcept and have no error channel. Overloads are told
// apart by argument type alone, so the type of a time or of a copy option decides which function
// runs.
struct space_counts;

namespace detail {

/// The options of copy_file; named by callers as copy_option::overwrite_existing.
enum copy_option { refuse_existing = 0, overwrite_existing = 1 };

using system::error_code;

// The reference leaves out what follows: the public forms are the contract.
/// @cond
// Status.
KORVO_FILESYSTEM_DECL file_status status(const path& p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL file_status symlink_status(const path& p, error_code* ec = nullptr);

// Attributes and simple changes.
KORVO_FILESYSTEM_DECL std::uintmax_t file_size(const path& p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL std::uintmax_t hard_link_count(const path& p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL std::time_t last_write_time(const path& p, error_code* ec = nullptr);
// A literal 0 as new_time is ambiguous where time_t is wider than int: it converts equally well to
// time_t here and to a null ec in the getter above. Write std::time_t(0) for the epoch.
KORVO_FILESYSTEM_DECL void last_write_time(const path& p, std::time_t new_time,
                                           error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL void last_write_time(const path& p, file_time new_time,
                                           error_code* ec = nullptr);
// The access time comes first; both times have one type, so swapped arguments still compile.
KORVO_FILESYSTEM_DECL void set_file_times(const path& p, file_time access, file_time write,
                                          error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL file_metadata metadata(const path& p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL file_metadata symlink_metadata(const path& p, error_code* ec = nullptr);
// A bool has no spare value to mark a failure, so with a non-null ec the caller must look at ec
// before trusting the result.
KORVO_FILESYSTEM_DECL bool is_empty(const path& p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL bool equivalent(const path& p1, const path& p2, error_code* ec = nullptr);
// The incomplete space_counts is enough to declare this, but a caller needs its full definition.
KORVO_FILESYSTEM_DECL space_counts space(const path& p, error_code* ec = nullptr);
// size is unsigned, so a negative argument such as -1 arrives as the largest uintmax_t value.
KORVO_FILESYSTEM_DECL void resize_file(const path& p, std::uintmax_t size,
                                       error_code* ec = nullptr);
// Inside detail this name hides the C library's rename. An unqualified call there with two C
// strings would convert them to paths and land here, so the system's function has to be written
// ::rename.
KORVO_FILESYSTEM_DECL void rename(const path& old_p, const path& new_p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL bool possible_large_file_size_support() noexcept;

// Permissions.
KORVO_FILESYSTEM_DECL void permissions(const path& p, perms prms, error_code* ec = nullptr);
// The mode bits of a perms value: prms & 07777.
KORVO_FILESYSTEM_DECL mode_t mode_cast(perms prms) noexcept;

// Creation.
KORVO_FILESYSTEM_DECL bool create_directory(const path& p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL bool create_directories(const path& p, error_code* ec = nullptr);
// Here `to` comes first, while copy and copy_file take `from` first; swapped paths compile without
// complaint.
KORVO_FILESYSTEM_DECL void create_symlink(const path& to, const path& from,
                                          error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL void create_directory_symlink(const path& to, const path& from,
                                                    error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL void create_hard_link(const path& to, const path& from,
                                            error_code* ec = nullptr);

// Copying.
KORVO_FILESYSTEM_DECL void copy(const path& from, const path& to, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL void copy_file(const path& from, const path& to, copy_option option,
                                     error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL void copy_directory(const path& from, const path& to,
                                          error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL void copy_symlink(const path& existing_symlink, const path& new_symlink,
                                        error_code* ec = nullptr);
// Never cast a copy_option to reach this overload: overwrite_existing is 1 there and 2 in
// copy_options, where 1 is skip_existing, so a request to replace the target would keep it.
KORVO_FILESYSTEM_DECL bool copy_file(const path& from, const path& to, copy_options options,
                                     error_code* ec = nullptr);
// A null observer: none.
KORVO_FILESYSTEM_DECL void copy(const path& from, const path& to, copy_options options,
                                const progress_observer* observer, error_code* ec);
// The same with a handler of the entries that fail (null or empty: none).
KORVO_FILESYSTEM_DECL void copy(const path& from, const path& to, copy_options options,
                                const progress_observer* observer,
                                const copy_error_handler* on_error, error_code* ec);

// Removal.
KORVO_FILESYSTEM_DECL bool remove(const path& p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL std::uintmax_t remove_all(const path& p, error_code* ec = nullptr);
// An empty observer is never called and so stands for none; a caller who wants exceptions passes a
// null ec explicitly.
KORVO_FILESYSTEM_DECL std::uintmax_t remove_all(const path& p, const progress_observer& observer,
                                                error_code* ec);

// Working, initial and temporary directories; links.
KORVO_FILESYSTEM_DECL path current_path(error_code* ec);
KORVO_FILESYSTEM_DECL void current_path(const path& p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL path initial_path(error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL path temp_directory_path(error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL path read_symlink(const path& p, error_code* ec = nullptr);

// Resolution.
KORVO_FILESYSTEM_DECL path system_complete(const path& p, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL path canonical(const path& p, const path& base, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL path weakly_canonical(const path& p, error_code* ec = nullptr);
// base has no default, so the caller settles what p is measured against.
KORVO_FILESYSTEM_DECL path relative(const path& p, const path& base, error_code* ec = nullptr);
KORVO_FILESYSTEM_DECL path proximate(const path& p, const path& base, error_code* ec = nullptr);

// Unique paths.
KORVO_FILESYSTEM_DECL path unique_path(const path& model, error_code* ec = nullptr);
/// @endcond
} // namespace detail

} // namespace filesystem
} // namespace korvo

#endif
