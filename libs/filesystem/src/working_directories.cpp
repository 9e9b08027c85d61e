// SPDX-License-Identifier: MIT (see LICENSE)
// The working, initial and temporary directories, and reading symbolic links.
#include "frame.hpp"
#include "posix.hpp"

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace korvo {
namespace filesystem {

namespace detail {

namespace {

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

} // namespace

namespace {
const char current_path_message[] = "korvo::filesystem::current_path";
} // namespace

path current_path(error_code* ec) {
    path cur;
    int err = 0;
    const bool fitted = with_growing_buffer(first_buffer_size, [&](char* buf, std::size_t size) {
        err = posix::getcwd(buf, size);
        if (!err)
            cur = buf;
        return err != ERANGE; // too small: try a larger buffer
    });
    if (!fitted)
        err = ENAMETOOLONG;
    if (error(err, ec, current_path_message))
        return path();
    return cur;
}

void current_path(const path& p, error_code* ec) {
    error(posix::chdir(p), p, ec, current_path_message);
}

path initial_path(error_code* ec) {
    // Captured by the first successful call; a failure leaves it empty so a later call retries.
    static path init_path;
    if (init_path.empty())
        init_path = current_path(ec);
    else
        succeed(ec);
    return init_path;
}

path temp_directory_path(error_code* ec) {
    const char* val = nullptr;
    // The first variable that is set wins, even when it is set to the empty string.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if ((val = std::getenv(name)) != nullptr)
            break;

    path p(val ? val : "/tmp");
    const bool usable =
        !p.empty() && (ec ? filesystem::is_directory(p, *ec) : filesystem::is_directory(p));
    if (!usable)
        error(ENOTDIR, p, ec, "korvo::filesystem::temp_directory_path");
    return p;
}

path read_symlink(const path& p, error_code* ec) {
    path symlink_path;
    int err = 0;
    // A length equal to the buffer size may be truncated, so the heap tries start at twice the
    // first buffer.
    const bool fitted =
        with_growing_buffer(2 * first_buffer_size, [&](char* buf, std::size_t size) {
            std::size_t len = 0;
            if ((err = posix::readlink(p, buf, size, len)) != 0)
                return true;
            if (len < size) {
                symlink_path.assign(buf, buf + len);
                return true;
            }
            return false;
        });
    if (!fitted)
        err = ENAMETOOLONG;
    if (error(err, p, ec, "korvo::filesystem::read_symlink"))
        return path();
    return symlink_path;
}

} // namespace detail

path current_path() {
    return detail::current_path(nullptr);
}

} // namespace filesystem
} // namespace korvo
