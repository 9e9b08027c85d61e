// SPDX-License-Identifier: MIT (see LICENSE)
// The tree walker's levels: listing, entering, leaving and reopening directories.
#include "walker.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A name on the way down that no longer leads to a directory.
bool gone_or_replaced(int err) noexcept {
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

} // namespace

int walker::start(posix::file fd, const path& root, std::vector<file_identity> chain) {
    m_root = root;
    m_chain = std::move(chain);
    m_top = 0;
    m_open = 0;
    m_closed_through = 0;
    if (m_levels.empty())
        m_levels.push_back(std::make_unique<level>());
    level& l = *m_levels[0];
    // The text an entry's path has is root / name: the name replaces "x" after it.
    path sample = root;
    sample /= "x";
    m_text = sample.native();
    m_text.pop_back();
    l.prefix = m_text.size();
    l.followed = false;
    l.records.clear();
    l.next = 0;
    l.read_error = 0;
    l.id_known = false;
    if (m_settings.identities) {
        struct stat st;
        if (const int err = posix::fstat(fd.get(), st))
            return err;
        l.id = identity_of(st);
        l.id_known = true;
    }
    return list(l, fd);
}

// Reads the whole listing of the directory open on fd into l, which takes the descriptor. Plain
// readdir: the stream is this walk's own and read by one thread, the case in which readdir is
// safe, and it needs no record buffer of the caller's.
int walker::list(level& l, posix::file& fd) {
    l.names.clear();
    l.records.clear();
    l.next = 0;
    l.current = 0;
    l.read_error = 0;
    l.reopened.close();
    if (const int err = posix::fdopendir(fd, l.stream))
        return err;
    ++m_open;
    for (;;) {
        const struct dirent* d = nullptr;
        if (const int err = posix::readdir(l.stream.get(), d)) {
            if (l.records.empty())
                return err;
            l.read_error = err; // told when the walk comes to it
            break;
        }
        if (!d)
            break;
        if (posix::dot_or_dot_dot(d->d_name))
            continue;
        l.records.push_back(record{static_cast<std::uint32_t>(l.names.size()),
                                   static_cast<unsigned char>(posix::listed_type(*d))});
        l.names.append(d->d_name, std::strlen(d->d_name) + 1);
    }
    if (m_settings.sorted)
        sort(l);
    return 0;
}

void walker::sort(level& l) {
    const char* base = l.names.data();
    if (m_settings.order && *m_settings.order) {
        const name_order& order = *m_settings.order;
        std::sort(l.records.begin(), l.records.end(), [&](const record& a, const record& b) {
            return order(std::string_view(base + a.name), std::string_view(base + b.name));
        });
    } else {
        std::sort(l.records.begin(), l.records.end(), [&](const record& a, const record& b) {
            return std::strcmp(base + a.name, base + b.name) < 0;
        });
    }
}

bool walker::on_branch(const file_identity& id) const noexcept {
    assert(m_settings.identities && "internal error: on_branch without identities");
    for (std::size_t i = 0; i <= m_top; ++i) {
        if (m_levels[i]->id == id)
            return true;
    }
    return std::find(m_chain.begin(), m_chain.end(), id) != m_chain.end();
}

int walker::open_entry(bool follow, const dev_t* device, posix::file& fd, file_identity& id) const {
    m_looped = false;
    if (const int err = posix::openat(dir_fd(), posix::unchecked_name(name()),
                                      directory_flags | (follow ? 0 : O_NOFOLLOW), fd))
        return err;
    if (!m_settings.identities && !device && !follow)
        return 0; // the identity is taken when a check needs it
    struct stat st;
    if (const int err = posix::fstat(fd.get(), st))
        return err;
    id = identity_of(st);
    if (follow && on_branch(id)) {
        m_looped = true;
        return ELOOP;
    }
    if (device && st.st_dev != *device)
        return EXDEV;
    return 0;
}

int walker::enter(bool follow, const dev_t* device) {
    m_listing_failed = false;
    posix::file fd;
    file_identity id;
    if (const int err = open_entry(follow, device, fd, id))
        return err;
    const bool known = m_settings.identities || device || follow;
    return enter_level(std::move(fd), known ? &id : nullptr, follow);
}

int walker::enter_opened(posix::file fd, const file_identity& id, bool follow) {
    return enter_level(std::move(fd), &id, follow);
}

int walker::enter_level(posix::file fd, const file_identity* id, bool follow) {
    m_listing_failed = false;
    if (m_top + 1 == m_levels.size())
        m_levels.push_back(std::make_unique<level>());
    level& parent = *m_levels[m_top];
    level& l = *m_levels[m_top + 1];
    m_text.resize(parent.prefix);
    m_text += name();
    m_text += '/';
    l.prefix = m_text.size();
    l.id_known = id != nullptr;
    if (id)
        l.id = *id;
    l.followed = follow;
    if (const int err = list(l, fd)) {
        if (l.stream)
            --m_open;
        l.close();
        m_listing_failed = true;
        return err;
    }
    ++m_top;
    bound_open();
    return 0;
}

std::vector<file_identity> walker::branch() const {
    assert(m_settings.identities && "internal error: branch without identities");
    std::vector<file_identity> ids = m_chain;
    for (std::size_t i = 0; i <= m_top; ++i)
        ids.push_back(m_levels[i]->id);
    return ids;
}

// Closes the descriptors of the shallowest middle levels while more than the bound are open;
// the caller's level and the deepest are kept. A level's identity, which its reopening is
// checked against, is taken first; one that cannot be taken stays open.
void walker::bound_open() {
    while (m_open > m_settings.max_open && m_closed_through + 1 < m_top) {
        level& l = *m_levels[m_closed_through + 1];
        if (!l.id_known) {
            struct stat st;
            if (posix::fstat(l.fd(), st))
                return;
            l.id = identity_of(st);
            l.id_known = true;
        }
        ++m_closed_through;
        l.close();
        --m_open;
    }
}

// Reopens the parent of the deepest level, whose descriptor was closed.
int walker::reopen_parent() noexcept {
    const std::size_t target = m_top - 1;
    level& child = *m_levels[m_top];
    level& parent = *m_levels[target];
    struct stat st;
    if (!child.followed) {
        posix::file up;
        if (!posix::openat(child.fd(), posix::unchecked_name(".."), directory_flags | O_NOFOLLOW,
                           up) &&
            !posix::fstat(up.get(), st) && identity_of(st) == parent.id) {
            parent.reopened = std::move(up);
            ++m_open;
            --m_closed_through;
            return 0;
        }
    }
    // Down from the caller's level, which stays open, through the names that led here; each
    // level must still be the directory it was.
    posix::file at;
    int from = m_levels[0]->fd();
    for (std::size_t k = 1; k <= target; ++k) {
        const level& up = *m_levels[k - 1];
        const char* name = up.names.data() + up.records[up.current].name;
        posix::file next;
        if (const int err =
                posix::openat(from, posix::unchecked_name(name),
                              directory_flags | (m_levels[k]->followed ? 0 : O_NOFOLLOW), next))
            return gone_or_replaced(err) ? level_swapped : err;
        if (const int err = posix::fstat(next.get(), st))
            return err;
        if (!(identity_of(st) == m_levels[k]->id))
            return level_swapped;
        at = std::move(next);
        from = at.get();
    }
    parent.reopened = std::move(at);
    ++m_open;
    --m_closed_through;
    return 0;
}

int walker::leave(int* close_error) noexcept {
    int err = 0;
    if (!m_levels[m_top - 1]->open())
        err = reopen_parent();
    level& l = *m_levels[m_top];
    if (l.open())
        --m_open;
    const int closed = l.stream ? l.stream.close() : l.reopened.close();
    if (close_error)
        *close_error = closed;
    if (err)
        m_closed_through = m_top; // nothing above is usable
    --m_top;
    return err;
}

const std::string& walker::entry_text() const {
    m_text.resize(m_levels[m_top]->prefix);
    m_text += name();
    return m_text;
}

path walker::level_path() const {
    // As an entry's parent path: "d/" names the directory "d".
    std::string text(m_text, 0, m_levels[m_top]->prefix);
    text += 'x';
    return path(std::move(text)).parent_path();
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
