// SPDX-License-Identifier: MIT (see LICENSE)
// The state that the copies of a recursive_directory_iterator share.
#ifndef KORVO_FILESYSTEM_DETAIL_RECURSIVE_DIRECTORY_ITERATOR_STATE_HPP
#define KORVO_FILESYSTEM_DETAIL_RECURSIVE_DIRECTORY_ITERATOR_STATE_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/detail/directory_iterator_state.hpp>
#include <korvo/filesystem/directory_entry.hpp>
#include <korvo/filesystem/link_option.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <atomic>
#include <cstdint>

namespace korvo {
namespace filesystem {

namespace detail {

class walker;

// The state of a recursive walk: the library's tree walker holding the levels of the current
// branch, the current entry, the depth of its directory, and the options. m_level is -1 once the
// walk has finished.
struct recur_dir_itr_imp {
    std::atomic<std::int32_t> ref_count{0}; // copies of the public iterator sharing the walk
    walker* m_walker = nullptr;
    directory_entry m_entry;
    std::int32_t m_level = 0;
    link_option m_options = no_link_descent;
    bool m_read_failed = false; // the deepest level's read failed: the walk stands on no entry

    recur_dir_itr_imp() noexcept = default;
    recur_dir_itr_imp(const recur_dir_itr_imp&) = delete;
    recur_dir_itr_imp& operator=(const recur_dir_itr_imp&) = delete;
    KORVO_FILESYSTEM_DECL ~recur_dir_itr_imp();

    // Opens the starting directory p and stands on its first entry; false, with the failure
    // reported through ec (null: thrown) as directory_iterator's construction reports it, or for
    // an empty directory with ec cleared.
    KORVO_FILESYSTEM_DECL bool construct(const path& p, link_option opt, system::error_code* ec);
    // Descends into the current entry when it is a non-empty directory that may be entered
    // (consuming skip_descent_once). Reports through ec only; true when it descended.
    KORVO_FILESYSTEM_DECL bool push_directory(system::error_code& ec) noexcept;
    // Advances the walk by one entry, depth first. Requires a current entry.
    KORVO_FILESYSTEM_DECL void increment(system::error_code* ec);
    // Leaves the current directory and continues after it in its parent. Requires m_level > 0.
    KORVO_FILESYSTEM_DECL void pop(system::error_code* ec);

    bool finished() const noexcept { return m_level < 0; }
};

} // namespace detail

} // namespace filesystem
} // namespace korvo

#endif
