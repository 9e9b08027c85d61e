// The recursive walk: descent decisions, advancing and leaving a directory.
#include "frame.hpp"

#include <cassert>
#include <new>

namespace korvo {
namespace filesystem {
namespace detail {

bool recur_dir_itr_imp::push_directory(error_code& ec) noexcept {
    assert(!m_stack.empty() && "internal error: push_directory on a finished walk");
    ec.clear();
    if (m_options & skip_descent_once) {
        m_options &= ~skip_descent_once;
        return false;
    }
    try {
        const directory_entry& entry = *m_stack.top();
        // The caller's own stat may have answered already: a non-directory is never entered,
        // and a directory is opened without following a link, which tells a link to one apart
        // without an lstat. Otherwise one lstat, which for a non-link also answers the followed
        // status below.
        const bool followed_only = !(m_options & link_descent) && status_known(entry.m_status) &&
                                   !status_known(entry.m_symlink_status);
        file_status symlink_stat;
        if (!(m_options & link_descent) && !followed_only) {
            symlink_stat = entry.symlink_status(ec);
            if (ec)
                return false;
        }
        if ((m_options & link_descent) || !is_symlink(symlink_stat)) {
            file_status stat = entry.status(ec);
            if (ec || !is_directory(stat))
                return false;
            // Without link_descent the directory is opened below its parent's open stream with
            // O_NOFOLLOW: one swapped for a link since its status was read is never entered.
            directory_iterator next;
            if (m_options & link_descent)
                next = directory_iterator(entry.path(), ec);
            else
                directory_iterator_construct_at(next, m_stack.top(), ec);
            if (followed_only && (ec.value() == ENOTDIR || ec.value() == ELOOP)) {
                ec.clear(); // a link to a directory, not entered
                return false;
            }
            if (ec == system::error_code(EACCES, system::system_category()) &&
                (m_options & skip_permission_denied)) {
                ec.clear();
                return false;
            }
            if (!ec && next != end_dir_itr) {
                // Pushed by copy: the moving push instantiates a container member template
                // whose name would leave the library's symbol table.
                m_stack.push(next);
                ++m_level;
                return true;
            }
        }
        return false;
    } catch (const std::bad_alloc&) {
        ec = system::errc::make_error_code(system::errc::not_enough_memory);
        return false;
    }
}

void recur_dir_itr_imp::increment(error_code* ec) {
    error_code descent_ec;
    if (push_directory(descent_ec)) {
        succeed(ec);
        return;
    }
    if (descent_ec) {
        // The walk stays on the entry whose descent failed.
        error(descent_ec, ec, "filesystem::recursive_directory_iterator directory error");
        return;
    }
    while (!m_stack.empty()) {
        directory_iterator_increment(m_stack.top(), ec);
        if (ec && *ec)
            return;
        if (m_stack.top() != end_dir_itr)
            break;
        m_stack.pop();
        --m_level;
    }
    succeed(ec);
}

void recur_dir_itr_imp::pop(error_code* ec) {
    assert(m_level > 0 && "pop() on recursive_directory_iterator with level < 1");
    succeed(ec);
    for (;;) {
        m_stack.pop();
        --m_level;
        if (m_stack.empty())
            return;
        directory_iterator_increment(m_stack.top(), ec);
        if (ec && *ec)
            return;
        if (m_stack.top() != end_dir_itr)
            return;
    }
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
