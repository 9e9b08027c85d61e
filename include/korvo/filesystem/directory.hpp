// Directory entries and the directory iterators.
#ifndef KORVO_FILESYSTEM_DIRECTORY_HPP
#define KORVO_FILESYSTEM_DIRECTORY_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <new>
#include <stack>
#include <utility>
#include <vector>

namespace korvo {
namespace filesystem {

// One entry of a directory: its full path and two lazily cached statuses, one following
// symbolic links and one of the entry itself. A cached status counts when status_known() holds;
// a status that fails it (status_unavailable, or other_file with perms_unknown) is asked for
// again on the next query. A filled cache is never refreshed from the disk.
class KORVO_FILESYSTEM_DECL directory_entry {
public:
    directory_entry() noexcept {}
    explicit directory_entry(const path& p, file_status st = file_status(),
                             file_status symlink_st = file_status())
        : m_path(p), m_status(st), m_symlink_status(symlink_st) {}

    void assign(const path& p, file_status st = file_status(),
                file_status symlink_st = file_status()) {
        m_path = p;
        m_status = st;
        m_symlink_status = symlink_st;
    }
    // Takes over the path's storage.
    void assign(filesystem::path&& p, file_status st = file_status(),
                file_status symlink_st = file_status()) noexcept {
        m_path = std::move(p);
        m_status = st;
        m_symlink_status = symlink_st;
    }
    // Replaces the last element of the path and both statuses.
    void replace_filename(const path& p, file_status st = file_status(),
                          file_status symlink_st = file_status()) {
        m_path.remove_filename();
        m_path /= p;
        m_status = st;
        m_symlink_status = symlink_st;
    }

    const filesystem::path& path() const noexcept { return m_path; }
    operator const filesystem::path&() const noexcept { return m_path; }

    // The status following links: from the cache, from a cached link status that is not a
    // link, or from one stat. Reports as filesystem::status() does ("korvo::filesystem::status",
    // ENOENT and ENOTDIR give missing_file and are cached); an answer from the cache clears ec.
    file_status status() const { return m_get_status(); }
    file_status status(system::error_code& ec) const noexcept { return m_get_status(&ec); }
    // The status of the entry itself: from the cache or from one lstat. Reports likewise.
    file_status symlink_status() const { return m_get_symlink_status(); }
    file_status symlink_status(system::error_code& ec) const noexcept {
        return m_get_symlink_status(&ec);
    }

    file_status m_get_status(system::error_code* ec = nullptr) const;
    file_status m_get_symlink_status(system::error_code* ec = nullptr) const;

    // Entries compare by path.
    friend bool operator==(const directory_entry& l, const directory_entry& r) {
        return l.m_path == r.m_path;
    }
    friend bool operator!=(const directory_entry& l, const directory_entry& r) {
        return l.m_path != r.m_path;
    }
    friend bool operator<(const directory_entry& l, const directory_entry& r) {
        return l.m_path < r.m_path;
    }
    friend bool operator<=(const directory_entry& l, const directory_entry& r) {
        return l.m_path <= r.m_path;
    }
    friend bool operator>(const directory_entry& l, const directory_entry& r) {
        return l.m_path > r.m_path;
    }
    friend bool operator>=(const directory_entry& l, const directory_entry& r) {
        return l.m_path >= r.m_path;
    }

private:
    filesystem::path m_path;
    mutable file_status m_status;
    mutable file_status m_symlink_status;
};

// Writes the entry's path as path's operator<< does.
KORVO_FILESYSTEM_DECL std::ostream& operator<<(std::ostream& os, const directory_entry& de);

class directory_iterator;

namespace detail {

// A counted reference to a heap state T with an atomic `ref_count` member, shared by the copies
// of an iterator: a copy takes a reference, assignment takes the other's reference and drops its
// own, and the reference that brings the count to 0 deletes the state. Null for an end iterator.
template <class T>
class counted_ref {
public:
    counted_ref() noexcept = default;
    // Takes the first reference to a new state (null gives a null reference).
    explicit counted_ref(T* p) noexcept : m_p(acquire(p)) {}
    counted_ref(const counted_ref& that) noexcept : m_p(acquire(that.m_p)) {}
    counted_ref(counted_ref&& that) noexcept : m_p(that.m_p) { that.m_p = nullptr; }
    counted_ref& operator=(const counted_ref& that) noexcept {
        counted_ref tmp(that);
        std::swap(m_p, tmp.m_p);
        return *this;
    }
    counted_ref& operator=(counted_ref&& that) noexcept {
        std::swap(m_p, that.m_p);
        return *this;
    }
    ~counted_ref() { release(m_p); }

    // Drops this reference; the reference is null afterwards.
    void reset() noexcept { release(std::exchange(m_p, nullptr)); }

    T& operator*() const noexcept { return *m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    friend bool operator==(const counted_ref& lhs, const counted_ref& rhs) noexcept {
        return lhs.m_p == rhs.m_p;
    }

private:
    static T* acquire(T* p) noexcept {
        if (p)
            p->ref_count.fetch_add(1, std::memory_order_relaxed);
        return p;
    }
    static void release(T* p) noexcept {
        if (p && p->ref_count.fetch_add(-1, std::memory_order_acq_rel) == 1)
            delete p;
    }

    T* m_p = nullptr;
};

// The state shared by all copies of one directory_iterator.
struct dir_itr_imp {
    std::atomic<std::int32_t> ref_count{0};
    directory_entry current_entry;
    void* handle = nullptr; // DIR*, null when no directory is open
    void* buffer = nullptr; // one directory record, reused for every read

    dir_itr_imp() noexcept {}
    dir_itr_imp(const dir_itr_imp&) = delete;
    dir_itr_imp& operator=(const dir_itr_imp&) = delete;
    // Closes the stream and frees the record, ignoring a failing close.
    KORVO_FILESYSTEM_DECL ~dir_itr_imp();
};

// Frees the record and closes the stream; both are set to null. Returns the error of a failing
// closedir (system category), else success.
KORVO_FILESYSTEM_DECL system::error_code dir_itr_close(void*& handle, void*& buffer) noexcept;
KORVO_FILESYSTEM_DECL void directory_iterator_construct(directory_iterator& it, const path& p,
                                                        system::error_code* ec);
KORVO_FILESYSTEM_DECL void directory_iterator_increment(directory_iterator& it,
                                                        system::error_code* ec);
// Lists the subdirectory that `parent` stands on, opened relative to parent's open stream
// without following a link in its place (ELOOP or ENOTDIR then). Reports through ec only.
void directory_iterator_construct_at(directory_iterator& it, const directory_iterator& parent,
                                     system::error_code& ec) noexcept;

} // namespace detail

// Lists one directory in the order of the system's directory stream, never delivering "." and
// "..". Single pass: copies share one state, so advancing one advances all, and every copy
// dereferences to the same entry. A default-constructed iterator is the end iterator; any
// iterator whose state has no open directory compares equal to it. The stream is closed as soon
// as the last record has been read. Entries arrive with nothing cached: iteration itself makes
// no stat or lstat.
class KORVO_FILESYSTEM_DECL directory_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = directory_entry;
    using difference_type = std::int64_t;
    using pointer = directory_entry*;
    using reference = directory_entry&;

    directory_iterator() noexcept {}
    // Throws filesystem_error ("korvo::filesystem::directory_iterator::construct" and p) when p
    // is empty (ENOENT) or cannot be opened; a failed first read throws as operator++ does.
    explicit directory_iterator(const path& p);
    // Stores the failure in ec and is then the end iterator: errno of the failing call in the
    // system category, ENOENT for an empty path, ENOMEM in the system category when the directory
    // record cannot be allocated and in the generic category when any other memory runs out. On
    // success ec is cleared.
    directory_iterator(const path& p, system::error_code& ec) noexcept;

    // The shared current entry; the end iterator must not be dereferenced.
    reference operator*() const noexcept { return dereference(); }
    pointer operator->() const noexcept { return &dereference(); }
    // Throws filesystem_error ("korvo::filesystem::directory_iterator::operator++" and the
    // directory's path) on a failed read or close; the iterator is then the end iterator. Only an
    // open iterator may be incremented.
    directory_iterator& operator++() {
        detail::directory_iterator_increment(*this, nullptr);
        return *this;
    }
    // Stores a failed read or close in ec (system category) and becomes the end iterator; when
    // memory runs out stores ENOMEM (generic category) and stays on its entry (the name being
    // read is lost). On success ec is cleared.
    directory_iterator& increment(system::error_code& ec) noexcept {
        detail::directory_iterator_increment(*this, &ec);
        return *this;
    }

    friend bool operator==(const directory_iterator& lhs, const directory_iterator& rhs) noexcept {
        return lhs.equal(rhs);
    }
    friend bool operator!=(const directory_iterator& lhs, const directory_iterator& rhs) noexcept {
        return !lhs.equal(rhs);
    }

private:
    friend void detail::directory_iterator_construct(directory_iterator&, const path&,
                                                     system::error_code*);
    friend void detail::directory_iterator_increment(directory_iterator&, system::error_code*);
    friend void detail::directory_iterator_construct_at(directory_iterator&,
                                                        const directory_iterator&,
                                                        system::error_code&) noexcept;

    directory_entry& dereference() const noexcept {
        assert(m_imp && "attempt to dereference end iterator");
        return m_imp->current_entry;
    }
    bool equal(const directory_iterator& rhs) const noexcept {
        return m_imp == rhs.m_imp || (!m_imp && !rhs.m_imp->handle) ||
               (!rhs.m_imp && !m_imp->handle);
    }

    detail::counted_ref<detail::dir_itr_imp> m_imp;
};

// Range-based for over a directory.
inline directory_iterator begin(directory_iterator it) noexcept {
    return it;
}
inline directory_iterator end(const directory_iterator&) noexcept {
    return directory_iterator();
}

// How a recursive walk treats symbolic links to directories; combine with |, test with &.
enum link_option : std::uint32_t {
    no_link_descent = 0,   // links to directories are delivered but not descended into
    link_descent = 1,      // links to directories are descended into; there is no cycle check
    skip_descent_once = 2, // the next descent decision does not descend
};

constexpr link_option operator|(link_option lhs, link_option rhs) noexcept {
    return static_cast<link_option>(static_cast<std::uint32_t>(lhs) |
                                    static_cast<std::uint32_t>(rhs));
}
constexpr link_option operator&(link_option lhs, link_option rhs) noexcept {
    return static_cast<link_option>(static_cast<std::uint32_t>(lhs) &
                                    static_cast<std::uint32_t>(rhs));
}
constexpr link_option operator~(link_option o) noexcept {
    return static_cast<link_option>(~static_cast<std::uint32_t>(o));
}
inline link_option& operator|=(link_option& lhs, link_option rhs) noexcept {
    return lhs = lhs | rhs;
}
inline link_option& operator&=(link_option& lhs, link_option rhs) noexcept {
    return lhs = lhs & rhs;
}

namespace detail {

// The state of a recursive walk: one open directory_iterator per level of the current branch,
// the depth of the top one, and the options. An empty stack is a finished walk.
struct recur_dir_itr_imp {
    std::atomic<std::int32_t> ref_count{0}; // copies of the public iterator sharing the walk
    std::stack<directory_iterator, std::vector<directory_iterator>> m_stack;
    std::int32_t m_level = 0;
    link_option m_options = no_link_descent;

    recur_dir_itr_imp() noexcept {}
    recur_dir_itr_imp(const recur_dir_itr_imp&) = delete;
    recur_dir_itr_imp& operator=(const recur_dir_itr_imp&) = delete;

    // Descends into the current entry when it is a non-empty directory that may be entered
    // (consuming skip_descent_once). Reports through ec only; true when it descended.
    KORVO_FILESYSTEM_DECL bool push_directory(system::error_code& ec) noexcept;
    // Advances the walk by one entry, depth first. Requires an open top iterator.
    KORVO_FILESYSTEM_DECL void increment(system::error_code* ec);
    // Leaves the current directory and continues after it in its parent. Requires m_level > 0.
    KORVO_FILESYSTEM_DECL void pop(system::error_code* ec);
};

} // namespace detail

// Walks a directory tree depth first, in pre-order: an entry that is a directory is delivered,
// then its contents (one level deeper), then the rest of its parent. Symbolic links to
// directories are entered only with link_descent. The descent decision uses the entry's cached
// statuses: at most one lstat per entry without link_descent, one stat with it, and the caller's
// own status queries on the delivered entries are answered from those caches. Copies share one
// walk: advancing one advances all. A default-constructed iterator is the end iterator; a walk
// that has finished compares equal to it.
//
// Failures of increment:
// - A descent that fails (the entry's status cannot be read, a dangling link under link_descent,
//   a subdirectory that cannot be opened, ENOMEM in the generic category) is thrown as
//   filesystem_error ("filesystem::recursive_directory_iterator directory error", no path) or
//   stored in ec. The walk stays on that entry: the next increment tries the same descent again
//   (a vanished entry or dangling link then passes, its absence being cached), or passes over
//   the entry when disable_recursion_pending() was called first.
// - A failed read of a directory is thrown ("korvo::filesystem::directory_iterator::operator++"
//   and the directory's path) or stored in ec. The iterator then stands on no entry and must not
//   be dereferenced; the next increment (or ++) abandons the directory whose read failed: at
//   level() > 0 it continues after that directory in its parent, as pop() does; at level 0 the
//   walk ends. pop() is also allowed in that state at level() > 0.
class recursive_directory_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = directory_entry;
    using difference_type = std::int64_t;
    using pointer = directory_entry*;
    using reference = directory_entry&;

    recursive_directory_iterator() noexcept {}
    // Throws as directory_iterator(p) does. An empty directory gives the end iterator.
    explicit recursive_directory_iterator(const path& p, link_option opt = no_link_descent) {
        directory_iterator first(p);
        if (first == directory_iterator())
            return;
        start(new detail::recur_dir_itr_imp, std::move(first), opt);
    }
    // Stores the failure in ec as directory_iterator(p, ec) does (ENOMEM in the generic category
    // when memory runs out) and is then the end iterator. On success ec is cleared.
    recursive_directory_iterator(const path& p, link_option opt, system::error_code& ec) noexcept {
        directory_iterator first(p, ec);
        if (ec || first == directory_iterator())
            return;
        detail::recur_dir_itr_imp* imp = new (std::nothrow) detail::recur_dir_itr_imp;
        if (!imp) {
            ec = system::errc::make_error_code(system::errc::not_enough_memory);
            return;
        }
        try {
            start(imp, std::move(first), opt);
        } catch (const std::bad_alloc&) {
            ec = system::errc::make_error_code(system::errc::not_enough_memory);
        }
    }
    recursive_directory_iterator(const path& p, system::error_code& ec) noexcept
        : recursive_directory_iterator(p, no_link_descent, ec) {}

    // The current entry of the walk; not allowed at the end or after a failed read.
    reference operator*() const noexcept { return dereference(); }
    pointer operator->() const noexcept { return &dereference(); }

    // Advances the walk; failures as told above. Not allowed at the end.
    recursive_directory_iterator& operator++() {
        advance(nullptr);
        return *this;
    }
    recursive_directory_iterator& increment(system::error_code& ec) noexcept {
        advance(&ec);
        return *this;
    }

    // Depth of the current entry's directory: 0 for the starting directory. Not at the end.
    int level() const noexcept { return state().m_level; }
    int depth() const noexcept { return state().m_level; }
    // The options word, with skip_descent_once while it is pending. Not at the end.
    link_option options() const noexcept { return state().m_options; }
    // Leaves the current directory and continues after it in its parent; the walk ends when
    // nothing follows. Requires level() > 0. A failed read of the parent is reported as
    // increment reports it.
    void pop() {
        state().pop(nullptr);
        end_if_finished();
    }
    void pop(system::error_code& ec) noexcept {
        state().pop(&ec);
        end_if_finished();
    }
    // The next increment does not descend into the current entry (sets skip_descent_once).
    void disable_recursion_pending() noexcept { state().m_options |= skip_descent_once; }
    bool recursion_pending() const noexcept { return !(state().m_options & skip_descent_once); }

    friend bool operator==(const recursive_directory_iterator& lhs,
                           const recursive_directory_iterator& rhs) noexcept {
        return lhs.equal(rhs);
    }
    friend bool operator!=(const recursive_directory_iterator& lhs,
                           const recursive_directory_iterator& rhs) noexcept {
        return !lhs.equal(rhs);
    }

private:
    // Takes ownership of imp; on a failure to push, imp is freed and m_imp stays null.
    void start(detail::recur_dir_itr_imp* imp, directory_iterator&& first, link_option opt) {
        detail::counted_ref<detail::recur_dir_itr_imp> owner(imp);
        imp->m_stack.push(std::move(first));
        imp->m_level = 0;
        imp->m_options = opt;
        m_imp = std::move(owner);
    }

    detail::recur_dir_itr_imp& state() const noexcept {
        assert(m_imp && !m_imp->m_stack.empty() &&
               "attempt to use end recursive_directory_iterator");
        return *m_imp;
    }
    directory_entry& dereference() const noexcept {
        assert(m_imp && !m_imp->m_stack.empty() && "attempt to dereference end iterator");
        return *m_imp->m_stack.top();
    }

    void advance(system::error_code* ec) {
        assert(m_imp && !m_imp->m_stack.empty() && "attempt to increment end iterator");
        detail::recur_dir_itr_imp& imp = *m_imp;
        if (imp.m_stack.top() != directory_iterator()) {
            imp.increment(ec);
        } else if (imp.m_level > 0) {
            // The top level died in a failed read: leave it.
            imp.pop(ec);
        } else {
            imp.m_stack.pop();
            imp.m_level = -1;
            if (ec)
                ec->clear();
        }
        end_if_finished();
    }

    // A finished walk becomes the end iterator (other copies see the empty stack).
    void end_if_finished() noexcept {
        if (m_imp->m_stack.empty())
            m_imp.reset();
    }

    bool equal(const recursive_directory_iterator& rhs) const noexcept {
        return m_imp == rhs.m_imp || (!m_imp && rhs.m_imp->m_stack.empty()) ||
               (!rhs.m_imp && m_imp->m_stack.empty());
    }

    detail::counted_ref<detail::recur_dir_itr_imp> m_imp;
};

// Range-based for over a tree.
inline recursive_directory_iterator begin(recursive_directory_iterator it) noexcept {
    return it;
}
inline recursive_directory_iterator end(const recursive_directory_iterator&) noexcept {
    return recursive_directory_iterator();
}

} // namespace filesystem
} // namespace korvo

#endif
