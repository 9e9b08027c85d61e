// SPDX-License-Identifier: MIT (see LICENSE)
// The walk of one directory tree below an open directory, shared by the range over one walk
// (walk.cpp) and the walks spread over threads (walk_threads.cpp). Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_WALK_DRIVER_HPP
#define KORVO_FILESYSTEM_SRC_WALK_DRIVER_HPP

#include "entry_access.hpp"
#include "posix.hpp"
#include "status.hpp"
#include "walker.hpp"

#include <korvo/filesystem/walk.hpp>

#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {
namespace walking {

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
                                    &m_options.compare, 16, options.follow_links}) {}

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

// Opens the root directory (a link there followed) and makes its entry; false with the failure
// reported through ec (null: thrown), or with ec cleared when permission is denied and skipped.
bool open_root_directory(const path& root, const walk_options& options, posix::file& fd,
                         dev_t& device, walk_entry& root_entry, error_code* ec);

} // namespace walking
} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
