// SPDX-License-Identifier: MIT (see LICENSE)
// The contents of one regular file copied as the file systems allow, holes kept, and the owner,
// bits and times copy_options ask for.
#include "file_copy.hpp"

#include "copy_mode.hpp"
#include "posix.hpp"

#include <algorithm>
#include <atomic>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

// Bytes asked of one copy_file_range call, and moved between two calls of the progress.
constexpr std::size_t chunk_size = std::size_t(8) << 20;

bool has(copy_options set, copy_options o) noexcept {
    return (set & o) != copy_options::none;
}

// The kernel's copy is not offered for these files; the read/write loop copies them.
bool range_refused(int err) noexcept {
    return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP;
}

// Counts moved bytes and asks the progress every chunk_size of them.
class meter {
public:
    explicit meter(copy_progress& progress) noexcept : m_progress(progress) {}
    // False when the progress stops the copy.
    bool add(std::uintmax_t n) {
        m_progress.count(n);
        m_since += n;
        if (m_since < chunk_size)
            return true;
        m_since = 0;
        return m_progress.go_on();
    }

private:
    copy_progress& m_progress;
    std::uintmax_t m_since = 0;
};

// Cleared for the process when the kernel does not know the clone request at all.
std::atomic<bool> clone_known{true};

char* buffer_of(file_copy_context& context) {
    if (!context.buffer)
        context.buffer.reset(new char[copy_buffer_size]);
    return context.buffer.get();
}

// The file from its offset to its end, at both files' offsets: in the kernel, then through the
// loop from where the kernel stopped.
int copy_dense(int in, int out, off_t size, file_copy_context& context, meter& m) {
    // A file that reads as empty may still have bytes (a generated one): the loop reads it.
    bool in_kernel = size > 0;
    std::uintmax_t moved = 0;
    for (;;) {
        std::size_t n = 0;
        if (in_kernel) {
            if (const int err = posix::copy_file_range(in, out, chunk_size, n)) {
                if (!range_refused(err))
                    return err;
                in_kernel = false;
                continue;
            }
            if (n == 0 && moved < static_cast<std::uintmax_t>(size)) {
                in_kernel = false; // an end before the size: the loop reads it to be sure
                continue;
            }
        } else {
            if (const int err = copy_step(in, out, buffer_of(context), n))
                return err;
        }
        if (n == 0)
            return 0;
        moved += n;
        if (!m.add(n))
            return copy_stopped;
    }
}

#ifdef KORVO_HAVE_SEEK_DATA
// The bytes [from, to) of in written at the same offsets of out.
int copy_extent(int in, int out, off_t from, off_t to, file_copy_context& context, meter& m,
                bool& in_kernel) {
    off_t in_off = from;
    off_t out_off = from;
    while (in_off < to) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<off_t>(to - in_off, off_t(chunk_size)));
        std::size_t n = 0;
        if (in_kernel) {
            if (const int err = posix::copy_file_range_at(in, in_off, out, out_off, want, n)) {
                if (!range_refused(err))
                    return err;
                in_kernel = false;
                continue;
            }
            if (n == 0) {
                in_kernel = false; // shorter than it was: the loop reads it to be sure
                continue;
            }
        } else {
            char* buf = buffer_of(context);
            if (const int err = posix::pread(in, buf, std::min(want, copy_buffer_size), in_off, n))
                return err;
            if (n == 0)
                return 0; // the file ends earlier than it did
            if (const int err = posix::pwrite_all(out, buf, n, out_off))
                return err;
            in_off += static_cast<off_t>(n);
            out_off += static_cast<off_t>(n);
        }
        if (!m.add(n))
            return copy_stopped;
    }
    return 0;
}

#endif

// The data extents of in, each at its own offset, and then the size, so that the holes stay
// holes. `unsupported` is set, with nothing written, when the file system cannot tell extents.
int copy_sparse(int in, int out, file_copy_context& context, meter& m, bool& unsupported) {
#ifndef KORVO_HAVE_SEEK_DATA
    (void)in, (void)out, (void)context, (void)m;
    unsupported = true;
    return 0;
#else
    bool in_kernel = true;
    off_t pos = 0;
    for (bool first = true;; first = false) {
        off_t data = 0;
        int err = posix::lseek(in, pos, SEEK_DATA, data);
        if (err == ENXIO)
            break; // nothing but a hole from pos to the end
        if (err) {
            unsupported = first && (err == EINVAL || err == EOPNOTSUPP);
            return err;
        }
        off_t hole = 0;
        if ((err = posix::lseek(in, data, SEEK_HOLE, hole)))
            return err;
        // A hole passed over counts as copied, so that the progress reaches the size.
        if (data > pos && !m.add(static_cast<std::uintmax_t>(data - pos)))
            return copy_stopped;
        if ((err = copy_extent(in, out, data, hole, context, m, in_kernel)))
            return err;
        pos = hole;
    }
    // The size as it is now: a trailing hole is made by the size alone.
    off_t end = 0;
    if (const int err = posix::lseek(in, 0, SEEK_END, end))
        return err;
    end = std::max(end, pos);
    if (const int err = posix::ftruncate(out, end))
        return err;
    return end > pos && !m.add(static_cast<std::uintmax_t>(end - pos)) ? copy_stopped : 0;
#endif
}

} // namespace

int copy_step(int in, int out, char* buf, std::size_t& moved) noexcept {
    if (const int err = posix::read(in, buf, copy_buffer_size, moved))
        return err;
    return moved > 0 ? posix::write_all(out, buf, moved) : 0;
}

int copy_rest(int in, int out, char* buf) noexcept {
    for (;;) {
        std::size_t moved = 0;
        if (const int err = copy_step(in, out, buf, moved))
            return err;
        if (moved == 0)
            return 0;
    }
}

int copy_file_data(int in, int out, const struct stat& in_stat, file_copy_context& context,
                   copy_progress& progress) {
    meter m(progress);
    if (in_stat.st_size > 0 && clone_known.load(std::memory_order_relaxed) &&
        !(context.clone_refused && context.clone_refused_device == in_stat.st_dev)) {
        const int err = posix::clone_file(in, out);
        if (!err) {
            progress.count(static_cast<std::uintmax_t>(in_stat.st_size));
            return 0;
        }
        if (err == ENOTTY || err == ENOSYS)
            clone_known.store(false, std::memory_order_relaxed);
        // Not on these file systems: the bytes are copied, this time and for the next files.
        context.clone_refused = true;
        context.clone_refused_device = in_stat.st_dev;
    }
    int err = 0;
    const bool sparse =
        in_stat.st_size > 0 && static_cast<std::uintmax_t>(in_stat.st_blocks) * 512 <
                                   static_cast<std::uintmax_t>(in_stat.st_size);
    bool unsupported = !sparse;
    if (sparse)
        err = copy_sparse(in, out, context, m, unsupported);
    if (unsupported)
        err = copy_dense(in, out, in_stat.st_size, context, m);
    return err;
}

// EPERM: not privileged; EINVAL: an id the caller's user namespace does not map.
bool owner_refused(int err, copy_options options) noexcept {
    return (err == EPERM || err == EINVAL) && has(options, copy_options::skip_owner_errors);
}

int keep_owner(int fd, const struct stat& source, copy_options options, bool& owner_kept) {
    owner_kept = false;
    if (!has(options, copy_options::preserve_owner))
        return 0;
    const int err = posix::fchown(fd, source.st_uid, source.st_gid);
    owner_kept = !err;
    return owner_refused(err, options) ? 0 : err;
}

int keep_times(int fd, const struct stat& source, copy_options options) {
    if (!has(options, copy_options::preserve_times))
        return 0;
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    return posix::futimens(fd, times);
}

int finish_file(int fd, const struct stat& source, copy_options options) {
    bool owner_kept = false;
    if (const int err = keep_owner(fd, source, options, owner_kept))
        return err;
    mode_t mode = source.st_mode & 07777;
    if ((mode & (S_ISUID | S_ISGID)) && !owner_kept) {
        // The owner decides which set-id bits the copy may keep.
        struct stat t;
        if (const int err = posix::fstat(fd, t))
            return err;
        mode = copied_mode(source, t);
    }
    if (const int err = posix::fchmod(fd, mode))
        return err;
    return keep_times(fd, source, options);
}

int finish_link(int dir_fd, const char* name, const struct stat& source, copy_options options) {
    if (has(options, copy_options::preserve_owner)) {
        const int err = posix::fchownat(dir_fd, posix::unchecked_name(name), source.st_uid,
                                        source.st_gid, AT_SYMLINK_NOFOLLOW);
        if (err && !owner_refused(err, options))
            return err;
    }
    if (has(options, copy_options::preserve_times)) {
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        return posix::utimensat(dir_fd, posix::unchecked_name(name), times, AT_SYMLINK_NOFOLLOW);
    }
    return 0;
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
