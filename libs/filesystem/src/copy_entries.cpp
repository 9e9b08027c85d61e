// SPDX-License-Identifier: MIT (see LICENSE)
// The tree copy's single entries: a regular file (its bytes here, or through an atomic
// replacement), a symbolic link, a hard link.
#include <korvo/filesystem/atomic_file.hpp>

#include "copier.hpp"

#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>

namespace korvo {
namespace filesystem {
namespace detail {
namespace tree_copy {

//
// Files.
//

bool copier::copy_regular(const posix::file& in, const struct stat& in_stat, const entry& e,
                          bool follow, const char* into, bool& copied) {
    copied = false;
    const char* name = e.src_name;
    posix::file out;
    // A new file is writable through this descriptor whatever bits it is made with; the full
    // bits, set-id ones too, are given once the bytes are in (a write would clear those).
    int err = posix::openat(e.tgt_dir, posix::unchecked_name(e.tgt_name),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            in_stat.st_mode & 0777, out);
    bool fresh = !err;
    if (err == EEXIST) {
        struct stat t;
        err = posix::fstatat(e.tgt_dir, posix::unchecked_name(e.tgt_name), t,
                             follow ? 0 : AT_SYMLINK_NOFOLLOW);
        if (err == ENOENT && follow) {
            // A dangling link, followed: the file it names is made.
            err = posix::openat(e.tgt_dir, posix::unchecked_name(e.tgt_name),
                                O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, in_stat.st_mode & 0777,
                                out);
        } else if (!err) {
            if (S_ISDIR(t.st_mode) && into)
                return copy_into(in, in_stat, e, follow, into, copied);
            if (!S_ISREG(t.st_mode))
                return report_and_stop(S_ISDIR(t.st_mode) ? EISDIR : EEXIST, name);
            if (same_file(t, in_stat))
                return report_and_stop(EEXIST, name);
            if (has(m_options, copy_options::skip_existing))
                return true;
            if (has(m_options, copy_options::update_existing)) {
                if (!newer(in_stat, t))
                    return true;
            } else if (!has(m_options, copy_options::overwrite_existing)) {
                return report_and_stop(EEXIST, name);
            }
            if (has(m_options, copy_options::atomic_replace))
                return replace_atomically(in, in_stat, e, copied);
            err = posix::openat(
                e.tgt_dir, posix::unchecked_name(e.tgt_name),
                O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW), out);
            if (err == ELOOP && !follow)
                err = EEXIST; // a link swapped in is not written through
        }
    }
    if (err)
        return report_and_stop(err, name);
    if (!fresh) {
        // Whatever the name leads to now must be a regular file other than the source.
        struct stat t;
        if (const int e2 = posix::fstat(out.get(), t))
            return report_and_stop(e2, name);
        if (!S_ISREG(t.st_mode) || same_file(t, in_stat))
            return report_and_stop(EEXIST, name);
        if (const int e2 = posix::ftruncate(out.get(), 0))
            return report_and_stop(e2, name);
    }
    if (m_in_owner && m_threads > 1)
        return hand_to_pool(std::move(out), in_stat, name, copied);
    if (!copy_contents(in.get(), out.get(), in_stat, name))
        return false;
    if (const int e2 = finish_file(out.get(), in_stat, m_options))
        return report_and_stop(e2, name);
    if (const int e2 = out.close())
        return report_and_stop(e2, name);
    copied = true;
    return notify(name);
}

bool copier::replace_atomically(const posix::file& in, const struct stat& in_stat, const entry& e,
                                bool& copied) {
    const char* name = e.src_name;
    atomic_file f;
    // At the top the name is the caller's path; below it, a name in the open directory.
    const path target = e.tgt_dir == AT_FDCWD ? path(e.tgt_name) : path();
    if (const int err = open_atomic_file_at(f, e.tgt_dir, e.tgt_name, target))
        return report_and_stop(err, name);
    const int out = f.native_handle();
    if (!copy_contents(in.get(), out, in_stat, name))
        return false; // f's destruction drops the new file: the target stays whole
    if (const int err = finish_file(out, in_stat, m_options))
        return report_and_stop(err, name);
    error_code ec;
    f.commit(ec);
    if (ec)
        return report_and_stop(ec.value(), name);
    copied = true;
    return notify(name);
}

bool copier::copy_into(const posix::file& in, const struct stat& in_stat, const entry& e,
                       bool follow, const char* into, bool& copied) {
    posix::file dir;
    if (const int err =
            posix::openat(e.tgt_dir, posix::unchecked_name(e.tgt_name),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), dir))
        return report_and_stop(err == ELOOP ? EEXIST : err, e.src_name);
    m_into = into;
    const bool done = copy_regular(in, in_stat, entry{e.src_dir, e.src_name, dir.get(), into},
                                   follow, nullptr, copied);
    m_into = nullptr;
    if (!done)
        return false;
    if (const int err = dir.close())
        return report_and_stop(err, e.src_name);
    return true;
}

bool copier::copy_contents(int in, int out, const struct stat& in_stat, const char* name) {
    // The observer hears of the bytes every few MiB during one file.
    struct progress final : copy_progress {
        copier& c;
        const char* name;
        progress(copier& c_, const char* name_) : c(c_), name(name_) {}
        void count(std::uintmax_t bytes) override { c.m_bytes += bytes; }
        bool go_on() override { return c.notify(name); }
    } told(*this, name);
    const int err = copy_file_data(in, out, in_stat, m_file_copy, told);
    if (err == copy_stopped)
        return false; // reported by the observer's refusal
    return !err || report_and_stop(err, name);
}

//
// Links.
//

int copier::copy_link(const entry& e, bool& placed) {
    placed = false;
    // The source link's own status, where its times or owner are kept or compared: read before
    // its text, since reading the text moves its access time.
    const bool keep = has(m_options, copy_options::preserve_times | copy_options::preserve_owner);
    struct stat own {};
    const auto read_own = [&] {
        const int err =
            posix::fstatat(e.src_dir, posix::unchecked_name(e.src_name), own, AT_SYMLINK_NOFOLLOW);
        return err ? err : S_ISLNK(own.st_mode) ? 0 : EINVAL; // EINVAL: no longer a link
    };
    if (keep) {
        if (const int err = read_own())
            return err;
    }
    if (const int err =
            posix::read_whole_link_at(e.src_dir, posix::unchecked_name(e.src_name), m_link_text))
        return err;
    int err = posix::symlinkat(posix::unchecked_name(m_link_text.c_str()), e.tgt_dir,
                               posix::unchecked_name(e.tgt_name));
    if (!err) {
        placed = true;
        return keep ? finish_link(e.tgt_dir, e.tgt_name, own, m_options) : 0;
    }
    if (err != EEXIST)
        return err;
    // A link already there is refreshed as a file would be; anything else is kept.
    struct stat t;
    if ((err =
             posix::fstatat(e.tgt_dir, posix::unchecked_name(e.tgt_name), t, AT_SYMLINK_NOFOLLOW)))
        return err;
    if (!S_ISLNK(t.st_mode))
        return EEXIST;
    if (!keep && has(m_options, copy_options::update_existing)) {
        if ((err = read_own()))
            return err;
    }
    if (has(m_options, copy_options::skip_existing) ||
        (has(m_options, copy_options::update_existing) && !newer(own, t)))
        return 0;
    if (!has(m_options, copy_options::overwrite_existing | copy_options::update_existing))
        return EEXIST;
    return replace_link(e, own, placed);
}

// The new link is made under a temporary name beside the old one and renamed over it, so the
// name always holds one of the two. The temporary name is the process's and a serial number; one
// already taken (left by a copy that was killed) is passed over.
int copier::replace_link(const entry& e, const struct stat& own, bool& placed) {
    // In the directory of the name: at the top the name is the caller's whole path.
    const char* slash = std::strrchr(e.tgt_name, '/');
    const std::string dir = slash ? std::string(e.tgt_name, slash + 1) : std::string();
    std::string temp;
    int err = EEXIST;
    for (unsigned i = 0; err == EEXIST && i < 100; ++i) {
        temp = dir + ".korvo-link-" + std::to_string(::getpid()) + "-" +
               std::to_string(++m_temp_serial);
        err = posix::symlinkat(posix::unchecked_name(m_link_text.c_str()), e.tgt_dir,
                               posix::unchecked_name(temp.c_str()));
    }
    if (err)
        return err;
    err = finish_link(e.tgt_dir, temp.c_str(), own, m_options);
    if (!err)
        err = posix::renameat(e.tgt_dir, posix::unchecked_name(temp.c_str()), e.tgt_dir,
                              posix::unchecked_name(e.tgt_name));
    if (err) {
        posix::unlinkat(e.tgt_dir, posix::unchecked_name(temp.c_str()), 0);
        return err;
    }
    placed = true;
    return 0;
}

bool copier::hard_link(const entry& e, entry_kind& changed) {
    changed = entry_kind::unknown;
    // A followed link is linked as the file it names, as copying would have copied that file.
    if (const int err =
            posix::linkat(e.src_dir, posix::unchecked_name(e.src_name), e.tgt_dir,
                          posix::unchecked_name(e.tgt_name), m_follow ? AT_SYMLINK_FOLLOW : 0))
        return report_and_stop(err, e.src_name);
    if (!m_follow) {
        // linkat without following links whatever the name holds at that instant, a link
        // swapped in too: the new name must hold a regular file, or it is taken back.
        struct stat t;
        int err =
            posix::fstatat(e.tgt_dir, posix::unchecked_name(e.tgt_name), t, AT_SYMLINK_NOFOLLOW);
        if (!err && !S_ISREG(t.st_mode)) {
            err = posix::unlinkat(e.tgt_dir, posix::unchecked_name(e.tgt_name), 0);
            if (!err) {
                changed = kind_of_mode(t.st_mode);
                return false;
            }
        }
        if (err)
            return report_and_stop(err, e.src_name);
    }
    return notify(e.src_name);
}

} // namespace tree_copy
} // namespace detail
} // namespace filesystem
} // namespace korvo
