// The working, initial and temporary directories, and reading symbolic links.
#include "frame.hpp"

#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

namespace korvo {
namespace filesystem {

namespace detail {

path current_path(error_code* ec) {
    path cur;
    int err = 0;
    const bool fitted = with_growing_buffer(first_buffer_size, [&](char* buf, std::size_t size) {
        if (::getcwd(buf, size)) {
            cur = buf;
            return true;
        }
        const int e = errno;
        if (e == ERANGE) // too small: try a larger buffer
            return false;
        err = e;
        return true;
    });
    if (!fitted)
        err = ENAMETOOLONG;
    if (error(err, ec, "korvo::filesystem::current_path"))
        return path();
    return cur;
}

void current_path(const path& p, error_code* ec) {
    const int err = ::chdir(p.c_str()) != 0 ? errno : 0;
    error(err, p, ec, "korvo::filesystem::current_path");
}

path initial_path(error_code* ec) {
    // Captured by the first successful call; a failure leaves it empty so a later call retries.
    static path init_path;
    if (init_path.empty())
        init_path = current_path(ec);
    else if (ec)
        ec->clear();
    return init_path;
}

path temp_directory_path(error_code* ec) {
    const char* val = nullptr;
    // The first variable that is set wins, even when it is set to the empty string.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if ((val = std::getenv(name)) != nullptr)
            break;

    const path p(val ? val : "/tmp");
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
            const ssize_t len = ::readlink(p.c_str(), buf, size);
            if (len < 0) {
                err = errno;
                return true;
            }
            if (static_cast<std::size_t>(len) < size) {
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
