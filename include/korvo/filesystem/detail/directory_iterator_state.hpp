// SPDX-License-Identifier: MIT (see LICENSE)
// The state that the copies of a directory_iterator share, and the functions that drive it.
#ifndef KORVO_FILESYSTEM_DETAIL_DIRECTORY_ITERATOR_STATE_HPP
#define KORVO_FILESYSTEM_DETAIL_DIRECTORY_ITERATOR_STATE_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/directory_entry.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <utility>

namespace korvo {
namespace filesystem {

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

    dir_itr_imp() noexcept = default;
    dir_itr_imp(const dir_itr_imp&) = delete;
    dir_itr_imp& operator=(const dir_itr_imp&) = delete;
    // Closes the stream, ignoring a failing close.
    KORVO_FILESYSTEM_DECL ~dir_itr_imp();

    // Moves current_entry to the listed name `name` (no separator, no NUL) in the same
    // directory, with the statuses given, without building a path for the name.
    void set_name(const char* name, file_status st, file_status symlink_st);
    // Tells current_entry the descriptor of the open directory (-1: none), for its metadata().
    void set_listing_fd(int fd) noexcept { current_entry.m_dir.fd = fd; }
};

// Closes the stream `handle` (null: none) and sets it to null; the error of a failing closedir
// (system category), else success. `buffer` is freed and nulled too: the iterator no longer
// allocates a record of its own, so callers pass null; the parameter stays for the ABI.
KORVO_FILESYSTEM_DECL system::error_code dir_itr_close(void*& handle, void*& buffer) noexcept;
KORVO_FILESYSTEM_DECL void directory_iterator_construct(directory_iterator& it, const path& p,
                                                        system::error_code* ec);
KORVO_FILESYSTEM_DECL void directory_iterator_increment(directory_iterator& it,
                                                        system::error_code* ec);
} // namespace detail

} // namespace filesystem
} // namespace korvo

#endif
