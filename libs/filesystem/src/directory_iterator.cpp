// SPDX-License-Identifier: MIT (see LICENSE)
// The single-level directory iterator: opening, reading and closing a directory stream.
#include "constants.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"

#include <atomic>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>
#include <ostream>
#include <string>
#include <unistd.h>

namespace korvo {
namespace filesystem {

namespace detail {

namespace {

#ifdef NAME_MAX
constexpr std::size_t name_max = NAME_MAX;
#else
constexpr std::size_t name_max = 255;
#endif

// Takes over the opened stream.
error_code dir_itr_first(void*& handle, posix::dir_stream&& opened, std::string& target) {
    handle = opened.release();
    target.assign(1, '.'); // the caller advances to the first real entry
    return ok;
}

// The next record's name is left in the stream's own record: target points at it until the next
// read, so that no name is copied on the way to the entry. Plain readdir: the stream belongs to
// this iterator's state, which one thread at a time uses, the case in which readdir is safe.
error_code dir_itr_increment(void*& handle, const char*& target) {
    const struct dirent* entry = nullptr;
    if (const int err = posix::readdir(static_cast<DIR*>(handle), entry))
        return system_code(err);
    if (entry == nullptr) {
        void* no_buffer = nullptr;
        return dir_itr_close(handle, no_buffer);
    }
    target = entry->d_name;
    return ok;
}

} // namespace

dir_itr_imp::~dir_itr_imp() {
    void* no_buffer = nullptr;
    dir_itr_close(handle, no_buffer);
}

void dir_itr_imp::set_name(const char* name, file_status st, file_status symlink_st) {
    path& p = current_entry.m_path;
    p.remove_filename();
    p /= name;
    current_entry.set_statuses(st, symlink_st);
}

error_code dir_itr_close(void*& handle, void*& buffer) noexcept {
    std::free(buffer); // null from every caller (see the declaration)
    buffer = nullptr;
    if (handle == nullptr)
        return ok;
    DIR* h = static_cast<DIR*>(handle);
    handle = nullptr;
    return system_code(posix::closedir(h));
}

namespace {

// Lists the directory p, whose stream open(posix::dir_stream&) opens (returning 0 or an errno),
// into the fresh state imp of it.
template <class Open>
void construct(directory_iterator& it, counted_ref<dir_itr_imp>& imp, const path& p, error_code* ec,
               Open open) {
    assert(imp);
    const reporter report(construct_message, p, ec);
    if (report(p.empty() ? not_found_error_code.value() : 0))
        return; // the fresh state has no open directory, so it compares equal to end
    try {
        std::string filename;
        file_status file_stat, symlink_file_stat;
        posix::dir_stream opened;
        error_code result = system_code(open(opened));
        if (!result)
            result = dir_itr_first(imp->handle, std::move(opened), filename);
        if (result) {
            imp.reset(); // destroys the unshared state: closes and frees
            return report.fail(result.value());
        }
        // p / filename, with room for any name after it, so that replacing the name for each
        // entry never reallocates while the caller leaves the entry's path alone.
        std::string text;
        text.reserve(p.native().size() + 2 + name_max);
        text = p.native();
        path entry_path(std::move(text));
        entry_path /= filename;
        imp->current_entry.assign(std::move(entry_path), file_stat, symlink_file_stat);
        imp->set_listing_fd(posix::dirfd(static_cast<DIR*>(imp->handle)));
        if (posix::dot_or_dot_dot(filename.c_str())) {
            directory_iterator_increment(it, ec);
            // A construction that reports anything is the end iterator, whatever increment
            // left behind.
            if (ec && *ec)
                imp.reset();
        }
    } catch (const std::bad_alloc&) {
        report.out_of_memory();
        imp.reset();
    }
}

} // namespace

void directory_iterator_construct(directory_iterator& it, const path& p, error_code* ec) {
    construct(it, it.m_imp, p, ec, [&](posix::dir_stream& d) { return posix::opendir(p, d); });
}

void directory_iterator_increment(directory_iterator& it, error_code* ec) {
    assert(it.m_imp && "attempt to increment end iterator");
    assert(it.m_imp->handle != nullptr && "internal program error");
    const reporter report(increment_message, ec);
    report.succeed();
    try {
        const char* filename = nullptr;
        file_status file_stat, symlink_file_stat;
        for (;;) {
            error_code result = dir_itr_increment(it.m_imp->handle, filename);
            if (it.m_imp->handle == nullptr)
                it.m_imp->set_listing_fd(-1); // closed: other copies ask by path
            if (result) {
                // The iterator is the end iterator from here on; other copies keep the state.
                // The detached reference is dropped on the way out, after the report.
                // The directory's path is built only for the exception.
                const counted_ref<dir_itr_imp> detached(std::move(it.m_imp));
                const path where = ec ? path() : detached->current_entry.path().parent_path();
                return report.about(where).fail(result);
            }
            if (it.m_imp->handle == nullptr) {
                it = directory_iterator(); // exhausted; the stream is already closed
                return;
            }
            if (!posix::dot_or_dot_dot(filename)) {
                it.m_imp->set_name(filename, file_stat, symlink_file_stat);
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        // With ec, reached only when the caller replaced or moved the entry's path, which grows.
        report.out_of_memory();
    }
}

} // namespace detail

directory_iterator::directory_iterator(const path& p) : m_imp(new detail::dir_itr_imp) {
    // A throw drops the reference: m_imp is already constructed.
    detail::directory_iterator_construct(*this, p, nullptr);
}

directory_iterator::directory_iterator(const path& p, system::error_code& ec) noexcept
    : m_imp(new (std::nothrow) detail::dir_itr_imp) {
    if (!m_imp) {
        detail::reporter(detail::construct_message, p, &ec).out_of_memory();
        return;
    }
    detail::directory_iterator_construct(*this, p, &ec);
}

} // namespace filesystem
} // namespace korvo
