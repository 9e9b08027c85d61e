// SPDX-License-Identifier: MIT (see LICENSE)
// The working, initial and temporary directories, and reading symbolic links.
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace korvo {
namespace filesystem {

namespace detail {

namespace {

// Sizes for a result whose length is not known beforehand (the working directory).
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

path current_path(error_code* ec) {
    const reporter report(current_path_message, ec);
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
    if (report(err))
        return path();
    return cur;
}

void current_path(const path& p, error_code* ec) {
    reporter(current_path_message, p, ec)(posix::chdir(p));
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
    const reporter report(temp_directory_path_message, p, ec);
    const bool usable =
        !p.empty() && (ec ? filesystem::is_directory(p, *ec) : filesystem::is_directory(p));
    if (!usable)
        report.fail(ENOTDIR);
    return p;
}

path read_symlink(const path& p, error_code* ec) {
    const reporter report(read_symlink_message, p, ec);
    std::string text;
    const auto read = [&](char* buf, std::size_t size, std::size_t& len) {
        return posix::readlink(p, buf, size, len);
    };
    if (report(posix::read_whole_link(text, posix::link_text_max, read)))
        return path();
    return path(std::move(text));
}

} // namespace detail

path current_path() {
    return detail::current_path(nullptr);
}

} // namespace filesystem
} // namespace korvo
