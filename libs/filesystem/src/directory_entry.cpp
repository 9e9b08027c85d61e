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
    } else if (m_dir.statuses && m_dir.fd >= 0) {
        return m_status_at(true, ec);
    } else {
        m_status = detail::status(m_path, ec, m_size);
    }
    return m_status;
}

file_status directory_entry::m_get_symlink_status(system::error_code* ec) const {
    if (status_known(m_symlink_status))
        detail::succeed(ec);
    else if (m_dir.statuses && m_dir.fd >= 0)
        return m_status_at(false, ec);
    else
        m_symlink_status = detail::symlink_status(m_path, ec, m_size);
    return m_symlink_status;
}

file_status directory_entry::m_status_at(bool follow, system::error_code* ec) const {
    file_status& cached = follow ? m_status : m_symlink_status;
    // The walk's own entry: its name is a listed name after the last separator.
    const std::string& text = m_path.native();
    struct stat st;
    if (const int err = detail::posix::fstatat(
            m_dir.fd, detail::posix::unchecked_name(text.c_str() + text.rfind('/') + 1), st,
            follow ? 0 : AT_SYMLINK_NOFOLLOW)) {
        // As status() answers; an entry found missing is cached as such.
        const file_status s = detail::status_failure(err, m_path, ec);
        if (s.type() == missing_file)
            cached = s;
        return s;
    }
    const file_status s =
        follow ? detail::classify_mode(st.st_mode) : detail::classify_link_mode(st.st_mode);
    if (follow || !S_ISLNK(st.st_mode)) {
        m_status = s;
        if (S_ISREG(st.st_mode))
            m_size = static_cast<std::uintmax_t>(st.st_size);
    }
    if (!follow)
        m_symlink_status = s;
    detail::succeed(ec);
    return s;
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
