// Directory entries: a path with two lazily cached statuses.
#include "frame.hpp"

#include <ostream>
#include <string>

namespace korvo {
namespace filesystem {

file_status directory_entry::m_get_status(system::error_code* ec) const {
    if (status_known(m_status)) {
        detail::succeed(ec);
    } else if (status_known(m_symlink_status) && !is_symlink(m_symlink_status)) {
        // Not a link: its own status is its followed status.
        m_status = m_symlink_status;
        detail::succeed(ec);
    } else {
        m_status = detail::status(m_path, ec);
    }
    return m_status;
}

file_status directory_entry::m_get_symlink_status(system::error_code* ec) const {
    if (status_known(m_symlink_status)) {
        detail::succeed(ec);
    } else {
        m_symlink_status = detail::symlink_status(m_path, ec);
    }
    return m_symlink_status;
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
