// SPDX-License-Identifier: MIT (see LICENSE)
// The copies with copy_options: copy() and copy_file(), the checks at the top of a copy and
// what the top is (a link, a file, a directory tree). The copier is in copier.hpp.
#include "copier.hpp"

namespace korvo {
namespace filesystem {
namespace detail {
namespace tree_copy {

namespace {

// No unknown bit, and at most one option of each group.
bool valid(copy_options o) noexcept {
    const auto bits = static_cast<std::uint32_t>(o);
    const auto at_most_one = [bits](std::uint32_t group) {
        const std::uint32_t b = bits & group;
        return (b & (b - 1)) == 0;
    };
    constexpr std::uint32_t known =
        511 |
        static_cast<std::uint32_t>(copy_options::atomic_replace | copy_options::preserve_times |
                                   copy_options::preserve_owner | copy_options::skip_owner_errors);
    return (bits & ~known) == 0 && at_most_one(1 | 2 | 4) && at_most_one(16 | 32) &&
           at_most_one(64 | 128 | 256);
}

} // namespace

// The checks before anything is done: the target must not be the source, nor of another kind,
// nor a regular file where the source is a directory.
bool copier::top_checks(const struct stat& f, const char* from, const char* to, struct stat& t,
                        bool& t_exists) {
    const bool follow_target =
        !has(m_options, copy_options::create_symlinks | copy_options::skip_symlinks);
    const int err = posix::fstatat(AT_FDCWD, posix::unchecked_name(to), t,
                                   follow_target ? 0 : AT_SYMLINK_NOFOLLOW);
    t_exists = !err;
    if (err && !not_found_error(err))
        return report_and_stop(err, nullptr);
    if (!t_exists)
        return true;
    // The same file when both are followed.
    bool same = false;
    if (m_follow && follow_target) {
        same = same_file(f, t);
    } else {
        struct stat f2, t2;
        same = !posix::fstatat(AT_FDCWD, posix::unchecked_name(from), f2, 0) &&
               !posix::fstatat(AT_FDCWD, posix::unchecked_name(to), t2, 0) && same_file(f2, t2);
    }
    if (same || kind_of_mode(t.st_mode) == entry_kind::other ||
        (S_ISDIR(f.st_mode) && S_ISREG(t.st_mode)))
        return report_and_stop(EEXIST, nullptr);
    return true;
}

bool copier::copy_top_file(const entry& e) {
    if (has(m_options, copy_options::create_symlinks)) {
        if (const int err = posix::symlinkat(posix::unchecked_name(e.src_name), AT_FDCWD,
                                             posix::unchecked_name(e.tgt_name)))
            return report_and_stop(err, nullptr);
        return notify(nullptr);
    }
    if (has(m_options, copy_options::create_hard_links)) {
        entry_kind changed = entry_kind::unknown;
        return hard_link(e, changed) ||
               (changed != entry_kind::unknown && report_and_stop(changed_error(changed), nullptr));
    }

    posix::file in;
    struct stat s;
    if (const int err = open_source(AT_FDCWD, e.src_name, entry_kind::regular, in, s))
        return report_and_stop(err, nullptr);
    if (!S_ISREG(s.st_mode))
        return report_and_stop(kind_error(kind_of_mode(s.st_mode)), nullptr);
    // An existing directory `to` receives the copy under the source's name.
    const path name = m_from.filename();
    bool copied = false;
    if (!copy_regular(in, s, e, true, name.c_str(), copied))
        return false;
    if (const int err = in.close())
        return report_and_stop(err, nullptr);
    return true;
}

// Whether the directory `to` (or, while it is missing, the directory that will hold it) is the
// source or lies below it; its ancestors are followed up through "..". A walk that cannot go on
// finds nothing: the branch checks of the copy still refuse to write into what it reads.
bool copier::inside_source(const struct stat& source, const char* to) {
    posix::file d;
    if (posix::openat(AT_FDCWD, posix::unchecked_name(to),
                      posix::open_to_name | O_DIRECTORY | O_CLOEXEC, d)) {
        path parent = m_to;
        if (parent.filename() == dot_path())
            parent = parent.parent_path(); // "to/" names to
        parent = parent.parent_path();
        const char* p = parent.empty() ? "." : posix::text(parent);
        if (!p || posix::openat(AT_FDCWD, posix::unchecked_name(p),
                                posix::open_to_name | O_DIRECTORY | O_CLOEXEC, d))
            return false;
    }
    struct stat st;
    if (posix::fstat(d.get(), st))
        return false;
    for (;;) {
        if (same_file(st, source))
            return true;
        posix::file up;
        struct stat up_st;
        if (posix::openat(d.get(), posix::unchecked_name(".."),
                          posix::open_to_name | O_DIRECTORY | O_CLOEXEC, up) ||
            posix::fstat(up.get(), up_st) || same_file(up_st, st))
            return false; // the root, or no way up
        d = std::move(up);
        st = up_st;
    }
}

bool copier::copy_top_directory(const entry& e) {
    if (has(m_options, copy_options::create_symlinks))
        return report_and_stop(EISDIR, nullptr);
    if (!has(m_options, copy_options::recursive) && m_options != copy_options::none)
        return true; // nothing to do
    // The source is opened first: nothing is made for a directory that cannot be read.
    posix::file in;
    struct stat s;
    if (const int err = open_source(AT_FDCWD, e.src_name, entry_kind::directory, in, s))
        return report_and_stop(err, nullptr);
    if (inside_source(s, e.tgt_name))
        return report_and_stop(EEXIST, nullptr);
    const bool walked = enter(e, std::move(in), s, true) && walk();
    return drain_pool(walked);
}

void copier::copy() {
    const char* from = posix::text(m_from);
    const char* to = posix::text(m_to);
    if (!valid(m_options) || !from || !to) {
        report_and_stop(EINVAL, nullptr);
        return;
    }
    struct stat f;
    if (const int err = posix::fstatat(AT_FDCWD, posix::unchecked_name(from), f,
                                       m_follow ? 0 : AT_SYMLINK_NOFOLLOW)) {
        report_and_stop(err, nullptr);
        return;
    }
    struct stat t;
    bool t_exists = false;
    if (!top_checks(f, from, to, t, t_exists))
        return;
    const entry e{AT_FDCWD, from, AT_FDCWD, to};
    bool done = true;
    switch (kind_of_mode(f.st_mode)) {
    case entry_kind::symlink:
        if (has(m_options, copy_options::skip_symlinks))
            break;
        if (!has(m_options, copy_options::copy_symlinks)) {
            // create_symlinks makes links to files only; an existing target is kept.
            done = report_and_stop(t_exists ? EEXIST : EINVAL, nullptr);
            break;
        }
        {
            bool placed = false;
            if (const int err = copy_link(e, placed))
                done = report_and_stop(err, nullptr);
            else
                done = !placed || notify(nullptr);
        }
        break;
    case entry_kind::regular:
        if (!has(m_options, copy_options::directories_only))
            done = copy_top_file(e);
        break;
    case entry_kind::directory:
        done = copy_top_directory(e);
        break;
    default:
        done = report_and_stop(ENOSYS, nullptr);
        break;
    }
    if (done)
        succeed(m_ec);
}

bool copier::copy_file() {
    const char* from = posix::text(m_from);
    const char* to = posix::text(m_to);
    if (!valid(m_options) || !from || !to)
        return report_and_stop(EINVAL, nullptr);
    posix::file in;
    struct stat s;
    // The status first: a FIFO or device is never opened.
    int err = posix::stat(m_from, s);
    if (!err && !S_ISREG(s.st_mode))
        err = kind_error(kind_of_mode(s.st_mode));
    if (!err)
        err = posix::openat(AT_FDCWD, posix::unchecked_name(from),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, in);
    if (!err)
        err = posix::fstat(in.get(), s);
    if (!err && !S_ISREG(s.st_mode))
        err = kind_error(kind_of_mode(s.st_mode));
    if (err)
        return report_and_stop(err, nullptr);
    bool copied = false;
    if (!copy_regular(in, s, entry{AT_FDCWD, from, AT_FDCWD, to}, true, nullptr, copied))
        return false;
    if (const int e2 = in.close())
        return report_and_stop(e2, nullptr);
    succeed(m_ec);
    return copied;
}

} // namespace tree_copy

bool copy_file(const path& from, const path& to, copy_options options, error_code* ec) {
    return tree_copy::copier(from, to, options, nullptr, nullptr, ec, copy_file_message)
        .copy_file();
}

void copy(const path& from, const path& to, copy_options options, const progress_observer* observer,
          error_code* ec) {
    tree_copy::copier(from, to, options, observer, nullptr, ec, copy_message).copy();
}

void copy(const path& from, const path& to, copy_options options, const progress_observer* observer,
          const copy_error_handler* on_error, unsigned threads, error_code* ec) {
    tree_copy::copier(from, to, options, observer, on_error, ec, copy_message, threads).copy();
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
