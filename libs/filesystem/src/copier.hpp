// SPDX-License-Identifier: MIT (see LICENSE)
// The copier behind copy() and copy_file() with copy_options: files through copy_file_range,
// whole trees through descriptors. Private to the library.
//
// A tree is read and written relative to open directories. Each source directory is opened
// below its parent's descriptor (with O_NOFOLLOW unless links are followed by request), each
// target directory is made and opened below its parent's with O_NOFOLLOW, and every entry is
// classified, opened, made or linked relative to those descriptors. No path inside either tree
// is resolved again, so a directory swapped for a link during the copy is never followed out of
// its tree, and nothing is written through a link in the target. What an entry's descriptor
// says (fstat) is what is copied, so an entry swapped between its classification and its
// opening is classified once more, never copied as what it was.
//
// The source is walked by the library's tree walker, and the target's directories are held the
// same way: beyond a bound the descriptors of middle levels are closed and reopened on the way
// back up through "..", checked by identity, so a copy of any depth holds a bounded number.
//
// The directories on the current branch are known by their identities: a source directory
// met again is a cycle of followed links (ELOOP), a directory that is both read and written is a
// copy onto itself (EEXIST). Both are refused before anything is written below it; a target
// inside the source is refused before anything is written at all.
//
// Directories are made owner-only while they are filled and get the source's bits when left, also
// when the copy stops early. Only a directory the copy made is ever re-permissioned: it is opened
// with O_NOFOLLOW and must be the one the mkdirat made (its identity read right after), so a name
// swapped for a link or another directory meanwhile is refused, never changed.
//
// A copy keeps the set-id bits of a file or directory only where its target has the source's
// owner and group (copy_mode.hpp).
#ifndef KORVO_FILESYSTEM_SRC_COPIER_HPP
#define KORVO_FILESYSTEM_SRC_COPIER_HPP

#include "copy_mode.hpp"
#include "file_copy.hpp"
#include "file_pool.hpp"
#include "frame.hpp"
#include "posix.hpp"
#include "status.hpp"
#include "walker.hpp"

#include <korvo/filesystem/copy_options.hpp>
#include <korvo/filesystem/path.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {
namespace tree_copy {

inline bool has(copy_options set, copy_options o) noexcept {
    return (set & o) != copy_options::none;
}

// What a source that is not a regular file is, as an error.
inline int kind_error(entry_kind k) noexcept {
    return k == entry_kind::directory ? EISDIR : ENOSYS;
}

// A directory of the current branch: the target, with the source's and the target's identities,
// and the entry's name in the source's listing one level up (null at the top). The source's
// levels are the tree walker's, whose listings hold the names while a child is copied. The
// target's descriptor is closed beyond a bound and reopened through ".." of the level below,
// checked against target_stat, as the walker does for the source.
struct level {
    posix::file target;
    const char* name = nullptr;
    struct stat source_stat {};
    struct stat target_stat {};
    bool created = false; // made by this copy: given the source's bits when left
    // With threads, the files of a directory the copy made go to the pool in batches, opened and
    // made there: the directories of the batches (dropped while a child is copied), and the
    // count of batches not done, which the level's bits and times wait for.
    std::shared_ptr<file_pool::dir_pair> batch;
    std::shared_ptr<std::atomic<std::size_t>> pending;

    level() = default;
    level(level&&) noexcept = default;
    level& operator=(level&&) noexcept = default;
    // A copy that stops still gives the directories it made their bits.
    ~level() {
        if (created && target)
            posix::fchmod(target.get(), copied_mode(source_stat, target_stat));
    }
};

// A directory left while the pool's threads still make its files, with its level: given its
// bits and times once they are done, or its bits when the copy stops first.
struct left_level {
    level dir;
    path from, to; // for the reports; empty when not needed
};

// One entry: the source `src_name` below src_dir, copied to `tgt_name` below tgt_dir (AT_FDCWD
// and the caller's paths at the top).
struct entry {
    int src_dir;
    const char* src_name;
    int tgt_dir;
    const char* tgt_name;
};

class copier {
public:
    ~copier() {
        if (m_pool)
            m_pool->finish(); // its threads use this copier's count: joined first
        restore_modes();
    }

    copier(const path& from, const path& to, copy_options options,
           const progress_observer* observer, const copy_error_handler* on_error, error_code* ec,
           const char* message, unsigned threads = 1) noexcept
        : m_threads(threads), m_from(from), m_to(to), m_options(options), m_ec(ec),
          m_message(message), m_observer(observer && *observer ? observer : nullptr),
          m_handler(on_error && *on_error ? on_error : nullptr),
          m_follow(!has(options, copy_options::copy_symlinks | copy_options::skip_symlinks |
                                     copy_options::create_symlinks)) {}

    // copy_file; false when nothing was copied.
    bool copy_file();
    // copy.
    void copy();

private:
    // Reports err with the source and target paths of the entry `name` of the deepest level (the
    // level itself for a null name); false, for the callers' returns.
    bool report_and_stop(int err, const char* name) {
        return report_and_stop(system_code(err), name);
    }
    // Inside the tree the handler may pass over the failure instead (passed() then tells).
    bool report_and_stop(const error_code& code, const char* name, bool may_pass = true) {
        if (may_pass && m_handler && !m_levels.empty() && code != canceled()) {
            bool go_on = false;
            if (m_pool) {
                // The pool's threads tell the handler of their files: one failure at a time.
                std::lock_guard<std::mutex> lock(m_pool->observing);
                go_on = (*m_handler)(source_path(name), target_path(name), code);
            } else {
                go_on = (*m_handler)(source_path(name), target_path(name), code);
            }
            if (go_on) {
                m_passed = true;
                return false;
            }
        }
        if (m_pool)
            m_pool->halt(); // its queued files are dropped; what it copied stays
        if (m_ec)
            error(code, m_ec, m_message); // the paths are not kept: not built
        else
            error(code, source_path(name), target_path(name), m_ec, m_message);
        return false;
    }
    // The same for a directory left while its files were made, whose paths were kept.
    bool report_left_and_stop(const error_code& code, const path& from, const path& to) {
        if (m_handler) {
            std::lock_guard<std::mutex> lock(m_pool->observing);
            if ((*m_handler)(from, to, code))
                return true;
        }
        m_pool->halt();
        if (m_ec)
            error(code, m_ec, m_message);
        else
            error(code, from, to, m_ec, m_message);
        return false;
    }
    // A branch that can no longer be reached on the way up: the copy cannot go on.
    bool report_branch_and_stop(int err) {
        return report_and_stop(system_code(err), nullptr, false);
    }
    // Whether the last failure was passed over by the handler; clears the answer.
    bool passed() noexcept { return std::exchange(m_passed, false); }
    static error_code canceled() noexcept {
        return system::errc::make_error_code(system::errc::operation_canceled);
    }
    path source_path(const char* name) const { return branch_path(m_from, name); }
    path target_path(const char* name) const {
        path p = branch_path(m_to, name);
        if (m_into)
            p /= m_into;
        return p;
    }
    path branch_path(const path& top, const char* name) const {
        if (m_levels.empty())
            return top;
        path p = top;
        for (std::size_t i = 1; i < m_levels.size(); ++i)
            p /= m_levels[i].name;
        if (name)
            p /= name;
        return p;
    }
    // Tells the observer of the entry `name` made; false when it stops the copy.
    bool notify(const char* name) {
        if (!m_observer)
            return true;
        bool go_on = true;
        if (m_pool) {
            // The pool's threads tell of their files: one entry at a time.
            std::lock_guard<std::mutex> lock(m_pool->observing);
            go_on = (*m_observer)(source_path(name), m_bytes + m_pool_bytes.load());
        } else {
            go_on = (*m_observer)(source_path(name), m_bytes);
        }
        return go_on || report_and_stop(canceled(), name);
    }

    // Opens the source `name` below dir, classified as k (a regular file or a directory), and
    // reads the descriptor's status, which is what counts.
    int open_source(int dir, const char* name, entry_kind k, posix::file& in,
                    struct stat& s) const {
        const int follow = m_follow ? 0 : O_NOFOLLOW;
        // A file is opened without blocking on a FIFO swapped in: its status refuses it.
        const int flags = k == entry_kind::directory
                              ? O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow
                              : O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | follow;
        const int err = posix::openat(dir, posix::unchecked_name(name), flags, in);
        return err ? err : posix::fstat(in.get(), s);
    }

    bool top_checks(const struct stat& f, const char* from, const char* to, struct stat& t,
                    bool& t_exists);
    bool copy_top_file(const entry& e);
    bool copy_top_directory(const entry& e);
    bool inside_source(const struct stat& source, const char* to);

    bool walk();
    bool leave();
    // Gives the directory of the level, left now, its owner, bits and times.
    int finish_level(level& l) const;
    // Finishes the directories left whose files are all made (all: the pool has ended); false,
    // with the failure reported, once the copy stops.
    bool finish_left(bool all);
    // Waits for the pool's jobs; false, with its failure reported, when one failed or the
    // observer stopped it.
    bool pool_failed();
    // Inside the tree with threads: the bytes of the file open on *m_in_owner, its bits, owner
    // and times go to the pool with out, its opened target.
    bool hand_to_pool(posix::file out, const struct stat& in_stat, const char* name, bool& copied);
    // With threads, inside a directory the copy made: the regular file `name` goes to the pool
    // whole, with the next few of its directory.
    bool batching() const noexcept { return m_threads > 1 && m_levels.back().created; }
    bool add_to_batch(const char* name);
    // The pool, started when the tree's first file goes to it.
    file_pool& pool();
    // Queues the names gathered; false, with the pool's failure reported, once it stopped.
    bool flush_batch();
    bool drain_pool() {
        if (!m_pool)
            return true;
        m_pool->finish();
        return m_pool->failure ? pool_failed() : finish_left(true);
    }
    // After the walk: waits for the pool; a failure of the walk, reported already, stands.
    bool drain_pool(bool walked) {
        if (walked)
            return drain_pool();
        if (m_pool)
            m_pool->finish();
        return false;
    }
    // Gives the directories made on the branch, closed ones reopened, the source's bits, when the
    // copy stops early.
    void restore_modes() noexcept;
    // Reopens the target of level i from the open target of level i + 1 through "..": 0, or
    // level_swapped when it is no longer the directory it was.
    int reopen_target(std::size_t i) noexcept;
    bool copy_entry(const char* name, entry_kind type);
    bool skipped(const entry& e, entry_kind k, const struct stat* f);
    bool enter(const entry& e, posix::file fd, const struct stat& s, bool top);

    // Copies the regular file open on `in` to the entry's target; `follow` follows a final link
    // there. An existing directory there receives the copy as its entry `into` when that is not
    // null, and is EISDIR otherwise. copied is false when an existing target was kept.
    bool copy_regular(const posix::file& in, const struct stat& in_stat, const entry& e,
                      bool follow, const char* into, bool& copied);
    bool copy_into(const posix::file& in, const struct stat& in_stat, const entry& e, bool follow,
                   const char* into, bool& copied);
    bool copy_contents(int in, int out, const struct stat& in_stat, const char* name);
    // Replaces the existing regular target of the entry through an atomic_file.
    bool replace_atomically(const posix::file& in, const struct stat& in_stat, const entry& e,
                            bool& copied);
    // 0 or the errno of the call that failed (readlinkat's EINVAL: the entry is no longer a link).
    // An existing link at the target is kept or replaced as an existing file would be; placed
    // tells whether a link was made.
    int copy_link(const entry& e, bool& placed);
    int replace_link(const entry& e, const struct stat& own, bool& placed);
    // Links the entry at its target. Not following links, what was linked must be a regular file:
    // otherwise the new name is taken back and false returned with `changed` set to its kind.
    bool hard_link(const entry& e, entry_kind& changed);
    // The error for an entry that is, once more, not the regular file it was listed as.
    static int changed_error(entry_kind k) noexcept {
        return k == entry_kind::symlink ? ELOOP : kind_error(k);
    }
    // Gives a directory the copy made, and could not open, the source's bits by its name.
    void set_mode_by_name(const entry& e, const struct stat& made, const struct stat& source);

    const unsigned m_threads;
    std::unique_ptr<file_pool> m_pool; // with threads > 1, once the tree's first file is met
    posix::file* m_in_owner = nullptr; // the source of the file being copied, when it may go
    std::atomic<std::uintmax_t> m_pool_bytes{0};
    std::string m_batch; // NUL-ended names of the deepest level's files, not queued yet
    unsigned m_batch_count = 0;
    const path& m_from;
    const path& m_to;
    const copy_options m_options;
    error_code* const m_ec;
    const char* const m_message;
    const progress_observer* const m_observer;
    const copy_error_handler* const m_handler;
    bool m_passed = false;
    const bool m_follow;          // links in the source are followed
    const char* m_into = nullptr; // a file is copied into the existing directory `to`: its name
    std::uintmax_t m_bytes = 0;
    std::vector<level> m_levels;
    std::vector<left_level> m_left;
    walker m_walker;                  // the source's levels
    std::size_t m_targets_closed = 0; // target levels [1, m_targets_closed] are closed
    file_copy_context m_file_copy;
    unsigned m_temp_serial = 0; // temporary names of replaced links
    std::string m_link_text;
};

} // namespace tree_copy
} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
