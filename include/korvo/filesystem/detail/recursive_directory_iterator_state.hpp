// The state that the copies of a recursive_directory_iterator share.
#ifndef KORVO_FILESYSTEM_DETAIL_RECURSIVE_DIRECTORY_ITERATOR_STATE_HPP
#define KORVO_FILESYSTEM_DETAIL_RECURSIVE_DIRECTORY_ITERATOR_STATE_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/directory_iterator.hpp>
#include <korvo/filesystem/link_option.hpp>
#include <korvo/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <stack>
#include <vector>

namespace korvo {
namespace filesystem {

namespace detail {

// The state of a recursive walk: one open directory_iterator per level of the current branch,
// the depth of the top one, and the options. An empty stack is a finished walk.
struct recur_dir_itr_imp {
    std::atomic<std::int32_t> ref_count{0}; // copies of the public iterator sharing the walk
    std::stack<directory_iterator, std::vector<directory_iterator>> m_stack;
    std::int32_t m_level = 0;
    link_option m_options = no_link_descent;

    recur_dir_itr_imp() noexcept {}
    recur_dir_itr_imp(const recur_dir_itr_imp&) = delete;
    recur_dir_itr_imp& operator=(const recur_dir_itr_imp&) = delete;

    // Descends into the current entry when it is a non-empty directory that may be entered
    // (consuming skip_descent_once). Reports through ec only; true when it descended.
    KORVO_FILESYSTEM_DECL bool push_directory(system::error_code& ec) noexcept;
    // Advances the walk by one entry, depth first. Requires an open top iterator.
    KORVO_FILESYSTEM_DECL void increment(system::error_code* ec);
    // Leaves the current directory and continues after it in its parent. Requires m_level > 0.
    KORVO_FILESYSTEM_DECL void pop(system::error_code* ec);
};

} // namespace detail

} // namespace filesystem
} // namespace korvo

#endif
