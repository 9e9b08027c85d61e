// SPDX-License-Identifier: MIT (see LICENSE)
// Directory entries: a path with two lazily cached statuses.
#include "frame.hpp"
#include "status.hpp"

#include <ostream>
#include <string>

namespace korvo {
namespace filesystem {

file_status directory_entry::m_get_status(system::error_code* ec) const {
    if (status_known(m_status)) {
        detail::succeed(ec);
    } else if (status_known(m_symlink_status) && !filesystem::is_symlink(m_symlink_status)) {
        // Not a link: its own status is its followed status.
        m_status = m_symlink_status;
        detail::succeed(ec);
    } else {
        m_status = detail::status(m_path, ec, m_size);
    }
    return m_status;
}

file_status directory_entry::m_get_symlink_status(system::error_code* ec) const {
    if (status_known(m_symlink_status))
        detail::succeed(ec);
    else
        m_symlink_status = detail::symlink_status(m_path, ec, m_size);
    return m_symlink_status;
}

std::uintmax_t directory_entry::m_get_file_size(system::error_code* ec) const {
    const char* const message = detail::file_size_message;
    constexpr std::uintmax_t failure = static_cast<std::uintmax_t>(-1);
    system::error_code local;
    const file_status st = m_get_status(&local);
    // A missing file is an error here, as file_size(p) reports it, also when the cache says so.
    if (!local && st.type() == missing_file)
        local.assign(ENOENT, system::system_category());
    if (detail::error(local, m_path, ec, message))
        return failure;
    if (detail::error(filesystem::is_regular_file(st) ? 0 : EPERM, m_path, ec, message))
        return failure;
    // A regular file's status given by the caller comes without a size.
    if (m_size == unknown_size)
        m_size = detail::file_size(m_path, ec);
    return m_size;
}

void directory_entry::m_refresh(system::error_code* ec) {
    set_statuses(file_status(), file_status());
    const file_status own = m_get_symlink_status(ec);
    if (filesystem::is_symlink(own) && !(ec && *ec))
        m_get_status(ec);
}

std::ostream& operator<<(std::ostream& os, const directory_entry& de) {
    return os << de.path();
}

namespace path_traits {

void dispatch(const directory_entry& de, std::string& to, const codecvt_type&) {
    to = de.path().native();
}

void dispatch(const directory_entry& de, std::string& to) {
    to = de.path().native();
}

} // namespace path_traits

} // namespace filesystem
} // namespace korvo
