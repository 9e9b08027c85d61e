// SPDX-License-Identifier: MIT (see LICENSE)
// The tree copy's directories: each level entered (its target made and opened), walked entry by
// entry, and left (its bits, owner and times given), the target descriptors bounded.
#include "copier.hpp"

#include <utility>

namespace korvo {
namespace filesystem {
namespace detail {
namespace tree_copy {

namespace {

// Target directories kept open at most; the source's are the walker's.
constexpr std::size_t target_bound = 16;

} // namespace

void copier::set_mode_by_name(const entry& e, const struct stat& made, const struct stat& source) {
    struct stat now;
    if (!posix::fstatat(e.tgt_dir, posix::unchecked_name(e.tgt_name), now, AT_SYMLINK_NOFOLLOW) &&
        same_file(now, made) && S_ISDIR(now.st_mode))
        posix::fchmodat(e.tgt_dir, posix::unchecked_name(e.tgt_name), copied_mode(source, made),
                        AT_SYMLINK_NOFOLLOW);
}

// Opens the target directory for the source directory open on fd (status s), making it when
// missing, and adds both as the deepest level. An existing top target may be reached through a
// link (the directory it names receives the copy, its own bits untouched); a directory made here,
// and every directory inside the tree, is entered only as itself.
bool copier::enter(const entry& e, posix::file fd, const struct stat& s, bool top) {
    const char* name = top ? nullptr : e.src_name;
    for (const level& l : m_levels) {
        if (same_file(s, l.source_stat))
            return report_and_stop(ELOOP, e.src_name);
        if (same_file(s, l.target_stat))
            return report_and_stop(EEXIST, e.src_name);
    }
    level l;
    // The source is listed first: nothing is made for a directory that cannot be read.
    if (const int err = top ? m_walker.start(std::move(fd), m_from)
                            : m_walker.enter_opened(std::move(fd), identity_of(s), m_follow))
        return report_and_stop(err, e.src_name);
    l.source_stat = s;
    // A failure from here gives the walker's new level back, so that the walk goes on in the
    // parent when the handler passes over the failure.
    bool listed = !top;
    const auto give_back = [&]() noexcept {
        int closed = 0;
        return std::exchange(listed, false) ? m_walker.leave(&closed) : 0;
    };
    const auto refuse = [&](int err) {
        const int up = give_back();
        return up ? report_branch_and_stop(up) : report_and_stop(err, e.src_name);
    };

    int err = posix::mkdirat(e.tgt_dir, posix::unchecked_name(e.tgt_name), S_IRWXU);
    const bool made = !err;
    if (err && err != EEXIST)
        return refuse(err);
    struct stat made_stat {};
    if (made) {
        // What the name holds right after: the directory made, or what replaced it.
        err = posix::fstatat(e.tgt_dir, posix::unchecked_name(e.tgt_name), made_stat,
                             AT_SYMLINK_NOFOLLOW);
        if (!err && !S_ISDIR(made_stat.st_mode))
            err = EEXIST;
        if (err)
            return refuse(err);
    }
    err = posix::openat(e.tgt_dir, posix::unchecked_name(e.tgt_name),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top && !made ? 0 : O_NOFOLLOW),
                        l.target);
    if (err == ELOOP || err == ENOTDIR)
        err = EEXIST; // not a directory, or no longer the one made
    if (!err)
        err = posix::fstat(l.target.get(), l.target_stat);
    if (!err && made && !same_file(l.target_stat, made_stat))
        err = EEXIST; // another directory moved in its place: not ours to fill or re-permission
    if (err) {
        // Made but not opened (out of descriptors, say): the listing is given back first, so the
        // bits can still be set by name.
        const int up = give_back();
        if (made && !l.target)
            set_mode_by_name(e, made_stat, s);
        return up ? report_branch_and_stop(up) : report_and_stop(err, e.src_name);
    }
    l.created = made;
    if (same_file(l.target_stat, s))
        return refuse(EEXIST);
    for (const level& up : m_levels) {
        if (same_file(l.target_stat, up.source_stat))
            return refuse(EEXIST);
    }
    l.name = name;
    const bool created = l.created;
    m_levels.push_back(std::move(l));
    // The targets of the shallowest middle levels are closed beyond the bound.
    std::size_t open = m_levels.size() - m_targets_closed;
    while (open > target_bound && m_targets_closed + 2 < m_levels.size()) {
        m_levels[++m_targets_closed].target.close();
        --open;
    }
    return !created || notify(nullptr);
}

int copier::reopen_target(std::size_t i) noexcept {
    level& l = m_levels[i];
    posix::file up;
    struct stat st;
    if (posix::openat(m_levels[i + 1].target.get(), posix::unchecked_name(".."),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, up) ||
        posix::fstat(up.get(), st) || !same_file(st, l.target_stat))
        return level_swapped;
    l.target = std::move(up);
    return 0;
}

void copier::restore_modes() noexcept {
    // From the deepest level up, each parent reopened before its child is closed, so that no more
    // than two are open at once.
    for (std::size_t i = m_levels.size(); i-- > 1;) {
        level& child = m_levels[i];
        if (!m_levels[i - 1].target && child.target)
            reopen_target(i - 1);
        if (child.created && child.target)
            posix::fchmod(child.target.get(), copied_mode(child.source_stat, child.target_stat));
        child.created = false;
        child.target.close();
    }
}

// A directory made here gets the source's owner (preserve_owner) and bits; every directory
// entered gets the source's times (preserve_times) now that its contents are written, unless its
// modification time is the source's already. The level goes also on a failure, reported for it;
// a branch that cannot be reopened on the way up stops the copy whatever the handler says.
bool copier::leave() {
    int closed = 0;
    if (m_walker.depth() > 0) {
        if (const int err = m_walker.leave(&closed))
            return report_branch_and_stop(err);
    }
    if (m_levels.size() >= 2 && !m_levels[m_levels.size() - 2].target) {
        if (const int err = reopen_target(m_levels.size() - 2))
            return report_branch_and_stop(err);
        --m_targets_closed;
    }
    level& l = m_levels.back();
    l.batch.reset();
    if (l.pending && l.pending->load(std::memory_order_acquire) != 0) {
        // Its files are still being made by the pool's threads: finished after them.
        left_level left;
        if (!m_ec || m_handler) {
            left.from = source_path(nullptr);
            left.to = target_path(nullptr);
        }
        left.dir = std::move(l);
        const bool done = !closed || report_and_stop(closed, nullptr);
        m_levels.pop_back();
        m_left.push_back(std::move(left));
        return done && finish_left(false);
    }
    int err = finish_level(l);
    const int close_err = l.target.close();
    if (!err)
        err = closed ? closed : close_err;
    const bool done = !err || report_and_stop(err, nullptr);
    m_levels.pop_back();
    return done && finish_left(false);
}

int copier::finish_level(level& l) const {
    const int fd = l.target.get();
    int err = 0;
    if (std::exchange(l.created, false)) {
        bool owner_kept = false;
        err = keep_owner(fd, l.source_stat, m_options, owner_kept);
        if (!err)
            err = posix::fchmod(
                fd, copied_mode(l.source_stat, owner_kept ? l.source_stat : l.target_stat));
    }
    if (!err && has(m_options, copy_options::preserve_times)) {
        // A refreshed directory whose modification time is already the source's is left alone;
        // its access time only says it was read.
        struct stat now;
        err = posix::fstat(fd, now);
        if (!err && (now.st_mtim.tv_sec != l.source_stat.st_mtim.tv_sec ||
                     now.st_mtim.tv_nsec != l.source_stat.st_mtim.tv_nsec))
            err = keep_times(fd, l.source_stat, m_options);
    }
    return err;
}

bool copier::finish_left(bool all) {
    for (std::size_t i = 0; i < m_left.size();) {
        if (!all && m_left[i].dir.pending->load(std::memory_order_acquire) != 0) {
            ++i;
            continue;
        }
        left_level gone = std::move(m_left[i]);
        m_left.erase(m_left.begin() + static_cast<std::ptrdiff_t>(i));
        int err = finish_level(gone.dir);
        const int close_err = gone.dir.target.close();
        if (!err)
            err = close_err;
        if (err && !report_left_and_stop(system_code(err), gone.from, gone.to))
            return false;
    }
    return true;
}

bool copier::walk() {
    while (!m_levels.empty()) {
        if (m_walker.next()) {
            if (!copy_entry(m_walker.name(), m_walker.record_kind()) && !passed())
                return false;
            continue;
        }
        if (!flush_batch())
            return false;
        if (const int err = m_walker.read_error()) {
            // What is left of the directory is given up, when the handler goes on.
            if (!report_and_stop(err, nullptr) && !passed())
                return false;
        }
        if (!leave() && !passed())
            return false;
    }
    return true;
}

// An entry the options leave alone is still refused, as a copy of it would be, when its target
// is of another kind, the same file, or a regular file where the source has a directory.
bool copier::skipped(const entry& e, entry_kind k, const struct stat* f) {
    struct stat fs;
    if (!f) {
        if (const int err = posix::fstatat(e.src_dir, posix::unchecked_name(e.src_name), fs,
                                           m_follow ? 0 : AT_SYMLINK_NOFOLLOW))
            return report_and_stop(err, e.src_name);
        f = &fs;
    }
    struct stat t;
    const int err =
        posix::fstatat(e.tgt_dir, posix::unchecked_name(e.tgt_name), t, AT_SYMLINK_NOFOLLOW);
    if (not_found_error(err))
        return true;
    if (err)
        return report_and_stop(err, e.src_name);
    if (kind_of_mode(t.st_mode) == entry_kind::other || same_file(*f, t) ||
        (k == entry_kind::directory && S_ISREG(t.st_mode)))
        return report_and_stop(EEXIST, e.src_name);
    return true;
}

bool copier::copy_entry(const char* name, entry_kind type) {
    const level& l = m_levels.back();
    const entry e{m_walker.dir_fd(), name, l.target.get(), name};
    const bool recursive = has(m_options, copy_options::recursive);
    for (bool retried = false;; retried = true) {
        // The listing's type spares a status query; the descriptor's status decides below.
        entry_kind k = retried ? entry_kind::unknown : type;
        if (k == entry_kind::other || (k == entry_kind::symlink && m_follow))
            k = entry_kind::unknown;
        struct stat f;
        const bool asked = k == entry_kind::unknown; // the type is read now
        if (asked) {
            if (const int err = posix::fstatat(e.src_dir, posix::unchecked_name(name), f,
                                               m_follow ? 0 : AT_SYMLINK_NOFOLLOW))
                return report_and_stop(err, name);
            k = kind_of_mode(f.st_mode);
        }
        const struct stat* known = asked ? &f : nullptr;

        switch (k) {
        case entry_kind::symlink: {
            if (has(m_options, copy_options::skip_symlinks))
                return skipped(e, k, known);
            // copy_symlinks: the tree never sees create_symlinks, refused at its top.
            bool placed = false;
            const int err = copy_link(e, placed);
            if (err == EINVAL && !retried)
                continue; // no longer a link
            if (err)
                return report_and_stop(err, name);
            return !placed || notify(name);
        }
        case entry_kind::regular:
            if (has(m_options, copy_options::directories_only))
                return skipped(e, k, known);
            if (has(m_options, copy_options::create_hard_links)) {
                entry_kind changed = entry_kind::unknown;
                if (hard_link(e, changed))
                    return true;
                if (changed == entry_kind::unknown)
                    return false;
                if (!retried)
                    continue;
                return report_and_stop(changed_error(changed), name);
            }
            break;
        case entry_kind::directory:
            if (!recursive)
                return skipped(e, k, known);
            break;
        default:
            return report_and_stop(ENOSYS, name);
        }

        if (k == entry_kind::regular && !retried && batching())
            return add_to_batch(name);
        posix::file in;
        struct stat s;
        if (const int err = open_source(e.src_dir, name, k, in, s)) {
            if ((err == ELOOP || err == ENOTDIR) && !retried)
                continue; // no longer what it was
            return report_and_stop(err, name);
        }
        const entry_kind actual = kind_of_mode(s.st_mode);
        if (actual != k) {
            if (!retried)
                continue;
            return report_and_stop(kind_error(actual), name);
        }
        if (k == entry_kind::directory) {
            // The batch gathered belongs to this level; the child has its own.
            if (!flush_batch())
                return false;
            m_levels.back().batch.reset(); // its descriptors not held below
            return enter(e, std::move(in), s, false);
        }
        bool copied = false;
        m_in_owner = &in;
        const bool done = copy_regular(in, s, e, false, name, copied);
        m_in_owner = nullptr;
        if (!done)
            return false;
        if (const int err = in.close())
            return report_and_stop(err, name);
        return true;
    }
}

} // namespace tree_copy
} // namespace detail
} // namespace filesystem
} // namespace korvo
