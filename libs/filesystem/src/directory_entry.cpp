// SPDX-License-Identifier: MIT (see LICENSE)
// Directory entries: a path with two lazily cached statuses.
#include "constants.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "metadata.hpp"
#include "posix.hpp"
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
    const detail::reporter report(detail::file_size_message, m_path, ec, detail::file_size_failure);
    system::error_code local;
    const file_status st = m_get_status(&local);
    // A missing file is an error here, as file_size(p) reports it, also when the cache says so.
    if (!local && st.type() == missing_file)
        local = detail::system_code(ENOENT);
    if (report(local))
        return report.failure();
    if (!filesystem::is_regular_file(st))
        return report.fail(EPERM);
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

file_metadata directory_entry::m_get_metadata(bool follow, system::error_code* ec) const {
    if (m_metadata) {
        // A record of the entry itself that shows no link is also the followed one; a followed
        // record is the entry's own when its cached link status shows no link.
        const bool own_is_plain =
            !m_metadata_followed
                ? m_metadata->type != symlink_file
                : status_known(m_symlink_status) && !filesystem::is_symlink(m_symlink_status);
        if (m_metadata_followed == follow || own_is_plain) {
            detail::succeed(ec);
            return *m_metadata;
        }
    }
    const detail::reporter report(
        follow ? detail::metadata_message : detail::symlink_metadata_message, m_path, ec);
    file_metadata m;
    int err = 0;
    if (m_dir.fd >= 0) {
        // The iterator's own entry: its name is a listed name after the last separator.
        const std::string& text = m_path.native();
        err = detail::metadata_at(m_dir.fd, text.c_str() + text.rfind('/') + 1, follow, m);
    } else {
        const char* s = detail::posix::text(m_path);
        err = s ? detail::metadata_at(AT_FDCWD, s, follow, m) : EINVAL;
    }
    if (report(err))
        return file_metadata();
    const file_status st = m.status();
    if (!follow)
        m_symlink_status = st;
    if (follow || !filesystem::is_symlink(st)) {
        m_status = st;
        if (st.type() == regular_file)
            m_size = m.size;
    }
    m_metadata = m;
    m_metadata_followed = follow;
    return m;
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
