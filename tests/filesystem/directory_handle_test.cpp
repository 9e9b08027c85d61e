// SPDX-License-Identifier: MIT (see LICENSE)
// Operations beneath a directory handle: hostile names and links refused with nothing outside
// touched, links inside followed, and each operation's result. tests/CMakeLists.txt runs this
// file a second time with KORVO_FILESYSTEM_NO_OPENAT2=1, so every case goes through both the
// kernel's resolver and the library's.
#include <korvo/filesystem/directory_handle.hpp>
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::make_tree;
using korvo_test::read_file;
using korvo_test::sys;
using korvo_test::sys_code;
using korvo_test::write_file;

namespace {

// Unset, empty and "0" all mean the kernel's call may be used; any other value means the library
// resolves. Only the_kernel_resolves_where_it_can asks, to know which system call counts to
// expect.
bool library_resolves() {
    const char* v = std::getenv("KORVO_FILESYSTEM_NO_OPENAT2");
    return v && *v && std::string(v) != "0";
}

// The contents of the open file fd (at most 4 KiB).
std::string contents(const fs::file_descriptor& fd) {
    char buf[4096];
    // Reads from offset 0 whatever the descriptor's position. A failed read and an empty file both
    // give an empty string, so callers compare with known non-empty text.
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Gives each test a fresh tree beneath root, with links that stay inside, links that leave it and
// a long chain. Tests change this tree freely, so a new entry here must not clash with the names
// they create.
class handle_test : public korvo_test::beneath_test {
protected:
    void SetUp() override {
        beneath_test::SetUp();
        // An entry is a file with its contents after "=", a link with its text after "->", or a
        // directory when it ends in a separator. a/b/deep_out needs three ".." to leave: two reach
        // root from a/b, the third goes above it.
        make_tree(root, {"a/b/f=inside", "stay -> a/b/f", "a/b/stay -> ../../a/b/f", "toa -> a/b",
                         "up -> ../outside/secret", "updir -> ../outside",
                         "a/b/deep_out -> ../../../outside/secret", "abs -> " + outside + "/secret",
                         "abs_in -> " + root + "/a/b/f", "proc -> /proc/self/root"});
        // From c2 a chain of 40 expansions ends at the file; from c1 one of 41 does not.
        for (int i = 0; i < 41; ++i)
            korvo_test::make_symlink("c" + std::to_string(i + 1), root + "/c" + std::to_string(i));
        // The loop made c0 to c40, each pointing to the next, and this link ends the chain. So c2
        // to c41 is 40 links and c1 to c41 is 41, one on each side of the limit.
        korvo_test::make_symlink("a/b/f", root + "/c41");
    }
};

// A relative path and the errno value that each operation must report for it. The path is a
// std::string because one case holds a NUL byte.
struct hostile_case {
    std::string rel;
    int err;
};

// Every operation that resolves rel to its end, in its error_code form, with the code it stored.
std::vector<std::pair<std::string, error_code>> all_operations(const fs::directory_handle& h,
                                                               const fs::path& rel) {
    std::vector<std::pair<std::string, error_code>> out;
    // One error_code serves all the calls, and its value is copied into the list after each. The
    // results are only recorded here; the caller does the comparing, so one wrong answer does not
    // hide the later ones.
    error_code ec;
    (void)fs::status(h, rel, ec);
    out.emplace_back("status", ec);
    (void)fs::exists(h, rel, ec);
    out.emplace_back("exists", ec);
    (void)fs::metadata(h, rel, ec);
    out.emplace_back("metadata", ec);
    (void)fs::file_size(h, rel, ec);
    out.emplace_back("file_size", ec);
    fs::file_descriptor fd = fs::open_file(h, rel, O_RDONLY, 0, ec);
    // The label tells whether a descriptor came back, so a failure message shows an open that went
    // through as well as a wrong code.
    out.emplace_back(fd ? "open_file read (opened)" : "open_file read", ec);
    // O_CREAT and O_TRUNC make an escape visible: a path resolved outside would empty the secret,
    // which the calling test reads at the end.
    fd = fs::open_file(h, rel, O_WRONLY | O_CREAT | O_TRUNC, 0644, ec);
    out.emplace_back(fd ? "open_file create (opened)" : "open_file create", ec);
    // The source exists inside the handle, so a failure can only come from the target path.
    fs::copy_file(h, "a/b/f", rel, fs::copy_options::overwrite_existing, ec);
    out.emplace_back("copy_file onto", ec);
    fs::resize_file(h, rel, 0, ec);
    out.emplace_back("resize_file", ec);
    fs::last_write_time(h, rel, 1000000000, ec);
    out.emplace_back("last_write_time set", ec);
    // Cleared so that the code recorded next is the one permissions stores. Otherwise a call that
    // left ec untouched would pass with the failure of last_write_time.
    ec.clear();
    fs::permissions(h, rel, fs::owner_all, ec);
    out.emplace_back("permissions", ec);
    (void)fs::create_directories(h, rel, ec);
    out.emplace_back("create_directories", ec);
    fs::directory_handle sub(h, rel, ec);
    out.emplace_back("directory_handle", ec);
    return out;
}

TEST_F(handle_test, hostile_paths_are_refused_by_every_operation_touching_nothing_outside) {
    // The explicit length keeps the bytes after the NUL: 2 for "a" and the NUL, 21 for the rest.
    // Without it the string would end at "a", an existing directory, and nothing would be refused.
    const std::string nul("a\0/../../outside/secret", 23);
    std::string too_long;
    // Stops at the first length above PATH_MAX: with 4096, at 4098 bytes. There is no a/a in the
    // tree, so the length has to be reported ahead of the missing element.
    while (too_long.size() <= PATH_MAX)
        too_long += "a/";
    const std::vector<hostile_case> cases = {
        {"..", EXDEV},
        {"../outside/secret", EXDEV},           // ".." directly
        {"a/../../outside/secret", EXDEV},      // after a descent
        {"toa/../../../outside/secret", EXDEV}, // after a link (toa is a/b)
        {outside + "/secret", EXDEV},           // absolute path
        {"abs", EXDEV},                         // absolute link out
        {"abs_in", EXDEV},                      // absolute link, even to inside
        {"up", EXDEV},                          // relative link out
        {"updir/secret", EXDEV},                // link out as a directory on the way
        {"a/b/deep_out", EXDEV},                // relative link out from below
        {"proc", EXDEV},                        // a link to /proc/self/root
        {"proc/etc/hostname", EXDEV},
        {"c1", ELOOP}, // 41 expansions
        {nul, EINVAL},
        {"", ENOENT},
        {too_long, ENAMETOOLONG},
    };
    fs::directory_handle h(root);
    for (const hostile_case& c : cases) {
        // Each path goes through the whole list of operations, and they must agree on one code.
        // The message cuts the path to 40 characters because too_long would flood it.
        for (const auto& op : all_operations(h, c.rel))
            EXPECT_EQ(op.second, sys_code(c.err))
                << op.first << " of \"" << c.rel.substr(0, 40) << "\": " << op.second.message();
    }
    // The throwing form names the handle's path joined with the relative one.
    expect_failure_in_both_forms([&](auto&... ec) { (void)fs::status(h, "up", ec...); },
                                 "korvo::filesystem::status", sys_code(EXDEV), root + "/up");
    // An absolute path is reported as it was given, not with the handle's path in front.
    expect_failure_in_both_forms(
        [&](auto&... ec) { (void)fs::open_file(h, outside + "/secret", O_RDONLY, 0, ec...); },
        "korvo::filesystem::open_file", sys_code(EXDEV), outside + "/secret");
    // Checked last, after the truncating, overwriting and resizing calls above have all been tried
    // on paths that lead to this file.
    EXPECT_EQ(read_file(outside + "/secret"), "outside");
}

TEST_F(handle_test, links_that_stay_inside_are_followed) {
    fs::directory_handle h(root);
    // ".." after a link climbs from where the link led: toa is a/b, so toa/.. is a, and toa/../b/f
    // is a/b/f. Dropping "toa/.." from the text would give b/f, which does not exist.
    for (const char* rel : {"a/b/f", "stay", "a/b/stay", "toa/f", "toa/../b/f", "a/./b//f", "c2"}) {
        error_code ec;
        EXPECT_EQ(fs::status(h, rel, ec).type(), fs::regular_file) << rel << ": " << ec.message();
        const fs::file_descriptor fd = fs::open_file(h, rel, O_RDONLY, 0, ec);
        EXPECT_EQ(contents(fd), "inside") << rel;
    }
    // Not following the last element: the link itself, whatever it points to.
    for (const char* rel : {"up", "abs", "proc", "c1"})
        EXPECT_EQ(fs::symlink_status(h, rel).type(), fs::symlink_file) << rel;
    // Reading a link's text does not resolve it, so a link that leads outside can still be read.
    EXPECT_EQ(fs::read_symlink(h, "up").native(), "../outside/secret");
    error_code ec;
    // stay leads to a file inside, so this refusal comes from O_NOFOLLOW and not from the
    // boundary.
    EXPECT_FALSE(fs::open_file(h, "stay", O_RDONLY | O_NOFOLLOW, 0, ec));
    EXPECT_EQ(ec, sys_code(ELOOP));
    EXPECT_EQ(fs::status(h, ".").type(), fs::directory_file);
    // Climbing is allowed as long as it stays at or below the handle; a/b/.. is a.
    EXPECT_EQ(fs::status(h, "a/b/..").type(), fs::directory_file);
}

// The kernel's own beneath resolution, called directly: the oracle for the library's answers.
int kernel_open_beneath(int root, const std::string& rel, struct stat& st) {
    // Starts zeroed because openat2 rejects a mode set without a creating flag, and the fields not
    // assigned below must be zero.
    struct open_how how = {};
    // O_PATH only locates the file, so neither read permission nor the file's kind affects the
    // answer. Without O_NOFOLLOW a final link is followed too.
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename anywhere in the system while ".." was resolved; the kernel asks to retry.
    long fd;
    do
        fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EAGAIN);
    if (fd < 0)
        return errno;
    ::fstat(static_cast<int>(fd), &st);
    ::close(static_cast<int>(fd));
    // st is filled only when 0 is returned. After an error the caller must not read it.
    return 0;
}

TEST_F(handle_test, random_paths_over_random_links_answer_as_the_kernel_does) {
    make_tree(root, {"d/e/g/", "d/f2=2", "d/e/f3=3"});
    // The kernel is asked through this separate descriptor of the same directory, so its answers
    // do not depend on the handle being tested.
    const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat probe;
    // "." names the directory itself and always resolves, so this probe only finds out whether the
    // call exists.
    if (kernel_open_beneath(root_fd, ".", probe) == ENOSYS) {
        ::close(root_fd);
        GTEST_SKIP() << "no openat2 in this kernel to compare with";
    }
    // Links everywhere, climbing, looping, dangling, absolute, out and back in.
    const std::vector<std::string> texts = {
        "..", "../..", "d", "d/e", "a/b/f",      "e/../f2", "../root/a",  "nowhere",
        "l0", "l1/..", ".", "e",   "g/../../f2", "/tmp",    "../outside", "d/../../root"};
    const std::vector<std::string> dirs = {"", "d/", "d/e/", "d/e/g/"};
    // A fixed seed gives the same links and paths in each run, so a mismatch can be repeated. The
    // plain remainder is used below because the results of the standard distributions differ
    // between library implementations.
    std::mt19937 rng(25);
    for (const std::string& dir : dirs)
        for (int i = 0; i < 4; ++i)
            korvo_test::make_symlink(texts[rng() % texts.size()],
                                     root + "/" + dir + "l" + std::to_string(i));
    const std::vector<std::string> names = {"d", "e",  "g", "f2", "f3", "a",  "b",
                                            "f", "..", ".", "l0", "l1", "l2", "l3"};
    fs::directory_handle h(root);
    int compared = 0;
    for (int n = 0; n < 3000; ++n) {
        // One name plus zero to four more gives paths of one to five elements; about one in eight
        // then gets a trailing separator.
        std::string rel = names[rng() % names.size()];
        for (int k = rng() % 5; k > 0; --k)
            rel += "/" + names[rng() % names.size()];
        if (rng() % 8 == 0)
            rel += "/";
        struct stat want;
        const int want_err = kernel_open_beneath(root_fd, rel, want);
        error_code ec;
        const fs::file_descriptor fd = fs::open_file(h, rel, O_PATH, 0, ec);
        // Covers both outcomes, since a cleared code has the value 0, the same as the kernel's
        // success. ASSERT stops at the first path on which the two differ.
        ASSERT_EQ(ec.value(), want_err) << rel << ": " << ec.message();
        const fs::file_status st = fs::status(h, rel, ec);
        if (want_err == 0) {
            struct stat got;
            ASSERT_EQ(::fstat(fd.get(), &got), 0);
            // The same inode number shows that both resolvers reached the same file, not merely
            // one of the same type.
            ASSERT_EQ(got.st_ino, want.st_ino) << rel;
            // Two types are enough: final links are followed, and the tree holds only directories
            // and regular files besides links.
            ASSERT_EQ(st.type(), S_ISDIR(want.st_mode) ? fs::directory_file : fs::regular_file)
                << rel;
            ++compared;
        } else {
            ASSERT_EQ(ec.value(), want_err) << "status of " << rel;
        }
    }
    ::close(root_fd);
    // Guards against a run in which nearly all paths fail, which would compare error codes and
    // hardly any files.
    EXPECT_GT(compared, 100);
}

TEST_F(handle_test, a_deep_path_and_its_way_back_up_need_few_descriptors) {
    // 200 levels of d/, a file at the bottom and one at level 50.
    std::string deep;
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < 200; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        // Steps down one level at a time and closes the level above, so building the tree holds a
        // single descriptor.
        const int next = ::openat(fd, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        deep += "d/";
        // Level 49 is the fiftieth, so deep holds 50 "d/" at this point and g lies in the
        // directory that up returns to (200 down, 150 back).
        if (level == 49)
            write_file(root + "/" + deep + "g", "fifty");
    }
    ::close(fd);
    write_file(root + "/" + deep + "f", "deep");
    std::string up = deep;
    for (int level = 0; level < 150; ++level)
        up += "../";
    std::string out = up;
    // From level 50, fifty ".." reach the handle's directory and the fifty-first goes above it.
    for (int level = 0; level < 51; ++level)
        out += "../";

    fs::directory_handle h(root);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // With 64 descriptors, a resolver that kept one open for each of the 200 levels would run out.
    // Only the soft limit is lowered, so it can be raised again without privilege.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(contents(fs::open_file(h, deep + "f", O_RDONLY)), "deep");
    EXPECT_EQ(contents(fs::open_file(h, up + "g", O_RDONLY)), "fifty");
    error_code ec;
    EXPECT_FALSE(fs::open_file(h, out + "d", O_RDONLY, 0, ec));
    EXPECT_EQ(ec, sys_code(EXDEV));
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(handle_test, a_sub_handle_is_its_own_boundary) {
    fs::directory_handle h(root);
    fs::directory_handle a = h.open_directory("toa"); // a link inside: followed
    // The new handle's path keeps the name it was opened by, the link toa, not the a/b it leads
    // to.
    EXPECT_EQ(a.path().native(), root + "/toa");
    EXPECT_EQ(contents(fs::open_file(a, "f", O_RDONLY)), "inside");
    error_code ec;
    (void)fs::status(a, "../b/f", ec); // inside h, but above the sub-handle
    EXPECT_EQ(ec, sys_code(EXDEV));
    EXPECT_FALSE(h.open_directory("updir", ec).is_open());
    EXPECT_EQ(ec, sys_code(EXDEV));

    fs::directory_handle empty;
    // A default-constructed handle holds no directory and has no path to put in front, so the
    // error names just "x".
    expect_failure_in_both_forms([&](auto&... ec) { (void)fs::status(empty, "x", ec...); },
                                 "korvo::filesystem::status", sys_code(EBADF), "x");
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::directory_handle bad(root + "/stay", ec...); },
        "korvo::filesystem::directory_handle", sys_code(ENOTDIR), root + "/stay");

    // Done last because h is closed by the move, and the checks above still need it.
    fs::directory_handle moved(std::move(h));
    EXPECT_FALSE(h.is_open());
    EXPECT_TRUE(moved.is_open());
}

TEST_F(handle_test, magic_links_are_never_followed) {
    // Opening the handle itself goes through /proc/self, an ordinary link. The entries tried below
    // are links whose target the kernel supplies directly instead of resolving their text.
    fs::directory_handle self("/proc/self");
    fs::directory_handle proc("/proc");
    error_code ec;
    // These give ELOOP, not EXDEV, both at the end of a path and on the way. The proc link in the
    // hostile cases gives EXDEV because its absolute text is refused before /proc/self/root is
    // reached.
    for (const char* rel : {"root", "root/etc/hostname", "cwd", "exe", "fd/0"}) {
        (void)fs::status(self, rel, ec);
        EXPECT_EQ(ec, sys_code(ELOOP)) << rel;
        EXPECT_FALSE(fs::open_file(self, rel, O_RDONLY, 0, ec)) << rel;
        EXPECT_EQ(ec, sys_code(ELOOP)) << rel;
    }
    EXPECT_EQ(fs::symlink_status(self, "root").type(), fs::symlink_file);
    // Ordinary links of the process file system are followed: /proc/self is one.
    EXPECT_EQ(fs::status(proc, "self/status").type(), fs::regular_file);
    EXPECT_TRUE(fs::open_file(proc, "self/status", O_RDONLY));
    (void)fs::status(proc, "self/root", ec);
    EXPECT_EQ(ec, sys_code(ELOOP));
}

TEST_F(handle_test, the_resolver_is_chosen_once_and_the_library_takes_over_without_openat2) {
    {
        // openat2 missing from the kernel: the first call finds out, none tries it again.
        korvo_test::interposer ip;
        ip.fail(sys::openat2, ENOSYS, 0, -1);
        fs::directory_handle h(root);
        // Resolved without openat2: toa gives a/b, ".." gives a, b gives a/b, and stay climbs two
        // levels to root before coming down to a/b/f.
        EXPECT_EQ(contents(fs::open_file(h, "toa/../b/stay", O_RDONLY)), "inside");
        error_code ec;
        (void)fs::status(h, "a/b/deep_out", ec);
        EXPECT_EQ(ec, sys_code(EXDEV));
        // One when this first call has to find out, none when the environment variable has already
        // ruled openat2 out.
        EXPECT_LE(ip.count(sys::openat2), 1);
        // Starts the counts again so that the next open is measured alone, after the choice of
        // resolver has been made.
        ip.reset_counts();
        (void)fs::open_file(h, "a/b/f", O_RDONLY);
        EXPECT_EQ(ip.count(sys::openat2), 0);
        // One element at a time: a, b, then the file itself.
        EXPECT_EQ(ip.count(sys::openat), 3);
    }
}

TEST_F(handle_test, the_kernel_resolves_where_it_can) {
    korvo_test::interposer ip;
    fs::directory_handle h(root);
    EXPECT_EQ(contents(fs::open_file(h, "a/b/f", O_RDONLY)), "inside");
    if (library_resolves()) {
        EXPECT_EQ(ip.count(sys::openat2), 0);
    } else {
        // A single call means that the probe failed and the library took over, so there is no
        // kernel resolution to check.
        if (ip.count(sys::openat2) == 1)
            GTEST_SKIP() << "this kernel has no openat2";
        EXPECT_EQ(ip.count(sys::openat2), 2); // the first call's probe, then the open
        EXPECT_EQ(ip.count(sys::openat), 0);
    }
}

TEST_F(handle_test, creation_links_and_renames) {
    fs::directory_handle h(root);
    EXPECT_TRUE(fs::create_directory(h, "n"));
    // A directory that already exists is no error: the throwing form returns false, and an
    // exception would fail the test.
    EXPECT_FALSE(fs::create_directory(h, "n"));
    EXPECT_FALSE(fs::create_directory(h, "toa")); // a link to a directory inside
    EXPECT_TRUE(fs::create_directories(h, "n/x/y/"));
    EXPECT_FALSE(fs::create_directories(h, "n/x/y"));
    EXPECT_TRUE(korvo_test::is_dir(root + "/n/x/y"));
    // The error names a/b/f, the element that is in the way, and not the whole path that was asked
    // for.
    expect_failure_in_both_forms([&](auto&... ec) { fs::create_directories(h, "a/b/f/g", ec...); },
                                 "korvo::filesystem::create_directories", sys_code(EEXIST),
                                 root + "/a/b/f");
    error_code ec;
    EXPECT_FALSE(fs::create_directory(h, "updir/new", ec));
    EXPECT_EQ(ec, sys_code(EXDEV));

    // A link's text is not checked when made; following it later is.
    fs::create_symlink(h, "../outside", "n/out");
    EXPECT_EQ(korvo_test::link_text(root + "/n/out"), "../outside");
    fs::create_symlink(h, "/etc", "abs2");
    EXPECT_EQ(fs::read_symlink(h, "abs2").native(), "/etc");
    // A link's text ends at its first NUL in the system call, so this one would be stored as "x"
    // if it were not refused.
    fs::create_symlink(h, std::string("x\0y", 3), "nul", ec);
    EXPECT_EQ(ec, sys_code(EINVAL));

    fs::create_hard_link(h, "a/b/f", "n/hard");
    EXPECT_EQ(read_file(root + "/n/hard"), "inside");
    fs::create_hard_link(h, "up", "n/uplink"); // the link itself, not followed
    EXPECT_TRUE(korvo_test::is_link(root + "/n/uplink"));

    fs::rename(h, "n/hard", "n/x/moved");
    EXPECT_EQ(read_file(root + "/n/x/moved"), "inside");
    fs::directory_handle a(h, "a");
    fs::rename(h, "n/x/moved", a, "moved");
    EXPECT_EQ(read_file(root + "/a/moved"), "inside");
    fs::rename(h, "up", "n/up"); // a link moves as itself
    EXPECT_EQ(korvo_test::link_text(root + "/n/up"), "../outside/secret");
    // Each of the two paths is joined with its own handle's path, and ".." is kept in the message
    // as it was given.
    expect_failure_in_both_forms([&](auto&... ec) { fs::rename(a, "moved", h, "../x", ec...); },
                                 "korvo::filesystem::rename", sys_code(EXDEV), root + "/a/moved",
                                 root + "/../x");
    // a/moved is still there after the refusal above, so this failure comes from the target.
    fs::rename(h, "a/moved", "updir/x", ec);
    EXPECT_EQ(ec, sys_code(EXDEV));
}

TEST_F(handle_test, renames_with_options_refuse_or_swap_beneath_the_handle) {
    make_tree(root, {"x=x", "y=y"});
    fs::directory_handle h(root);
    fs::directory_handle a(h, "a");
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::rename(h, "x", "y", fs::rename_options::no_replace, ec...); },
        "korvo::filesystem::rename", sys_code(EEXIST), root + "/x", root + "/y");
    EXPECT_EQ(read_file(root + "/x"), "x");
    EXPECT_EQ(read_file(root + "/y"), "y");
    fs::rename(h, "x", "y", fs::rename_options::exchange);
    EXPECT_EQ(read_file(root + "/x"), "y");
    // The earlier exchange put "y" into x, so that is the text that arrives in a/x.
    fs::rename(h, "x", a, "x", fs::rename_options::no_replace);
    EXPECT_EQ(read_file(root + "/a/x"), "y");
    // A link swapped is the link itself; nothing outside moves.
    fs::rename(a, "x", h, "up", fs::rename_options::exchange);
    EXPECT_EQ(korvo_test::link_text(root + "/a/x"), "../outside/secret");
    EXPECT_EQ(read_file(root + "/up"), "y");
    error_code ec;
    fs::rename(h, "y", "../y", fs::rename_options::no_replace, ec);
    EXPECT_EQ(ec, sys_code(EXDEV));
    // The two options contradict each other. The code is in the generic category, unlike the
    // system codes checked above.
    fs::rename(h, "y", "z", fs::rename_options::no_replace | fs::rename_options::exchange, ec);
    EXPECT_EQ(ec, korvo_test::generic_code(EINVAL));
    EXPECT_EQ(read_file(root + "/y"), "x"); // since the exchange, kept by both refusals
}

TEST_F(handle_test, atomic_replacement_beneath_the_handle) {
    fs::directory_handle h(root);
    fs::write_file_atomically(h, "a/new", "one");
    EXPECT_EQ(read_file(root + "/a/new"), "one");
    fs::write_file_atomically(h, "toa/f", "two"); // through a link on the way
    EXPECT_EQ(read_file(root + "/a/b/f"), "two");
    // A final link inside is itself replaced; the file it led to keeps its contents.
    fs::write_file_atomically(h, "stay", "three");
    EXPECT_FALSE(korvo_test::is_link(root + "/stay"));
    EXPECT_EQ(read_file(root + "/stay"), "three");
    EXPECT_EQ(read_file(root + "/a/b/f"), "two");
    // Although a final link inside is replaced, a final link that leads out is refused, as are a
    // way out through a directory, "..", and an absolute link.
    for (const char* rel : {"up", "updir/x", "../x", "abs"})
        expect_failure_in_both_forms(
            [&](auto&... ec) { fs::write_file_atomically(h, rel, "out", ec...); },
            "korvo::filesystem::write_file_atomically", sys_code(EXDEV), root + "/" + rel);
    EXPECT_TRUE(korvo_test::is_link(root + "/up"));
    error_code ec;
    // toa leads to a directory, and that is reported when opening, before anything is written.
    fs::atomic_file bad = fs::open_atomic_file(h, "toa", ec);
    EXPECT_EQ(ec, sys_code(EISDIR));
    EXPECT_FALSE(bad.is_open());

    fs::atomic_file f = fs::open_atomic_file(h, "a/b/g");
    f.write("four");
    // The target name does not appear while the file is being written; only commit makes it
    // visible.
    EXPECT_FALSE(korvo_test::path_exists(root + "/a/b/g"));
    f.commit();
    EXPECT_EQ(read_file(root + "/a/b/g"), "four");
}

TEST_F(handle_test, removal_never_follows_a_link) {
    make_tree(root,
              {"t/u/v=1", "t/w=2", "t/out -> ../../outside", "t/abs -> " + outside, "t/u/empty/"});
    fs::directory_handle h(root);
    EXPECT_TRUE(fs::remove(h, "t/out"));
    // Removing what is not there returns false without an error, even in the throwing form.
    EXPECT_FALSE(fs::remove(h, "t/out"));
    EXPECT_TRUE(fs::remove(h, "t/u/empty"));
    error_code ec;
    // A last element of "." or ".." is refused by both functions. t/.., for one, is the handle's
    // own directory.
    for (const char* rel : {".", "t/..", "t/u/."}) {
        EXPECT_EQ(fs::remove_all(h, rel, ec), 0u) << rel;
        EXPECT_EQ(ec, sys_code(EINVAL)) << rel;
        EXPECT_FALSE(fs::remove(h, rel, ec)) << rel;
        EXPECT_EQ(ec, sys_code(EINVAL)) << rel;
    }
    EXPECT_EQ(fs::remove_all(h, "updir/dir", ec), 0u);
    EXPECT_EQ(ec, sys_code(EXDEV));
    EXPECT_EQ(fs::remove_all(h, "t/abs/", ec), 0u); // a link with a separator: not a directory
    EXPECT_EQ(ec, sys_code(ENOTDIR));
    // t/out and t/u/empty were removed earlier in this test, so they are not in the count.
    EXPECT_EQ(fs::remove_all(h, "t"), 5u); // t, u, v, w, abs
    EXPECT_FALSE(korvo_test::path_exists(root + "/t"));
    EXPECT_EQ(fs::remove_all(h, "t"), 0u);
    // The link counts as one removal, and the file it leads to stays.
    EXPECT_EQ(fs::remove_all(h, "stay"), 1u);
    EXPECT_TRUE(korvo_test::path_exists(root + "/a/b/f"));
}

TEST_F(handle_test, copy_file_follows_the_rules_of_the_path_form) {
    fs::directory_handle h(root);
    ::chmod((root + "/a/b/f").c_str(), 0640);
    EXPECT_TRUE(fs::copy_file(h, "stay", "copy"));
    EXPECT_EQ(read_file(root + "/copy"), "inside");
    EXPECT_EQ(korvo_test::mode_of(root + "/copy"), 0640u);
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::copy_file(h, "stay", "copy", fs::copy_options::none, ec...); },
        "korvo::filesystem::copy_file", sys_code(EEXIST), root + "/stay", root + "/copy");
    // Different contents make a skipped copy distinguishable from one that was made.
    write_file(root + "/copy", "old");
    EXPECT_FALSE(fs::copy_file(h, "a/b/f", "copy", fs::copy_options::skip_existing));
    EXPECT_EQ(read_file(root + "/copy"), "old");
    ::utimensat(AT_FDCWD, (root + "/a/b/f").c_str(), nullptr, 0);
    // Leaves the access time alone and sets the modification time to 1000 seconds after the epoch.
    // The source was just set to the current time, so it is the newer and update_existing copies
    // it.
    struct timespec past[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ::utimensat(AT_FDCWD, (root + "/copy").c_str(), past, 0);
    EXPECT_TRUE(fs::copy_file(h, "a/b/f", "copy", fs::copy_options::update_existing));
    EXPECT_EQ(read_file(root + "/copy"), "inside");
    // The copy was written a moment ago and is no longer older than the source, so nothing is
    // done.
    EXPECT_FALSE(fs::copy_file(h, "a/b/f", "copy", fs::copy_options::update_existing));
    error_code ec;
    // stay leads to a/b/f, so an overwrite would truncate the file it is about to read.
    fs::copy_file(h, "a/b/f", "stay", fs::copy_options::overwrite_existing, ec);
    EXPECT_EQ(ec, sys_code(EEXIST)); // the source itself
    fs::copy_file(h, "a", "x", fs::copy_options::none, ec);
    EXPECT_EQ(ec, sys_code(EISDIR));
    // Someone else's set-id program copied by root is no set-id program of root's.
    write_file(root + "/setid", "x");
    // Changing the owner needs privilege and clears the set-id bits of a program, so it must come
    // before the chmod that sets them.
    ASSERT_EQ(::chown((root + "/setid").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((root + "/setid").c_str(), 06755), 0);
    EXPECT_TRUE(fs::copy_file(h, "setid", "setid_copy"));
    EXPECT_EQ(korvo_test::mode_of(root + "/setid_copy"), 0755u);
    // Between two handles; a dangling link in the target made inside.
    fs::directory_handle b(h, "a/b");
    make_tree(root, {"a/b/dangling -> new"});
    // The link's text is relative to its own directory, so the copy creates a/b/new.
    EXPECT_TRUE(fs::copy_file(h, "copy", b, "dangling"));
    EXPECT_EQ(read_file(root + "/a/b/new"), "inside");
}

TEST_F(handle_test, attributes) {
    fs::directory_handle h(root);
    EXPECT_TRUE(fs::exists(h, "stay"));
    EXPECT_FALSE(fs::exists(h, "nothing"));
    EXPECT_TRUE(fs::is_regular_file(h, "stay"));
    EXPECT_TRUE(fs::is_symlink(h, "stay"));
    EXPECT_TRUE(fs::is_directory(h, "toa"));
    EXPECT_EQ(fs::file_size(h, "stay"), 6u);
    // A directory has no size to give: the error_code form returns the largest uintmax_t along
    // with the error.
    expect_failure_in_both_forms(
        [&](auto&... ec) { EXPECT_EQ(fs::file_size(h, "toa", ec...), ~std::uintmax_t(0)); },
        "korvo::filesystem::file_size", sys_code(EPERM), root + "/toa");
    expect_failure_in_both_forms([&](auto&... ec) { (void)fs::file_size(h, "up", ec...); },
                                 "korvo::filesystem::file_size", sys_code(EXDEV), root + "/up");
    fs::resize_file(h, "stay", 2);
    EXPECT_EQ(read_file(root + "/a/b/f"), "in");
    error_code ec;
    // This is 2 to the power of 63, one more than the largest signed 64-bit file offset.
    fs::resize_file(h, "stay", 0x8000000000000000ull, ec);
    EXPECT_EQ(ec, sys_code(EFBIG));
    fs::last_write_time(h, "stay", 1234567890);
    EXPECT_EQ(fs::last_write_time(h, "a/b/f"), 1234567890);
    EXPECT_EQ(fs::last_write_time(h, "nothing", ec), -1);
    EXPECT_EQ(ec, sys_code(ENOENT));
    fs::permissions(h, "stay", fs::owner_read | fs::owner_write);
    EXPECT_EQ(korvo_test::mode_of(root + "/a/b/f"), 0600u);
    // With add_perms or remove_perms only the named bits change: 0600 becomes 0640 here, then 0440
    // below. Without them, as above, the whole mode is replaced.
    fs::permissions(h, "a/b/f", fs::add_perms | fs::group_read);
    EXPECT_EQ(korvo_test::mode_of(root + "/a/b/f"), 0640u);
    fs::permissions(h, "toa/f", fs::remove_perms | fs::owner_write);
    EXPECT_EQ(korvo_test::mode_of(root + "/a/b/f"), 0440u);
    fs::file_descriptor fd = fs::open_file(h, "a/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_TRUE(fd);
    fd.close();
    EXPECT_FALSE(fd);
    EXPECT_EQ(korvo_test::mode_of(root + "/a/new") & 0700u, 0600u);

    // The whole record, as the path forms give it; a link inside followed, or read as itself.
    const fs::file_metadata m = fs::metadata(h, "stay");
    EXPECT_TRUE(m.same_file(fs::metadata(root + "/a/b/f")));
    // Two bytes, since resize_file cut "inside" to "in" above.
    EXPECT_EQ(m.size, 2u);
    EXPECT_EQ(fs::symlink_metadata(h, "stay").type, fs::symlink_file);
    EXPECT_EQ(fs::metadata(h, "toa/").type, fs::directory_file);
    expect_failure_in_both_forms(
        [&](auto&... ec) {
            EXPECT_EQ(fs::metadata(h, "nothing", ec...).type, fs::status_unavailable);
        },
        "korvo::filesystem::metadata", sys_code(ENOENT), root + "/nothing");
    // The trailing separator makes the link be followed, even in the form that otherwise reads the
    // link itself, so it is refused as leading out.
    expect_failure_in_both_forms([&](auto&... ec) { (void)fs::symlink_metadata(h, "up/", ec...); },
                                 "korvo::filesystem::metadata", sys_code(EXDEV), root + "/up/");
}

TEST_F(handle_test, listing_and_walking_stay_beneath_the_handle) {
    make_tree(root, {"w/x/y=1", "w/z=2", "w/out -> ../../outside", "w/x/e/"});
    fs::directory_handle h(root);
    std::set<std::string> listed;
    for (const fs::handle_entry& e : fs::handle_directory_iterator(h, "w"))
        listed.insert(e.path().native() + " " + std::to_string(e.symlink_type()));
    // The number is the entry's type: 4 for the link, 3 for the directory, 2 for the regular file.
    // A set is used because directory order is not fixed.
    EXPECT_EQ(listed, (std::set<std::string>{"w/out 4", "w/x 3", "w/z 2"}));

    fs::directory_handle w(h, "w");
    std::set<std::string> walked;
    // Listing "." adds no "./" to the entries' paths, whereas listing "w" above put "w/" in front.
    // Depth 0 is the directory where the walk starts.
    for (const fs::handle_entry& e : fs::handle_directory_iterator(w, ".", true))
        walked.insert(e.path().native() + " " + std::to_string(e.depth()));
    EXPECT_EQ(walked,
              (std::set<std::string>{"out 0", "x 0", "z 0", "x/y 1", "x/e 1"})); // out not entered

    std::vector<std::string> pruned;
    for (fs::handle_directory_iterator it(w, ".", true), end; it != end; ++it) {
        pruned.push_back(it->path().native());
        if (it->path() == "x")
            it.disable_recursion_pending();
    }
    // out, x and z remain; without the pruning x/y and x/e would make it five.
    EXPECT_EQ(pruned.size(), 3u);

    // A directory that cannot be listed is reported once, and the walk goes on past it.
    make_tree(root, {"w/x/e/inner=1"});
    ::chmod((root + "/w/x/e").c_str(), 0);
    korvo_test::give_to_nobody(root);
    // Permission bits do not stop root, so the walk runs unprivileged to meet the refusal at x/e.
    korvo_test::run_unprivileged([&] {
        std::vector<std::string> seen;
        int failures = 0;
        error_code ec;
        for (fs::handle_directory_iterator it(w, ".", true, ec), end; it != end; it.increment(ec)) {
            if (ec) {
                EXPECT_EQ(ec, sys_code(EACCES));
                EXPECT_EQ(it->path().native(), "x/e");
                ++failures;
                // The iterator is still on x/e and not at the end, so the next increment moves
                // past it. x/e is thus met twice: first as an ordinary entry, then with the
                // failure to enter it.
                continue;
            }
            seen.push_back(it->path().native());
        }
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(seen.size(), 5u); // out, x, z, x/y, x/e
    });
    ::chmod((root + "/w/x/e").c_str(), 0755);

    error_code ec;
    fs::handle_directory_iterator bad(h, "w/out", false, ec);
    EXPECT_EQ(ec, sys_code(EXDEV));
    // A start that is refused leaves the end iterator, so a loop over it would not run at all.
    EXPECT_EQ(bad, fs::handle_directory_iterator());
}

} // namespace
