// SPDX-License-Identifier: MIT (see LICENSE)
// Copying of regular files, directories (without contents) and symbolic links.
#include "copy_mode.hpp"
#include "file_copy.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"
#include "status.hpp"

#include <memory>
#include <unistd.h>

namespace korvo {
namespace filesystem {

namespace detail {

namespace {

// The two files of a copy, closed on every way out.
struct copy_files {
    posix::file in;
    posix::file out;
};

// Opens the source, then the target with the source's mode. O_CLOEXEC throughout: a program that
// forks and execs in another thread must not inherit the library's descriptors. Never O_TRUNC: a
// target that is the source itself (same path, hard link or symbolic link) must be recognised
// before it is emptied; it is EEXIST, and any other existing regular target is emptied here.
// A new target gets the set-id bits only when it will have the source's owner and group, and an
// existing one of another owner loses its own before it is written.
int open_both(const char* from, const char* to, bool fail_if_exists, copy_files& files) {
    if (const int err = posix::open(from, O_RDONLY | O_CLOEXEC, 0, files.in))
        return err;
    // The descriptor's own status, so the identity compared below is that of the file read.
    struct stat from_stat;
    if (const int err = posix::fstat(files.in.get(), from_stat))
        return err;
    const int oflag = O_CREAT | O_WRONLY | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0);
    const mode_t mode =
        from_stat.st_mode & ~forbidden_set_id_bits(from_stat, ::geteuid(), ::getegid());
    if (const int err = posix::open(to, oflag, mode, files.out))
        return err;
    if (fail_if_exists && !(mode & (S_ISUID | S_ISGID)))
        return 0; // new, and nothing to check
    struct stat to_stat;
    if (const int err = posix::fstat(files.out.get(), to_stat))
        return err;
    if (!fail_if_exists && same_file(to_stat, from_stat))
        return EEXIST;
    const mode_t forbidden =
        to_stat.st_mode & forbidden_set_id_bits(from_stat, to_stat.st_uid, to_stat.st_gid);
    if (forbidden) {
        // Not allowed to change another's file: an unprivileged write clears the bits itself.
        const int err = posix::fchmod(files.out.get(), to_stat.st_mode & 07777 & ~forbidden);
        if (err && err != EPERM)
            return err;
    }
    if (fail_if_exists)
        return 0;
    return S_ISREG(to_stat.st_mode) ? posix::ftruncate(files.out.get(), 0) : 0;
}

// Both closes always run, the source first; the first failure is the result.
int close_both(copy_files& files) {
    const int in_err = files.in.close();
    const int out_err = files.out.close();
    return in_err ? in_err : out_err;
}

// Copies the bytes of `from` to `to`. Returns false with errno set to the first failure.
bool copy_file_api(const char* from, const char* to, bool fail_if_exists) {
    const std::unique_ptr<char[]> buf(new char[copy_buffer_size]);

    copy_files files;
    int err = open_both(from, to, fail_if_exists, files);
    if (!err)
        err = copy_rest(files.in.get(), files.out.get(), buf.get());
    const int close_err = close_both(files);
    errno = err ? err : close_err;
    return errno == 0;
}

} // namespace

void copy(const path& from, const path& to, error_code* ec) {
    const reporter report(copy_message, from, to, ec);
    // Without a code the query throws its own failures; a missing source is reported here.
    if (!posix::text(from))
        return report.fail(EINVAL); // a NUL in the name: nothing is queried
    error_code local;
    const file_status s = detail::symlink_status(from, ec ? &local : nullptr);
    if (s.type() == missing_file)
        return report.fail(ENOENT);
    if (reporter(status_message, from, ec)(local))
        return;

    if (is_symlink(s))
        copy_symlink(from, to, ec);
    else if (is_directory(s))
        copy_directory(from, to, ec);
    else if (is_regular_file(s))
        copy_file(from, to, refuse_existing, ec);
    else
        report.fail(ENOSYS);
}

void copy_file(const path& from, const path& to, copy_option option, error_code* ec) {
    const int err = posix::with_texts(from, to, [&](const char* f, const char* t) {
        return copy_file_api(f, t, option == refuse_existing);
    });
    reporter(copy_file_message, from, to, ec)(err);
}

void copy_directory(const path& from, const path& to, error_code* ec) {
    struct stat from_stat;
    int err = posix::stat(from, from_stat);
    if (!err)
        err = posix::mkdir(to, from_stat.st_mode &
                                   ~forbidden_set_id_bits(from_stat, ::geteuid(), ::getegid()));
    reporter(copy_directory_message, from, to, ec)(err);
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
