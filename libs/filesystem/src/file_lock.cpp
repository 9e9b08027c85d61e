// SPDX-License-Identifier: MIT (see LICENSE)
// Whole-file advisory locks: open-file-description locks, flock() where the kernel lacks them.
#include <korvo/filesystem/file_lock.hpp>

#include "frame.hpp"
#include "locks.hpp"
#include "posix.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace korvo {
namespace filesystem {

namespace detail {

namespace {

// Set once F_OFD_SETLK has been refused as unknown (EINVAL): flock() for the rest of the
// process. Both release with the last descriptor of their description and exclude between
// descriptions, threads included.
std::atomic<bool> no_ofd_locks{false};

} // namespace

// Returns 0 once locked, EWOULDBLOCK when another holder is in the way, or another errno. EINVAL
// from the first kind of lock is not returned but moves this call, and later ones in the process,
// to flock().
int take_lock(int fd, bool shared, bool wait) noexcept {
    if (!no_ofd_locks.load(std::memory_order_relaxed)) {
        const int err = posix::ofd_lock(fd, shared ? F_RDLCK : F_WRLCK, wait);
        // fcntl may report a conflict with either value. Both become EWOULDBLOCK, the one result
        // on which try_lock_until_ns tries again.
        if (err == EACCES || err == EAGAIN)
            return EWOULDBLOCK;
        if (err != EINVAL)
            return err;
        // Relaxed order is enough, as the flag guards no other data: a thread that misses the
        // store gets EINVAL itself and stores the same value.
        no_ofd_locks.store(true, std::memory_order_relaxed);
    }
    const int err = posix::flock(fd, (shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB));
    return err == EAGAIN ? EWOULDBLOCK : err;
}

int drop_lock(int fd) noexcept {
    if (!no_ofd_locks.load(std::memory_order_relaxed)) {
        const int err = posix::ofd_lock(fd, F_UNLCK, false);
        if (err != EINVAL)
            return err;
        no_ofd_locks.store(true, std::memory_order_relaxed);
    }
    return posix::flock(fd, LOCK_UN);
}

} // namespace detail

namespace {

int take(int fd, lock_type type, bool wait) noexcept {
    return detail::take_lock(fd, type == lock_type::shared, wait);
}

// The second open has no O_CREAT, so a file missing from a read-only file system ends as ENOENT,
// not EROFS. A descriptor opened read-only can take a shared lock, but an exclusive
// open-file-description lock needs one open for writing.
int open_lock_file(const path& p, int& out) {
    detail::posix::file fd;
    int err = detail::posix::open(p, O_RDWR | O_CREAT | O_CLOEXEC, 0666, fd);
    if (err == EACCES || err == EROFS || err == EISDIR)
        err = detail::posix::open(p, O_RDONLY | O_CLOEXEC, 0, fd);
    out = fd.release();
    return err;
}

// The duplicate shares the caller's open file description, so the two descriptors do not exclude
// each other, and the lock outlives the caller closing its own.
int duplicate(int fd, int& out) {
    detail::posix::file copy;
    const int err = detail::posix::dup(fd, copy);
    out = copy.release();
    return err;
}

} // namespace

file_lock::file_lock(const path& p) : m_path(p) {
    detail::error(open_lock_file(p, m_fd), p, nullptr, detail::file_lock_message);
}

file_lock::file_lock(const path& p, system::error_code& ec) : m_path(p) {
    detail::error(open_lock_file(p, m_fd), p, &ec, detail::file_lock_message);
}

file_lock::file_lock(int fd) {
    detail::error(duplicate(fd, m_fd), nullptr, detail::file_lock_message);
}

file_lock::file_lock(int fd, system::error_code& ec) {
    detail::error(duplicate(fd, m_fd), &ec, detail::file_lock_message);
}

// The assignment releases this object first, so the members' initial values must already mean no
// descriptor and no lock.
file_lock::file_lock(file_lock&& other) noexcept {
    *this = std::move(other);
}

file_lock& file_lock::operator=(file_lock&& other) noexcept {
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        // Leaves other without a descriptor, so that its destructor cannot close the one taken
        // over here.
        m_fd = std::exchange(other.m_fd, -1);
        m_held = std::exchange(other.m_held, false);
        m_type = other.m_type;
    }
    return *this;
}

file_lock::~file_lock() {
    release();
}

void file_lock::release() noexcept {
    // The lock goes with the description's last descriptor, but another descriptor of a
    // caller's may share it: released explicitly.
    if (m_fd >= 0 && m_held)
        detail::drop_lock(m_fd);
    // Closed only after the unlock, which needs the open descriptor.
    detail::posix::close_held(m_fd);
    m_held = false;
}

void file_lock::lock(lock_type type, system::error_code& ec) noexcept {
    // Without a file the answer is EBADF and no lock is tried. On failure m_held and m_type keep
    // their earlier values.
    const int err = m_fd < 0 ? EBADF : take(m_fd, type, true);
    if (!err) {
        m_held = true;
        m_type = type;
    }
    detail::error(err, m_path, &ec, detail::file_lock_message);
}

void file_lock::lock(lock_type type) {
    const int err = m_fd < 0 ? EBADF : take(m_fd, type, true);
    if (!err) {
        m_held = true;
        m_type = type;
    }
    detail::error(err, m_path, nullptr, detail::file_lock_message);
}

bool file_lock::try_lock(lock_type type, system::error_code& ec) noexcept {
    // A steady clock reading is already past 0, so this makes one attempt and returns.
    return try_lock_until_ns(0, type, &ec);
}

bool file_lock::try_lock(lock_type type) {
    return try_lock_until_ns(0, type, nullptr);
}

// Polls with non-waiting attempts until deadline_ns, counted from the steady clock's epoch. The
// attempt comes before the clock is read, so a past deadline still gets one. Running out of time
// returns false with ec reporting success; other failures go through ec.
bool file_lock::try_lock_until_ns(std::int64_t deadline_ns, lock_type type,
                                  system::error_code* ec) {
    using namespace std::chrono;
    auto pause = microseconds(500);
    for (;;) {
        const int err = m_fd < 0 ? EBADF : take(m_fd, type, false);
        if (!err) {
            m_held = true;
            m_type = type;
            detail::succeed(ec);
            return true;
        }
        if (err != EWOULDBLOCK) {
            detail::error(err, m_path, ec, detail::file_lock_message);
            return false;
        }
        const std::int64_t now =
            duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
        if (now >= deadline_ns) {
            detail::succeed(ec);
            return false;
        }
        // Cut to the time left, so that a last attempt follows the deadline: with 3 ms left and a
        // 32 ms pause it sleeps 3 ms.
        std::this_thread::sleep_for(std::min<nanoseconds>(pause, nanoseconds(deadline_ns - now)));
        // The pauses run 0.5, 1, 2, 4, 8, 16, 32 and then 50 ms.
        pause = std::min<microseconds>(pause * 2, milliseconds(50));
    }
}

void file_lock::unlock(system::error_code& ec) noexcept {
    // Unlocking when nothing is held succeeds without a system call. After a failure m_held stays
    // true, so release() tries again.
    const int err = m_held && m_fd >= 0 ? detail::drop_lock(m_fd) : 0;
    if (!err)
        m_held = false;
    detail::error(err, m_path, &ec, detail::file_lock_message);
}

void file_lock::unlock() {
    const int err = m_held && m_fd >= 0 ? detail::drop_lock(m_fd) : 0;
    if (!err)
        m_held = false;
    detail::error(err, m_path, nullptr, detail::file_lock_message);
}

} // namespace filesystem
} // namespace korvo
