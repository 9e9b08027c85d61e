// Fixture trees built through directory descriptors, descriptor counts and the forked child runner.
#include "trees.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo_test {

namespace {

// Exit codes by which a child reports a skip or an exception to run_in_child; they must differ
// from 0 (passed) and 1 (an assertion failed).
constexpr int child_skipped = 77;
constexpr int child_threw = 78;

// The write end of the pipe through which a child of run_in_child names its reason to skip.
int skip_pipe = -1;

// Matches exactly "." and "..", not names such as ".x" or "...". The short-circuit order keeps the
// reads from passing the terminator.
bool is_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// O_NOFOLLOW makes the open fail on a symbolic link, so the walks that descend through this
// function stay inside their tree.
int open_dir_at(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// mkdirat then openat; -1 (and a test failure) when either fails.
int make_dir_at(int at, const std::string& name) {
    if (::mkdirat(at, name.c_str(), 0755) != 0) {
        ADD_FAILURE() << "mkdirat " << name << ": " << std::strerror(errno);
        return -1;
    }
    // The caller owns the returned descriptor and must close it.
    const int fd = open_dir_at(at, name.c_str());
    if (fd < 0)
        ADD_FAILURE() << "openat " << name << ": " << std::strerror(errno);
    return fd;
}

void make_file_at(int at, const std::string& name) {
    // mknodat creates the empty file without opening it, so there is no descriptor to close for
    // each of many files.
    if (::mknodat(at, name.c_str(), S_IFREG | 0644, 0) != 0)
        ADD_FAILURE() << "mknodat " << name << ": " << std::strerror(errno);
}

void make_link_at(int at, const char* target, const std::string& name) {
    if (::symlinkat(target, at, name.c_str()) != 0)
        ADD_FAILURE() << "symlinkat " << name << ": " << std::strerror(errno);
}

// d_type usually saves a stat call, but some filesystems report DT_UNKNOWN, and then the entry
// itself is examined without following links.
bool is_directory_entry(int at, const struct dirent* e) {
    if (e->d_type != DT_UNKNOWN)
        return e->d_type == DT_DIR;
    struct stat st;
    return ::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The output of list_one, set by list_tree for the length of one walk because nftw passes no user
// data; concurrent walks would share it.
std::vector<std::string>* listed = nullptr;

int list_one(const char* p, const struct stat*, int, struct FTW* ftw) {
    // Level 0 is the root, which the listing leaves out.
    if (ftw->level > 0)
        listed->emplace_back(p);
    return 0;
}

} // namespace

int open_descriptors() {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) {
        ADD_FAILURE() << "opendir /proc/self/fd: " << std::strerror(errno);
        return -1;
    }
    int n = 0;
    while (const struct dirent* e = ::readdir(d))
        if (!is_dot(e->d_name))
            ++n;
    ::closedir(d);
    // The directory stream has a descriptor of its own in the listing: with 0, 1 and 2 open, four
    // entries are seen and 3 is returned.
    return n - 1;
}

void build_tree(const std::string& root, std::size_t entries, std::size_t depth) {
    ASSERT_GE(entries, depth);
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0) << root << ": " << std::strerror(errno);
    // The chain loop closes each descriptor it leaves, so it starts from a duplicate and root_fd
    // stays open for the groups.
    int fd = ::dup(root_fd);
    for (std::size_t i = 0; i < depth && fd >= 0; ++i) {
        // The parent is closed as soon as the child is open, so the number of open descriptors
        // does not grow with depth. A failure gives -1, which ends the loop.
        const int next = make_dir_at(fd, "c");
        ::close(fd);
        fd = next;
    }
    if (fd >= 0)
        ::close(fd);

    // Entries still to make; each step below checks it, so the total comes out exact. A full group
    // takes 1 + 4 * 61 + 1 + 20 = 266. With 300 entries and depth 10, 290 are left: g0 takes 266,
    // and g1 gets the last 24 as itself, s0 and 22 files in s0.
    std::size_t left = entries - depth;
    for (std::size_t g = 0; left > 0; ++g) {
        const int group = make_dir_at(root_fd, "g" + std::to_string(g));
        --left;
        if (group < 0)
            break;
        for (int s = 0; s < 4 && left > 0; ++s) {
            const int sub = make_dir_at(group, "s" + std::to_string(s));
            --left;
            if (sub < 0)
                break;
            for (int f = 0; f < 60 && left > 0; ++f, --left)
                make_file_at(sub, "f" + std::to_string(f));
            ::close(sub);
        }
        if (left > 0) {
            // From inside the group ".." leads back to root, so a walk that followed links would
            // go round in a cycle.
            make_link_at(group, "..", "up");
            --left;
        }
        for (int f = 0; f < 20 && left > 0; ++f, --left)
            make_file_at(group, "f" + std::to_string(f));
        ::close(group);
    }
    ::close(root_fd);
}

void build_chain(const std::string& root, const std::string& name, std::size_t depth,
                 const std::string& file) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << root << ": " << std::strerror(errno);
    for (std::size_t i = 0; i < depth && fd >= 0; ++i) {
        const int next = make_dir_at(fd, name);
        ::close(fd);
        fd = next;
        // fd is already the new directory here, so root itself gets no file.
        if (fd >= 0 && !file.empty())
            make_file_at(fd, file);
    }
    if (fd >= 0)
        ::close(fd);
}

std::vector<std::string> list_tree(const std::string& root) {
    std::vector<std::string> out;
    listed = &out;
    // list_one always returns 0, so a nonzero result means that nftw itself failed.
    if (::nftw(root.c_str(), list_one, 64, FTW_PHYS) != 0)
        ADD_FAILURE() << "nftw " << root << ": " << std::strerror(errno);
    listed = nullptr;
    return out;
}

std::uintmax_t count_entries(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // An explicit stack replaces recursion, so depth cannot exhaust the call stack. Each stream
    // takes over its descriptor, and closedir releases both.
    std::vector<DIR*> stack{::fdopendir(fd)};
    std::uintmax_t n = 0;
    while (!stack.empty()) {
        DIR* top = stack.back();
        // Each stream keeps its position, so when a subdirectory is finished and popped, reading
        // resumes at the parent's next entry.
        const struct dirent* e = ::readdir(top);
        if (!e) {
            ::closedir(top);
            stack.pop_back();
            continue;
        }
        if (is_dot(e->d_name))
            continue;
        // Counted before the descent, so links, files and directories that cannot be opened are
        // included.
        ++n;
        if (!is_directory_entry(::dirfd(top), e))
            continue;
        const int sub = open_dir_at(::dirfd(top), e->d_name);
        if (sub < 0) {
            ADD_FAILURE() << "openat " << e->d_name << ": " << std::strerror(errno);
            continue;
        }
        stack.push_back(::fdopendir(sub));
    }
    return n;
}

void remove_deep_tree(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW and O_DIRECTORY make the open fail for a link or a plain file, which is then
    // unlinked as a single entry.
    if (fd < 0) {
        ::unlink(root.c_str());
        return;
    }
    // Each level: its stream and its name in the level above.
    std::vector<std::pair<DIR*, std::string>> stack{{::fdopendir(fd), std::string()}};
    while (!stack.empty()) {
        DIR* top = stack.back().first;
        const struct dirent* e = ::readdir(top);
        if (!e) {
            // Copied because pop_back destroys the stored name, while the removal needs both the
            // name and the level above, which becomes the top after the pop. By now the stream has
            // ended, so the entries it listed have been dealt with.
            const std::string name = stack.back().second;
            ::closedir(top);
            stack.pop_back();
            if (stack.empty())
                ::rmdir(root.c_str());
            else
                ::unlinkat(::dirfd(stack.back().first), name.c_str(), AT_REMOVEDIR);
            continue;
        }
        if (is_dot(e->d_name))
            continue;
        if (!is_directory_entry(::dirfd(top), e)) {
            ::unlinkat(::dirfd(top), e->d_name, 0);
            continue;
        }
        const int sub = open_dir_at(::dirfd(top), e->d_name);
        if (sub >= 0)
            stack.emplace_back(::fdopendir(sub), e->d_name);
    }
}

void run_in_child(const std::function<void()>& body) {
    int reason_pipe[2];
    ASSERT_EQ(::pipe2(reason_pipe, O_CLOEXEC), 0) << std::strerror(errno);
    // Flushed before the fork, or text still buffered would be copied into the child and printed
    // twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
    if (pid == 0) {
        ::close(reason_pipe[0]);
        skip_pipe = reason_pipe[1];
        int rc = 0;
        try {
            body();
            // Failures recorded in the child's memory never reach the parent, so the exit code
            // carries them. The child starts with a copy of the test's state, so a failure from
            // before the fork counts too.
            rc = ::testing::Test::HasFailure() ? 1 : 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the child threw: %s\n", e.what());
            rc = child_threw;
        } catch (...) {
            rc = child_threw;
        }
        // _exit runs no exit handlers and flushes no stdio buffers, so the assertion messages must
        // be flushed first.
        std::fflush(nullptr);
        ::_exit(rc);
    }
    ::close(reason_pipe[1]);
    std::string reason;
    char buf[256];
    ssize_t n;
    // Ends when every write end is closed, which is why the parent closed its own first. Draining
    // the pipe before waitpid keeps a child with a long reason from blocking on a full pipe while
    // the parent waits for it.
    while ((n = ::read(reason_pipe[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            reason.append(buf, static_cast<std::size_t>(n));
    ::close(reason_pipe[0]);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(wstatus)) << "the child did not exit normally (signal "
                                    << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0) << ")";
    const int rc = WEXITSTATUS(wstatus);
    // Tested before the checks below, which would report 77 as a failure.
    if (rc == child_skipped)
        GTEST_SKIP() << reason;
    ASSERT_NE(rc, child_threw) << "the child threw";
    EXPECT_EQ(rc, 0) << "an assertion failed in the child (see its output above)";
}

void skip_child(const std::string& reason) {
    // Outside a child of run_in_child the pipe is -1 and no reason is written, yet the process
    // still exits with the skip code.
    if (skip_pipe >= 0) {
        const ssize_t n = ::write(skip_pipe, reason.data(), reason.size());
        (void)n;
    }
    std::fflush(nullptr);
    ::_exit(child_skipped);
}

} // namespace korvo_test
