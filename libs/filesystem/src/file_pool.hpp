// SPDX-License-Identifier: MIT (see LICENSE)
// The pool of threads that copies the bytes of a tree's regular files while the copier walks the
// tree. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_FILE_POOL_HPP
#define KORVO_FILESYSTEM_SRC_FILE_POOL_HPP

#include "file_copy.hpp"
#include "frame.hpp"
#include "posix.hpp"
#include "worker_threads.hpp"

#include <korvo/filesystem/copy_options.hpp>
#include <korvo/filesystem/path.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {
namespace tree_copy {

// Regular files inside a tree, copied by threads while the calling thread walks. A job is either
// one file opened already (the source and its target), or a batch of names of one directory the
// copy made, each opened, made and copied whole by the thread that takes the batch: the opening
// and the making cost as much as the bytes of a small file. Either way the thread copies the
// bytes, sets the bits and closes both. At most a few jobs per thread wait, so the descriptors in
// flight stay bounded. The first failure the handler does not pass over, or the observer's stop,
// stops the copy; the observer and the handler are called one file at a time.
class file_pool {
public:
    // The source and target directories of batches, shared by the batches of one directory, and
    // their paths for the observer and the reports (empty when neither needs them).
    struct dir_pair {
        posix::file source, target;
        path source_path, target_path;
        // The batches of its directory queued or being copied, counted down as each is done.
        std::shared_ptr<std::atomic<std::size_t>> pending;
    };
    struct job {
        posix::file in, out;
        struct stat in_stat {};
        path from, to; // for the observer and the reports; empty when neither needs them
        // A batch: NUL-ended names below dirs.
        std::shared_ptr<const dir_pair> dirs;
        std::string names;
    };

    file_pool(unsigned threads, const progress_observer* observer,
              const copy_error_handler* handler, copy_options options, bool follow)
        : m_observer(observer), m_handler(handler), m_options(options), m_follow(follow),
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
    void finish() noexcept { close_workers(m_mutex, m_closing, m_ready, m_threads); }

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
    void copy_batch(job& j, file_copy_context& context);
    // Queues the rest of a batch ahead of the others, for another thread, whatever the room.
    void split(job&& rest) {
        std::lock_guard<std::mutex> lock(m_mutex);
        rest.dirs->pending->fetch_add(1, std::memory_order_relaxed);
        m_jobs.push_front(std::move(rest));
        m_ready.notify_one();
    }
    int open_whole(const dir_pair& d, const char* name, posix::file& in, posix::file& out,
                   struct stat& s) const;
    int copy_bytes(posix::file& in, posix::file& out, const struct stat& in_stat, const path& from,
                   file_copy_context& context);
    // Tells the handler of a failure, or the observer of a file copied; false once the copy
    // stops.
    bool told(int err, const path& from, const path& to);
    void stop_with(const error_code& code, const path& from, const path& to) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!failure) {
            failure = code;
            failure_from = from;
            failure_to = to;
        }
        m_stop = true;
        m_room.notify_all();
    }

    const progress_observer* m_observer;
    const copy_error_handler* m_handler; // asked whether to go on past a file that failed
    const copy_options m_options;
    const bool m_follow; // links in the source are followed
    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_room;
    std::deque<job> m_jobs;
    bool m_stop = false, m_closing = false;
    std::vector<std::thread> m_threads;
};

} // namespace tree_copy
} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
