// SPDX-License-Identifier: MIT (see LICENSE)
// The one tree walker under the library's tree operations: a stack of directory levels on the
// heap, each opened relative to its parent's descriptor and listed whole when entered. Its users
// (the walk addition, remove_all) differ only in what they do per entry.
//
// A level's names are read into memory when it is entered, so a level's descriptor is needed only
// for calls relative to it, not for reading on: beyond a bound, the descriptors of middle levels
// are closed and, coming back up, reopened through ".." of the level being left, or else through
// the names from the nearest level still open, each checked by device and inode against what was
// seen going down. A level swapped meanwhile is reported (ESTALE), never entered. The walk thus
// holds a bounded number of descriptors whatever the depth.
//
// Only the entry being delivered or reported has its full path built: the text of the current
// branch is kept, and an entry's path replaces the previous name after it.
// Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_WALKER_HPP
#define KORVO_FILESYSTEM_SRC_WALKER_HPP

#include "posix.hpp"
#include "status.hpp"

#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {

// Orders the names of one directory; empty: by their bytes.
using name_order = std::function<bool(std::string_view, std::string_view)>;

// The error a level that changed identity while its descriptor was closed is reported with.
constexpr int level_swapped = ESTALE;

class walker {
public:
    struct settings {
        bool sorted = false;               // each directory's names in order
        const name_order* order = nullptr; // with sorted: the order (null: by bytes)
        std::size_t max_open = 16;         // descriptors of levels kept open at most
        // Each level's identity taken when it is opened, for on_branch() and branch(); without,
        // only where a check needs it (a level closed by the bound, a device compared), which
        // saves an fstat per directory in walks that never follow a link.
        bool identities = true;
    };

    walker() = default;
    explicit walker(const settings& s) : m_settings(s) {}
    walker(const walker&) = delete;
    walker& operator=(const walker&) = delete;

    // Takes the caller's directory, open on fd, as level 0 and lists it; `root` is its path as the
    // caller gave it. `chain` names directories above it that count as on its branch (the loop
    // check of enter()). 0 or the errno of the listing.
    int start(posix::file fd, const path& root, std::vector<file_identity> chain = {});

    // Moves to the next entry of the deepest level; false when it has none left (then leave(),
    // or the walk is over at depth 0), or when its listing failed after the names before it
    // (read_error() then).
    bool next() noexcept {
        level& l = *m_levels[m_top];
        if (l.next >= l.records.size())
            return false;
        l.current = l.next++;
        return true;
    }

    // The current entry: its name (which stays valid while deeper levels are walked), the kind
    // its record gives, its directory's descriptor, and the depth of that directory (0: the
    // caller's).
    const char* name() const noexcept {
        const level& l = *m_levels[m_top];
        return l.names.data() + l.records[l.current].name;
    }
    entry_kind record_kind() const noexcept { return kind_of_type(record_type()); }
    file_type record_type() const noexcept {
        const level& l = *m_levels[m_top];
        return static_cast<file_type>(l.records[l.current].type);
    }
    int dir_fd() const noexcept { return m_levels[m_top]->fd(); }
    // The error of the deepest level's listing once its names before it are passed, else 0.
    int read_error() const noexcept {
        const level& l = *m_levels[m_top];
        return l.next >= l.records.size() ? l.read_error : 0;
    }
    std::size_t depth() const noexcept { return m_top; }

    // fstatat of the current entry relative to its directory; follow: what a final link names.
    int stat(struct stat& st, bool follow) const noexcept {
        return posix::fstatat(dir_fd(), posix::unchecked_name(name()), st,
                              follow ? 0 : AT_SYMLINK_NOFOLLOW);
    }

    // Whether a directory of this identity is on the current branch (settings::identities).
    bool on_branch(const file_identity& id) const noexcept;
    // Whether a level of the current branch was entered through a followed link (or the walk
    // started below one), so that a directory met below may be one already on the branch.
    bool branch_followed() const noexcept {
        if (!m_chain.empty())
            return true;
        for (std::size_t i = 1; i <= m_top; ++i) {
            if (m_levels[i]->followed)
                return true;
        }
        return false;
    }

    // Opens the current entry as a directory (following a final link only with `follow`) and
    // makes it the deepest level, listed. ENOENT: it vanished; ELOOP or ENOTDIR: not a
    // directory (any more), or a link not followed; with `follow`, ELOOP with looped() for a
    // directory already on the branch; EXDEV with `device` set and another device. On a failure
    // nothing is entered; listing_failed() tells a listing that failed before its first name from
    // a failed opening (one that fails later is told by read_error()).
    int enter(bool follow, const dev_t* device = nullptr);
    // Makes the current entry's directory, already opened on fd by the caller (with the caller's
    // own checks; `followed`: through a link), the deepest level, listed. 0 or the errno of the
    // listing (listing_failed() then).
    int enter_opened(posix::file fd, const file_identity& id, bool followed);
    // The opening and checks of enter() alone, for a directory walked elsewhere; id is its
    // identity (left alone without settings::identities, `device` and `follow`).
    int open_entry(bool follow, const dev_t* device, posix::file& fd, file_identity& id) const;
    // The identities of the current branch, the chain above the root first
    // (settings::identities).
    std::vector<file_identity> branch() const;
    bool looped() const noexcept { return m_looped; }
    bool listing_failed() const noexcept { return m_listing_failed; }

    // Leaves the deepest level (depth() > 0): closes it, and the current entry is again the
    // directory just left, in its parent, whose descriptor is reopened when it was closed. 0 or
    // the errno of that reopening (level_swapped for a parent that is no longer the same); the
    // walk cannot go on after a failure. close_error, when given, receives the errno of closing
    // the level (0 on success).
    int leave(int* close_error = nullptr) noexcept;

    // The full path of the current entry, of the deepest level, and the text the entry's path
    // has (valid until the walk moves).
    path entry_path() const { return path(entry_text()); }
    path level_path() const;
    const std::string& entry_text() const;
    const path& root() const noexcept { return m_root; }

private:
    struct record {
        std::uint32_t name; // offset into names
        unsigned char type; // a file_type: what the record says
    };
    struct level {
        posix::dir_stream stream; // the listing's stream, which owns the descriptor
        posix::file reopened;     // the descriptor, once reopened after being closed
        std::string names;        // NUL-terminated names, one after another
        std::vector<record> records;
        std::size_t next = 0;
        std::size_t current = 0;
        int read_error = 0; // the listing failed after the names it holds
        file_identity id;
        bool id_known = false;  // id taken (always for a closed level)
        std::size_t prefix = 0; // length of the branch text up to and with this level's "/"
        bool followed = false;  // entered through a followed link

        int fd() const noexcept { return stream ? posix::dirfd(stream.get()) : reopened.get(); }
        bool open() const noexcept { return stream || reopened; }
        void close() noexcept {
            stream.close();
            reopened.close();
        }
    };

    // enter_opened() with the identity, or null when it is not taken yet.
    int enter_level(posix::file fd, const file_identity* id, bool followed);
    int list(level& l, posix::file& fd);
    void sort(level& l);
    void bound_open();
    int reopen_parent() noexcept;

    settings m_settings;
    path m_root;
    std::vector<file_identity> m_chain; // directories above the root on its branch
    // [0, m_top] in use; the rest keep their storage. Each on the heap: a level never moves, so
    // the names of the branch's levels stay where callers point at them while deeper levels are
    // added, and a walker that has not started holds no memory.
    std::vector<std::unique_ptr<level>> m_levels;
    std::size_t m_top = 0;
    std::size_t m_open = 0;           // levels with an open descriptor
    std::size_t m_closed_through = 0; // levels [1, m_closed_through] are closed
    mutable std::string m_text;       // the branch's text, then the current entry's name
    mutable bool m_looped = false;
    bool m_listing_failed = false;
};

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
