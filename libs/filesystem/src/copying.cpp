// Copying of regular files, directories (without contents) and symbolic links.
#include "frame.hpp"

#include <cassert>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo {
namespace filesystem {

namespace detail {

namespace {

// Copies the bytes of `from` to `to`. Returns false with errno set to the first failure; a
// partly written target is left in place.
bool copy_file_api(const char* from, const char* to, bool fail_if_exists) {
    const std::size_t buf_sz = 65536;
    const std::unique_ptr<char[]> buf(new char[buf_sz]);

    // O_CLOEXEC throughout: a program that forks and execs in another thread must not inherit
    // the library's descriptors.
    scoped_fd infile(::open(from, O_RDONLY | O_CLOEXEC));
    if (!infile)
        return false;

    // The descriptor's own status, so the identity compared below is that of the file read.
    struct stat from_stat;
    if (::fstat(infile.get(), &from_stat) != 0) {
        const int err = errno;
        infile.close();
        errno = err;
        return false;
    }

    // Never O_TRUNC: a target that is the source itself must be recognised before it is emptied.
    int oflag = O_CREAT | O_WRONLY | O_CLOEXEC;
    if (fail_if_exists)
        oflag |= O_EXCL;
    scoped_fd outfile(::open(to, oflag, from_stat.st_mode));
    if (!outfile) {
        const int err = errno;
        assert(infile && "infile >= 0");
        infile.close();
        errno = err;
        return false;
    }

    if (!fail_if_exists) {
        // An existing target: refuse the source itself (same path, hard link or symbolic link),
        // truncate any other regular file, as O_TRUNC would have.
        struct stat to_stat;
        int err = 0;
        if (::fstat(outfile.get(), &to_stat) != 0)
            err = errno;
        else if (to_stat.st_dev == from_stat.st_dev && to_stat.st_ino == from_stat.st_ino)
            err = EEXIST;
        else if (S_ISREG(to_stat.st_mode) && ::ftruncate(outfile.get(), 0) != 0)
            err = errno;
        if (err) {
            infile.close();
            outfile.close();
            errno = err;
            return false;
        }
    }

    std::int64_t sz_read = 1;
    int err = 0;
    while (sz_read > 0) {
        sz_read = ::read(infile.get(), buf.get(), buf_sz);
        if (sz_read <= 0) {
            if (sz_read < 0)
                err = errno;
            break;
        }
        // Partial writes are continued until the whole buffer is out.
        std::int64_t sz_write = 0;
        do {
            assert(sz_read - sz_write > 0);
            const std::int64_t sz = ::write(outfile.get(), buf.get() + sz_write,
                                            static_cast<std::size_t>(sz_read - sz_write));
            // A write that moves nothing would repeat forever: it fails the copy as EIO.
            if (sz <= 0) {
                err = sz < 0 ? errno : EIO;
                sz_read = -1;
                break;
            }
            sz_write += sz;
        } while (sz_write < sz_read);
    }

    // Both closes always run, the source first; a failed close fails the copy.
    if (const int close_err = infile.close()) {
        sz_read = -1;
        if (!err)
            err = close_err;
    }
    if (const int close_err = outfile.close()) {
        sz_read = -1;
        if (!err)
            err = close_err;
    }
    if (sz_read < 0) {
        errno = err;
        return false;
    }
    return true;
}

} // namespace

void copy(const path& from, const path& to, error_code* ec) {
    const file_status s = detail::symlink_status(from, ec);
    if (ec && *ec)
        return;

    if (is_symlink(s))
        copy_symlink(from, to, ec);
    else if (is_directory(s))
        copy_directory(from, to, ec);
    else if (is_regular_file(s))
        copy_file(from, to, refuse_existing, ec);
    else
        error(ENOSYS, from, to, ec, "korvo::filesystem::copy");
}

void copy_file(const path& from, const path& to, copy_option option, error_code* ec) {
    const int err = copy_file_api(from.c_str(), to.c_str(), option == refuse_existing) ? 0 : errno;
    error(err, from, to, ec, "korvo::filesystem::copy_file");
}

void copy_directory(const path& from, const path& to, error_code* ec) {
    struct stat from_stat;
    int err = 0;
    if (::stat(from.c_str(), &from_stat) != 0)
        err = errno;
    else if (::mkdir(to.c_str(), from_stat.st_mode) != 0)
        err = errno;
    error(err, from, to, ec, "korvo::filesystem::copy_directory");
}

void copy_symlink(const path& existing_symlink, const path& new_symlink, error_code* ec) {
    const path contents = detail::read_symlink(existing_symlink, ec);
    if (ec && *ec)
        return;
    detail::create_symlink(contents, new_symlink, ec);
}

} // namespace detail

} // namespace filesystem
} // namespace korvo
