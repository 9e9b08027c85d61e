// SPDX-License-Identifier: MIT (see LICENSE)
// The walk spread over threads: walk_visit(), in any order or in the order of one thread.
#include <korvo/filesystem/walk.hpp>

#include "frame.hpp"
#include "walk_driver.hpp"
#include "worker_threads.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

using walking::access;
using walking::job;
using walking::job_sink;
using walking::open_root_directory;
using walking::walk_driver;

// The walk over threads in no set order: each thread walks the directories of its own queue and,
// when that is empty, takes from another's; the visitor is called by the thread that meets an
// entry.
class parallel_walk final : public job_sink {
public:
    parallel_walk(const walk_options& options, const walk_visitor& visitor, unsigned threads)
        : m_options(options), m_visitor(visitor), m_threads(threads), m_queues(threads) {}

    void run(job first);
    bool wants() const noexcept override {
        return m_queued.load(std::memory_order_relaxed) < static_cast<long>(m_threads);
    }
    void take(job&& j) override {
        queue& q = m_queues[t_index % m_threads];
        {
            std::lock_guard<std::mutex> lock(q.m);
            q.jobs.push_back(std::move(j));
        }
        m_pending.fetch_add(1, std::memory_order_relaxed);
        m_queued.fetch_add(1, std::memory_order_release);
        m_wake.notify_one();
    }

    dev_t device = 0;
    int failure = 0;
    path failure_path;
    std::exception_ptr thrown;

private:
    struct queue {
        std::mutex m;
        std::deque<job> jobs;
    };

    void work(unsigned index);
    // Its own queue's newest first, else another's oldest.
    bool pop(unsigned index, job& out);
    void stop_with(int err, const path& p);
    void finished_one() {
        if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(m_idle);
            m_wake.notify_all();
        }
    }

    static thread_local unsigned t_index;

    const walk_options& m_options;
    const walk_visitor& m_visitor;
    const unsigned m_threads;
    std::vector<queue> m_queues;
    std::atomic<long> m_pending{0}; // jobs queued or being walked
    std::atomic<long> m_queued{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_idle;
    std::condition_variable m_wake;
    std::mutex m_report;
};

thread_local unsigned parallel_walk::t_index = 0;

bool parallel_walk::pop(unsigned index, job& out) {
    for (unsigned k = 0; k < m_threads; ++k) {
        queue& q = m_queues[(index + k) % m_threads];
        std::lock_guard<std::mutex> lock(q.m);
        if (q.jobs.empty())
            continue;
        if (k == 0) {
            out = std::move(q.jobs.back());
            q.jobs.pop_back();
        } else {
            out = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        m_queued.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void parallel_walk::stop_with(int err, const path& p) {
    std::lock_guard<std::mutex> lock(m_report);
    if (!failure && !thrown) {
        failure = err;
        failure_path = p;
    }
    m_stop.store(true, std::memory_order_relaxed);
}

void parallel_walk::work(unsigned index) {
    t_index = index;
    walk_driver driver(m_options, m_options.same_filesystem ? &device : nullptr, this);
    for (;;) {
        job j;
        if (!pop(index, j)) {
            std::unique_lock<std::mutex> lock(m_idle);
            m_wake.wait_for(lock, std::chrono::milliseconds(2), [&] {
                return m_pending.load(std::memory_order_acquire) == 0 ||
                       m_queued.load(std::memory_order_acquire) > 0 ||
                       m_stop.load(std::memory_order_relaxed);
            });
            if (m_pending.load(std::memory_order_acquire) == 0)
                return;
            continue;
        }
        if (m_stop.load(std::memory_order_relaxed)) {
            finished_one();
            continue; // drained, not walked
        }
        try {
            const path root = j.root;
            if (const int err = driver.begin(std::move(j.fd), root, j.depth, std::move(j.chain))) {
                if (err != ENOENT)
                    stop_with(err, root);
            } else {
                while (!m_stop.load(std::memory_order_relaxed)) {
                    const walk_entry* e = driver.next();
                    if (!e)
                        break;
                    m_visitor(*e);
                }
                if (driver.failure())
                    stop_with(driver.failure(), driver.failure_path());
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_report);
            if (!failure && !thrown)
                thrown = std::current_exception();
            m_stop.store(true, std::memory_order_relaxed);
        }
        finished_one();
    }
}

void parallel_walk::run(job first) {
    take(std::move(first));
    std::vector<std::thread> helpers;
    try {
        for (unsigned i = 1; i < m_threads; ++i)
            helpers.emplace_back([this, i] { work(i); });
    } catch (...) {
        // Fewer threads than asked: those started and this one do the work.
    }
    work(0);
    for (std::thread& t : helpers)
        t.join();
}

// The ordered walk over threads: the threads list the directories and record their entries, in
// the order the walk on one thread delivers them, into one node per directory handed to them (a
// directory walked in place is recorded in its parent's node, in order); the calling thread calls
// the visitor node by node, each handed node spliced where its directory's walk would have begun,
// so the visitor sees exactly the one-thread order. Each node waits with an open descriptor only
// while few are queued; past that, threads walk subdirectories in place.
class ordered_walk final : public job_sink {
public:
    struct node {
        std::vector<walk_entry> entries;
        // Children spliced in after the first splice_at[i] entries, in order.
        std::vector<std::unique_ptr<node>> children;
        std::vector<std::size_t> splice_at;
        bool ready = false;
        int failure = 0;
        path failure_path;
        job work;
        int depth = 0; // of the directory's own entry
    };

    ordered_walk(const walk_options& options, const walk_visitor& visitor, unsigned threads)
        : m_options(options), m_visitor(visitor), m_threads(threads) {}
    ~ordered_walk() { stop(); }

    bool wants() const noexcept override {
        return m_queued.load(std::memory_order_relaxed) < 8 * static_cast<long>(m_threads);
    }
    void take(job&& j) override {
        node& parent = *t_current;
        std::unique_ptr<node> child(new node);
        child->depth = j.depth;
        child->work = std::move(j);
        node* raw = child.get();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            parent.children.push_back(std::move(child));
            parent.splice_at.push_back(parent.entries.size());
            m_queue.push_back(raw);
        }
        m_queued.fetch_add(1, std::memory_order_relaxed);
        m_wake.notify_one();
    }

    // Walks below the root open on fd; false when the walk stopped on a failure (reported in
    // failure, failure_path).
    void run(job first) {
        node root;
        root.work = std::move(first);
        m_queue.push_back(&root);
        m_queued.store(1);
        try {
            for (unsigned i = 0; i < m_threads; ++i)
                m_workers.emplace_back([this] { work(); });
        } catch (...) {
            if (m_workers.empty())
                throw;
        }
        try {
            deliver(root);
        } catch (...) {
            stop(); // the threads still fill the nodes: joined before the nodes go
            throw;
        }
        stop();
    }

    dev_t device = 0;
    int failure = 0;
    path failure_path;

private:
    void stop() { close_workers(m_mutex, m_stopping, m_wake, m_workers); }

    void work() {
        walk_driver driver(m_options, m_options.same_filesystem ? &device : nullptr, this);
        for (;;) {
            node* n = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
                if (m_stopping)
                    return;
                n = m_queue.front();
                m_queue.pop_front();
            }
            m_queued.fetch_sub(1, std::memory_order_relaxed);
            t_current = n;
            int err = 0;
            path where;
            try {
                job& j = n->work;
                const path root = j.root;
                if ((err = driver.begin(std::move(j.fd), root, j.depth, std::move(j.chain)))) {
                    where = root;
                } else {
                    // Read by the calling thread only once the node is ready.
                    while (const walk_entry* e = driver.next())
                        n->entries.push_back(*e);
                    err = driver.failure();
                    where = driver.failure_path();
                }
            } catch (const std::bad_alloc&) {
                err = ENOMEM;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                n->failure = err == ENOENT && where == n->work.root ? 0 : err;
                n->failure_path = where;
                n->ready = true;
            }
            m_done.notify_all();
        }
    }

    // Calls the visitor for n's entries and its children's, in order; false once stopped.
    bool deliver(node& n) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [&] { return n.ready; });
        }
        std::size_t child = 0;
        const std::size_t count = n.entries.size();
        for (std::size_t i = 0; i <= count; ++i) {
            while (child < n.children.size() && n.splice_at[child] == i) {
                if (!deliver(*n.children[child]))
                    return false;
                ++child;
            }
            if (i == count)
                break;
            const walk_entry& e = n.entries[i];
            m_visitor(e);
            if (access::pruned(e)) {
                // Not entered: the entries of its tree walked in place, and the nodes handed from
                // it (at its depth or deeper), are passed over.
                std::size_t j = i + 1;
                while (j < count && n.entries[j].depth() > e.depth())
                    ++j;
                while (child < n.children.size() && n.splice_at[child] <= j &&
                       n.children[child]->depth >= e.depth())
                    ++child;
                i = j - 1;
            }
        }
        if (n.failure) {
            failure = n.failure;
            failure_path = n.failure_path;
            return false;
        }
        return true;
    }

    static thread_local node* t_current;

    const walk_options& m_options;
    const walk_visitor& m_visitor;
    const unsigned m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<node*> m_queue;
    std::atomic<long> m_queued{0};
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

thread_local ordered_walk::node* ordered_walk::t_current = nullptr;

} // namespace

namespace {

// Opens the root, calls the visitor for its entry, and runs the walk over threads below it unless
// the entry was pruned or nothing below is walked. False when the walk ended before its threads:
// the root's failure reported, or the pruned root's success.
template <class Walk>
bool walk_below_root(Walk& walk, const path& root, const walk_options& options,
                     const walk_visitor& visitor, error_code* ec) {
    walk_entry root_entry;
    posix::file fd;
    if (!open_root_directory(root, options, fd, walk.device, root_entry, ec))
        return false;
    if (options.min_depth <= 0) {
        visitor(root_entry);
        if (access::pruned(root_entry)) {
            succeed(ec);
            return false;
        }
    }
    if (options.max_depth > 0) {
        job j;
        j.fd = std::move(fd);
        j.root = root;
        walk.run(std::move(j));
    }
    return true;
}

} // namespace

void walk_visit(const path& root, const walk_options& options, const walk_visitor& visitor,
                error_code* ec) {
    const unsigned threads = options.threads == 0 ? 1 : options.threads;
    if (threads > 1 && options.ordered && !options.contents_first) {
        ordered_walk walk(options, visitor, threads);
        if (walk_below_root(walk, root, options, visitor, ec))
            error(walk.failure, walk.failure_path, ec, walk_message);
        return;
    }
    if (threads == 1 || options.ordered || options.contents_first) {
        // One thread: the range's walk, in its order.
        walk_state* state = walk_open(root, options, ec);
        if (!state)
            return;
        std::unique_ptr<walk_state, void (*)(walk_state*)> owner(state, &walk_close);
        while (const walk_entry* e = walk_next(state))
            visitor(*e);
        return;
    }
    parallel_walk walk(options, visitor, threads);
    if (!walk_below_root(walk, root, options, visitor, ec))
        return;
    if (walk.thrown)
        std::rethrow_exception(walk.thrown);
    error(walk.failure, walk.failure_path, ec, walk_message);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
