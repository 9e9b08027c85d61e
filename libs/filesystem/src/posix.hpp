// SPDX-License-Identifier: MIT (see LICENSE)
// The library's one seam to the system: every system call it makes is wrapped here. Each wrapper
// of a call that can fail returns 0 or the errno of the failed call. A path whose text holds a NUL
// is refused with EINVAL before any call, since the system would take the NUL as the end of a
// shorter name. The calls relative to a descriptor take their names as unchecked_name: text
// passed as it stands, which the caller made explicitly from a name it knows to hold no NUL.
// Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_POSIX_HPP
#define KORVO_FILESYSTEM_SRC_POSIX_HPP

#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef KORVO_HAVE_STATFS
#include <sys/statfs.h>
#else
#include <sys/statvfs.h>
#endif
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <utime.h>
#ifdef KORVO_HAVE_FICLONE
#include <linux/fs.h>
#endif
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

namespace korvo {
namespace filesystem {
namespace detail {
namespace posix {

// 0 when the call succeeded, else the errno it left.
inline int result(bool succeeded) noexcept {
    return succeeded ? 0 : errno;
}

// Makes call() again while it fails with EINTR (a signal came before it did anything) and
// returns its last result. For the calls that can wait: opens, reads, writes, copies, flushes,
// truncations, locks. Never close(), whose descriptor is gone even when it reports EINTR.
template <class Call>
auto again_if_interrupted(Call call) noexcept -> decltype(call()) {
    decltype(call()) r;
    do
        r = call();
    while (r == -1 && errno == EINTR);
    return r;
}

// The text the system is given for p, or null when an embedded NUL would cut it short.
inline const char* text(const path& p) noexcept {
    const std::string& s = p.native();
    return s.find('\0') != std::string::npos ? nullptr : s.c_str();
}

// Text given to the system as it stands, not checked for a NUL: a name read from a directory
// record, a literal, a name taken from a path already checked, or text() of a path. Made only
// explicitly, so that no other text reaches a call by accident.
class unchecked_name {
public:
    constexpr explicit unchecked_name(const char* text) noexcept : m_text(text) {}
    constexpr const char* get() const noexcept { return m_text; }

private:
    const char* m_text;
};

// Runs call(text of p), which returns true on success; EINVAL for a path holding a NUL.
template <class Call>
int with_text(const path& p, Call call) {
    const char* s = text(p);
    return s ? result(call(s)) : EINVAL;
}
template <class Call>
int with_texts(const path& p1, const path& p2, Call call) {
    const char* s1 = text(p1);
    const char* s2 = text(p2);
    return s1 && s2 ? result(call(s1, s2)) : EINVAL;
}

// Owns a descriptor or a stream: closes it on destruction, moves, and can be released or closed
// with the close's result. Traits give the null handle and the close.
template <class Traits>
class owner {
public:
    using handle = typename Traits::handle;

    owner() noexcept = default;
    explicit owner(handle h) noexcept : m_h(h) {}
    owner(owner&& other) noexcept : m_h(other.release()) {}
    // Taking other's handle first makes a self-assignment keep it.
    owner& operator=(owner&& other) noexcept {
        const handle h = other.release();
        close();
        m_h = h;
        return *this;
    }
    ~owner() { close(); }

    handle get() const noexcept { return m_h; }
    explicit operator bool() const noexcept { return m_h != Traits::null; }
    // Gives up ownership without closing.
    handle release() noexcept {
        const handle h = m_h;
        m_h = Traits::null;
        return h;
    }
    // Closes now; 0, or the errno of a failed close. Closed either way.
    int close() noexcept {
        const handle h = release();
        return h != Traits::null ? Traits::close(h) : 0;
    }

private:
    handle m_h = Traits::null;
};

struct descriptor_traits {
    using handle = int;
    static constexpr int null = -1;
    static int close(int fd) noexcept { return result(::close(fd) == 0); }
};
struct stream_traits {
    using handle = DIR*;
    static constexpr DIR* null = nullptr;
    static int close(DIR* d) noexcept { return result(::closedir(d) == 0); }
};

using file = owner<descriptor_traits>;
using dir_stream = owner<stream_traits>;

// Closes a descriptor held in a plain int (-1: none), ignoring the close's result, and leaves -1.
inline void close_held(int& fd) noexcept {
    const int d = std::exchange(fd, -1);
    if (d >= 0)
        descriptor_traits::close(d);
}

//
// Status.
//

inline int stat(const path& p, struct stat& st) noexcept {
    return with_text(p, [&](const char* s) { return ::stat(s, &st) == 0; });
}
inline int lstat(const path& p, struct stat& st) noexcept {
    return with_text(p, [&](const char* s) { return ::lstat(s, &st) == 0; });
}
// lstat of a text the library built from names it already checked, so it holds no NUL.
inline int lstat_text(const std::string& text, struct stat& st) noexcept {
    return result(::lstat(text.c_str(), &st) == 0);
}
inline int fstat(int fd, struct stat& st) noexcept {
    return result(::fstat(fd, &st) == 0);
}
inline int fstatat(int dir_fd, unchecked_name name, struct stat& st, int flags) noexcept {
    return result(::fstatat(dir_fd, name.get(), &st, flags) == 0);
}
// The extended status of `name` below dir_fd; the caller asks for the fields in mask. ENOSYS
// where the C library lacks the call: the caller asks fstatat.
#ifdef KORVO_HAVE_STATX
inline int statx(int dir_fd, unchecked_name name, int flags, unsigned mask,
                 struct ::statx& stx) noexcept {
    return result(::statx(dir_fd, name.get(), flags, mask, &stx) == 0);
}
#endif
// The file system's size, free and available bytes (statfs, else POSIX statvfs).
inline int space(const path& p, std::uintmax_t& total, std::uintmax_t& free,
                 std::uintmax_t& available) noexcept {
#ifdef KORVO_HAVE_STATFS
    struct statfs vfs;
    const int err = with_text(p, [&](const char* s) { return ::statfs(s, &vfs) == 0; });
    const std::uintmax_t block = static_cast<std::uintmax_t>(vfs.f_bsize);
#else
    struct statvfs vfs;
    const int err = with_text(p, [&](const char* s) { return ::statvfs(s, &vfs) == 0; });
    const std::uintmax_t block = static_cast<std::uintmax_t>(vfs.f_frsize);
#endif
    if (err)
        return err;
    total = static_cast<std::uintmax_t>(vfs.f_blocks) * block;
    free = static_cast<std::uintmax_t>(vfs.f_bfree) * block;
    available = static_cast<std::uintmax_t>(vfs.f_bavail) * block;
    return 0;
}

//
// Files and their bytes.
//

inline int open(unchecked_name name, int flags, mode_t mode, file& out) noexcept {
    out = file(again_if_interrupted([&] { return ::open(name.get(), flags, mode); }));
    return result(static_cast<bool>(out));
}
inline int open(const path& p, int flags, mode_t mode, file& out) noexcept {
    const char* s = text(p);
    return s ? open(unchecked_name(s), flags, mode, out) : EINVAL;
}
// The flag that opens a directory only to name it (fstat, openat relative to it), needing no
// read permission: O_PATH, else O_SEARCH; O_RDONLY where neither is there.
#if defined(KORVO_HAVE_O_PATH)
constexpr int open_to_name = O_PATH;
#elif defined(O_SEARCH)
constexpr int open_to_name = O_SEARCH;
#else
constexpr int open_to_name = O_RDONLY;
#endif
inline int openat(int dir_fd, unchecked_name name, int flags, file& out) noexcept {
    out = file(again_if_interrupted([&] { return ::openat(dir_fd, name.get(), flags); }));
    return result(static_cast<bool>(out));
}
// The same with the mode of a file that O_CREAT makes.
inline int openat(int dir_fd, unchecked_name name, int flags, mode_t mode, file& out) noexcept {
    out = file(again_if_interrupted([&] { return ::openat(dir_fd, name.get(), flags, mode); }));
    return result(static_cast<bool>(out));
}
// Reads at most size bytes; got is 0 at the end of the file.
inline int read(int fd, void* buf, std::size_t size, std::size_t& got) noexcept {
    const ssize_t n = again_if_interrupted([&] { return ::read(fd, buf, size); });
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n >= 0);
}
// Writes all size bytes, continuing after partial writes. A write that moves nothing would
// repeat forever: it is EIO.
inline int write_all(int fd, const void* buf, std::size_t size) noexcept {
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}
// Copies at most size bytes from in to out in the kernel, at both files' offsets; moved is 0 at
// the end of in. ENOSYS where the C library lacks the call: the caller copies through a buffer.
inline int copy_file_range(int in, int out, std::size_t size, std::size_t& moved) noexcept {
#ifdef KORVO_HAVE_COPY_FILE_RANGE
    const ssize_t n =
        again_if_interrupted([&] { return ::copy_file_range(in, nullptr, out, nullptr, size, 0); });
    moved = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n >= 0);
#else
    (void)in, (void)out, (void)size;
    moved = 0;
    return ENOSYS;
#endif
}
// The same between explicit offsets, which advance by what was moved; the files' own offsets stay.
inline int copy_file_range_at(int in, off_t& in_off, int out, off_t& out_off, std::size_t size,
                              std::size_t& moved) noexcept {
#ifdef KORVO_HAVE_COPY_FILE_RANGE
    loff_t i = in_off, o = out_off;
    const ssize_t n =
        again_if_interrupted([&] { return ::copy_file_range(in, &i, out, &o, size, 0); });
    moved = n > 0 ? static_cast<std::size_t>(n) : 0;
    in_off = i;
    out_off = o;
    return result(n >= 0);
#else
    (void)in, (void)in_off, (void)out, (void)out_off, (void)size;
    moved = 0;
    return ENOSYS;
#endif
}
inline int pread(int fd, void* buf, std::size_t size, off_t offset, std::size_t& got) noexcept {
    const ssize_t n = again_if_interrupted([&] { return ::pread(fd, buf, size, offset); });
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n >= 0);
}
// Writes all size bytes at offset, continuing after partial writes; a write of nothing is EIO.
inline int pwrite_all(int fd, const void* buf, std::size_t size, off_t offset) noexcept {
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}
// Shares the blocks of in with out, which is made its copy (where the file system can). ENOTTY
// where the system has no such request.
inline int clone_file(int in, int out) noexcept {
#ifdef KORVO_HAVE_FICLONE
    return result(again_if_interrupted([&] { return ::ioctl(out, FICLONE, in); }) == 0);
#else
    (void)in, (void)out;
    return ENOTTY;
#endif
}
// Moves fd's offset; where is the resulting offset.
inline int lseek(int fd, off_t offset, int whence, off_t& where) noexcept {
    where = ::lseek(fd, offset, whence);
    return result(where >= 0);
}
inline int fchmod(int fd, mode_t mode) noexcept {
    return result(::fchmod(fd, mode) == 0);
}
inline int ftruncate(int fd, off_t size) noexcept {
    return result(again_if_interrupted([&] { return ::ftruncate(fd, size); }) == 0);
}
inline int truncate(const path& p, off_t size) noexcept {
    return with_text(p, [&](const char* s) {
        return again_if_interrupted([&] { return ::truncate(s, size); }) == 0;
    });
}
inline int utime(const path& p, const struct utimbuf& times) noexcept {
    return with_text(p, [&](const char* s) { return ::utime(s, &times) == 0; });
}
// Both times of `name` below dir_fd (null times: now); AT_SYMLINK_NOFOLLOW sets a link's own.
inline int utimensat(int dir_fd, unchecked_name name, const struct timespec times[2],
                     int flags) noexcept {
    return result(::utimensat(dir_fd, name.get(), times, flags) == 0);
}
inline int futimens(int fd, const struct timespec times[2]) noexcept {
    return result(::futimens(fd, times) == 0);
}
inline int fchownat(int dir_fd, unchecked_name name, uid_t owner, gid_t group, int flags) noexcept {
    return result(::fchownat(dir_fd, name.get(), owner, group, flags) == 0);
}
inline int chmod(const path& p, mode_t mode, int flags) noexcept {
    return with_text(p, [&](const char* s) { return ::fchmodat(AT_FDCWD, s, mode, flags) == 0; });
}

//
// Names: creation, links, renaming, removal.
//

inline int mkdir(const path& p, mode_t mode) noexcept {
    return with_text(p, [&](const char* s) { return ::mkdir(s, mode) == 0; });
}
// mkdir of a text the library cut from a path it already checked.
inline int mkdir_text(unchecked_name text, mode_t mode) noexcept {
    return result(::mkdir(text.get(), mode) == 0);
}
inline int fchmodat(int dir_fd, unchecked_name name, mode_t mode, int flags) noexcept {
    return result(::fchmodat(dir_fd, name.get(), mode, flags) == 0);
}
inline int mkdirat(int dir_fd, unchecked_name name, mode_t mode) noexcept {
    return result(::mkdirat(dir_fd, name.get(), mode) == 0);
}
inline int rmdir(const path& p) noexcept {
    return with_text(p, [](const char* s) { return ::rmdir(s) == 0; });
}
inline int unlink(const path& p) noexcept {
    return with_text(p, [](const char* s) { return ::unlink(s) == 0; });
}
inline int unlinkat(int dir_fd, unchecked_name name, int flags) noexcept {
    return result(::unlinkat(dir_fd, name.get(), flags) == 0);
}
inline int rename(const path& from, const path& to) noexcept {
    return with_texts(from, to, [](const char* f, const char* t) { return ::rename(f, t) == 0; });
}
// A symbolic link `link` holding the text `target`.
inline int symlink(const path& target, const path& link) noexcept {
    return with_texts(target, link,
                      [](const char* t, const char* l) { return ::symlink(t, l) == 0; });
}
inline int link(const path& existing, const path& link) noexcept {
    return with_texts(existing, link,
                      [](const char* e, const char* l) { return ::link(e, l) == 0; });
}
// The link's text into buf; len is its length (equal to size when it may be cut off).
inline int readlink(const path& p, char* buf, std::size_t size, std::size_t& len) noexcept {
    return with_text(p, [&](const char* s) {
        const ssize_t n = ::readlink(s, buf, size);
        len = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n >= 0;
    });
}
// readlink of a text the library built from names it already checked, so it holds no NUL.
inline int readlink_text(const std::string& text, char* buf, std::size_t size,
                         std::size_t& len) noexcept {
    const ssize_t n = ::readlink(text.c_str(), buf, size);
    len = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n >= 0);
}
inline int readlinkat(int dir_fd, unchecked_name name, char* buf, std::size_t size,
                      std::size_t& len) noexcept {
    const ssize_t n = ::readlinkat(dir_fd, name.get(), buf, size);
    len = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n >= 0);
}
// The longest link text the library reads.
constexpr std::size_t link_text_max = std::size_t(16) << 20;
// A link's whole text into text, read by read(buf, size, len), one of the readlink wrappers: the
// buffer starts at 1024 bytes and doubles, up to max, while the text fills it (and so may be cut
// off). 0, read's errno, or ENAMETOOLONG for a text that fills max bytes.
template <class Read>
int read_whole_link(std::string& text, std::size_t max, Read read) {
    for (std::size_t size = max < 1024 ? max : 1024;; size = 2 * size < max ? 2 * size : max) {
        text.resize(size);
        std::size_t len = 0;
        if (const int err = read(&text[0], size, len))
            return err;
        if (len < size) {
            text.resize(len);
            return 0;
        }
        if (size >= max)
            return ENAMETOOLONG;
    }
}
// The same for the link `name` in dir_fd.
inline int read_whole_link_at(int dir_fd, unchecked_name name, std::string& text,
                              std::size_t max = link_text_max) {
    return read_whole_link(text, max, [&](char* buf, std::size_t size, std::size_t& len) {
        return readlinkat(dir_fd, name, buf, size, len);
    });
}
inline int symlinkat(unchecked_name target, int dir_fd, unchecked_name link) noexcept {
    return result(::symlinkat(target.get(), dir_fd, link.get()) == 0);
}
// flags: AT_SYMLINK_FOLLOW links the file a final link names, 0 the entry itself.
inline int linkat(int from_dir, unchecked_name from, int to_dir, unchecked_name to,
                  int flags) noexcept {
    return result(::linkat(from_dir, from.get(), to_dir, to.get(), flags) == 0);
}

//
// Calls beneath a directory descriptor (directory handles).
//

// Whether openat2's beneath resolution exists here at all (the kernel may still lack the call).
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_BENEATH)
constexpr bool have_openat2 = true;
constexpr unsigned long long resolve_beneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
#else
constexpr bool have_openat2 = false;
constexpr unsigned long long resolve_beneath = 0;
#endif
// openat2 with the resolve flags given; ENOSYS where the kernel lacks it. The mode is passed only
// with O_CREAT or O_TMPFILE, as the call refuses it otherwise.
inline int openat2(int dir_fd, unchecked_name name, int flags, mode_t mode,
                   unsigned long long resolve, file& out) noexcept {
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<unsigned long long>(static_cast<unsigned>(flags));
    how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = resolve;
    const long fd = again_if_interrupted(
        [&] { return ::syscall(SYS_openat2, dir_fd, name.get(), &how, sizeof how); });
    out = file(fd >= 0 ? static_cast<int>(fd) : -1);
    return result(fd >= 0);
#else
    (void)dir_fd, (void)name, (void)flags, (void)mode, (void)resolve;
    out = file();
    return ENOSYS;
#endif
}
// Whether fd lies on the process file system (/proc), whose links may jump; false elsewhere.
inline bool on_process_file_system(int fd) noexcept {
#ifdef __linux__
    struct statfs vfs;
    return ::fstatfs(fd, &vfs) == 0 && vfs.f_type == 0x9fa0; // PROC_SUPER_MAGIC
#else
    (void)fd;
    return false;
#endif
}

//
// Directories.
//

inline int opendir(const path& p, dir_stream& out) noexcept {
    return with_text(p, [&](const char* s) {
        out = dir_stream(::opendir(s));
        return static_cast<bool>(out);
    });
}
// The stream takes over fd only on success.
inline int fdopendir(file& fd, dir_stream& out) noexcept {
    out = dir_stream(::fdopendir(fd.get()));
    if (!out)
        return errno;
    fd.release();
    return 0;
}
// Opens the directory `name` below dir_fd (AT_FDCWD: the working directory) without following a
// final symbolic link: a link there is ELOOP, anything else but a directory ENOTDIR.
inline int open_directory_at(int dir_fd, unchecked_name name, file& out) noexcept {
    return openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, out);
}
inline int open_directory_at(int dir_fd, const path& p, file& out) noexcept {
    const char* s = text(p);
    return s ? open_directory_at(dir_fd, unchecked_name(s), out) : EINVAL;
}
// A directory record's name that stands for the directory itself or its parent.
inline bool dot_or_dot_dot(const char* name) noexcept {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}
// Reads the stream's next record into entry, null at the end; 0, or the errno of a failed read.
inline int readdir(DIR* d, const struct dirent*& entry) noexcept {
    errno = 0;
    entry = ::readdir(d);
    return entry ? 0 : errno;
}
inline int dirfd(DIR* d) noexcept {
    return ::dirfd(d);
}
// The type a directory record gives for its entry; status_unavailable where it gives none (or
// the system's records carry no type): the caller then asks for the entry's status.
inline file_type listed_type(const struct dirent& d) noexcept {
#ifdef KORVO_HAVE_D_TYPE
    switch (d.d_type) {
    case DT_REG:
        return regular_file;
    case DT_DIR:
        return directory_file;
    case DT_LNK:
        return symlink_file;
    case DT_BLK:
        return block_file;
    case DT_CHR:
        return character_file;
    case DT_FIFO:
        return fifo_file;
    case DT_SOCK:
        return socket_file;
    default:
        break;
    }
#else
    (void)d;
#endif
    return status_unavailable;
}
inline int closedir(DIR* d) noexcept {
    return result(::closedir(d) == 0);
}

//
// Durable, exclusive and non-replacing writes; locks. Interrupted calls are retried.
//

inline int fsync(int fd) noexcept {
    return result(again_if_interrupted([&] { return ::fsync(fd); }) == 0);
}
inline int fchown(int fd, uid_t uid, gid_t gid) noexcept {
    return result(::fchown(fd, uid, gid) == 0);
}
inline int renameat(int from_dir, unchecked_name from, int to_dir, unchecked_name to) noexcept {
    return result(::renameat(from_dir, from.get(), to_dir, to.get()) == 0);
}
// The flags' values on Linux, for C libraries that do not declare them (the call is then
// missing too; see below).
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
// flags: RENAME_NOREPLACE or RENAME_EXCHANGE. ENOSYS where the kernel lacks the call, and
// where the C library does: the caller's fallback is the same.
inline int renameat2(int from_dir, unchecked_name from, int to_dir, unchecked_name to,
                     unsigned flags) noexcept {
#ifdef KORVO_HAVE_RENAMEAT2
    return result(::renameat2(from_dir, from.get(), to_dir, to.get(), flags) == 0);
#else
    (void)from_dir, (void)from, (void)to_dir, (void)to, (void)flags;
    return ENOSYS;
#endif
}
// A second descriptor of fd's open file description, closed on exec.
inline int dup(int fd, file& out) noexcept {
    out = file(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return result(static_cast<bool>(out));
}
// An open-file-description lock of the whole file: F_RDLCK, F_WRLCK or F_UNLCK. EINVAL where
// the system has no such locks, as a kernel without them answers: the caller takes flock().
inline int ofd_lock(int fd, short type, bool wait) noexcept {
#if defined(F_OFD_SETLK) && defined(F_OFD_SETLKW)
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return result(again_if_interrupted(
                      [&] { return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl); }) == 0);
#else
    (void)fd, (void)type, (void)wait;
    return EINVAL;
#endif
}
// An unnamed regular file in the directory dir_fd (O_TMPFILE). EOPNOTSUPP where the system has
// none, as a file system without them answers: the caller makes a named file instead.
inline int open_unnamed(int dir_fd, int flags, mode_t mode, file& out) noexcept {
#ifdef O_TMPFILE
    return openat(dir_fd, unchecked_name("."), O_TMPFILE | flags, mode, out);
#else
    (void)dir_fd, (void)flags, (void)mode, (void)out;
    return EOPNOTSUPP;
#endif
}
// Gives the file open on fd the name dir_fd/name (linkat with AT_EMPTY_PATH); ENOTSUP where the
// system cannot.
inline int link_descriptor(int fd, int dir_fd, unchecked_name name) noexcept {
#ifdef AT_EMPTY_PATH
    return result(::linkat(fd, "", dir_fd, name.get(), AT_EMPTY_PATH) == 0);
#else
    (void)fd, (void)dir_fd, (void)name;
    return ENOTSUP;
#endif
}
// op: LOCK_SH, LOCK_EX or LOCK_UN, with LOCK_NB or not.
inline int flock(int fd, int op) noexcept {
    return result(again_if_interrupted([&] { return ::flock(fd, op); }) == 0);
}

//
// The process: its working directory.
//

inline int getcwd(char* buf, std::size_t size) noexcept {
    return result(::getcwd(buf, size) != nullptr);
}
inline int chdir(const path& p) noexcept {
    return with_text(p, [](const char* s) { return ::chdir(s) == 0; });
}

} // namespace posix
} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
