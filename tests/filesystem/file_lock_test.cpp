// SPDX-License-Identifier: MIT (see LICENSE)
// File locks: exclusion between threads and between processes, shared with shared, the try and
// timed forms, release by unlock, destruction and death, and the flock() fallback.
#include <korvo/filesystem/file_lock.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/trees.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = korvo::filesystem;
using fs::lock_type;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

// The constructor and the locking calls report their failures under this one name.
constexpr char message[] = "korvo::filesystem::file_lock";

// What another file_lock on p may take now, asked from another thread.
bool other_thread_gets(const std::string& p, lock_type type) {
    // The other file_lock opens p for itself, so it has an open file description of its own and
    // competes with the caller's lock although both are in one process. Whatever it takes is
    // released when it is destroyed at the end of the thread, so asking leaves nothing locked.
    bool got = false;
    // Joining at once keeps got alive for the thread and orders its write before the read below.
    std::thread([&] {
        fs::file_lock other(p);
        got = other.try_lock(type);
    }).join();
    return got;
}

// A child process that takes `type` on p, reports through a pipe, and waits to be killed.
class holder_process {
public:
    // Returns once the child has reported its lock, so a caller may test for exclusion straight
    // away. If fork fails, m_pid is -1, the read below meets the end of the pipe and fails the
    // expectation, and kill() does nothing.
    holder_process(const std::string& p, lock_type type) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // Output still buffered would otherwise be copied into the child and could appear twice.
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            // Opened after the fork, so the description belongs to the child alone. One opened
            // before would be shared with the parent, and the child's death would not release the
            // lock.
            fs::file_lock lock(p);
            lock.lock(type);
            const char ok = 'y';
            (void)!::write(fds[1], &ok, 1);
            // The child must stay here: leaving the block would release the lock, and returning
            // would run the rest of the test a second time.
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        char c = 0;
        // This blocks until the child has its lock. The parent has closed its own write end, so a
        // child that dies early gives a read of 0 instead of a hang.
        EXPECT_EQ(::read(fds[0], &c, 1), 1) << "the holder did not lock";
        ::close(fds[0]);
    }
    ~holder_process() { kill(); }
    // Waiting for the child matters as much as the signal: once it is reaped its descriptors are
    // closed, so the lock is gone when this returns. Setting m_pid to -1 makes a second call, such
    // as the destructor's, do nothing.
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

// Threads and processes exclude each other: an exclusive lock against every other, shared
// locks with each other only.
void exclusion_between_threads_and_processes(const std::string& p) {
    {
        fs::file_lock mine(p);
        mine.lock();
        EXPECT_TRUE(mine.owns_lock());
        EXPECT_FALSE(other_thread_gets(p, lock_type::exclusive));
        EXPECT_FALSE(other_thread_gets(p, lock_type::shared));
        // The change from exclusive to shared needs no unlock in between.
        mine.lock(lock_type::shared); // changes the kind
        EXPECT_EQ(mine.type(), lock_type::shared);
        EXPECT_TRUE(other_thread_gets(p, lock_type::shared));
        EXPECT_FALSE(other_thread_gets(p, lock_type::exclusive));
        mine.unlock();
        EXPECT_FALSE(mine.owns_lock());
        EXPECT_TRUE(other_thread_gets(p, lock_type::exclusive));
    }
    {
        holder_process holder(p, lock_type::exclusive);
        fs::file_lock mine(p);
        EXPECT_FALSE(mine.try_lock(lock_type::shared));
        EXPECT_FALSE(mine.try_lock());
        holder.kill(); // death releases
        EXPECT_TRUE(mine.try_lock());
    }
    {
        holder_process holder(p, lock_type::shared);
        fs::file_lock mine(p);
        EXPECT_TRUE(mine.try_lock(lock_type::shared));
        // With its own lock given up, the refusal below can come from the holder's shared lock
        // alone.
        mine.unlock();
        EXPECT_FALSE(mine.try_lock());
    }
}

class file_lock_test : public korvo_test::temp_dir_test {};

} // namespace

TEST_F(file_lock_test, threads_and_processes_exclude_each_other) {
    exclusion_between_threads_and_processes(in("lock"));
}

TEST_F(file_lock_test, without_open_file_description_locks_flock_excludes_the_same) {
    // The child keeps the interposed calls, and what the library remembers about the missing call,
    // out of the other tests.
    korvo_test::run_in_child([&] {
        korvo_test::interposer ip;
        // EINVAL is how a kernel without open file description locks answers these two commands;
        // other uses of fcntl go through.
        ip.fail(sys::fcntl, EINVAL, 0, -1, std::to_string(F_OFD_SETLK));
        ip.fail(sys::fcntl, EINVAL, 0, -1, std::to_string(F_OFD_SETLKW));
        exclusion_between_threads_and_processes(in("lock"));
        // The exclusion checks would pass with either kind of lock, so the counts prove that
        // flock() did the work. The probes are summed over both commands, since either may be the
        // first to find the call missing.
        EXPECT_GT(ip.count(sys::flock), 0);
        EXPECT_EQ(ip.count(sys::fcntl, std::to_string(F_OFD_SETLK)) +
                      ip.count(sys::fcntl, std::to_string(F_OFD_SETLKW)),
                  1)
            << "the missing call is asked once per process";
    });
}

TEST_F(file_lock_test, a_blocked_lock_waits_for_the_release) {
    fs::file_lock mine(in("lock"));
    mine.lock();
    std::atomic<bool> released{false}, got{false};
    std::thread waiter([&] {
        fs::file_lock other(in("lock"));
        other.lock();
        got = true;
        EXPECT_TRUE(released.load()) << "locked before the holder released";
    });
    // The sleep gives the waiter time to block. A waiter that starts late makes the next check
    // weaker but cannot make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    // Set before the lock is let go, so the waiter cannot get the lock and still read false.
    released = true;
    {
        fs::file_lock moved(std::move(mine)); // the lock moves with it
        EXPECT_FALSE(mine.owns_lock());
        EXPECT_TRUE(moved.owns_lock());
    } // and is released by its destruction
    // The join has to follow the inner block: inside it the lock would still be held and the
    // waiter would never finish.
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST_F(file_lock_test, the_timed_form_honours_its_timeout) {
    using namespace std::chrono;
    fs::file_lock mine(in("lock"));
    mine.lock();
    fs::file_lock other(in("lock"));
    const auto start = steady_clock::now();
    EXPECT_FALSE(other.try_lock_for(milliseconds(120)));
    // Just the lower bound is checked, because a loaded machine may return late; the steady clock
    // is not moved by changes of the system time.
    EXPECT_GE(steady_clock::now() - start, milliseconds(120));
    EXPECT_FALSE(other.owns_lock());
    // A lock released during the wait is taken.
    std::thread releaser([&] {
        std::this_thread::sleep_for(milliseconds(60));
        mine.unlock();
    });
    // Starts from a leftover error, so the check below shows that success clears it.
    error_code ec = korvo_test::stale();
    EXPECT_TRUE(other.try_lock_for(seconds(30), lock_type::exclusive, ec));
    EXPECT_FALSE(ec);
    releaser.join();
    // Converting hours::max() to a finer unit, or adding it to the current time, would overflow.
    EXPECT_TRUE(other.try_lock_for(hours::max())) << "no overflow: held already, taken again";
}

TEST_F(file_lock_test, locks_on_a_descriptor_share_its_description) {
    const int fd = ::open(in("lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
        // The lock belongs to the open file description, and both objects use the one behind fd,
        // so they do not exclude each other. other_thread_gets opens the file anew and is refused.
        fs::file_lock a(fd);
        fs::file_lock b(fd);
        EXPECT_TRUE(a.try_lock());
        EXPECT_TRUE(b.try_lock()) << "one description, one lock";
        EXPECT_FALSE(other_thread_gets(in("lock"), lock_type::shared));
        EXPECT_TRUE(a.file().empty());
    }
    // Destroying the two objects released the lock although fd, which they do not own, is still
    // open.
    EXPECT_TRUE(other_thread_gets(in("lock"), lock_type::exclusive));
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
    ::close(fd);
    // The standard lock guards take it.
    fs::file_lock l(in("lock"));
    {
        std::lock_guard<fs::file_lock> g(l);
        EXPECT_FALSE(other_thread_gets(in("lock"), lock_type::shared));
    }
    {
        // std::shared_lock calls lock_shared() and unlock_shared(), so another shared lock is
        // granted beside it.
        std::shared_lock<fs::file_lock> g(l);
        EXPECT_TRUE(other_thread_gets(in("lock"), lock_type::shared));
    }
    EXPECT_FALSE(l.owns_lock());
}

TEST_F(file_lock_test, failures) {
    const std::string nul = in("l") + std::string("\0x", 2);
    // Opening may create the lock file but not its parent directory, hence ENOENT.
    expect_failure_in_both_forms([&](auto&... ec) { fs::file_lock l(in("missing/l"), ec...); },
                                 message, sys_code(ENOENT), in("missing/l"));
    expect_failure_in_both_forms([&](auto&... ec) { fs::file_lock l(nul, ec...); }, message,
                                 sys_code(EINVAL), nul);
    expect_failure_in_both_forms([&](auto&... ec) { fs::file_lock l(-1, ec...); }, message,
                                 sys_code(EBADF), "");
    fs::file_lock none;
    expect_failure_in_both_forms([&](auto&... ec) { none.lock(lock_type::exclusive, ec...); },
                                 message, sys_code(EBADF), "");
    error_code ec;
    // False alone could also mean that the lock is held elsewhere; the error code tells the two
    // apart.
    EXPECT_FALSE(none.try_lock(lock_type::shared, ec));
    EXPECT_EQ(ec, sys_code(EBADF));

    // A file one may only read is opened for reading: a shared lock works, an exclusive one is
    // refused by the system.
    korvo_test::write_file(in("readonly"), "", 0644);
    korvo_test::give_to_nobody(dir);
    // Given back to root after the directory was handed over, so mode 0644 leaves the unprivileged
    // user with reading alone.
    ASSERT_EQ(::chown(in("readonly").c_str(), 0, 0), 0);
    korvo_test::run_unprivileged([&] {
        fs::file_lock l(in("readonly"));
        EXPECT_TRUE(l.try_lock(lock_type::shared));
        error_code e;
        // A write lock needs a descriptor open for writing, so the refusal comes when locking and
        // not when opening.
        l.lock(lock_type::exclusive, e);
        EXPECT_EQ(e, sys_code(EBADF));
    });
}
