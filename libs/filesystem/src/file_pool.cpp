// SPDX-License-Identifier: MIT (see LICENSE)
// The tree copy's regular files copied by threads: the pool's work, and the copier's side of it.
#include "file_pool.hpp"
#include "copier.hpp"

#include <utility>

namespace korvo {
namespace filesystem {
namespace detail {
namespace tree_copy {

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
                    : system_code(err);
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

bool copier::hand_to_pool(posix::file out, const struct stat& in_stat, const char* name,
                          bool& copied) {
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
