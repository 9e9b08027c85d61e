// SPDX-License-Identifier: MIT (see LICENSE)
// The walk addition: its entries, the range over one walk, and the walk spread over threads.
#include <korvo/filesystem/walk.hpp>

#include "entry_access.hpp"
#include "frame.hpp"
#include "posix.hpp"
#include "status.hpp"
#include "walker.hpp"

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
const char walk_message[] = "korvo::filesystem::walk";
} // namespace

file_status walk_entry_status(const walk_entry& e, bool follow, error_code* ec) {
    using access = entry_access;
    file_status& cached = access::cached(e, follow);
    const file_status& own = access::cached(e, false);
    const int fd = access::dir_fd(e);
    if (fd < 0 || status_known(cached) ||
        (follow && status_known(own) && !filesystem::is_symlink(own)))
        return access::ask(e, follow, ec);
    const std::string& text = e.path().native();
    const char* name = text.c_str() + text.rfind('/') + 1;
    struct stat st;
    if (const int err = posix::fstatat(fd, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW)) {
        if (not_found_error(err)) {
            // As status() answers: nothing there, the code kept but never thrown.
            cached = file_status(missing_file, no_perms);
            if (ec)
                *ec = system_code(err);
            return cached;
        }
        error(err, e.path(), ec, status_message);
        return file_status(status_unavailable, perms_unknown);
    }
    access::fill(e, st, follow);
    succeed(ec);
    return cached;
}

namespace {

using access = entry_access;

// A directory handed to another thread: open, with the depth of its entry and the branch above.
struct job {
    posix::file fd;
    path root;
    int depth = 0;
    std::vector<file_identity> chain;
};

// Where a walk that may spread its directories over threads hands them.
class job_sink {
public:
    virtual bool wants() const noexcept = 0;
    virtual void take(job&& j) = 0;

protected:
    ~job_sink() = default;
};

// The walk of one directory tree below an open directory, delivering entries one by one. The
// logic of the options lives here, shared by the range and the threads' walks.
class walk_driver {
public:
    walk_driver(const walk_options& options, const dev_t* device, job_sink* sink)
        : m_options(options), m_device(device), m_sink(sink),
          m_walker(walker::settings{options.order == walk_order::by_name ||
                                        static_cast<bool>(options.compare),
                                    &m_options.compare, 16}) {}

    // Starts below the directory open on fd, whose entries are at depth base + 1.
    int begin(posix::file fd, const path& root, int base, std::vector<file_identity> chain) {
        m_base = base;
        m_done = false;
        m_pending = false;
        m_failure = 0;
        return m_walker.start(std::move(fd), root, std::move(chain));
    }

    // The next entry, or null at the end or on a failure (failure() then).
    const walk_entry* next();

    int failure() const noexcept { return m_failure; }
    const path& failure_path() const noexcept { return m_failure_path; }

private:
    enum class step { entered, handed, not_entered, vanished, failed };

    step descend(bool follow);
    const walk_entry* fail(int err, path p) {
        m_failure = err;
        m_failure_path = std::move(p);
        m_done = true;
        return nullptr;
    }
    void deliver(int depth, file_type type) {
        access::reset(m_entry, depth, type, m_walker.dir_fd());
        access::path_of(m_entry) = m_walker.entry_text();
    }

    const walk_options& m_options;
    const dev_t* m_device;
    job_sink* m_sink;
    walker m_walker;
    walk_entry m_entry;
    int m_base = 0;
    bool m_done = true;
    bool m_pending = false; // the entry delivered last is a directory to enter
    bool m_pending_follow = false;
    int m_failure = 0;
    path m_failure_path;
};

walk_driver::step walk_driver::descend(bool follow) {
    const int depth = static_cast<int>(m_walker.depth()) + 1 + m_base;
    for (bool retried = false;; retried = true) {
        int err = 0;
        const bool here = !m_sink || !m_sink->wants();
        if (!here) {
            job j;
            file_identity id;
            err = m_walker.open_entry(follow, m_device, j.fd, id);
            if (!err) {
                j.root = m_walker.entry_path();
                j.depth = depth;
                if (m_options.follow_links)
                    j.chain = m_walker.branch();
                m_sink->take(std::move(j));
                return step::handed;
            }
        } else {
            err = m_walker.enter(follow, m_device);
            if (!err)
                return step::entered;
        }
        const bool listing = here && m_walker.listing_failed();
        if (!listing) {
            if (err == ENOENT)
                return step::vanished;
            if (m_walker.looped() || err == EXDEV)
                return step::not_entered;
            if ((err == ENOTDIR || err == ELOOP) && !retried) {
                // No longer what it was listed as: asked once more.
                struct stat st;
                const int again = m_walker.stat(st, follow);
                if (again == ENOENT)
                    return step::vanished;
                if (!again && S_ISDIR(st.st_mode))
                    continue;
                return step::not_entered;
            }
        }
        if (err == EACCES && m_options.skip_permission_denied)
            return step::not_entered;
        fail(err, m_walker.entry_path());
        return step::failed;
    }
}

const walk_entry* walk_driver::next() {
    if (m_done)
        return nullptr;
    if (m_pending) {
        m_pending = false;
        if (!access::pruned(m_entry) && descend(m_pending_follow) == step::failed)
            return nullptr;
    }
    const bool contents_first = m_options.contents_first;
    for (;;) {
        if (!m_walker.next()) {
            if (const int err = m_walker.read_error())
                return fail(err, m_walker.level_path());
            if (m_walker.depth() == 0) {
                m_done = true;
                return nullptr;
            }
            const int depth = static_cast<int>(m_walker.depth()) + m_base;
            if (const int err = m_walker.leave())
                return fail(err, m_walker.level_path());
            if (contents_first && depth >= m_options.min_depth) {
                const bool link = m_walker.record_kind() == entry_kind::symlink;
                deliver(depth, link ? symlink_file : directory_file);
                return &m_entry;
            }
            continue;
        }
        const int depth = static_cast<int>(m_walker.depth()) + 1 + m_base;
        entry_kind kind = m_walker.record_kind();
        struct stat own, followed;
        bool have_own = false, have_followed = false, unreadable = false;
        if (kind == entry_kind::unknown) {
            if (const int err = m_walker.stat(own, false)) {
                if (err == ENOENT)
                    continue; // vanished since it was listed
                if (err != EACCES || !m_options.skip_permission_denied)
                    return fail(err, m_walker.entry_path());
                unreadable = true;
            } else {
                have_own = true;
                kind = kind_of_mode(own.st_mode);
            }
        }
        bool directory = kind == entry_kind::directory;
        const bool link = kind == entry_kind::symlink;
        int link_error = 0;
        if (directory && m_options.follow_links && m_walker.branch_followed()) {
            // Below a followed link a real directory may be one already on the branch.
            if (!m_walker.stat(followed, true)) {
                have_followed = true;
                if (m_walker.on_branch(identity_of(followed))) {
                    link_error = ELOOP;
                    directory = false;
                }
            }
        }
        if (link && m_options.follow_links) {
            const int err = m_walker.stat(followed, true);
            if (!err) {
                have_followed = true;
                if (S_ISDIR(followed.st_mode)) {
                    if (m_walker.on_branch(identity_of(followed)))
                        link_error = ELOOP;
                    else
                        directory = true;
                }
            } else if (!not_found_error(err) &&
                       !(err == EACCES && m_options.skip_permission_denied)) {
                link_error = err; // a dangling link is no error
            }
        }
        const bool candidate = directory && depth < m_options.max_depth;
        if (candidate && contents_first) {
            const step s = descend(link);
            if (s == step::entered)
                continue;
            if (s == step::failed)
                return nullptr;
            if (s == step::vanished)
                continue;
        }
        if (depth >= m_options.min_depth) {
            file_type type = unreadable ? status_unavailable
                             : have_own ? classify_link_mode(own.st_mode).type()
                                        : m_walker.record_type();
            deliver(depth, type);
            if (have_own)
                access::fill(m_entry, own, false);
            if (have_followed)
                access::fill(m_entry, followed, true);
            if (link_error)
                access::set_error(m_entry, link_error);
            m_pending = candidate && !contents_first;
            m_pending_follow = link;
            return &m_entry;
        }
        if (candidate && !contents_first && descend(link) == step::failed)
            return nullptr;
    }
}

} // namespace

//
// The range.
//

struct walk_state {
    walk_state(const walk_options& o, error_code* e)
        : options(o), ec(e), driver(options, o.same_filesystem ? &device : nullptr, nullptr) {}

    walk_options options;
    error_code* ec;
    dev_t device = 0; // the root's, set when it is opened
    walk_driver driver;
    walk_entry root;
    enum class phase { root_first, body, root_last, done } at = phase::body;
};

namespace {

// Opens the root directory (a link there followed) and makes its entry; false with the failure
// reported through ec (null: thrown), or with ec cleared when permission is denied and skipped.
bool open_root_directory(const path& root, const walk_options& options, posix::file& fd,
                         dev_t& device, walk_entry& root_entry, error_code* ec) {
    int err = root.empty() ? ENOENT : posix::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, fd);
    if (err == EACCES && options.skip_permission_denied) {
        succeed(ec);
        return false;
    }
    struct stat st;
    if (!err)
        err = posix::fstat(fd.get(), st);
    if (error(err, root, ec, walk_message))
        return false;
    device = st.st_dev;
    access::reset(root_entry, 0, directory_file, -1);
    if (options.min_depth <= 0) {
        access::path_of(root_entry) = root;
        struct stat own;
        if (!posix::lstat(root, own))
            access::fill(root_entry, own, false);
        access::fill(root_entry, st, true);
    }
    return true;
}

// Opens the root and starts the driver; reports its failure through ec (null: throws).
bool open_root(const path& root, const walk_options& options, walk_driver& driver, dev_t& device,
               walk_entry& root_entry, error_code* ec) {
    posix::file fd;
    if (!open_root_directory(root, options, fd, device, root_entry, ec))
        return false;
    int err = 0;
    if (options.max_depth <= 0) {
        succeed(ec);
        return true; // nothing below is walked
    }
    err = driver.begin(std::move(fd), root, 0, {});
    if (error(err, root, ec, walk_message))
        return false;
    return true;
}

} // namespace

walk_state* walk_open(const path& root, const walk_options& options, error_code* ec) {
    try {
        // Owned until returned: a thrown report of the root frees it.
        std::unique_ptr<walk_state> state(new walk_state(options, ec));
        walk_state& s = *state;
        if (!open_root(root, s.options, s.driver, s.device, s.root, ec))
            return nullptr;
        if (s.options.max_depth <= 0)
            s.at =
                s.options.min_depth <= 0 ? walk_state::phase::root_first : walk_state::phase::done;
        else if (s.options.min_depth <= 0)
            s.at =
                s.options.contents_first ? walk_state::phase::body : walk_state::phase::root_first;
        return state.release();
    } catch (const std::bad_alloc&) {
        if (!ec)
            throw;
        *ec = system::errc::make_error_code(system::errc::not_enough_memory);
        return nullptr;
    }
}

const walk_entry* walk_next(walk_state* state) {
    walk_state& s = *state;
    using phase = walk_state::phase;
    try {
        switch (s.at) {
        case phase::root_first:
            s.at = s.options.max_depth <= 0 ? phase::done : phase::body;
            return &s.root;
        case phase::body: {
            if (access::pruned(s.root)) {
                s.at = phase::done;
                return nullptr;
            }
            if (const walk_entry* e = s.driver.next())
                return e;
            if (const int err = s.driver.failure()) {
                s.at = phase::done;
                error(err, s.driver.failure_path(), s.ec, walk_message);
                return nullptr;
            }
            if (s.options.contents_first && s.options.min_depth <= 0) {
                s.at = phase::done;
                return &s.root;
            }
            s.at = phase::done;
            return nullptr;
        }
        default:
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        s.at = phase::done;
        if (!s.ec)
            throw;
        *s.ec = system::errc::make_error_code(system::errc::not_enough_memory);
        return nullptr;
    }
}

void walk_close(walk_state* state) noexcept {
    delete state;
}

//
// The walk over threads.
//

namespace {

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
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_workers)
            t.join();
        m_workers.clear();
    }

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

void walk_visit(const path& root, const walk_options& options, const walk_visitor& visitor,
                error_code* ec) {
    const unsigned threads = options.threads == 0 ? 1 : options.threads;
    if (threads > 1 && options.ordered && !options.contents_first) {
        ordered_walk walk(options, visitor, threads);
        walk_entry root_entry;
        posix::file fd;
        if (!open_root_directory(root, options, fd, walk.device, root_entry, ec))
            return;
        if (options.min_depth <= 0) {
            visitor(root_entry);
            if (access::pruned(root_entry)) {
                succeed(ec);
                return;
            }
        }
        if (options.max_depth > 0) {
            job j;
            j.fd = std::move(fd);
            j.root = root;
            walk.run(std::move(j));
        }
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
    walk_entry root_entry;
    posix::file fd;
    if (!open_root_directory(root, options, fd, walk.device, root_entry, ec))
        return;
    if (options.min_depth <= 0) {
        visitor(root_entry);
        if (access::pruned(root_entry)) {
            succeed(ec);
            return;
        }
    }
    if (options.max_depth > 0) {
        job j;
        j.fd = std::move(fd);
        j.root = root;
        walk.run(std::move(j));
    }
    if (walk.thrown)
        std::rethrow_exception(walk.thrown);
    error(walk.failure, walk.failure_path, ec, walk_message);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
