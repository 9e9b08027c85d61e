// SPDX-License-Identifier: MIT (see LICENSE)
// filesystem_error: a system_error with the operation's paths, shared between copies.
#include <korvo/filesystem/exception.hpp>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace korvo {
namespace filesystem {

struct filesystem_error::impl {
    impl(const path& p1, const path& p2) : m_ref_count(0), m_path1(p1), m_path2(p2) {}

    std::atomic<int> m_ref_count;
    path m_path1;
    path m_path2;
    // Composed once for all copies, on the first what() of any of them, whichever thread calls;
    // m_what is written under the lock and only read once m_composed is set.
    std::mutex m_compose_lock;
    std::atomic<bool> m_composed{false};
    std::string m_what;
};

namespace {

filesystem_error::impl* acquire(filesystem_error::impl* p) noexcept {
    if (p)
        p->m_ref_count.fetch_add(1, std::memory_order_seq_cst);
    return p;
}

void release(filesystem_error::impl* p) noexcept {
    // fetch_add returns the count before the change, so 1 means this was the last holder: with two
    // holders the first release sees 2 and keeps the record, the second sees 1 and deletes it.
    if (p && p->m_ref_count.fetch_add(-1, std::memory_order_seq_cst) == 1)
        delete p;
}

// Any failure to build the record leaves the exception without one.
filesystem_error::impl* make_impl(const path& p1, const path& p2) noexcept {
    try {
        // The count starts at 0, and acquire raises it to 1 for the exception under construction.
        return acquire(new filesystem_error::impl(p1, p2));
    } catch (...) {
        return nullptr;
    }
}

const path& empty_path() noexcept {
    // The path accessors return references, so the fallback must outlive the call.
    static const path p;
    return p;
}

} // namespace

filesystem_error::filesystem_error(const std::string& what_arg, system::error_code ec)
    : system::system_error(ec, what_arg), m_imp_ptr(make_impl(path(), path())) {}

filesystem_error::filesystem_error(const std::string& what_arg, const path& path1,
                                   system::error_code ec)
    : system::system_error(ec, what_arg), m_imp_ptr(make_impl(path1, path())) {}

filesystem_error::filesystem_error(const std::string& what_arg, const path& path1,
                                   const path& path2, system::error_code ec)
    : system::system_error(ec, what_arg), m_imp_ptr(make_impl(path1, path2)) {}

filesystem_error::filesystem_error(const filesystem_error& that) noexcept
    : system::system_error(that), m_imp_ptr(acquire(that.m_imp_ptr)) {}

// Safe on itself: the new reference is taken before the old one is dropped.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
filesystem_error& filesystem_error::operator=(const filesystem_error& that) noexcept {
    impl* old = m_imp_ptr;
    system::system_error::operator=(that);
    // Acquired before the old record is released: self-assignment with a count of 1 goes to 2 and
    // back, where the reverse order would delete the record first.
    m_imp_ptr = acquire(that.m_imp_ptr);
    release(old);
    return *this;
}

filesystem_error::~filesystem_error() {
    release(m_imp_ptr);
}

const path& filesystem_error::path1() const noexcept {
    return m_imp_ptr ? m_imp_ptr->m_path1 : empty_path();
}

const path& filesystem_error::path2() const noexcept {
    return m_imp_ptr ? m_imp_ptr->m_path2 : empty_path();
}

const char* filesystem_error::what() const noexcept {
    if (!m_imp_ptr)
        return system::system_error::what();
    impl& record = *m_imp_ptr;
    try {
        if (!record.m_composed.load(std::memory_order_acquire)) {
            // A lock and a flag rather than call_once, whose callable must not throw everywhere.
            std::lock_guard<std::mutex> hold(record.m_compose_lock);
            if (!record.m_composed.load(std::memory_order_relaxed)) {
                // Composed here rather than taken from system_error::what(), whose fallback
                // text must not end up in the record, and whose cache belongs to this copy
                // alone. Kept only when whole: a failure leaves it to a later call.
                std::string text = m_compose_what();
                if (!record.m_path1.empty()) {
                    text += ": \"";
                    text += record.m_path1.native();
                    text += '"';
                }
                if (!record.m_path2.empty()) {
                    text += ", \"";
                    text += record.m_path2.native();
                    text += '"';
                }
                record.m_what = std::move(text);
                record.m_composed.store(true, std::memory_order_release);
            }
        }
        return record.m_what.c_str();
    } catch (...) {
        return system::system_error::what();
    }
}

} // namespace filesystem
} // namespace korvo
