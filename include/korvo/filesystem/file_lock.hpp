// SPDX-License-Identifier: MIT (see LICENSE)
// Advisory locks on files, excluding other processes and other threads alike.
#ifndef KORVO_FILESYSTEM_FILE_LOCK_HPP
#define KORVO_FILESYSTEM_FILE_LOCK_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <chrono>
#include <cstdint>

namespace korvo {
namespace filesystem {

/// The kind of a file_lock: one exclusive holder, or any number of shared holders.
enum class lock_type : unsigned char { exclusive, shared };

/// A lock on a whole file, owned by this object's own open file description: locks of
/// different file_lock objects exclude each other whether they live in one thread, in two
/// threads or in two processes (open-file-description locks, F_OFD_SETLK; whole-file flock()
/// where the kernel lacks those). The lock is advisory: it binds only those who take it. It is
/// released by unlock(), by destruction, and when the process ends however it ends. A child made
/// by fork() shares the description, hence the lock, until it closes it.
///
///     korvo::filesystem::file_lock lock("journal.lock");   // created when missing
///     lock.lock();                                          // blocks until exclusive
///     append_to_journal();
///     // released at the end of the scope
///
/// lock(), try_lock() and unlock() make it usable with std::lock_guard and std::unique_lock, and
/// the _shared forms with std::shared_lock. Failures carry "korvo::filesystem::file_lock" and
/// the path (empty for a descriptor). Movable, not copyable.
class KORVO_FILESYSTEM_DECL file_lock {
public:
    /// Owns nothing: locking reports EBADF.
    file_lock() noexcept = default;
    /// Opens p for reading and writing, creating it with 0666 less the umask when missing (for
    /// reading only where it may not be written: a shared lock still works there, and with
    /// open-file-description locks an exclusive one is EBADF). Takes no lock yet.
    ///@{
    explicit file_lock(const path& p);
    file_lock(const path& p, system::error_code& ec);
    ///@}
    /// Locks the file open at fd through a duplicate of it, which shares fd's description: two
    /// file_lock objects made from one descriptor are one lock. fd stays the caller's.
    ///@{
    explicit file_lock(int fd);
    file_lock(int fd, system::error_code& ec);
    ///@}

    /// Takes over other's file and lock; other owns nothing.
    file_lock(file_lock&& other) noexcept;
    /// Releases this object's lock and file, then takes other's.
    file_lock& operator=(file_lock&& other) noexcept;
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;
    ~file_lock();

    /// Waits until the lock is held. Locking again changes the kind of the lock held (with
    /// flock() not in one step: another holder may take it in between).
    ///@{
    void lock(lock_type type = lock_type::exclusive);
    void lock(lock_type type, system::error_code& ec) noexcept;
    ///@}
    /// Takes the lock if no one else holds a conflicting one, without waiting: false when held.
    ///@{
    bool try_lock(lock_type type = lock_type::exclusive);
    bool try_lock(lock_type type, system::error_code& ec) noexcept;
    ///@}
    /// Tries until the lock is taken or the time has passed (false), retrying at growing
    /// intervals of up to 50 ms.
    ///@{
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout,
                      lock_type type = lock_type::exclusive) {
        return try_lock_until_ns(deadline(timeout), type, nullptr);
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout, lock_type type,
                      system::error_code& ec) {
        return try_lock_until_ns(deadline(timeout), type, &ec);
    }
    ///@}
    /// Releases the lock; nothing to do when none is held.
    ///@{
    void unlock();
    void unlock(system::error_code& ec) noexcept;
    ///@}

    /// The shared forms, by the names std::shared_lock calls.
    ///@{
    void lock_shared() { lock(lock_type::shared); }
    bool try_lock_shared() { return try_lock(lock_type::shared); }
    void unlock_shared() { unlock(); }
    ///@}

    /// True while a lock is held.
    bool owns_lock() const noexcept { return m_held; }
    /// The kind of the lock held (or last asked for).
    lock_type type() const noexcept { return m_type; }
    /// The descriptor the lock is taken on; -1 when none.
    int native_handle() const noexcept { return m_fd; }
    /// The path given at construction (empty for a descriptor).
    const path& file() const noexcept { return m_path; }

private:
    template <class Rep, class Period>
    static std::int64_t deadline(const std::chrono::duration<Rep, Period>& timeout) {
        // In floating point, so that no timeout overflows; a huge one waits for ever.
        using ns = std::chrono::duration<double, std::nano>;
        const double end =
            ns(std::chrono::steady_clock::now().time_since_epoch()).count() + ns(timeout).count();
        return end >= 9.0e18 ? INT64_MAX : end <= 0 ? 0 : static_cast<std::int64_t>(end);
    }
    // The deadline in nanoseconds of the steady clock's epoch.
    bool try_lock_until_ns(std::int64_t deadline_ns, lock_type type, system::error_code* ec);
    void release() noexcept;

    path m_path;
    int m_fd = -1;
    bool m_held = false;
    lock_type m_type = lock_type::exclusive;
};

} // namespace filesystem
} // namespace korvo

#endif
