// SPDX-License-Identifier: MIT (see LICENSE)
// The atomic replacement of a file: a new file beside the target, flushed, renamed over it.
#include <korvo/filesystem/atomic_file.hpp>

#include "frame.hpp"
#include "locks.hpp"
#include "posix.hpp"
#include "status.hpp"
#include "unique_names.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

namespace korvo {
namespace filesystem {

namespace {

// Set once openat has shown that the kernel does not know O_TMPFILE (it then opens the directory
// itself, which fails for writing with EISDIR).
std::atomic<bool> no_tmpfile{false};

// The longest part of the target's name that goes into a temporary's name, which adds 18 bytes
// and must stay within NAME_MAX.
constexpr std::size_t name_part = 200;

std::string temporary_head(const std::string& name) {
    return "." + name.substr(0, name_part) + ".";
}
std::string temporary_model(const std::string& name) {
    return temporary_head(name) + "%%%%%%%%%%%%.tmp";
}

// True for a name that temporary_model(name) can give, with `head` its fixed start.
bool is_temporary(const char* entry, const std::string& head) {
    const std::size_t len = std::strlen(entry);
    if (len != head.size() + 16 || head.compare(0, head.size(), entry, head.size()) != 0 ||
        std::strcmp(entry + len - 4, ".tmp") != 0)
        return false;
    for (std::size_t i = head.size(); i < head.size() + 12; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i])))
            return false;
    return true;
}

// Every writer holds a lock on its new file until it closes it, so a temporary of this target
// that nobody holds a lock on was left by a writer that died: it is removed. One whose lock
// cannot be tested (no read access, no locks on this file system) stays.
void remove_stale(int dir, const std::string& name) {
    detail::posix::file copy;
    detail::posix::dir_stream stream;
    if (detail::posix::dup(dir, copy) || detail::posix::fdopendir(copy, stream))
        return;
    const std::string head = temporary_head(name);
    const struct dirent* e = nullptr;
    while (detail::posix::readdir(stream.get(), e) == 0 && e) {
        if (!is_temporary(e->d_name, head))
            continue;
        detail::posix::file fd;
        struct stat st, now;
        if (detail::posix::openat(dir, detail::posix::unchecked_name(e->d_name),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, fd) != 0 ||
            detail::posix::fstat(fd.get(), st) != 0 || !S_ISREG(st.st_mode) ||
            detail::take_lock(fd.get(), true, false) != 0)
            continue;
        if (detail::posix::fstatat(dir, detail::posix::unchecked_name(e->d_name), now,
                                   AT_SYMLINK_NOFOLLOW) == 0 &&
            detail::same_file(now, st))
            detail::posix::unlinkat(dir, detail::posix::unchecked_name(e->d_name), 0);
    }
}

// A named temporary just made at `name` is locked; a name that a cleaner holds, or that no
// longer leads to fd, is given up (EEXIST: draw another).
int lock_named(int dir, const char* name, int fd) {
    const int err = detail::take_lock(fd, false, false);
    if (err == EWOULDBLOCK)
        return EEXIST;
    struct stat st, now;
    if (err == 0 && (detail::posix::fstat(fd, st) != 0 ||
                     detail::posix::fstatat(dir, detail::posix::unchecked_name(name), now,
                                            AT_SYMLINK_NOFOLLOW) != 0 ||
                     !detail::same_file(now, st)))
        return EEXIST;
    return 0; // locked, or no locks here (then no cleaner can test it either)
}

// The target's mode and owner, when it exists.
struct target_facts {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

int read_target(int dir, const char* name, target_facts& facts) {
    struct stat st;
    const int err = detail::posix::fstatat(dir, detail::posix::unchecked_name(name), st, 0);
    if (err == ENOENT) // nothing there, or a dangling link: a new file
        return 0;
    if (err)
        return err;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    facts.exists = true;
    facts.mode = st.st_mode & 07777;
    facts.uid = st.st_uid;
    facts.gid = st.st_gid;
    return 0;
}

// Gives the new file the target's owner where the caller may, and its mode; the set-id bits go
// unless both owner and group were kept.
int take_over(int fd, const target_facts& facts) {
    struct stat st;
    if (const int err = detail::posix::fstat(fd, st))
        return err;
    if (st.st_uid != facts.uid || st.st_gid != facts.gid) {
        if (detail::posix::fchown(fd, facts.uid, facts.gid) != 0)
            detail::posix::fchown(fd, static_cast<uid_t>(-1), facts.gid);
        if (const int err = detail::posix::fstat(fd, st))
            return err;
    }
    mode_t mode = facts.mode;
    if (st.st_uid != facts.uid || st.st_gid != facts.gid)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return detail::posix::fchmod(fd, mode);
}

// Links the unnamed file fd into dir under a fresh hidden name.
int name_unnamed(int fd, int dir, const std::string& model, std::string& name) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return detail::create_unique(model, name, [&](const char* n) {
        int err = detail::posix::linkat(AT_FDCWD, detail::posix::unchecked_name(proc), dir,
                                        detail::posix::unchecked_name(n), AT_SYMLINK_FOLLOW);
        // Without /proc, the descriptor itself (which needs a privilege on older kernels).
        if (err == ENOENT)
            err = detail::posix::link_descriptor(fd, dir, detail::posix::unchecked_name(n));
        return err;
    });
}

} // namespace

int atomic_file::open(const path& target, durability d) {
    m_durability = d;
    m_target = target;
    if (target.empty())
        return ENOENT;
    if (!detail::posix::text(target))
        return EINVAL;
    if (target.filename_is_dot() || target.filename_is_dot_dot())
        return EISDIR;
    const path parent = target.parent_path();
    detail::posix::file dir;
    if (const int err = detail::posix::open(parent.empty() ? path(".") : parent,
                                            O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, dir))
        return err;
    return open_at(dir.release(), target.filename().native(), true);
}

int atomic_file::open_at(int dir_fd, std::string name, bool clean) {
    detail::posix::file dir(dir_fd);
    m_name = std::move(name);
    target_facts facts;
    if (const int err = read_target(dir.get(), m_name.c_str(), facts))
        return err;
    // Readable by the owner alone until the target's mode is given; a new target's mode is
    // 0666 less the umask, which the system applies.
    const mode_t mode = facts.exists ? 0600 : 0666;

    if (clean)
        remove_stale(dir.get(), m_name);

    detail::posix::file fd;
    int err = EOPNOTSUPP;
    if (!no_tmpfile.load(std::memory_order_relaxed)) {
        err = detail::posix::open_unnamed(dir.get(), O_WRONLY | O_CLOEXEC, mode, fd);
        if (err == EISDIR)
            no_tmpfile.store(true, std::memory_order_relaxed);
        if (!err) // locked before it has a name; no locks on this file system: none needed
            detail::take_lock(fd.get(), false, false);
    }
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
        err = detail::create_unique(temporary_model(m_name), m_temporary, [&](const char* n) {
            int e = detail::posix::openat(dir.get(), detail::posix::unchecked_name(n),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          mode, fd);
            if (!e && (e = lock_named(dir.get(), n, fd.get())) != 0)
                fd.close();
            return e;
        });
        if (err)
            m_temporary.clear();
    }
    if (err)
        return err;
    m_dir = dir.release();
    m_fd = fd.release();
    if (facts.exists) {
        if (const int take_err = take_over(m_fd, facts)) {
            discard();
            return take_err;
        }
    }
    return 0;
}

atomic_file::atomic_file(const path& target, durability d) {
    detail::error(open(target, d), target, nullptr, detail::atomic_file_message);
}

atomic_file::atomic_file(const path& target, system::error_code& ec)
    : atomic_file(target, durability::full, ec) {}

atomic_file::atomic_file(const path& target, durability d, system::error_code& ec) {
    detail::error(open(target, d), target, &ec, detail::atomic_file_message);
}

atomic_file::atomic_file(atomic_file&& other) noexcept {
    *this = std::move(other);
}

atomic_file& atomic_file::operator=(atomic_file&& other) noexcept {
    if (this != &other) {
        discard();
        m_target = std::move(other.m_target);
        m_name = std::move(other.m_name);
        m_temporary = std::move(other.m_temporary);
        m_dir = std::exchange(other.m_dir, -1);
        m_fd = std::exchange(other.m_fd, -1);
        m_failure = std::exchange(other.m_failure, 0);
        m_durability = other.m_durability;
    }
    return *this;
}

atomic_file::~atomic_file() {
    discard();
}

void atomic_file::discard() noexcept {
    detail::posix::close_held(m_fd);
    if (m_dir >= 0 && !m_temporary.empty())
        detail::posix::unlinkat(m_dir, detail::posix::unchecked_name(m_temporary.c_str()), 0);
    detail::posix::close_held(m_dir);
    m_temporary.clear();
}

void atomic_file::write(std::string_view data, system::error_code& ec) noexcept {
    int err = m_failure ? m_failure : m_fd < 0 ? EBADF : 0;
    if (!err && (err = detail::posix::write_all(m_fd, data.data(), data.size())) != 0) {
        m_failure = err;
        discard();
    }
    detail::error(err, m_target, &ec, detail::atomic_file_write_message);
}

void atomic_file::write(std::string_view data) {
    system::error_code ec;
    write(data, ec);
    detail::error(ec, m_target, nullptr, detail::atomic_file_write_message);
}

// Flushes, names and renames; 0 or the first failure. The directory's flush comes after the
// rename, so its failure leaves the new contents in place.
int atomic_file::place() {
    const bool flush = m_durability == durability::full;
    if (flush) {
        if (const int err = detail::posix::fsync(m_fd))
            return err;
    }
    if (m_temporary.empty()) {
        if (const int err = name_unnamed(m_fd, m_dir, temporary_model(m_name), m_temporary)) {
            m_temporary.clear();
            return err;
        }
    }
    if (const int err =
            detail::posix::renameat(m_dir, detail::posix::unchecked_name(m_temporary.c_str()),
                                    m_dir, detail::posix::unchecked_name(m_name.c_str())))
        return err;
    m_temporary.clear(); // it is the target now
    return flush ? detail::posix::fsync(m_dir) : 0;
}

void atomic_file::commit(system::error_code& ec) {
    int err = m_failure ? m_failure : m_fd < 0 ? EBADF : 0;
    if (!err)
        err = place();
    discard();
    detail::error(err, m_target, &ec, detail::atomic_file_commit_message);
}

void atomic_file::commit() {
    system::error_code ec;
    commit(ec);
    detail::error(ec, m_target, nullptr, detail::atomic_file_commit_message);
}

namespace detail {

int open_atomic_file_at(atomic_file& f, int dir_fd, const char* name, const path& target) {
    f.m_target = target;
    f.m_durability = durability::full;
    if (dir_fd == AT_FDCWD)
        return f.open(target, durability::full);
    posix::file dir;
    if (const int err = posix::dup(dir_fd, dir))
        return err;
    return f.open_at(dir.release(), name, false);
}

} // namespace detail

void write_file_atomically(const path& p, std::string_view data, durability d,
                           system::error_code& ec) {
    system::error_code local;
    atomic_file f(p, d, local);
    if (!local)
        f.write(data, local);
    if (!local)
        f.commit(local);
    detail::error(local, p, &ec, detail::write_file_atomically_message);
}

void write_file_atomically(const path& p, std::string_view data, system::error_code& ec) {
    write_file_atomically(p, data, durability::full, ec);
}

void write_file_atomically(const path& p, std::string_view data, durability d) {
    system::error_code ec;
    write_file_atomically(p, data, d, ec);
    detail::error(ec, p, nullptr, detail::write_file_atomically_message);
}

} // namespace filesystem
} // namespace korvo
