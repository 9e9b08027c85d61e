// SPDX-License-Identifier: MIT (see LICENSE)
// Copies with copy_options: files through copy_file_range, whole trees through descriptors.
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
#include <korvo/filesystem/atomic_file.hpp>

#include "copy_mode.hpp"
#include "file_copy.hpp"
#include "frame.hpp"
#include "posix.hpp"
#include "walker.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

// Target directories kept open at most; the source's are the walker's.
constexpr std::size_t target_bound = 16;
// Link texts: the buffer starts at 1024 bytes and doubles up to this.
constexpr std::size_t link_text_max = std::size_t(16) << 20;

bool has(copy_options set, copy_options o) noexcept {
    return (set & o) != copy_options::none;
}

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

enum class kind { unknown, regular, directory, symlink, other };

kind kind_of(mode_t mode) noexcept {
    if (S_ISREG(mode))
        return kind::regular;
    if (S_ISDIR(mode))
        return kind::directory;
    if (S_ISLNK(mode))
        return kind::symlink;
    return kind::other;
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool newer(const struct stat& a, const struct stat& b) noexcept {
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// What a source that is not a regular file is, as an error.
int kind_error(kind k) noexcept {
    return k == kind::directory ? EISDIR : ENOSYS;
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

    level() = default;
    level(level&&) noexcept = default;
    level& operator=(level&&) noexcept = default;
    // A copy that stops still gives the directories it made their bits.
    ~level() {
        if (created && target)
            posix::fchmod(target.get(), copied_mode(source_stat, target_stat));
    }
};

// The bytes of regular files inside a tree, copied by threads while the calling thread walks:
// each job holds the source and the opened target, and the thread that takes it copies the
// bytes, sets the bits and closes both. At most a few jobs per thread wait, so the descriptors
// in flight stay bounded. The first failure the handler does not pass over, or the observer's
// stop, stops the copy; the observer and the handler are called one file at a time.
class file_pool {
public:
    struct job {
        posix::file in, out;
        struct stat in_stat {};
        path from, to; // for the observer and the reports; empty when neither needs them
    };

    file_pool(unsigned threads, const progress_observer* observer,
              const copy_error_handler* handler, copy_options options)
        : m_observer(observer), m_handler(handler), m_options(options),
          m_limit(4 * static_cast<std::size_t>(threads)) {
        try {
            for (unsigned i = 0; i < threads; ++i)
                m_threads.emplace_back([this] { work(); });
        } catch (...) {
            finish();
            throw;
        }
    }
    file_pool(const file_pool&) = delete;
    file_pool& operator=(const file_pool&) = delete;
    ~file_pool() { finish(); }

    // Queues a job, waiting while the queue is full; false once the copy has stopped.
    bool push(job&& j) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [&] { return m_jobs.size() < m_limit || m_stop; });
        if (m_stop)
            return false;
        m_jobs.push_back(std::move(j));
        m_ready.notify_one();
        return true;
    }
    // Waits for every job and the threads.
    void finish() noexcept {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_ready.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }
    bool stopped() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stop;
    }
    // Stops without a failure of its own: the walk's is reported.
    void halt() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_room.notify_all();
    }

    std::atomic<std::uintmax_t>* bytes = nullptr; // the copy's running total
    error_code failure;                           // the first, with its paths
    path failure_from, failure_to;
    std::mutex observing; // held while the observer or the handler is called

private:
    void work();
    int copy_bytes(job& j, file_copy_context& context);
    void stop_with(const error_code& code, const job& j) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!failure) {
            failure = code;
            failure_from = j.from;
            failure_to = j.to;
        }
        m_stop = true;
        m_room.notify_all();
    }

    const progress_observer* m_observer;
    const copy_error_handler* m_handler; // asked whether to go on past a file that failed
    const copy_options m_options;
    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_room;
    std::deque<job> m_jobs;
    bool m_stop = false, m_closing = false;
    std::vector<std::thread> m_threads;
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
    bool fail(int err, const char* name) { return fail(system_code(err), name); }
    // Inside the tree the handler may pass over the failure instead (passed() then tells).
    bool fail(const error_code& code, const char* name, bool may_pass = true) {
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
    // A branch that can no longer be reached on the way up: the copy cannot go on.
    bool fail_branch(int err) { return fail(system_code(err), nullptr, false); }
    // Whether the last failure was passed over by the handler; clears the answer.
    bool passed() noexcept { return std::exchange(m_passed, false); }
    static error_code canceled() noexcept {
        return system::errc::make_error_code(system::errc::operation_canceled);
    }
    static error_code system_code(int err) noexcept {
        return error_code(err, system::system_category());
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
        return go_on || fail(canceled(), name);
    }

    // Opens the source `name` below dir, classified as k (a regular file or a directory), and
    // reads the descriptor's status, which is what counts.
    int open_source(int dir, const char* name, kind k, posix::file& in, struct stat& s) const {
        const int follow = m_follow ? 0 : O_NOFOLLOW;
        // A file is opened without blocking on a FIFO swapped in: its status refuses it.
        const int flags = k == kind::directory
                              ? O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow
                              : O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | follow;
        const int err = posix::openat(dir, name, flags, in);
        return err ? err : posix::fstat(in.get(), s);
    }

    bool top_checks(const struct stat& f, const char* from, const char* to, struct stat& t,
                    bool& t_exists);
    bool copy_top_file(const entry& e);
    bool copy_top_directory(const entry& e);
    bool inside_source(const struct stat& source, const char* to);

    bool walk();
    bool leave();
    // Waits for the pool's jobs; false, with its failure reported, when one failed or the
    // observer stopped it.
    bool pool_failed();
    bool drain_pool() { return !m_pool || (m_pool->finish(), !m_pool->failure) || pool_failed(); }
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
    bool copy_entry(const char* name, posix::record_type type);
    bool skipped(const entry& e, kind k, const struct stat* f);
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
    bool hard_link(const entry& e, kind& changed);
    // The error for an entry that is, once more, not the regular file it was listed as.
    static int changed_error(kind k) noexcept { return k == kind::symlink ? ELOOP : kind_error(k); }
    // Gives a directory the copy made, and could not open, the source's bits by its name.
    void set_mode_by_name(const entry& e, const struct stat& made, const struct stat& source);

    const unsigned m_threads;
    std::unique_ptr<file_pool> m_pool; // with threads > 1, once the tree's first file is met
    posix::file* m_in_owner = nullptr; // the source of the file being copied, when it may go
    std::atomic<std::uintmax_t> m_pool_bytes{0};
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
    walker m_walker;                  // the source's levels
    std::size_t m_targets_closed = 0; // target levels [1, m_targets_closed] are closed
    file_copy_context m_file_copy;
    unsigned m_temp_serial = 0; // temporary names of replaced links
    std::string m_link_text;
};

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
    int err = posix::openat(e.tgt_dir, e.tgt_name,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            in_stat.st_mode & 0777, out);
    bool fresh = !err;
    if (err == EEXIST) {
        struct stat t;
        err = posix::fstatat(e.tgt_dir, e.tgt_name, t, follow ? 0 : AT_SYMLINK_NOFOLLOW);
        if (err == ENOENT && follow) {
            // A dangling link, followed: the file it names is made.
            err = posix::openat(e.tgt_dir, e.tgt_name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY,
                                in_stat.st_mode & 0777, out);
        } else if (!err) {
            if (S_ISDIR(t.st_mode) && into)
                return copy_into(in, in_stat, e, follow, into, copied);
            if (!S_ISREG(t.st_mode))
                return fail(S_ISDIR(t.st_mode) ? EISDIR : EEXIST, name);
            if (same_file(t, in_stat))
                return fail(EEXIST, name);
            if (has(m_options, copy_options::skip_existing))
                return true;
            if (has(m_options, copy_options::update_existing)) {
                if (!newer(in_stat, t))
                    return true;
            } else if (!has(m_options, copy_options::overwrite_existing)) {
                return fail(EEXIST, name);
            }
            if (has(m_options, copy_options::atomic_replace))
                return replace_atomically(in, in_stat, e, copied);
            err = posix::openat(
                e.tgt_dir, e.tgt_name,
                O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW), out);
            if (err == ELOOP && !follow)
                err = EEXIST; // a link swapped in is not written through
        }
    }
    if (err)
        return fail(err, name);
    if (!fresh) {
        // Whatever the name leads to now must be a regular file other than the source.
        struct stat t;
        if (const int e2 = posix::fstat(out.get(), t))
            return fail(e2, name);
        if (!S_ISREG(t.st_mode) || same_file(t, in_stat))
            return fail(EEXIST, name);
        if (const int e2 = posix::ftruncate(out.get(), 0))
            return fail(e2, name);
    }
    if (m_in_owner && m_threads > 1) {
        // Inside the tree with threads: the bytes, the bits, the owner and the times are the
        // pool's.
        if (!m_pool) {
            m_pool.reset(new file_pool(m_threads, m_observer, m_handler, m_options));
            m_pool->bytes = &m_pool_bytes;
        }
        file_pool::job j;
        j.in = std::move(*m_in_owner);
        j.out = std::move(out);
        j.in_stat = in_stat;
        if (!m_ec || m_observer || m_handler) {
            j.from = source_path(name);
            j.to = target_path(name);
        }
        copied = true;
        if (!m_pool->push(std::move(j)))
            return pool_failed();
        return true;
    }
    if (!copy_contents(in.get(), out.get(), in_stat, name))
        return false;
    if (const int e2 = finish_file(out.get(), in_stat, m_options))
        return fail(e2, name);
    if (const int e2 = out.close())
        return fail(e2, name);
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
        return fail(err, name);
    const int out = f.native_handle();
    if (!copy_contents(in.get(), out, in_stat, name))
        return false; // f's destruction drops the new file: the target stays whole
    if (const int err = finish_file(out, in_stat, m_options))
        return fail(err, name);
    error_code ec;
    f.commit(ec);
    if (ec)
        return fail(ec.value(), name);
    copied = true;
    return notify(name);
}

bool copier::copy_into(const posix::file& in, const struct stat& in_stat, const entry& e,
                       bool follow, const char* into, bool& copied) {
    posix::file dir;
    if (const int err =
            posix::openat(e.tgt_dir, e.tgt_name,
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), dir))
        return fail(err == ELOOP ? EEXIST : err, e.src_name);
    m_into = into;
    const bool done = copy_regular(in, in_stat, entry{e.src_dir, e.src_name, dir.get(), into},
                                   follow, nullptr, copied);
    m_into = nullptr;
    if (!done)
        return false;
    if (const int err = dir.close())
        return fail(err, e.src_name);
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
    return !err || fail(err, name);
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
        const int err = posix::fstatat(e.src_dir, e.src_name, own, AT_SYMLINK_NOFOLLOW);
        return err ? err : S_ISLNK(own.st_mode) ? 0 : EINVAL; // EINVAL: no longer a link
    };
    if (keep) {
        if (const int err = read_own())
            return err;
    }
    for (std::size_t size = 1024;; size *= 2) {
        m_link_text.resize(size);
        std::size_t len = 0;
        if (const int err = posix::readlinkat(e.src_dir, e.src_name, &m_link_text[0], size, len))
            return err;
        if (len < size) {
            m_link_text.resize(len);
            break;
        }
        if (size >= link_text_max)
            return ENAMETOOLONG;
    }
    int err = posix::symlinkat(m_link_text.c_str(), e.tgt_dir, e.tgt_name);
    if (!err) {
        placed = true;
        return keep ? finish_link(e.tgt_dir, e.tgt_name, own, m_options) : 0;
    }
    if (err != EEXIST)
        return err;
    // A link already there is refreshed as a file would be; anything else is kept.
    struct stat t;
    if ((err = posix::fstatat(e.tgt_dir, e.tgt_name, t, AT_SYMLINK_NOFOLLOW)))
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
        err = posix::symlinkat(m_link_text.c_str(), e.tgt_dir, temp.c_str());
    }
    if (err)
        return err;
    err = finish_link(e.tgt_dir, temp.c_str(), own, m_options);
    if (!err)
        err = posix::renameat(e.tgt_dir, temp.c_str(), e.tgt_dir, e.tgt_name);
    if (err) {
        posix::unlinkat(e.tgt_dir, temp.c_str(), 0);
        return err;
    }
    placed = true;
    return 0;
}

bool copier::hard_link(const entry& e, kind& changed) {
    changed = kind::unknown;
    // A followed link is linked as the file it names, as copying would have copied that file.
    if (const int err = posix::linkat(e.src_dir, e.src_name, e.tgt_dir, e.tgt_name,
                                      m_follow ? AT_SYMLINK_FOLLOW : 0))
        return fail(err, e.src_name);
    if (!m_follow) {
        // linkat without following links whatever the name holds at that instant, a link
        // swapped in too: the new name must hold a regular file, or it is taken back.
        struct stat t;
        int err = posix::fstatat(e.tgt_dir, e.tgt_name, t, AT_SYMLINK_NOFOLLOW);
        if (!err && !S_ISREG(t.st_mode)) {
            err = posix::unlinkat(e.tgt_dir, e.tgt_name, 0);
            if (!err) {
                changed = kind_of(t.st_mode);
                return false;
            }
        }
        if (err)
            return fail(err, e.src_name);
    }
    return notify(e.src_name);
}

void copier::set_mode_by_name(const entry& e, const struct stat& made, const struct stat& source) {
    struct stat now;
    if (!posix::fstatat(e.tgt_dir, e.tgt_name, now, AT_SYMLINK_NOFOLLOW) && same_file(now, made) &&
        S_ISDIR(now.st_mode))
        posix::fchmodat(e.tgt_dir, e.tgt_name, copied_mode(source, made), AT_SYMLINK_NOFOLLOW);
}

//
// The tree.
//

// Opens the target directory for the source directory open on fd (status s), making it when
// missing, and adds both as the deepest level. An existing top target may be reached through a
// link (the directory it names receives the copy, its own bits untouched); a directory made here,
// and every directory inside the tree, is entered only as itself.
bool copier::enter(const entry& e, posix::file fd, const struct stat& s, bool top) {
    const char* name = top ? nullptr : e.src_name;
    for (const level& l : m_levels) {
        if (same_file(s, l.source_stat))
            return fail(ELOOP, e.src_name);
        if (same_file(s, l.target_stat))
            return fail(EEXIST, e.src_name);
    }
    level l;
    // The source is listed first: nothing is made for a directory that cannot be read.
    if (const int err = top ? m_walker.start(std::move(fd), m_from)
                            : m_walker.enter_opened(std::move(fd), identity_of(s), m_follow))
        return fail(err, e.src_name);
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
        return up ? fail_branch(up) : fail(err, e.src_name);
    };

    int err = posix::mkdirat(e.tgt_dir, e.tgt_name, S_IRWXU);
    const bool made = !err;
    if (err && err != EEXIST)
        return refuse(err);
    struct stat made_stat {};
    if (made) {
        // What the name holds right after: the directory made, or what replaced it.
        err = posix::fstatat(e.tgt_dir, e.tgt_name, made_stat, AT_SYMLINK_NOFOLLOW);
        if (!err && !S_ISDIR(made_stat.st_mode))
            err = EEXIST;
        if (err)
            return refuse(err);
    }
    err = posix::openat(e.tgt_dir, e.tgt_name,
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
        return up ? fail_branch(up) : fail(err, e.src_name);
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

bool copier::pool_failed() {
    m_pool->finish();
    const error_code code = m_pool->failure;
    if (!code)
        return false; // stopped by the walk's own failure, reported already
    if (m_ec)
        error(code, m_ec, m_message);
    else
        error(code, m_pool->failure_from, m_pool->failure_to, m_ec, m_message);
    return false;
}

void file_pool::work() {
    file_copy_context context; // this thread's
    for (;;) {
        job j;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ready.wait(lock, [&] { return !m_jobs.empty() || m_closing; });
            if (m_jobs.empty())
                return;
            j = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_room.notify_one();
            if (m_stop)
                continue; // dropped: closed with the job
        }
        if (const int err = copy_bytes(j, context)) {
            const error_code code =
                err == copy_stopped
                    ? system::errc::make_error_code(system::errc::operation_canceled)
                    : error_code(err, system::system_category());
            if (err != copy_stopped && m_handler) {
                std::lock_guard<std::mutex> lock(observing);
                if (!stopped() && (*m_handler)(j.from, j.to, code))
                    continue; // passed over: the copy goes on
            }
            stop_with(code, j);
            continue;
        }
        if (m_observer) {
            std::lock_guard<std::mutex> lock(observing);
            if (!stopped() && !(*m_observer)(j.from, bytes->load()))
                stop_with(system::errc::make_error_code(system::errc::operation_canceled), j);
        }
    }
}

// The bytes of j.in into j.out as the copy's one thread copies them, then the owner, bits and
// times, and the closes. 0, an errno, or copy_stopped when the observer stopped the copy.
int file_pool::copy_bytes(job& j, file_copy_context& context) {
    // The observer hears of the bytes every few MiB during one file, one thread at a time.
    struct progress final : copy_progress {
        file_pool& pool;
        const job& j;
        progress(file_pool& p, const job& j_) : pool(p), j(j_) {}
        void count(std::uintmax_t n) override {
            pool.bytes->fetch_add(n, std::memory_order_relaxed);
        }
        bool go_on() override {
            if (!pool.m_observer)
                return true;
            std::lock_guard<std::mutex> lock(pool.observing);
            return (*pool.m_observer)(j.from, pool.bytes->load());
        }
    } told(*this, j);
    if (const int err = copy_file_data(j.in.get(), j.out.get(), j.in_stat, context, told))
        return err;
    if (const int err = finish_file(j.out.get(), j.in_stat, m_options))
        return err;
    if (const int err = j.out.close())
        return err;
    return j.in.close();
}

int copier::reopen_target(std::size_t i) noexcept {
    level& l = m_levels[i];
    posix::file up;
    struct stat st;
    if (posix::openat(m_levels[i + 1].target.get(), "..",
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
            return fail_branch(err);
    }
    if (m_levels.size() >= 2 && !m_levels[m_levels.size() - 2].target) {
        if (const int err = reopen_target(m_levels.size() - 2))
            return fail_branch(err);
        --m_targets_closed;
    }
    level& l = m_levels.back();
    int err = 0;
    if (l.created) {
        l.created = false;
        bool owner_kept = false;
        err = keep_owner(l.target.get(), l.source_stat, m_options, owner_kept);
        if (!err)
            err = posix::fchmod(
                l.target.get(),
                copied_mode(l.source_stat, owner_kept ? l.source_stat : l.target_stat));
    }
    if (!err && has(m_options, copy_options::preserve_times)) {
        // A refreshed directory whose modification time is already the source's is left alone;
        // its access time only says it was read.
        struct stat now;
        err = posix::fstat(l.target.get(), now);
        if (!err && (now.st_mtim.tv_sec != l.source_stat.st_mtim.tv_sec ||
                     now.st_mtim.tv_nsec != l.source_stat.st_mtim.tv_nsec))
            err = keep_times(l.target.get(), l.source_stat, m_options);
    }
    const int close_err = l.target.close();
    if (!err)
        err = closed ? closed : close_err;
    const bool done = !err || fail(err, nullptr);
    m_levels.pop_back();
    return done;
}

bool copier::walk() {
    while (!m_levels.empty()) {
        if (m_walker.next()) {
            if (!copy_entry(m_walker.name(), m_walker.record_posix_type()) && !passed())
                return false;
            continue;
        }
        if (const int err = m_walker.read_error()) {
            // What is left of the directory is given up, when the handler goes on.
            if (!fail(err, nullptr) && !passed())
                return false;
        }
        if (!leave() && !passed())
            return false;
    }
    return true;
}

// An entry the options leave alone is still refused, as a copy of it would be, when its target
// is of another kind, the same file, or a regular file where the source has a directory.
bool copier::skipped(const entry& e, kind k, const struct stat* f) {
    struct stat fs;
    if (!f) {
        if (const int err =
                posix::fstatat(e.src_dir, e.src_name, fs, m_follow ? 0 : AT_SYMLINK_NOFOLLOW))
            return fail(err, e.src_name);
        f = &fs;
    }
    struct stat t;
    const int err = posix::fstatat(e.tgt_dir, e.tgt_name, t, AT_SYMLINK_NOFOLLOW);
    if (not_found_error(err))
        return true;
    if (err)
        return fail(err, e.src_name);
    if (kind_of(t.st_mode) == kind::other || same_file(*f, t) ||
        (k == kind::directory && S_ISREG(t.st_mode)))
        return fail(EEXIST, e.src_name);
    return true;
}

bool copier::copy_entry(const char* name, posix::record_type type) {
    const level& l = m_levels.back();
    const entry e{m_walker.dir_fd(), name, l.target.get(), name};
    const bool recursive = has(m_options, copy_options::recursive);
    for (bool retried = false;; retried = true) {
        // The listing's type spares a status query; the descriptor's status decides below.
        kind k = kind::unknown;
        if (!retried) {
            if (type == posix::record_type::regular)
                k = kind::regular;
            else if (type == posix::record_type::directory)
                k = kind::directory;
            else if (type == posix::record_type::symlink && !m_follow)
                k = kind::symlink;
        }
        struct stat f;
        const bool classified = k == kind::unknown;
        if (classified) {
            if (const int err =
                    posix::fstatat(e.src_dir, name, f, m_follow ? 0 : AT_SYMLINK_NOFOLLOW))
                return fail(err, name);
            k = kind_of(f.st_mode);
        }
        const struct stat* known = classified ? &f : nullptr;

        switch (k) {
        case kind::symlink: {
            if (has(m_options, copy_options::skip_symlinks))
                return skipped(e, k, known);
            // copy_symlinks: the tree never sees create_symlinks, refused at its top.
            bool placed = false;
            const int err = copy_link(e, placed);
            if (err == EINVAL && !retried)
                continue; // no longer a link
            if (err)
                return fail(err, name);
            return !placed || notify(name);
        }
        case kind::regular:
            if (has(m_options, copy_options::directories_only))
                return skipped(e, k, known);
            if (has(m_options, copy_options::create_hard_links)) {
                kind changed = kind::unknown;
                if (hard_link(e, changed))
                    return true;
                if (changed == kind::unknown)
                    return false;
                if (!retried)
                    continue;
                return fail(changed_error(changed), name);
            }
            break;
        case kind::directory:
            if (!recursive)
                return skipped(e, k, known);
            break;
        default:
            return fail(ENOSYS, name);
        }

        posix::file in;
        struct stat s;
        if (const int err = open_source(e.src_dir, name, k, in, s)) {
            if ((err == ELOOP || err == ENOTDIR) && !retried)
                continue; // no longer what it was
            return fail(err, name);
        }
        const kind actual = kind_of(s.st_mode);
        if (actual != k) {
            if (!retried)
                continue;
            return fail(kind_error(actual), name);
        }
        if (k == kind::directory)
            return enter(e, std::move(in), s, false);
        bool copied = false;
        m_in_owner = &in;
        const bool done = copy_regular(in, s, e, false, name, copied);
        m_in_owner = nullptr;
        if (!done)
            return false;
        if (const int err = in.close())
            return fail(err, name);
        return true;
    }
}

//
// The top.
//

// The checks before anything is done: the target must not be the source, nor of another kind,
// nor a regular file where the source is a directory.
bool copier::top_checks(const struct stat& f, const char* from, const char* to, struct stat& t,
                        bool& t_exists) {
    const bool follow_target =
        !has(m_options, copy_options::create_symlinks | copy_options::skip_symlinks);
    const int err = posix::fstatat(AT_FDCWD, to, t, follow_target ? 0 : AT_SYMLINK_NOFOLLOW);
    t_exists = !err;
    if (err && !not_found_error(err))
        return fail(err, nullptr);
    if (!t_exists)
        return true;
    // The same file when both are followed.
    bool same = false;
    if (m_follow && follow_target) {
        same = same_file(f, t);
    } else {
        struct stat f2, t2;
        same = !posix::fstatat(AT_FDCWD, from, f2, 0) && !posix::fstatat(AT_FDCWD, to, t2, 0) &&
               same_file(f2, t2);
    }
    if (same || kind_of(t.st_mode) == kind::other || (S_ISDIR(f.st_mode) && S_ISREG(t.st_mode)))
        return fail(EEXIST, nullptr);
    return true;
}

bool copier::copy_top_file(const entry& e) {
    if (has(m_options, copy_options::create_symlinks)) {
        if (const int err = posix::symlinkat(e.src_name, AT_FDCWD, e.tgt_name))
            return fail(err, nullptr);
        return notify(nullptr);
    }
    if (has(m_options, copy_options::create_hard_links)) {
        kind changed = kind::unknown;
        return hard_link(e, changed) ||
               (changed != kind::unknown && fail(changed_error(changed), nullptr));
    }

    posix::file in;
    struct stat s;
    if (const int err = open_source(AT_FDCWD, e.src_name, kind::regular, in, s))
        return fail(err, nullptr);
    if (!S_ISREG(s.st_mode))
        return fail(kind_error(kind_of(s.st_mode)), nullptr);
    // An existing directory `to` receives the copy under the source's name.
    const path name = m_from.filename();
    bool copied = false;
    if (!copy_regular(in, s, e, true, name.c_str(), copied))
        return false;
    if (const int err = in.close())
        return fail(err, nullptr);
    return true;
}

// Whether the directory `to` (or, while it is missing, the directory that will hold it) is the
// source or lies below it; its ancestors are followed up through "..". A walk that cannot go on
// finds nothing: the branch checks of the copy still refuse to write into what it reads.
bool copier::inside_source(const struct stat& source, const char* to) {
    posix::file d;
    if (posix::openat(AT_FDCWD, to, posix::open_to_name | O_DIRECTORY | O_CLOEXEC, d)) {
        path parent = m_to;
        if (parent.filename() == dot_path())
            parent = parent.parent_path(); // "to/" names to
        parent = parent.parent_path();
        const char* p = parent.empty() ? "." : posix::text(parent);
        if (!p || posix::openat(AT_FDCWD, p, posix::open_to_name | O_DIRECTORY | O_CLOEXEC, d))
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
        if (posix::openat(d.get(), "..", posix::open_to_name | O_DIRECTORY | O_CLOEXEC, up) ||
            posix::fstat(up.get(), up_st) || same_file(up_st, st))
            return false; // the root, or no way up
        d = std::move(up);
        st = up_st;
    }
}

bool copier::copy_top_directory(const entry& e) {
    if (has(m_options, copy_options::create_symlinks))
        return fail(EISDIR, nullptr);
    if (!has(m_options, copy_options::recursive) && m_options != copy_options::none)
        return true; // nothing to do
    // The source is opened first: nothing is made for a directory that cannot be read.
    posix::file in;
    struct stat s;
    if (const int err = open_source(AT_FDCWD, e.src_name, kind::directory, in, s))
        return fail(err, nullptr);
    if (inside_source(s, e.tgt_name))
        return fail(EEXIST, nullptr);
    const bool walked = enter(e, std::move(in), s, true) && walk();
    return drain_pool(walked);
}

void copier::copy() {
    const char* from = posix::text(m_from);
    const char* to = posix::text(m_to);
    if (!valid(m_options) || !from || !to) {
        fail(EINVAL, nullptr);
        return;
    }
    struct stat f;
    if (const int err = posix::fstatat(AT_FDCWD, from, f, m_follow ? 0 : AT_SYMLINK_NOFOLLOW)) {
        fail(err, nullptr);
        return;
    }
    struct stat t;
    bool t_exists = false;
    if (!top_checks(f, from, to, t, t_exists))
        return;
    const entry e{AT_FDCWD, from, AT_FDCWD, to};
    bool done = true;
    switch (kind_of(f.st_mode)) {
    case kind::symlink:
        if (has(m_options, copy_options::skip_symlinks))
            break;
        if (!has(m_options, copy_options::copy_symlinks)) {
            // create_symlinks makes links to files only; an existing target is kept.
            done = fail(t_exists ? EEXIST : EINVAL, nullptr);
            break;
        }
        {
            bool placed = false;
            if (const int err = copy_link(e, placed))
                done = fail(err, nullptr);
            else
                done = !placed || notify(nullptr);
        }
        break;
    case kind::regular:
        if (!has(m_options, copy_options::directories_only))
            done = copy_top_file(e);
        break;
    case kind::directory:
        done = copy_top_directory(e);
        break;
    default:
        done = fail(ENOSYS, nullptr);
        break;
    }
    if (done)
        succeed(m_ec);
}

bool copier::copy_file() {
    const char* from = posix::text(m_from);
    const char* to = posix::text(m_to);
    if (!valid(m_options) || !from || !to)
        return fail(EINVAL, nullptr);
    posix::file in;
    struct stat s;
    // The status first: a FIFO or device is never opened.
    int err = posix::stat(m_from, s);
    if (!err && !S_ISREG(s.st_mode))
        err = kind_error(kind_of(s.st_mode));
    if (!err)
        err = posix::openat(AT_FDCWD, from, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, in);
    if (!err)
        err = posix::fstat(in.get(), s);
    if (!err && !S_ISREG(s.st_mode))
        err = kind_error(kind_of(s.st_mode));
    if (err)
        return fail(err, nullptr);
    bool copied = false;
    if (!copy_regular(in, s, entry{AT_FDCWD, from, AT_FDCWD, to}, true, nullptr, copied))
        return false;
    if (const int e2 = in.close())
        return fail(e2, nullptr);
    succeed(m_ec);
    return copied;
}

} // namespace

bool copy_file(const path& from, const path& to, copy_options options, error_code* ec) {
    return copier(from, to, options, nullptr, nullptr, ec, copy_file_message).copy_file();
}

void copy(const path& from, const path& to, copy_options options, const progress_observer* observer,
          error_code* ec) {
    copier(from, to, options, observer, nullptr, ec, copy_message).copy();
}

void copy(const path& from, const path& to, copy_options options, const progress_observer* observer,
          const copy_error_handler* on_error, unsigned threads, error_code* ec) {
    copier(from, to, options, observer, on_error, ec, copy_message, threads).copy();
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
