// SPDX-License-Identifier: MIT (see LICENSE)
// Temporaries beneath a directory handle: the directory they go into is found beneath the handle
// and held open; they are made in it as the path forms make theirs, and removed relative to it.
#include <korvo/filesystem/directory_handle.hpp>
#include <korvo/filesystem/temporary.hpp>

#include "beneath.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"
#include "removal.hpp"
#include "status.hpp"
#include "temporaries.hpp"

#include <string>
#include <utility>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

// What a creation beneath a handle made: the directory it is in, held open, its identity, and its
// path relative to the handle; for a file, its descriptor.
struct made_beneath {
    posix::file dir;
    posix::file file;
    struct stat st = {};
    path rel;
};

// Checks the model, opens rel_dir beneath h (empty: h's directory) and makes the temporary in it.
int make_beneath(const directory_handle& h, const path& rel_dir, const path& model, bool directory,
                 made_beneath& out) {
    std::string m;
    if (const int err = temporary_model(model, m))
        return err;
    const int root = h.native_handle();
    if (root < 0)
        return EBADF;
    const std::string dot(".");
    const std::string& where = rel_dir.empty() ? dot : rel_dir.native();
    if (const int err = beneath::open(root, where, O_RDONLY | O_DIRECTORY, 0, out.dir))
        return err;
    std::string name;
    if (const int err = directory
                            ? make_temporary_directory_at(out.dir.get(), m, name, out.st)
                            : make_temporary_file_at(out.dir.get(), m, name, out.file, out.st))
        return err;
    try {
        out.rel = rel_dir / name;
    } catch (...) {
        out.file.close();
        posix::unlinkat(out.dir.get(), posix::unchecked_name(name.c_str()),
                        directory ? AT_REMOVEDIR : 0);
        throw;
    }
    return 0;
}

// make_beneath, reporting a failure with the message, the handle's path joined with rel_dir.
bool make_reported(const directory_handle& h, const path& rel_dir, const path& model,
                   bool directory, error_code* ec, const char* message, made_beneath& out) {
    const int err = make_beneath(h, rel_dir, model, directory, out);
    if (err) {
        const path shown = reported_path(h, rel_dir);
        reporter<>(message, shown, ec).fail(err);
        return false;
    }
    succeed(ec);
    return true;
}

} // namespace

void remove_temporary_at(int dir, const path& p, dev_t dev, ino_t ino, bool directory) noexcept {
    const std::string& text = p.native();
    const char* name = text.c_str() + (text.rfind('/') + 1); // npos + 1: the whole text
    const file_identity made{dev, ino};
    struct stat st;
    if (!directory) {
        if (posix::fstatat(dir, posix::unchecked_name(name), st, AT_SYMLINK_NOFOLLOW) == 0 &&
            identity_of(st) == made)
            posix::unlinkat(dir, posix::unchecked_name(name), 0);
        return;
    }
    // Opened without following a link, and checked through the descriptor it is emptied by.
    posix::file fd;
    if (posix::open_directory_at(dir, name, fd) || posix::fstat(fd.get(), st) ||
        !(identity_of(st) == made))
        return;
    if (remove_below(std::move(fd)) == 0)
        posix::unlinkat(dir, posix::unchecked_name(name), AT_REMOVEDIR);
}

} // namespace detail

namespace {

using detail::made_beneath;

path make_temporary_directory(const directory_handle& h, const path& rel_dir, const path& model,
                              system::error_code* ec) {
    made_beneath made;
    if (!detail::make_reported(h, rel_dir, model, true, ec,
                               detail::create_temporary_directory_message, made))
        return path();
    return std::move(made.rel);
}

// The owners' forms: what was made goes into the owner's members, the directory it is in too.
void make_owned(const directory_handle& h, const path& rel_dir, const path& model, bool directory,
                system::error_code* ec, path& out, int* fd, int& dir, dev_t& dev, ino_t& ino) {
    made_beneath made;
    const char* message =
        directory ? detail::create_temporary_directory_message : detail::temporary_file_message;
    if (!detail::make_reported(h, rel_dir, model, directory, ec, message, made))
        return;
    out = std::move(made.rel);
    if (fd)
        *fd = made.file.release();
    dir = made.dir.release();
    dev = made.st.st_dev;
    ino = made.st.st_ino;
}

} // namespace

path create_temporary_directory(const directory_handle& h, const path& rel_dir, const path& model) {
    return make_temporary_directory(h, rel_dir, model, nullptr);
}
path create_temporary_directory(const directory_handle& h, const path& rel_dir,
                                system::error_code& ec) {
    return make_temporary_directory(h, rel_dir, path(), &ec);
}
path create_temporary_directory(const directory_handle& h, const path& rel_dir, const path& model,
                                system::error_code& ec) {
    return make_temporary_directory(h, rel_dir, model, &ec);
}

//
// The owners' handle forms: each keeps the directory it was made in, and removes relative to it.
//

temporary_file::temporary_file(const directory_handle& h, const filesystem::path& rel_dir,
                               const filesystem::path& model) {
    make_owned(h, rel_dir, model, false, nullptr, m_path, &m_fd, m_dir, m_dev, m_ino);
}

temporary_file::temporary_file(const directory_handle& h, const filesystem::path& rel_dir,
                               system::error_code& ec)
    : temporary_file(h, rel_dir, filesystem::path(), ec) {}

temporary_file::temporary_file(const directory_handle& h, const filesystem::path& rel_dir,
                               const filesystem::path& model, system::error_code& ec) {
    make_owned(h, rel_dir, model, false, &ec, m_path, &m_fd, m_dir, m_dev, m_ino);
}

temporary_directory::temporary_directory(const directory_handle& h, const filesystem::path& rel_dir,
                                         const filesystem::path& model) {
    make_owned(h, rel_dir, model, true, nullptr, m_path, nullptr, m_dir, m_dev, m_ino);
}

temporary_directory::temporary_directory(const directory_handle& h, const filesystem::path& rel_dir,
                                         system::error_code& ec)
    : temporary_directory(h, rel_dir, filesystem::path(), ec) {}

temporary_directory::temporary_directory(const directory_handle& h, const filesystem::path& rel_dir,
                                         const filesystem::path& model, system::error_code& ec) {
    make_owned(h, rel_dir, model, true, &ec, m_path, nullptr, m_dir, m_dev, m_ino);
}

} // namespace filesystem
} // namespace korvo
