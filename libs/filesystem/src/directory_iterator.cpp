// SPDX-License-Identifier: MIT (see LICENSE)
// The single-level directory iterator: opening, reading and closing a directory stream.
#include "frame.hpp"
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

#ifdef PATH_MAX
constexpr std::size_t path_max_initial = PATH_MAX;
#else
constexpr std::size_t path_max_initial = 0;
#endif

#ifdef NAME_MAX
constexpr std::size_t name_max = NAME_MAX;
#else
constexpr std::size_t name_max = 255;
#endif

// Written at most once, always with the same value.
std::atomic<std::size_t> path_max_cache{path_max_initial};

error_code path_max(std::size_t& result) {
    std::size_t max = path_max_cache.load(std::memory_order_relaxed);
    if (max == 0) {
        long res = 0;
        if (const int err = posix::pathconf("/", _PC_NAME_MAX, res))
            return error_code(err, system::system_category());
        if (res < 0) {
            max = 4096; // no limit
        } else {
            max = static_cast<std::size_t>(res) + 1;
        }
        path_max_cache.store(max, std::memory_order_relaxed);
    }
    result = max;
    return ok;
}

// The fixed part of a record plus room for the longest name and its NUL.
std::size_t record_size(std::size_t max) noexcept {
    return sizeof(struct dirent) - sizeof(dirent::d_name) + max + 1;
}

// Takes over the opened stream and prepares the record that every read fills.
error_code dir_itr_first(void*& handle, void*& buffer, posix::dir_stream&& opened,
                         std::string& target, file_status&, file_status&) {
    handle = opened.release();
    target.assign(1, '.'); // the caller advances to the first real entry
    std::size_t max = 0;
    error_code result = path_max(max);
    if (result)
        return result; // the stream is closed with the state
    const std::size_t size = record_size(max);
    if ((buffer = std::malloc(size)) == nullptr)
        return error_code(ENOMEM, system::generic_category());
    std::memset(buffer, 0, size);
    return ok;
}

int readdir_r_simulator(DIR* dirp, struct dirent* entry, struct dirent** result) {
    long thread_safe = -1;
    posix::sysconf(_SC_THREAD_SAFE_FUNCTIONS, thread_safe);
    if (thread_safe >= 0)
        return posix::readdir_r(dirp, entry, result);
    *result = nullptr;
    const struct dirent* p = nullptr;
    if (const int err = posix::readdir(dirp, p))
        return err;
    if (p) {
        std::memcpy(entry->d_name, p->d_name, std::strlen(p->d_name) + 1);
        *result = entry;
    }
    return 0;
}

// The next record's name is left in the record itself: target points at it until the next
// read, so that no name is copied on the way to the entry.
error_code dir_itr_increment(void*& handle, void*& buffer, const char*& target, file_status& sf,
                             file_status& symlink_sf) {
    assert(buffer != nullptr);
    struct dirent* entry = static_cast<struct dirent*>(buffer);
    struct dirent* result = nullptr;
    // readdir_r returns its error number and need not set errno.
    if (int err = readdir_r_simulator(static_cast<DIR*>(handle), entry, &result))
        return error_code(err, system::system_category());
    if (result == nullptr)
        return dir_itr_close(handle, buffer);
    target = entry->d_name;
    sf = file_status(status_unavailable, perms_unknown);
    symlink_sf = file_status(status_unavailable, perms_unknown);
    return ok;
}

} // namespace

dir_itr_imp::~dir_itr_imp() {
    dir_itr_close(handle, buffer);
}

void dir_itr_imp::set_name(const char* name, file_status st, file_status symlink_st) {
    path& p = current_entry.m_path;
    p.remove_filename();
    p /= name;
    current_entry.set_statuses(st, symlink_st);
}

error_code dir_itr_close(void*& handle, void*& buffer) noexcept {
    std::free(buffer);
    buffer = nullptr;
    if (handle == nullptr)
        return ok;
    DIR* h = static_cast<DIR*>(handle);
    handle = nullptr;
    return error_code(posix::closedir(h), system::system_category());
}

namespace {

// Lists the directory p, whose stream open(posix::dir_stream&) opens (returning 0 or an errno),
// into the fresh state imp of it.
template <class Open>
void construct(directory_iterator& it, counted_ref<dir_itr_imp>& imp, const path& p, error_code* ec,
               Open open) {
    assert(imp);
    if (error(p.empty() ? not_found_error_code.value() : 0, p, ec, construct_message))
        return; // the fresh state has no open directory, so it compares equal to end
    try {
        std::string filename;
        file_status file_stat, symlink_file_stat;
        posix::dir_stream opened;
        error_code result(open(opened), system::system_category());
        if (!result)
            result = dir_itr_first(imp->handle, imp->buffer, std::move(opened), filename, file_stat,
                                   symlink_file_stat);
        if (result) {
            imp.reset(); // destroys the unshared state: closes and frees
            error(result.value(), p, ec, construct_message);
            return;
        }
        // p / filename, with room for any name after it, so that replacing the name for each
        // entry never reallocates.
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
        if (!ec)
            throw;
        *ec = system::errc::make_error_code(system::errc::not_enough_memory);
        imp.reset();
    }
}

} // namespace

void directory_iterator_construct(directory_iterator& it, const path& p, error_code* ec) {
    construct(it, it.m_imp, p, ec, [&](posix::dir_stream& d) { return posix::opendir(p, d); });
}

void directory_iterator_construct_at(directory_iterator& it, const directory_iterator& parent,
                                     error_code& ec) noexcept {
    it.m_imp = counted_ref<dir_itr_imp>(new (std::nothrow) dir_itr_imp);
    if (!it.m_imp) {
        ec = system::errc::make_error_code(system::errc::not_enough_memory);
        return;
    }
    const directory_entry& entry = parent.m_imp->current_entry;
    const int parent_fd = posix::dirfd(static_cast<DIR*>(parent.m_imp->handle));
    // The entry's name is the text after its path's last separator: a name from the listing,
    // which holds none and no NUL.
    const std::string& text = entry.path().native();
    const char* name = text.c_str() + text.rfind('/') + 1;
    construct(it, it.m_imp, entry.path(), &ec, [&](posix::dir_stream& d) {
        posix::file fd;
        const int err = posix::open_directory_at(parent_fd, name, fd);
        return err ? err : posix::fdopendir(fd, d);
    });
}

void directory_iterator_increment(directory_iterator& it, error_code* ec) {
    assert(it.m_imp && "attempt to increment end iterator");
    assert(it.m_imp->handle != nullptr && "internal program error");
    succeed(ec);
    try {
        const char* filename = nullptr;
        file_status file_stat, symlink_file_stat;
        for (;;) {
            error_code result = dir_itr_increment(it.m_imp->handle, it.m_imp->buffer, filename,
                                                  file_stat, symlink_file_stat);
            if (it.m_imp->handle == nullptr)
                it.m_imp->set_listing_fd(-1); // closed: other copies ask by path
            if (result) {
                // The iterator is the end iterator from here on; other copies keep the state.
                // The detached reference is dropped on the way out, after the report.
                // The directory's path is built only for the exception.
                const counted_ref<dir_itr_imp> detached(std::move(it.m_imp));
                error(result, ec ? path() : detached->current_entry.path().parent_path(), ec,
                      increment_message);
                return;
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
        if (!ec)
            throw;
        *ec = system::errc::make_error_code(system::errc::not_enough_memory);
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
        ec = system::errc::make_error_code(system::errc::not_enough_memory);
        return;
    }
    detail::directory_iterator_construct(*this, p, &ec);
}

} // namespace filesystem
} // namespace korvo
