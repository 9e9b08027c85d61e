// SPDX-License-Identifier: MIT (see LICENSE)
// The tree copy's regular files copied by threads: the pool's work, and the copier's side of it.
#include "file_pool.hpp"
#include "copier.hpp"

#include <cstring>
#include <utility>

namespace korvo {
namespace filesystem {
namespace detail {
namespace tree_copy {

namespace {

// A file this large, or larger, gives the rest of its batch to another thread.
constexpr off_t split_size = 1 << 20;

// Names a batch holds at most. A directory's files go to one thread where they fit, so that the
// threads make their files in different directories: making files in one directory is serialized
// by the system. A large file sends the rest of its batch to another thread.
constexpr unsigned batch_size = 256;

} // namespace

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
        }
        if (!j.dirs) {
            if (!stopped())
                told(copy_bytes(j.in, j.out, j.in_stat, j.from, context), j.from, j.to);
            continue;
        }
        if (!stopped())
            copy_batch(j, context);
        // Its files are closed: the copier may give their directory its bits and times.
        j.dirs->pending->fetch_sub(1, std::memory_order_release);
    }
}

bool file_pool::told(int err, const path& from, const path& to) {
    if (err) {
        const error_code code =
            err == copy_stopped ? system::errc::make_error_code(system::errc::operation_canceled)
                                : system_code(err);
        if (err != copy_stopped && m_handler) {
            std::lock_guard<std::mutex> lock(observing);
            if (!stopped() && (*m_handler)(from, to, code))
                return true; // passed over: the copy goes on
        }
        stop_with(code, from, to);
        return false;
    }
    if (m_observer) {
        std::lock_guard<std::mutex> lock(observing);
        if (!stopped() && !(*m_observer)(from, bytes->load())) {
            stop_with(system::errc::make_error_code(system::errc::operation_canceled), from, to);
            return false;
        }
    }
    return true;
}

void file_pool::copy_batch(job& j, file_copy_context& context) {
    const dir_pair& d = *j.dirs;
    const char* const end = j.names.data() + j.names.size();
    for (const char* name = j.names.data(); name != end;) {
        const char* next = name + std::strlen(name) + 1;
        if (stopped())
            return;
        path from, to;
        if (!d.source_path.empty()) {
            from = d.source_path / name;
            to = d.target_path / name;
        }
        posix::file in, out;
        struct stat s;
        int err = open_whole(d, name, in, out, s);
        if (!err && s.st_size >= split_size && next != end) {
            // A large file keeps this thread a while: the rest goes to another.
            job rest;
            rest.dirs = j.dirs;
            rest.names.assign(next, end);
            split(std::move(rest));
            next = end;
        }
        if (!err)
            err = copy_bytes(in, out, s, from, context);
        if (!told(err, from, to))
            return;
        name = next;
    }
}

// Opens the source `name` of a batch, which must still be the regular file it was listed as, and
// makes its target, new in a directory this copy made. An entry changed under the copy since its
// listing is reported (ELOOP for a link, EISDIR for a directory), not copied as what it became;
// a target already there (the directory is the copier's, owner-only while it is filled) is
// EEXIST.
int file_pool::open_whole(const dir_pair& d, const char* name, posix::file& in, posix::file& out,
                          struct stat& s) const {
    if (const int err = posix::openat(
            d.source.get(), posix::unchecked_name(name),
            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (m_follow ? 0 : O_NOFOLLOW), in))
        return err;
    if (const int err = posix::fstat(in.get(), s))
        return err;
    if (!S_ISREG(s.st_mode))
        return S_ISDIR(s.st_mode) ? EISDIR : ENOSYS;
    // Writable through this descriptor whatever bits it is made with; the full bits, set-id ones
    // too, are given once the bytes are in (a write would clear those).
    return posix::openat(d.target.get(), posix::unchecked_name(name),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                         s.st_mode & 0777, out);
}

// The bytes of in into out as the copy's one thread copies them, then the owner, bits and
// times, and the closes. 0, an errno, or copy_stopped when the observer stopped the copy.
int file_pool::copy_bytes(posix::file& in, posix::file& out, const struct stat& in_stat,
                          const path& from, file_copy_context& context) {
    // The observer hears of the bytes every few MiB during one file, one thread at a time.
    struct progress final : copy_progress {
        file_pool& pool;
        const path& from;
        progress(file_pool& p, const path& f) : pool(p), from(f) {}
        void count(std::uintmax_t n) override {
            pool.bytes->fetch_add(n, std::memory_order_relaxed);
        }
        bool go_on() override {
            if (!pool.m_observer)
                return true;
            std::lock_guard<std::mutex> lock(pool.observing);
            return (*pool.m_observer)(from, pool.bytes->load());
        }
    } progress(*this, from);
    if (const int err = copy_file_data(in.get(), out.get(), in_stat, context, progress))
        return err;
    if (const int err = finish_file(out.get(), in_stat, m_options))
        return err;
    if (const int err = out.close())
        return err;
    return in.close();
}

bool copier::add_to_batch(const char* name) {
    level& l = m_levels.back();
    if (!l.batch) {
        auto d = std::make_shared<file_pool::dir_pair>();
        int err = posix::dup(m_walker.dir_fd(), d->source);
        if (!err)
            err = posix::dup(l.target.get(), d->target);
        if (err)
            return report_and_stop(err, name);
        if (!m_ec || m_observer || m_handler) {
            d->source_path = source_path(nullptr);
            d->target_path = target_path(nullptr);
        }
        if (!l.pending)
            l.pending = std::make_shared<std::atomic<std::size_t>>(0);
        d->pending = l.pending;
        l.batch = std::move(d);
    }
    m_batch.append(name, std::strlen(name) + 1);
    return ++m_batch_count < batch_size || flush_batch();
}

bool copier::flush_batch() {
    if (m_batch_count == 0)
        return true;
    file_pool::job j;
    j.dirs = m_levels.back().batch;
    j.names.swap(m_batch);
    m_batch_count = 0;
    std::atomic<std::size_t>& pending = *j.dirs->pending;
    pending.fetch_add(1, std::memory_order_relaxed);
    if (pool().push(std::move(j)))
        return true;
    pending.fetch_sub(1, std::memory_order_relaxed); // dropped: the copy has stopped
    return pool_failed();
}

file_pool& copier::pool() {
    if (!m_pool) {
        m_pool.reset(new file_pool(m_threads, m_observer, m_handler, m_options, m_follow));
        m_pool->bytes = &m_pool_bytes;
    }
    return *m_pool;
}

bool copier::hand_to_pool(posix::file out, const struct stat& in_stat, const char* name,
                          bool& copied) {
    file_pool::job j;
    j.in = std::move(*m_in_owner);
    j.out = std::move(out);
    j.in_stat = in_stat;
    if (!m_ec || m_observer || m_handler) {
        j.from = source_path(name);
        j.to = target_path(name);
    }
    copied = true;
    return pool().push(std::move(j)) || pool_failed();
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

} // namespace tree_copy
} // namespace detail
} // namespace filesystem
} // namespace korvo
