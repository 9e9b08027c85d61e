// SPDX-License-Identifier: MIT (see LICENSE)
// The operations beneath a directory handle: each resolves its names with the beneath resolver
// and acts with one *at call on the directory found, never following a final link there.
#include <korvo/filesystem/directory_handle.hpp>

#include "beneath.hpp"
#include "copy_mode.hpp"
#include "file_copy.hpp"
#include "frame.hpp"
#include "metadata.hpp"
#include "posix.hpp"
#include "rename.hpp"
#include "status.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

// Reports through the frame, building the paths only for a failure.
template <class Code>
bool report(const Code& err, const directory_handle& h, const path& rel, error_code* ec,
            const char* message) {
    if (!err) {
        succeed(ec);
        return false;
    }
    return error(err, reported_path(h, rel), ec, message);
}
// The form for operations with two names, each possibly beneath its own handle. A null ec makes a
// failure throw from here, so callers' statements after a failed report run only when a code was
// given.
bool report(int err, const directory_handle& h1, const path& p1, const directory_handle& h2,
            const path& p2, error_code* ec, const char* message) {
    if (!err) {
        succeed(ec);
        return false;
    }
    return error(err, reported_path(h1, p1), reported_path(h2, p2), ec, message);
}

// Resolves rel beneath h into `where` (see beneath::locate), or opens it; an empty handle (no
// descriptor) is EBADF.
int locate(const directory_handle& h, const path& rel, bool follow, bool query,
           beneath::place& where) {
    const int root = h.native_handle();
    return root < 0 ? EBADF : beneath::locate(root, rel.native(), follow, query, where);
}
int open_beneath(const directory_handle& h, const path& rel, int flags, mode_t mode,
                 posix::file& out) {
    const int root = h.native_handle();
    return root < 0 ? EBADF : beneath::open(root, rel.native(), flags, mode, out);
}

bool dot_name(const std::string& name) noexcept {
    return posix::dot_or_dot_dot(name.c_str());
}

// Copies the rest of in to out: in the kernel where both file systems allow it, else in 64 KiB
// steps.
int copy_bytes(int in, int out) {
    // No offsets are passed, so the kernel copy moves the descriptors' own positions, and the
    // fallback below carries on from where the last successful step stopped.
    for (;;) {
        std::size_t moved = 0;
        const int err = posix::copy_file_range(in, out, std::size_t(1) << 30, moved);
        // No error and nothing moved is taken as the end of the input.
        if (err == 0 && moved == 0)
            return 0;
        if (err == 0)
            continue;
        // These errors mean that the kernel cannot copy between this pair of files, so plain reads
        // and writes are tried. Others, such as ENOSPC, are real failures and end the copy.
        if (err != EXDEV && err != ENOSYS && err != EINVAL && err != EOPNOTSUPP && err != EPERM)
            return err;
        break;
    }
    const std::unique_ptr<char[]> buf(new char[copy_buffer_size]);
    return copy_rest(in, out, buf.get());
}

// One open directory of remove_all's walk: its stream and its name in the level above.
struct removal_level {
    posix::dir_stream stream;
    std::string name;
};

// Removes the directory `name` in dir with everything below it; levels live on the heap.
int remove_tree(int dir, const std::string& name, std::uintmax_t& count) {
    // The stack replaces recursion, so a deep tree costs heap and one open stream per level
    // instead of call stack. A directory is removed once its stream runs out: for d holding f and
    // an empty e, f and e go first, then d, and count grows by 3.
    std::vector<removal_level> levels;
    // Adds a level only when both the open and the stream succeed. The push may reallocate levels,
    // so a reference to a level must not be used after a successful call.
    auto descend = [&](int parent, const std::string& child) {
        posix::file fd;
        if (const int err = posix::open_directory_at(parent, child.c_str(), fd))
            return err;
        posix::dir_stream stream;
        if (const int err = posix::fdopendir(fd, stream))
            return err;
        levels.push_back({std::move(stream), child});
        return 0;
    };
    if (const int err = descend(dir, name))
        return err;
    while (!levels.empty()) {
        removal_level& top = levels.back();
        const int top_fd = posix::dirfd(top.stream.get());
        const struct dirent* entry = nullptr;
        if (const int err = posix::readdir(top.stream.get(), entry))
            return err;
        if (!entry) {
            // The name is moved out before pop_back destroys the level that holds it; top dangles
            // from there on.
            const std::string done = std::move(top.name);
            levels.pop_back();
            // After the pop the back of the stack is the parent; for the outermost directory the
            // parent is the caller's dir.
            const int parent = levels.empty() ? dir : posix::dirfd(levels.back().stream.get());
            const int err =
                posix::unlinkat(parent, posix::unchecked_name(done.c_str()), AT_REMOVEDIR);
            // An entry that someone else removed first is no failure, but it is not counted
            // either.
            if (err && err != ENOENT)
                return err;
            count += err ? 0 : 1;
            continue;
        }
        if (posix::dot_or_dot_dot(entry->d_name))
            continue;
        // Copied because the record belongs to the stream, while the name is still needed for the
        // level and the later unlink.
        const std::string child = entry->d_name;
        if (posix::listed_type(*entry) == directory_file) {
            const int err = descend(top_fd, child);
            // On success the new level is now the top, and the loop works there until it is empty
            // before it returns to this stream.
            if (err == 0 || err == ENOENT)
                continue;
            if (err != ENOTDIR && err != ELOOP)
                return err;
            // No longer a directory: removed as a file below.
        }
        int err = posix::unlinkat(top_fd, posix::unchecked_name(child.c_str()), 0);
        // Unlinking a directory without AT_REMOVEDIR gives EISDIR on Linux and EPERM by POSIX, so
        // both lead to an attempt to enter it.
        if (err == EISDIR || err == EPERM) {
            // Listed with no type, or replaced by a directory since.
            const int derr = descend(top_fd, child);
            if (derr == 0)
                continue;
            err = derr;
        }
        if (err && err != ENOENT)
            return err;
        count += err ? 0 : 1;
    }
    return 0;
}

} // namespace

file_descriptor open_file(const directory_handle& h, const path& rel, int flags, mode_t mode,
                          error_code* ec) {
    posix::file f;
    if (report(open_beneath(h, rel, flags, mode, f), h, rel, ec, open_file_message))
        return file_descriptor();
    // release() gives up the descriptor to the returned object; otherwise f would close it on
    // leaving.
    return file_descriptor(f.release());
}

file_status status(const directory_handle& h, const path& rel, bool follow, error_code* ec) {
    // A trailing separator follows a final link, as the system's lookups do.
    const std::string& text = rel.native();
    follow = follow || (!text.empty() && text.back() == '/');
    beneath::place where;
    // Two failures are kept apart: locate returns the one from resolving the name, and
    // where.stat_err holds the one from examining what it names.
    int err = locate(h, rel, follow, true, where);
    if (err == 0)
        err = where.stat_err;
    if (err) {
        // Absence is an answer, not a failure: it does not throw even with a null ec, and a given
        // ec still receives ENOENT or ENOTDIR. create_directories depends on that value to tell
        // the two apart.
        if (not_found_error(err)) {
            if (ec)
                *ec = system_code(err);
            return file_status(missing_file, no_perms);
        }
        report(err, h, rel, ec, status_message);
        return file_status(status_unavailable, perms_unknown);
    }
    succeed(ec);
    return classify_link_mode(where.st.st_mode);
}

file_metadata metadata(const directory_handle& h, const path& rel, bool follow, error_code* ec) {
    // A trailing separator follows a final link, as the system's lookups do.
    const std::string& text = rel.native();
    follow = follow || (!text.empty() && text.back() == '/');
    beneath::place where;
    int err = locate(h, rel, follow, false, where);
    file_metadata m;
    // The final name, links already expanded beneath; read without following, so one swapped
    // in since is reported as the link it is, never followed out.
    if (err == 0)
        err = metadata_at(where.dir, where.name.c_str(), false, m);
    // follow may have been raised by a trailing slash, so "link/" is reported with
    // metadata_message even when the caller passed false.
    if (report(err, h, rel, ec, follow ? metadata_message : symlink_metadata_message))
        return file_metadata();
    return m;
}

std::uintmax_t file_size(const directory_handle& h, const path& rel, error_code* ec) {
    beneath::place where;
    int err = locate(h, rel, true, true, where);
    if (err == 0)
        err = where.stat_err;
    // Only a regular file has a size here; a directory or a device is refused with EPERM.
    if (err == 0 && !S_ISREG(where.st.st_mode))
        err = EPERM;
    if (report(err, h, rel, ec, file_size_message))
        return static_cast<std::uintmax_t>(-1);
    return static_cast<std::uintmax_t>(where.st.st_size);
}

// Gives true only when this call made the directory. One that was already there is success with
// false.
bool create_directory(const directory_handle& h, const path& rel, error_code* ec) {
    beneath::place where;
    int err = locate(h, rel, false, false, where);
    if (err == 0) {
        // The mode 0777 is a request that the process umask narrows: with umask 022 the directory
        // gets 0755.
        err = posix::mkdirat(where.dir, posix::unchecked_name(where.name.c_str()), 0777);
        if (err == 0) {
            succeed(ec);
            return true;
        }
        if (err == EEXIST) {
            // Something is there: fine when it is a directory, or a link to one beneath h.
            error_code local;
            // The local code keeps this probe from throwing or from writing to the caller's ec. If
            // the probe finds no directory, EEXIST stands and is reported.
            if (is_directory(detail::status(h, rel, true, &local)))
                err = 0;
        }
    }
    report(err, h, rel, ec, create_directory_message);
    return false;
}

bool create_directories(const directory_handle& h, const path& rel, error_code* ec) {
    // The whole text is checked before the first directory is made, so a path refused here leaves
    // no new prefixes behind.
    if (const int err = beneath::check(rel.native())) {
        report(err, h, rel, ec, create_directories_message);
        return false;
    }
    // Each prefix in turn: a directory there is passed, a missing one made.
    const std::string& text = rel.native();
    bool made = false;
    std::size_t end = 0;
    while (end < text.size()) {
        // Steps to the next separator, or to the end. For "a//b" end becomes 1 (prefix "a"), then
        // 2 (skipped, as text[1] is a slash), then 4 (prefix "a//b").
        end = text.find('/', end + 1);
        if (end == std::string::npos)
            end = text.size();
        if (text[end - 1] == '/')
            continue; // repeated separators
        const path prefix(text.substr(0, end));
        error_code local;
        const file_status st = detail::status(h, prefix, true, &local);
        if (is_directory(st)) {
            // made speaks for the latest prefix, not for the whole run: "a/b" gives false when
            // both directories exist, and true when b had to be made.
            made = false;
            continue;
        }
        int err = 0;
        // status() gives missing_file for ENOTDIR too, where a file stands in the way and mkdir
        // could not help. Only ENOENT leads to creation.
        if (st.type() == missing_file && local.value() == ENOENT) {
            beneath::place where;
            err = locate(h, prefix, false, false, where);
            if (err == 0)
                err = posix::mkdirat(where.dir, posix::unchecked_name(where.name.c_str()), 0777);
            // Another process may have made the directory since the status above, which is as good
            // as making it here.
            if (err == EEXIST && is_directory(detail::status(h, prefix, true, &local)))
                err = 0;
            made = err == 0;
        } else {
            // A failed lookup keeps its own error; anything else present that is not a directory
            // becomes EEXIST.
            err = st.type() == status_unavailable ? local.value() : EEXIST;
            if (err == ENOTDIR)
                err = EEXIST;
        }
        if (err) {
            // Names the prefix that failed rather than rel. Directories made for earlier prefixes
            // stay.
            report(err, h, prefix, ec, create_directories_message);
            return false;
        }
    }
    succeed(ec);
    return made;
}

void create_symlink(const directory_handle& h, const path& to, const path& new_link,
                    error_code* ec) {
    beneath::place where;
    // Only new_link is resolved beneath h. The target is stored as the link's text, so it may
    // dangle or point elsewhere.
    int err = posix::text(to) ? locate(h, new_link, false, false, where) : EINVAL;
    if (err == 0)
        err = posix::symlinkat(posix::unchecked_name(to.c_str()), where.dir,
                               posix::unchecked_name(where.name.c_str()));
    if (err)
        error(err, to, reported_path(h, new_link), ec, create_symlink_message);
    else
        succeed(ec);
}

// Both names are resolved beneath the same handle. With follow false and flags 0, a final link in
// `to` is not followed: the new name refers to the link itself.
void create_hard_link(const directory_handle& h, const path& to, const path& new_link,
                      error_code* ec) {
    beneath::place from;
    beneath::place where;
    int err = locate(h, to, false, false, from);
    if (err == 0)
        err = locate(h, new_link, false, false, where);
    if (err == 0)
        err = posix::linkat(from.dir, posix::unchecked_name(from.name.c_str()), where.dir,
                            posix::unchecked_name(where.name.c_str()), 0);
    report(err, h, to, h, new_link, ec, create_hard_link_message);
}

path read_symlink(const directory_handle& h, const path& rel, error_code* ec) {
    beneath::place where;
    int err = locate(h, rel, false, false, where);
    path result;
    if (err == 0) {
        std::string text;
        err = posix::read_whole_link_at(where.dir, posix::unchecked_name(where.name.c_str()), text,
                                        4096);
        if (err == 0)
            result = path(std::move(text));
    }
    // An empty path stands for failure when the error was stored.
    if (report(err, h, rel, ec, read_symlink_message))
        return path();
    return result;
}

void rename(const directory_handle& from_h, const path& from, const directory_handle& to_h,
            const path& to, rename_options options, error_code* ec) {
    // A value past the last enumerator is refused before any name is resolved. This report uses
    // the generic category, while the errno values below go out in the system category.
    if (static_cast<std::uint32_t>(options) >
        static_cast<std::uint32_t>(rename_options::exchange)) {
        error(error_code(EINVAL, system::generic_category()), reported_path(from_h, from),
              reported_path(to_h, to), ec, rename_message);
        return;
    }
    beneath::place a;
    beneath::place b;
    int err = locate(from_h, from, false, false, a);
    if (err == 0)
        err = locate(to_h, to, false, false, b);
    // A final "." or ".." names no entry that could be moved or replaced, so it is refused before
    // the rename.
    if (err == 0 && (dot_name(a.name) || dot_name(b.name)))
        err = EINVAL;
    if (err == 0)
        err = rename_at(a.dir, a.name.c_str(), b.dir, b.name.c_str(), options);
    report(err, from_h, from, to_h, to, ec, rename_message);
}

bool remove(const directory_handle& h, const path& rel, error_code* ec) {
    beneath::place where;
    int err = locate(h, rel, false, false, where);
    if (err == 0 && dot_name(where.name))
        err = EINVAL;
    if (err == 0) {
        // The type is not looked up first: the name is tried as a file, and the errors an unlink
        // gives for a directory lead to a second try that removes an empty one.
        err = posix::unlinkat(where.dir, posix::unchecked_name(where.name.c_str()), 0);
        if (err == EISDIR || err == EPERM)
            err =
                posix::unlinkat(where.dir, posix::unchecked_name(where.name.c_str()), AT_REMOVEDIR);
    }
    // Nothing to remove is success with false, whether the name itself or a directory on the way
    // to it was missing.
    if (err == ENOENT) {
        succeed(ec);
        return false;
    }
    return !report(err, h, rel, ec, remove_message);
}

std::uintmax_t remove_all(const directory_handle& h, const path& rel, error_code* ec) {
    beneath::place where;
    int err = locate(h, rel, false, true, where);
    if (err == 0 && dot_name(where.name))
        err = EINVAL;
    std::uintmax_t count = 0;
    if (err == 0 && where.stat_err == 0) {
        // The name was located without following, so a link to a directory is no directory here:
        // the link is unlinked and its target stays untouched.
        if (S_ISDIR(where.st.st_mode)) {
            err = remove_tree(where.dir, where.name, count);
        } else {
            err = posix::unlinkat(where.dir, posix::unchecked_name(where.name.c_str()), 0);
            count += err ? 0 : 1;
        }
    } else if (err == 0 && where.stat_err != ENOENT && where.stat_err != ENOTDIR) {
        err = where.stat_err;
    }
    if (err == ENOENT)
        err = 0;
    // With a code, a failure part way through still returns the number of entries removed before
    // it; without one, the throw loses that number.
    report(err, h, rel, ec, remove_all_message);
    return count;
}

bool copy_file(const directory_handle& from_h, const path& from, const directory_handle& to_h,
               const path& to, copy_options options, error_code* ec) {
    // Lets each step end with `return fail(err)`: false with a stored code, or an exception.
    const auto fail = [&](int err) {
        report(err, from_h, from, to_h, to, ec, copy_file_message);
        return false;
    };
    posix::file in;
    if (const int err = open_beneath(from_h, from, O_RDONLY, 0, in))
        return fail(err);
    struct stat src;
    // The type is read from the open descriptor, so the checks below speak of the very file that
    // will be copied, even if its name is replaced meanwhile.
    if (const int err = posix::fstat(in.get(), src))
        return fail(err);
    if (S_ISDIR(src.st_mode))
        return fail(EISDIR);
    if (!S_ISREG(src.st_mode))
        return fail(ENOSYS);

    beneath::place where;
    if (const int err = locate(to_h, to, true, true, where))
        return fail(err);
    if (dot_name(where.name))
        return fail(EISDIR);
    // For a target that does not exist yet, O_EXCL makes the open fail with EEXIST if something
    // appears there after the lookup, instead of writing into it.
    int flags = O_WRONLY | O_CREAT | O_EXCL;
    if (where.stat_err == 0) {
        const struct stat& dst = where.st;
        if (S_ISDIR(dst.st_mode))
            return fail(EISDIR);
        // The same file under another name must be caught before the open below, since O_TRUNC
        // would empty the source.
        if (!S_ISREG(dst.st_mode) || same_file(dst, src))
            return fail(EEXIST);
        // The options are tested in order: skip wins over update, and update over overwrite. A
        // copy left out by skip or update is success with false.
        if ((options & copy_options::skip_existing) != copy_options::none) {
            succeed(ec);
            return false;
        }
        if ((options & copy_options::update_existing) != copy_options::none) {
            if (!newer(src, dst)) {
                succeed(ec);
                return false;
            }
        } else if ((options & copy_options::overwrite_existing) == copy_options::none) {
            return fail(EEXIST);
        }
        // Without O_CREAT, a target that vanishes after the lookup makes the open fail with
        // ENOENT.
        flags = O_WRONLY | O_TRUNC;
    } else if (where.stat_err != ENOENT) {
        return fail(where.stat_err);
    }
    posix::file out;
    // The name was fully resolved above, so O_NOFOLLOW refuses a link put there since. The mask
    // 0777 holds back set-id and sticky bits until the contents are written.
    if (const int err = posix::openat(where.dir, posix::unchecked_name(where.name.c_str()),
                                      flags | O_NOFOLLOW | O_CLOEXEC, src.st_mode & 0777, out))
        return fail(err);
    int err = copy_bytes(in.get(), out.get());
    struct stat made;
    if (err == 0)
        err = posix::fstat(out.get(), made);
    // The mode is set again because the umask cut the one given to openat, and an existing file
    // ignored it.
    if (err == 0) // set-id bits only where the copy's owner is the source's
        err = posix::fchmod(out.get(), copied_mode(src, made));
    // Closed by hand because a delayed write error can surface here; an earlier error takes
    // precedence.
    const int close_err = out.close();
    if (err == 0)
        err = close_err;
    if (err)
        return fail(err);
    succeed(ec);
    return true;
}

void permissions(const directory_handle& h, const path& rel, perms prms, error_code* ec) {
    const bool adding = (prms & add_perms) != 0;
    const bool removing = (prms & remove_perms) != 0;
    if (adding && removing)
        return;
    const bool on_link = (prms & link_perms) != 0;
    beneath::place where;
    // A final link is followed unless link_perms asks for the link itself.
    int err = locate(h, rel, !on_link, true, where);
    if (err == 0)
        err = where.stat_err;
    if (err) {
        report(err, h, rel, ec, permissions_message);
        return;
    }
    const perms current = static_cast<perms>(where.st.st_mode & 07777);
    // Adding and removing start from the current bits: 0644 with 0111 added gives 0755, and 0664
    // with 0022 removed gives 0644. With neither flag, prms replaces them.
    if (adding)
        prms |= current;
    else if (removing)
        prms = static_cast<perms>(static_cast<unsigned>(current) & ~static_cast<unsigned>(prms));
    // Never through a link: one there now was not there when the name was resolved.
    if (const int change = posix::fchmodat(where.dir, posix::unchecked_name(where.name.c_str()),
                                           mode_cast(prms), AT_SYMLINK_NOFOLLOW))
        report(error_code(change, system::generic_category()), h, rel, ec, permissions_message);
}

void resize_file(const directory_handle& h, const path& rel, std::uintmax_t size, error_code* ec) {
    int err = 0;
    // Checked before the cast to off_t, which could otherwise turn a huge size negative.
    if (size > static_cast<std::uintmax_t>(std::numeric_limits<off_t>::max())) {
        err = EFBIG;
    } else {
        posix::file f;
        err = open_beneath(h, rel, O_WRONLY, 0, f);
        if (err == 0)
            err = posix::ftruncate(f.get(), static_cast<off_t>(size));
    }
    report(err, h, rel, ec, resize_file_message);
}

std::time_t last_write_time(const directory_handle& h, const path& rel, error_code* ec) {
    beneath::place where;
    int err = locate(h, rel, true, true, where);
    if (err == 0)
        err = where.stat_err;
    // The value -1 is also a valid time, one second before the epoch, so a caller that passed a
    // code must look at it.
    if (report(err, h, rel, ec, last_write_time_message))
        return static_cast<std::time_t>(-1);
    return where.st.st_mtime;
}

void last_write_time(const directory_handle& h, const path& rel, std::time_t new_time,
                     error_code* ec) {
    beneath::place where;
    int err = locate(h, rel, true, true, where);
    if (err == 0)
        err = where.stat_err;
    if (err == 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        // UTIME_OMIT leaves the access time as it is; only the modification time changes, to a
        // whole second.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = new_time;
        times[1].tv_nsec = 0;
        // The lookup has already followed any final link. If one is swapped in since, its own time
        // is set and not that of its target.
        err = posix::utimensat(where.dir, posix::unchecked_name(where.name.c_str()), times,
                               AT_SYMLINK_NOFOLLOW);
    }
    report(err, h, rel, ec, last_write_time_message);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
