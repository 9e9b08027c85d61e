// Removal of single entries and of whole trees.
//
// remove_all walks the tree through directory descriptors: each directory is opened relative to
// its parent's descriptor with O_NOFOLLOW | O_DIRECTORY, its entries are classified with
// fstatat(AT_SYMLINK_NOFOLLOW) and deleted with unlinkat relative to that descriptor. No path
// inside the tree is ever resolved again after its entry was classified, so someone who swaps a
// directory for a symbolic link during the walk cannot make it delete anything outside the tree.
// An entry that was classified as a directory but can no longer be opened as one (ELOOP or
// ENOTDIR: it was replaced) is classified once more and handled as what it now is: a link or
// file is unlinked, never followed.
#include "frame.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

const char remove_message[] = "korvo::filesystem::remove";
const char construct_message[] = "korvo::filesystem::directory_iterator::construct";
const char increment_message[] = "korvo::filesystem::directory_iterator::operator++";

// rmdir and unlink; true on success or when the entry is gone already.
bool remove_directory(const path& p) {
    return ::rmdir(p.c_str()) == 0 || not_found_error(errno);
}
bool remove_file(const path& p) {
    return ::unlink(p.c_str()) == 0 || not_found_error(errno);
}

// Deletes one entry of the given type by its path; false when an error was reported or there
// was nothing to delete.
bool remove_file_or_directory(const path& p, file_type type, error_code* ec) {
    if (type == missing_file) {
        if (ec)
            ec->clear();
        return false;
    }
    const bool removed = type == directory_file ? remove_directory(p) : remove_file(p);
    return !error(removed ? 0 : errno, p, ec, remove_message);
}

// Opens a directory without following a final symbolic link.
int open_directory(int at_fd, const char* name) noexcept {
    return ::openat(at_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A replaced directory shows up as one of these when opened with O_NOFOLLOW | O_DIRECTORY.
bool replaced_error(int err) noexcept {
    return err == ELOOP || err == ENOTDIR;
}

// Owns a directory stream (and so its descriptor).
class scoped_dir {
public:
    explicit scoped_dir(DIR* d) noexcept : m_dir(d) {}
    scoped_dir(const scoped_dir&) = delete;
    scoped_dir& operator=(const scoped_dir&) = delete;
    ~scoped_dir() {
        if (m_dir)
            ::closedir(m_dir);
    }

    DIR* get() const noexcept { return m_dir; }
    // Closes now; returns 0, or the errno of a failed closedir.
    int close() noexcept {
        DIR* d = m_dir;
        m_dir = nullptr;
        return ::closedir(d) == 0 ? 0 : errno;
    }

private:
    DIR* m_dir;
};

// One level of the walk: an entry's name below its parent level. The top level has no name and
// stands for the caller's path. Names point into the parents' directory streams, which do not
// advance while a child is walked, so no path text is built unless an error needs it.
struct level {
    const level* parent;
    const char* name;
};

class tree_remover {
public:
    tree_remover(const path& top, error_code* ec) noexcept : m_top(top), m_ec(ec) {}

    std::uintmax_t count() const noexcept { return m_count; }

    // Deletes everything in the directory `at`, open on fd (taken over), and closes it. False
    // when an error was stored in the caller's code; with none, errors throw.
    bool clear_directory(int fd, const level& at);

private:
    enum class kind { failed, missing, directory, other };

    // Deletes the entry `at` of the directory open on parent_fd, and all below it.
    bool remove_entry(int parent_fd, const level& at);
    // fstatat of the entry, reported as symlink_status reports it; with a caller's code every
    // failure stops the walk, without one a vanished entry reads as missing.
    kind classify(int parent_fd, const level& at);

    path full_path(const level& at) const {
        if (!at.parent)
            return m_top;
        path p = full_path(*at.parent);
        p /= at.name;
        return p;
    }
    // The directory's path as the iterator reports it: the parent path of one of its entries.
    path listing_path(const level& at) const {
        path p = full_path(at);
        p /= ".";
        return p.parent_path();
    }
    // Stores err, or throws it with the message and the path (built only here); returns true.
    bool fail(int err, const path& p, const char* message) {
        if (m_ec)
            m_ec->assign(err, system::system_category());
        else
            error(err, p, nullptr, message);
        return true;
    }
    bool fail(int err, const level& at, const char* message) {
        if (m_ec) {
            m_ec->assign(err, system::system_category());
            return true;
        }
        return fail(err, full_path(at), message);
    }
    bool fail_listing(int err, const level& at) {
        if (m_ec)
            return fail(err, at, increment_message);
        return fail(err, listing_path(at), increment_message);
    }

    const path& m_top;
    error_code* m_ec;
    std::uintmax_t m_count = 0;
};

bool tree_remover::clear_directory(int fd, const level& at) {
    scoped_fd owner(fd);
    scoped_dir dir(::fdopendir(fd));
    if (!dir.get())
        return !fail(errno, at, construct_message);
    owner.release();

    const int dir_fd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno)
                return !fail_listing(errno, at);
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const level child{&at, name};
        if (!remove_entry(dir_fd, child))
            return false;
    }
    // Closed before the directory itself is deleted.
    if (const int err = dir.close())
        return !fail_listing(err, at);
    return true;
}

tree_remover::kind tree_remover::classify(int parent_fd, const level& at) {
    struct stat st;
    if (::fstatat(parent_fd, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISDIR(st.st_mode) ? kind::directory : kind::other;
    const int err = errno;
    if (!m_ec && not_found_error(err))
        return kind::missing;
    fail(err, at, "korvo::filesystem::status");
    return kind::failed;
}

bool tree_remover::remove_entry(int parent_fd, const level& at) {
    for (bool retried = false;; retried = true) {
        const kind k = classify(parent_fd, at);
        if (k == kind::failed)
            return false;
        if (k == kind::missing) {
            // Vanished since it was listed: nothing to delete, and it still counts.
            ++m_count;
            return true;
        }
        if (k == kind::directory) {
            const int fd = open_directory(parent_fd, at.name);
            if (fd < 0) {
                const int err = errno;
                if (replaced_error(err) && !retried)
                    continue;
                return !fail(err, at, construct_message);
            }
            if (!clear_directory(fd, at))
                return false;
        }
        if (::unlinkat(parent_fd, at.name, k == kind::directory ? AT_REMOVEDIR : 0) != 0) {
            const int err = errno;
            if (!not_found_error(err))
                return !fail(err, at, remove_message);
        }
        ++m_count;
        return true;
    }
}

} // namespace

bool remove(const path& p, error_code* ec) {
    error_code local;
    const file_type type = query_file_type(p, &local);
    if (error(type == status_unavailable ? local.value() : 0, p, ec, remove_message))
        return false;
    return remove_file_or_directory(p, type, ec);
}

std::uintmax_t remove_all(const path& p, error_code* ec) {
    for (bool retried = false;; retried = true) {
        error_code local;
        const file_type type = query_file_type(p, &local);
        if (error(type == status_unavailable ? local.value() : 0, p, ec,
                  "korvo::filesystem::remove_all"))
            return 0;
        if (type == status_unavailable || type == missing_file)
            return 0;
        if (type != directory_file)
            return remove_file_or_directory(p, type, ec) ? 1 : 0;

        const int fd = open_directory(AT_FDCWD, p.c_str());
        if (fd < 0) {
            const int err = errno;
            if (replaced_error(err) && !retried)
                continue;
            error(err, p, ec, construct_message);
            return 0;
        }
        tree_remover remover(p, ec);
        const level top{nullptr, nullptr};
        if (!remover.clear_directory(fd, top))
            return remover.count();
        return remover.count() + (remove_file_or_directory(p, directory_file, ec) ? 1 : 0);
    }
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
