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

namespace korvo {
namespace filesystem {

// One entry of a directory: its full path and two lazily cached statuses, one following
// symbolic links and one of the entry itself. A cached status counts when status_known() holds.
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

    // The status following links: from the cache, from a cached non-link symlink status, or
    // from one stat. Reports as status() does.
    file_status status() const { return m_get_status(); }
    file_status status(system::error_code& ec) const noexcept { return m_get_status(&ec); }
    // The status of the entry itself: from the cache or from one lstat.
    file_status symlink_status() const { return m_get_symlink_status(); }
    file_status symlink_status(system::error_code& ec) const noexcept {
        return m_get_symlink_status(&ec);
    }

    file_status m_get_status(system::error_code* ec = nullptr) const;
    file_status m_get_symlink_status(system::error_code* ec = nullptr) const;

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

// The state shared by all copies of one directory_iterator.
struct dir_itr_imp {
    std::atomic<int> ref_count{0};
    directory_entry current_entry;
    void* handle = nullptr; // DIR*, null when no directory is open
    void* buffer = nullptr; // one directory record, reused for every read

    dir_itr_imp() noexcept {}
    dir_itr_imp(const dir_itr_imp&) = delete;
    dir_itr_imp& operator=(const dir_itr_imp&) = delete;
    KORVO_FILESYSTEM_DECL ~dir_itr_imp();
};

// Closes the stream and frees the record; both are set to null.
KORVO_FILESYSTEM_DECL system::error_code dir_itr_close(void*& handle, void*& buffer) noexcept;
KORVO_FILESYSTEM_DECL void directory_iterator_construct(directory_iterator& it, const path& p,
                                                        system::error_code* ec);
KORVO_FILESYSTEM_DECL void directory_iterator_increment(directory_iterator& it,
                                                        system::error_code* ec);

} // namespace detail

// Lists one directory, never delivering "." and "..". Copies share one state: advancing one
// advances all. A default-constructed iterator is the end iterator; an iterator whose state has
// no open directory compares equal to it.
class KORVO_FILESYSTEM_DECL directory_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = directory_entry;
    using difference_type = std::int64_t;
    using pointer = directory_entry*;
    using reference = directory_entry&;

    directory_iterator() noexcept : m_imp(nullptr) {}
    // Throws filesystem_error ("korvo::filesystem::directory_iterator::construct") when the
    // directory cannot be opened.
    explicit directory_iterator(const path& p);
    // Stores the error in ec and becomes the end iterator when the directory cannot be opened.
    directory_iterator(const path& p, system::error_code& ec) noexcept;
    directory_iterator(const directory_iterator& that) noexcept : m_imp(acquire(that.m_imp)) {}
    directory_iterator(directory_iterator&& that) noexcept : m_imp(that.m_imp) {
        that.m_imp = nullptr;
    }
    directory_iterator& operator=(const directory_iterator& that) noexcept {
        directory_iterator tmp(that);
        std::swap(m_imp, tmp.m_imp);
        return *this;
    }
    directory_iterator& operator=(directory_iterator&& that) noexcept {
        std::swap(m_imp, that.m_imp);
        return *this;
    }
    ~directory_iterator() { release(m_imp); }

    reference operator*() const noexcept { return dereference(); }
    pointer operator->() const noexcept { return &dereference(); }
    // Throws filesystem_error ("korvo::filesystem::directory_iterator::operator++") on a failed
    // read; the iterator is then the end iterator.
    directory_iterator& operator++() {
        detail::directory_iterator_increment(*this, nullptr);
        return *this;
    }
    // Stores a failed read in ec; the iterator is then the end iterator.
    directory_iterator& increment(system::error_code& ec) {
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

    static detail::dir_itr_imp* acquire(detail::dir_itr_imp* p) noexcept {
        if (p)
            p->ref_count.fetch_add(1, std::memory_order_relaxed);
        return p;
    }
    static void release(detail::dir_itr_imp* p) noexcept {
        if (p && p->ref_count.fetch_add(-1, std::memory_order_acq_rel) == 1)
            delete p;
    }

    directory_entry& dereference() const noexcept {
        assert(m_imp && "attempt to dereference end iterator");
        return m_imp->current_entry;
    }
    bool equal(const directory_iterator& rhs) const noexcept {
        return m_imp == rhs.m_imp || (!m_imp && !rhs.m_imp->handle) ||
               (!rhs.m_imp && !m_imp->handle);
    }

    detail::dir_itr_imp* m_imp;
};

// Range-based for over a directory.
inline const directory_iterator& begin(const directory_iterator& it) noexcept { return it; }
inline directory_iterator end(const directory_iterator&) noexcept { return directory_iterator(); }

// How a recursive walk treats symbolic links to directories; combine with |, test with &.
enum link_option { no_link_descent = 0, link_descent = 1, skip_descent_once = 2 };

constexpr link_option operator|(link_option lhs, link_option rhs) noexcept {
    return static_cast<link_option>(static_cast<unsigned>(lhs) | static_cast<unsigned>(rhs));
}
constexpr link_option operator&(link_option lhs, link_option rhs) noexcept {
    return static_cast<link_option>(static_cast<unsigned>(lhs) & static_cast<unsigned>(rhs));
}
constexpr link_option operator~(link_option o) noexcept {
    return static_cast<link_option>(~static_cast<unsigned>(o));
}
inline link_option& operator|=(link_option& lhs, link_option rhs) noexcept {
    return lhs = lhs | rhs;
}
inline link_option& operator&=(link_option& lhs, link_option rhs) noexcept {
    return lhs = lhs & rhs;
}

// recursive_directory_iterator: see below (to be declared with its walk state).

} // namespace filesystem
} // namespace korvo

#endif
