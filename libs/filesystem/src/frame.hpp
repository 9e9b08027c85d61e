// The reporting frame shared by the operations: how a failure becomes a stored error_code or a
// thrown filesystem_error, and the small owners the operations use. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_FRAME_HPP
#define KORVO_FILESYSTEM_SRC_FRAME_HPP

#include <korvo/filesystem/operations.hpp>

#include <cerrno>
#include <cstddef>
#include <memory>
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
inline bool not_found_error(int errval) noexcept {
    return errval == ENOENT || errval == ENOTDIR;
}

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

// Sizes for results whose length is not known beforehand (working directory, link contents).
constexpr std::size_t first_buffer_size = 1024;
constexpr std::size_t max_buffer_size = 0x1000000; // 16 MiB

// Offers growing buffers to attempt(char* buf, std::size_t size), which returns true when it is
// done (with its result or its own error) and false when the buffer was too small. The first
// buffer is 1024 bytes on the stack; then heap buffers of first_heap_size bytes, doubling, up to
// and including 16 MiB, each released before the next is allocated (and on every way out).
// Returns false when no size was enough: the caller reports ENAMETOOLONG. Allocation failure
// propagates.
template <class Attempt>
bool with_growing_buffer(std::size_t first_heap_size, Attempt attempt) {
    char small[first_buffer_size];
    if (attempt(small, sizeof small))
        return true;
    for (std::size_t size = first_heap_size; size <= max_buffer_size; size *= 2) {
        const std::unique_ptr<char[]> buf(new char[size]);
        if (attempt(buf.get(), size))
            return true;
    }
    return false;
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
