// SPDX-License-Identifier: MIT (see LICENSE)
// Temporary files and directories, each created exclusively under a random name.
#include <korvo/filesystem/temporary.hpp>

#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"
#include "status.hpp"
#include "temporaries.hpp"
#include "unique_names.hpp"

#include <utility>

namespace korvo {
namespace filesystem {

namespace detail {

// Creates uniquely named files and directories and ties them to owner objects that remove them
// again. create_temporary is the common path: temporary_model settles the name pattern,
// open_parent opens the directory, and a callback makes the entry relative to that handle and
// records its device and inode. The owners keep the path with that identity, and their release()
// passes both to remove_owned, which uses them to leave alone an entry that has since replaced
// theirs. The create_temporary_directory functions return just the path, so removal is left to
// their caller.
int temporary_model(const path& model, std::string& out) {
    out = model.empty() ? std::string("korvo-%%%%%%%%%%%%%%%%") : model.native();
    // The length 2 puts the null character into the search set; without it the literal would end
    // after the slash. A null inside the name would cut it short at the system call.
    if (out.find_first_of(std::string("/\0", 2)) != std::string::npos || out == "." || out == "..")
        return EINVAL;
    // A model without a percent sign is a prefix: "log" becomes "log" and sixteen percent signs,
    // while "a%b" stays as it is.
    if (out.find('%') == std::string::npos)
        out += "%%%%%%%%%%%%%%%%";
    return 0;
}

int make_temporary_directory_at(int parent, const std::string& model, std::string& name,
                                struct stat& st) {
    int err = create_unique(model, name, [&](const char* n) {
        return posix::mkdirat(parent, posix::unchecked_name(n), 0700);
    });
    if (err)
        return err;
    // Exactly 0700 whatever the umask, set through the directory itself, never through a name
    // that could have been swapped meanwhile.
    posix::file fd;
    err = posix::open_directory_at(parent, name.c_str(), fd);
    if (!err)
        err = posix::fchmod(fd.get(), 0700);
    if (!err)
        err = posix::fstat(fd.get(), st);
    // The directory was made by this call, so a failure in any later step takes it away again. The
    // result of the removal is dropped, so err still tells the first failure.
    if (err)
        posix::unlinkat(parent, posix::unchecked_name(name.c_str()), AT_REMOVEDIR);
    return err;
}

int make_temporary_file_at(int parent, const std::string& model, std::string& name, posix::file& f,
                           struct stat& st) {
    int err = create_unique(model, name, [&](const char* n) {
        // O_EXCL with O_CREAT never follows a link at the name: a planted one is EEXIST.
        return posix::openat(parent, posix::unchecked_name(n),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, f);
    });
    if (err)
        return err;
    // The umask can only clear bits of the mode given to openat: under 0277 the new file would
    // have 0400.
    err = posix::fchmod(f.get(), 0600); // whatever the umask
    if (!err)
        err = posix::fstat(f.get(), st);
    if (err) {
        // Closed here so that the caller does not get an open descriptor together with an error.
        f.close();
        posix::unlinkat(parent, posix::unchecked_name(name.c_str()), 0);
    }
    return err;
}

} // namespace detail

namespace {

// Opens the directory the temporary goes into; an empty dir is the temporary directory. Its
// failure to be found is reported, naming `used`.
int open_parent(const path& dir, path& used, detail::posix::file& fd,
                const detail::basic_reporter& report, bool& reported) {
    used = dir;
    if (used.empty()) {
        // Taken into a local code, so that a failure goes through the caller's reporter and names
        // the directory in `used`.
        system::error_code local;
        used = detail::temp_directory_path(&local);
        if (local) {
            reported = report(local);
            return local.value();
        }
    }
    return detail::posix::open(used, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, fd);
}

// Both temporaries: checks the model, opens the parent and creates; reports through the frame.
template <class Create>
path create_temporary(const path& dir, const path& model, system::error_code* ec,
                      const char* message, Create create) {
    const detail::reporter report(message, dir, ec, path());
    std::string m;
    // The model is checked before the file system is touched, so a bad one gives EINVAL with
    // nothing opened or created.
    if (const int err = detail::temporary_model(model, m))
        return report.fail(err);
    path used;
    // From here on the reports name the directory used.
    const auto in_used = report.about(used);
    detail::posix::file parent;
    bool reported = false;
    int err = open_parent(dir, used, parent, in_used, reported);
    // This failure went through the reporter inside open_parent; going on to the check of err
    // below would report it twice.
    if (reported)
        return in_used.failure();
    std::string name;
    if (!err)
        err = create(parent.get(), m, name);
    if (in_used(err))
        return in_used.failure();
    // Built from the directory as it was given, so a relative one gives a relative result: "work"
    // and "a1" make "work/a1".
    return used / name;
}

void make_temporary_directory(const path& dir, const path& model, system::error_code* ec, path& out,
                              dev_t& dev, ino_t& ino) {
    // Zeroed because dev and ino are read from it below even when creation failed before anything
    // filled it.
    struct stat st = {};
    out = create_temporary(dir, model, ec, detail::create_temporary_directory_message,
                           [&](int parent, const std::string& m, std::string& name) {
                               return detail::make_temporary_directory_at(parent, m, name, st);
                           });
    dev = st.st_dev;
    ino = st.st_ino;
}

// Unlike the directory version, fd, dev and ino are written only after a successful creation; on a
// failure they keep the values the caller gave them.
void make_temporary_file(const path& dir, const path& model, system::error_code* ec, path& out,
                         int& fd, dev_t& dev, ino_t& ino) {
    out = create_temporary(dir, model, ec, detail::temporary_file_message,
                           [&](int parent, const std::string& m, std::string& name) {
                               detail::posix::file f;
                               struct stat st;
                               const int err =
                                   detail::make_temporary_file_at(parent, m, name, f, st);
                               if (err)
                                   return err;
                               dev = st.st_dev;
                               ino = st.st_ino;
                               // Hands the descriptor over to the caller, who must close it from
                               // now on. It comes after the last step that can fail, so an error
                               // never leaves fd set.
                               fd = f.release();
                               return 0;
                           });
}

// True when p still names the file or directory that was created (dev, ino).
bool still_ours(const path& p, dev_t dev, ino_t ino) {
    // lstat looks at the entry itself, so a link put in its place is compared by its own inode and
    // does not match, even if it points to the original. A failed lstat counts as not ours.
    struct stat st;
    return detail::posix::lstat(p, st) == 0 &&
           detail::identity_of(st) == detail::file_identity{dev, ino};
}

// An owner's removal of its temporary p unless kept: made beneath a handle (dir open), relative
// to the directory it was made in, which is then closed; else by its path while that still names
// it. Failures are ignored. The owner then owns nothing.
void remove_owned(path& p, int& dir, dev_t dev, ino_t ino, bool& keep, bool directory) noexcept {
    // A held directory handle takes precedence over the path, and it is closed even when the entry
    // is kept or p is empty.
    if (dir >= 0) {
        if (!p.empty() && !keep)
            detail::remove_temporary_at(dir, p, dev, ino, directory);
        detail::posix::close_held(dir);
    } else if (!p.empty() && !keep && still_ours(p, dev, ino)) {
        if (!directory) {
            detail::posix::unlink(p);
        } else {
            system::error_code ignored;
            // The error code takes the file system failures, but an exception can still come out,
            // and leaving this noexcept function with one would end the program.
            try {
                detail::remove_all(p, &ignored);
            } catch (...) {
                // Out of memory while removing: what is left stays.
            }
        }
    }
    // The empty path is what marks an owner of nothing: both branches above test it, so a second
    // call removes nothing.
    p.clear();
    keep = false;
}

} // namespace

//
// Directories.
//

path create_temporary_directory(const path& dir, const path& model, system::error_code& ec) {
    path p;
    dev_t dev;
    ino_t ino;
    // The identity is needed only by the owner classes and is dropped here.
    make_temporary_directory(dir, model, &ec, p, dev, ino);
    return p;
}
path create_temporary_directory(const path& dir, const path& model) {
    path p;
    dev_t dev;
    ino_t ino;
    // With no error code to store into, a failure is thrown.
    make_temporary_directory(dir, model, nullptr, p, dev, ino);
    return p;
}
path create_temporary_directory() {
    // The empty directory selects the temporary directory and the empty model the default name
    // pattern.
    return create_temporary_directory(path(), path());
}
path create_temporary_directory(system::error_code& ec) {
    return create_temporary_directory(path(), path(), ec);
}
path create_temporary_directory(const path& dir, system::error_code& ec) {
    return create_temporary_directory(dir, path(), ec);
}

//
// Owned temporary files.
//

temporary_file::temporary_file() : temporary_file(filesystem::path(), filesystem::path()) {}

temporary_file::temporary_file(const filesystem::path& dir, const filesystem::path& model) {
    make_temporary_file(dir, model, nullptr, m_path, m_fd, m_dev, m_ino);
}

temporary_file::temporary_file(system::error_code& ec)
    : temporary_file(filesystem::path(), filesystem::path(), ec) {}

temporary_file::temporary_file(const filesystem::path& dir, system::error_code& ec)
    : temporary_file(dir, filesystem::path(), ec) {}

temporary_file::temporary_file(const filesystem::path& dir, const filesystem::path& model,
                               system::error_code& ec) {
    // On a failure the path comes back empty, so the destructor finds nothing to remove.
    make_temporary_file(dir, model, &ec, m_path, m_fd, m_dev, m_ino);
}

// The assignment releases the target first, so the members must already be in their empty state
// when it runs.
temporary_file::temporary_file(temporary_file&& other) noexcept {
    *this = std::move(other);
}

temporary_file& temporary_file::operator=(temporary_file&& other) noexcept {
    // Without this test a self-move would release, and so delete, the very file it should keep.
    if (this != &other) {
        // Must come before the members are overwritten, since it needs the old path, identity and
        // keep flag to remove the old file.
        release();
        // The exchanges leave the source with an empty path and -1 for both descriptors, so its
        // destructor neither closes nor removes what now belongs here. The identity can simply be
        // copied, as it means nothing without a path.
        m_path = std::exchange(other.m_path, filesystem::path());
        m_fd = std::exchange(other.m_fd, -1);
        m_dir = std::exchange(other.m_dir, -1);
        m_dev = other.m_dev;
        m_ino = other.m_ino;
        m_keep = other.m_keep;
    }
    return *this;
}

temporary_file::~temporary_file() {
    release();
}

void temporary_file::release() noexcept {
    // Only the file's own descriptor is closed here; the directory handle m_dir is still needed
    // for the removal and is closed by remove_owned.
    close();
    remove_owned(m_path, m_dir, m_dev, m_ino, m_keep, false);
}

// Ends access through the descriptor only: the path and identity stay, so the file is still
// removed on release unless kept.
void temporary_file::close() noexcept {
    detail::posix::close_held(m_fd);
}

//
// Owned temporary directories.
//

temporary_directory::temporary_directory()
    : temporary_directory(filesystem::path(), filesystem::path()) {}

temporary_directory::temporary_directory(const filesystem::path& dir,
                                         const filesystem::path& model) {
    // No descriptor is kept for the new directory; the path and identity are enough for
    // remove_owned to find it again.
    make_temporary_directory(dir, model, nullptr, m_path, m_dev, m_ino);
}

temporary_directory::temporary_directory(system::error_code& ec)
    : temporary_directory(filesystem::path(), filesystem::path(), ec) {}

temporary_directory::temporary_directory(const filesystem::path& dir, system::error_code& ec)
    : temporary_directory(dir, filesystem::path(), ec) {}

temporary_directory::temporary_directory(const filesystem::path& dir, const filesystem::path& model,
                                         system::error_code& ec) {
    make_temporary_directory(dir, model, &ec, m_path, m_dev, m_ino);
}

temporary_directory::temporary_directory(temporary_directory&& other) noexcept {
    *this = std::move(other);
}

// Follows the file version: release the old directory first, then leave the source with an empty
// path and no handle, so that one owner at a time removes the tree.
temporary_directory& temporary_directory::operator=(temporary_directory&& other) noexcept {
    if (this != &other) {
        release();
        m_path = std::exchange(other.m_path, filesystem::path());
        m_dir = std::exchange(other.m_dir, -1);
        m_dev = other.m_dev;
        m_ino = other.m_ino;
        m_keep = other.m_keep;
    }
    return *this;
}

temporary_directory::~temporary_directory() {
    release();
}

void temporary_directory::release() noexcept {
    // The true selects removal with all contents, where the file owner has a single unlink.
    remove_owned(m_path, m_dir, m_dev, m_ino, m_keep, true);
}

} // namespace filesystem
} // namespace korvo
