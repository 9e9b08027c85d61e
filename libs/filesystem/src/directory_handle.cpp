// SPDX-License-Identifier: MIT (see LICENSE)
// The directory handle and the descriptor owner.
#include <korvo/filesystem/directory_handle.hpp>

#include "beneath.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"

namespace korvo {
namespace filesystem {

namespace {

// Opens the directory p, or rel beneath parent, into fd and names it; reports through ec.
void open_handle(int parent_fd, const path& name, const path& shown, file_descriptor& fd,
                 path& named, system::error_code* ec) {
    const detail::reporter report(detail::directory_handle_message, shown, ec);
    detail::posix::file f;
    int err;
    // An empty parent handle is refused here, before any system call. AT_FDCWD is itself a
    // negative number, so it has to be exempted by name.
    if (parent_fd < 0 && parent_fd != AT_FDCWD)
        err = EBADF;
    else if (parent_fd == AT_FDCWD)
        err = name.empty() ? ENOENT : detail::posix::with_text(name, [&](const char* s) {
            return detail::posix::open(s, detail::posix::open_to_name | O_DIRECTORY | O_CLOEXEC, 0,
                                       f) == 0;
        });
    else
        err = detail::beneath::open(parent_fd, name.native(),
                                    detail::posix::open_to_name | O_DIRECTORY, 0, f);
    // On failure fd and named are left untouched, so a path is stored only together with an open
    // descriptor.
    if (report(err))
        return;
    fd = file_descriptor(f.release());
    named = shown;
}

} // namespace

// With h at "/srv", "a/b" is reported as "/srv/a/b", while "/etc" stays "/etc".
path detail::reported_path(const directory_handle& h, const path& rel) {
    return rel.is_absolute() ? rel : h.path() / rel;
}

// The result of the close is dropped here; close() is the call that reports it.
void file_descriptor::reset() noexcept {
    if (m_fd >= 0)
        detail::posix::descriptor_traits::close(release());
}

// Ownership is given up before the result is reported, so an exception from the report cannot lead
// to a second close of the same number.
void file_descriptor::close() {
    const detail::reporter report(detail::file_descriptor_close_message, nullptr);
    const int fd = release();
    if (fd >= 0)
        report(detail::posix::descriptor_traits::close(fd));
}

// An owner that holds nothing still passes 0 to the reporter, as a successful close does.
void file_descriptor::close(system::error_code& ec) {
    const detail::reporter report(detail::file_descriptor_close_message, &ec);
    const int fd = release();
    report(fd >= 0 ? detail::posix::descriptor_traits::close(fd) : 0);
}

directory_handle::directory_handle(const filesystem::path& p) {
    open_handle(AT_FDCWD, p, p, m_fd, m_path, nullptr);
}

directory_handle::directory_handle(const filesystem::path& p, system::error_code& ec) {
    open_handle(AT_FDCWD, p, p, m_fd, m_path, &ec);
}

// The lookup starts from the parent's descriptor; the joined path serves only for messages and as
// the stored name.
directory_handle::directory_handle(const directory_handle& parent, const filesystem::path& rel) {
    open_handle(parent.native_handle(), rel, parent.path() / rel, m_fd, m_path, nullptr);
}

directory_handle::directory_handle(const directory_handle& parent, const filesystem::path& rel,
                                   system::error_code& ec) {
    open_handle(parent.native_handle(), rel, parent.path() / rel, m_fd, m_path, &ec);
}

} // namespace filesystem
} // namespace korvo
