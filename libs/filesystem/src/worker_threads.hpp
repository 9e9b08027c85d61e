// SPDX-License-Identifier: MIT (see LICENSE)
// The end of a pool of worker threads, shared by the tree copy's file pool and the ordered walk
// over threads. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_WORKER_THREADS_HPP
#define KORVO_FILESYSTEM_SRC_WORKER_THREADS_HPP

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {

// Sets `closing` under the mutex the workers wait with, wakes them all on `wake`, and joins them.
inline void close_workers(std::mutex& mutex, bool& closing, std::condition_variable& wake,
                          std::vector<std::thread>& workers) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    wake.notify_all();
    for (std::thread& t : workers)
        t.join();
    workers.clear();
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
