// The reporting frame shared by the operations: how a failure becomes a stored error_code or a
// thrown filesystem_error, and the small owners the operations use. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_FRAME_HPP
#define KORVO_FILESYSTEM_SRC_FRAME_HPP

#include <korvo/filesystem/operations.hpp>

#include <cerrno>
#include <unistd.h>

namespace korvo {
namespace filesystem {
namespace detail {

using system::error_code;

// Load-time constants, defined in operations.cpp in this order.
extern const directory_iterator end_dir_itr;
extern const error_code ok;                   // 0, system category
extern const perms active_bits;               // 07777
extern const error_code not_found_error_code; // ENOENT, system category

// Reports err (0: success). 0 clears *ec and returns false; otherwise a null ec throws a
// filesystem_error with the message, the paths and (err, system category), and a non-null ec
// receives (err, system category) and true is returned.
bool error(int err, error_code* ec, const char* message);
bool error(int err, const path& p, error_code* ec, const char* message);
bool error(int err, const path& p1, const path& p2, error_code* ec, const char* message);

// The failures that status() treats as "nothing there".
inline bool not_found_error(int errval) noexcept { return errval == ENOENT || errval == ENOTDIR; }

// The type of symlink_status(p), with ec passed through.
file_type query_file_type(const path& p, error_code* ec);

// Owns a file descriptor and closes it on every way out.
class scoped_fd {
public:
    scoped_fd() noexcept = default;
    explicit scoped_fd(int fd) noexcept : m_fd(fd) {}
    scoped_fd(const scoped_fd&) = delete;
    scoped_fd& operator=(const scoped_fd&) = delete;
    ~scoped_fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    // Gives up ownership without closing.
    int release() noexcept {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now; returns 0, or the errno of a failed close.
    int close() noexcept {
        int fd = release();
        if (fd >= 0 && ::close(fd) != 0)
            return errno;
        return 0;
    }

private:
    int m_fd = -1;
};

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
