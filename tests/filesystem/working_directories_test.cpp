// The working, initial and temporary directories, and reading symbolic links, with long results.
// Long results need larger buffers up to a limit; each failure is reported.
#include <korvo/filesystem/operations.hpp>

#include "support/cwd_guard.hpp"
#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::cwd_guard;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::expect_fs_error;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

std::string getcwd_text() {
    char buf[8192];
    const char* p = ::getcwd(buf, sizeof buf);
    EXPECT_NE(p, nullptr);
    return p ? p : "";
}

// Saves the variables temp_directory_path reads, unsets them, and restores them afterwards.
class temp_env_guard {
public:
    temp_env_guard() {
        for (int i = 0; i < 4; ++i) {
            const char* v = std::getenv(names[i]);
            m_set[i] = v != nullptr;
            m_value[i] = v ? v : "";
        }
        clear();
    }
    ~temp_env_guard() {
        for (int i = 0; i < 4; ++i) {
            if (m_set[i])
                ::setenv(names[i], m_value[i].c_str(), 1);
            else
                ::unsetenv(names[i]);
        }
    }
    temp_env_guard(const temp_env_guard&) = delete;
    temp_env_guard& operator=(const temp_env_guard&) = delete;

    static void clear() {
        for (const char* n : names)
            ::unsetenv(n);
    }

    static constexpr const char* names[4] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};

private:
    bool m_set[4];
    std::string m_value[4];
};

// Creates nested directories below base so that the deepest has a path of exactly `length`
// bytes; returns that path.
std::string make_deep_dir(const std::string& base, std::size_t length) {
    std::string p = base;
    while (p.size() < length) {
        std::size_t step = std::min<std::size_t>(201, length - p.size()); // "/" and the name
        if (length - p.size() - step == 1)                                // no room for "/x"
            --step;
        p += "/" + std::string(step - 1, 'd');
        korvo_test::make_dir(p);
    }
    EXPECT_EQ(p.size(), length);
    return p;
}

class working_directories : public korvo_test::temp_dir_test {};

} // namespace

TEST_F(working_directories, current_path_reads_and_changes_the_working_directory) {
    cwd_guard restore;
    korvo_test::make_dir(in("sub"));
    korvo_test::write_file(in("file"));

    fs::current_path(fs::path(dir));
    EXPECT_EQ(getcwd_text(), dir);
    EXPECT_EQ(fs::current_path().native(), dir);

    error_code ec = stale();
    fs::current_path(fs::path("sub"), ec); // relative to the working directory
    EXPECT_FALSE(ec);
    EXPECT_EQ(getcwd_text(), in("sub"));
    ec = stale();
    EXPECT_EQ(fs::current_path(ec).native(), in("sub"));
    EXPECT_FALSE(ec);

    struct {
        std::string p;
        int err;
    } failures[] = {{in("missing"), ENOENT}, {in("file"), ENOTDIR}, {"", ENOENT}};
    for (const auto& c : failures) {
        SCOPED_TRACE(c.p);
        expect_failure_in_both_forms([&](auto&... ec) { fs::current_path(fs::path(c.p), ec...); },
                                     "korvo::filesystem::current_path", sys_code(c.err), c.p);
        EXPECT_EQ(getcwd_text(), in("sub"));
    }
}

// getcwd needs one byte for the terminator, so 1023 bytes fit the first buffer; longer names go
// through heap buffers of 1024, 2048, 4096 bytes.
TEST_F(working_directories, current_path_grows_its_buffer) {
    struct {
        std::size_t length;
        long getcwd_calls;
    } cases[] = {{1023, 1}, {1024, 3}, {2047, 3}, {3000, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        cwd_guard restore;
        const std::string base = in(std::to_string(c.length));
        korvo_test::make_dir(base);
        const std::string deep = make_deep_dir(base, c.length);
        ASSERT_EQ(::chdir(deep.c_str()), 0);

        korvo_test::interposer ip;
        error_code ec = stale();
        EXPECT_EQ(fs::current_path(ec).native(), deep);
        EXPECT_FALSE(ec);
        EXPECT_EQ(ip.count(sys::getcwd), c.getcwd_calls);
        EXPECT_EQ(fs::current_path().native(), deep);
    }
}

TEST_F(working_directories, current_path_gives_up_past_sixteen_mebibytes) {
    korvo_test::interposer ip;
    ip.fail(sys::getcwd, ERANGE, 0, -1);

    error_code ec;
    EXPECT_TRUE(fs::current_path(ec).empty());
    EXPECT_EQ(ec, sys_code(ENAMETOOLONG));
    // The stack buffer, then 1024 bytes doubled up to and including 16 MiB: 15 heap buffers.
    EXPECT_EQ(ip.count(sys::getcwd), 16);
    expect_fs_error([] { fs::current_path(); }, "korvo::filesystem::current_path",
                    sys_code(ENAMETOOLONG), "");
}

// The 16 MiB buffer is still tried: a working directory that fits only there is returned.
TEST_F(working_directories, current_path_tries_sixteen_mebibytes_last) {
    const std::string cwd = getcwd_text();
    korvo_test::interposer ip;
    ip.fail(sys::getcwd, ERANGE, 0, 15); // the 16 MiB buffer is the first the system sees
    error_code ec = stale();
    EXPECT_EQ(fs::current_path(ec).native(), cwd);
    EXPECT_FALSE(ec);
    EXPECT_EQ(ip.count(sys::getcwd), 16);
}

TEST_F(working_directories, current_path_of_a_removed_directory_is_enoent) {
    cwd_guard restore;
    korvo_test::make_dir(in("gone"));
    ASSERT_EQ(::chdir(in("gone").c_str()), 0);
    ASSERT_EQ(::rmdir(in("gone").c_str()), 0);
    expect_failure_in_both_forms([](auto&... ec) { EXPECT_TRUE(fs::current_path(ec...).empty()); },
                                 "korvo::filesystem::current_path", sys_code(ENOENT), "");
}

TEST_F(working_directories, initial_path_is_the_first_successful_read) {
    cwd_guard restore;
    korvo_test::make_dir(in("first"));
    korvo_test::make_dir(in("later"));
    korvo_test::make_dir(in("gone"));

    // A failed capture leaves nothing behind, so the next call tries again.
    ASSERT_EQ(::chdir(in("gone").c_str()), 0);
    ASSERT_EQ(::rmdir(in("gone").c_str()), 0);
    expect_failure_in_both_forms([](auto&... ec) { EXPECT_TRUE(fs::initial_path(ec...).empty()); },
                                 "korvo::filesystem::current_path", sys_code(ENOENT), "");

    ASSERT_EQ(::chdir(in("first").c_str()), 0);
    EXPECT_EQ(fs::initial_path().native(), in("first"));

    ASSERT_EQ(::chdir(in("later").c_str()), 0);
    error_code ec = stale();
    EXPECT_EQ(fs::initial_path(ec).native(), in("first"));
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::current_path().native(), in("later"));
}

TEST_F(working_directories, temp_directory_path_comes_from_the_environment) {
    temp_env_guard restore;
    korvo_test::make_dir(in("a"));
    korvo_test::make_dir(in("b"));
    korvo_test::make_symlink(in("a"), in("link_to_dir"));

    struct {
        std::string tmpdir, tmp, temp, tempdir; // "-" leaves the variable unset
        std::string expected;
    } cases[] = {
        {"-", "-", "-", "-", "/tmp"},
        {in("a"), in("b"), in("b"), in("b"), in("a")},
        {"-", in("a"), in("b"), in("b"), in("a")},
        {"-", "-", in("a"), in("b"), in("a")},
        {"-", "-", "-", in("b"), in("b")},
        {in("a") + "/", "-", "-", "-", in("a") + "/"}, // returned as given
        {"a", "-", "-", "-", "a"},                     // relative, not made absolute
        {in("link_to_dir"), "-", "-", "-", in("link_to_dir")},
    };
    cwd_guard cwd;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        temp_env_guard::clear();
        const std::string* values[4] = {&c.tmpdir, &c.tmp, &c.temp, &c.tempdir};
        for (int i = 0; i < 4; ++i)
            if (*values[i] != "-")
                ::setenv(temp_env_guard::names[i], values[i]->c_str(), 1);

        error_code ec = stale();
        EXPECT_EQ(fs::temp_directory_path(ec).native(), c.expected);
        EXPECT_FALSE(ec);
        EXPECT_EQ(fs::temp_directory_path().native(), c.expected);
    }
}

TEST_F(working_directories, temp_directory_path_rejects_what_is_not_a_directory) {
    temp_env_guard restore;
    korvo_test::make_dir(in("a"));
    korvo_test::write_file(in("file"));
    korvo_test::make_symlink(in("nowhere"), in("dangling"));

    struct {
        const char* var;
        std::string value;
        std::string other; // set in TMP, and ignored: the first variable that is set wins
    } cases[] = {
        {"TMPDIR", "", in("a")},
        {"TMPDIR", in("file"), in("a")},
        {"TMPDIR", in("missing"), in("a")},
        {"TMPDIR", in("dangling"), in("a")},
        {"TMPDIR", in("file/x"), in("a")},
        {"TEMPDIR", in("missing"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        temp_env_guard::clear();
        ::setenv(c.var, c.value.c_str(), 1);
        if (!c.other.empty())
            ::setenv("TMP", c.other.c_str(), 1);

        expect_failure_in_both_forms(
            [&](auto&... ec) {
                // The rejected candidate.
                EXPECT_EQ(fs::temp_directory_path(ec...).native(), c.value);
            },
            "korvo::filesystem::temp_directory_path", sys_code(ENOTDIR), c.value);
    }
}

TEST_F(working_directories, temp_directory_path_lets_a_status_failure_through) {
    temp_env_guard restore;
    korvo_test::make_dir(in("locked"));
    korvo_test::make_dir(in("locked/tmp"));
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chmod(in("locked").c_str(), 0), 0);
    ::setenv("TMPDIR", in("locked/tmp").c_str(), 1);

    korvo_test::run_unprivileged([&] {
        // The throwing form lets the status query's own error through.
        expect_fs_error([] { fs::temp_directory_path(); }, "korvo::filesystem::status",
                        sys_code(EACCES), in("locked/tmp"));
        error_code ec;
        EXPECT_EQ(fs::temp_directory_path(ec).native(), in("locked/tmp"));
        EXPECT_EQ(ec, sys_code(ENOTDIR));
    });
}

// readlink gives no terminator: a result as long as the buffer may be cut, so 1023 bytes are
// read at once and 1024 bytes are read again with 2048.
TEST_F(working_directories, read_symlink_returns_the_whole_text) {
    struct {
        std::string text;
        long readlink_calls;
    } cases[] = {
        {"target", 1},
        {"../x/./y/..", 1},
        {"/absolute//text/", 1},
        {std::string(1023, 'a'), 1},
        {std::string(1024, 'b'), 2},
        {std::string(2047, 'c'), 2},
        {std::string(2048, 'd'), 3},
        {std::string(4095, 'e'), 3}, // the longest text a link can hold
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const std::string link = in("l" + std::to_string(n++));
        korvo_test::make_symlink(c.text, link);

        korvo_test::interposer ip;
        error_code ec = stale();
        EXPECT_EQ(fs::read_symlink(link, ec).native(), c.text);
        EXPECT_FALSE(ec);
        EXPECT_EQ(ip.count(sys::readlink), c.readlink_calls);
        EXPECT_EQ(fs::read_symlink(link).native(), c.text);
    }
}

TEST_F(working_directories, read_symlink_fails_on_what_is_not_a_link) {
    korvo_test::make_tree(dir, {"file", "d/", "link_to_dir -> " + in("d")});

    struct {
        std::string p;
        int err;
    } cases[] = {
        {in("file"), EINVAL},         {in("d"), EINVAL},
        {in("link_to_dir/"), EINVAL}, // the trailing separator resolves the link
        {in("missing"), ENOENT},      {in("file/x"), ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_TRUE(fs::read_symlink(c.p, ec...).empty()); },
            "korvo::filesystem::read_symlink", sys_code(c.err), c.p);
    }

    // A failure on a retry with a heap buffer is reported too.
    korvo_test::make_symlink(std::string(1500, 'x'), in("long"));
    korvo_test::interposer ip;
    ip.fail(sys::readlink, EIO, 1);
    error_code ec;
    EXPECT_TRUE(fs::read_symlink(in("long"), ec).empty());
    EXPECT_EQ(ec, sys_code(EIO));
    EXPECT_EQ(ip.count(sys::readlink), 2);
}

// Every buffer comes back full: the stack buffer, then 2048 bytes doubled up to and including
// 16 MiB (14 heap buffers), then ENAMETOOLONG with the link's path.
TEST_F(working_directories, read_symlink_gives_up_past_sixteen_mebibytes) {
    korvo_test::make_symlink("target", in("link"));
    {
        korvo_test::interposer ip;
        ip.fail(sys::readlink, 0, 0, -1);
        error_code ec;
        EXPECT_TRUE(fs::read_symlink(in("link"), ec).empty());
        EXPECT_EQ(ec, sys_code(ENAMETOOLONG));
        EXPECT_EQ(ip.count(sys::readlink), 15);
        expect_fs_error([&] { fs::read_symlink(in("link")); }, "korvo::filesystem::read_symlink",
                        sys_code(ENAMETOOLONG), in("link"));
    }
    korvo_test::interposer ip;
    ip.fail(sys::readlink, 0, 0, 14); // the 16 MiB buffer reaches the system
    error_code ec = stale();
    EXPECT_EQ(fs::read_symlink(in("link"), ec).native(), "target");
    EXPECT_FALSE(ec);
    EXPECT_EQ(ip.count(sys::readlink), 15);
}

// An allocation that fails while a heap buffer is held propagates from both forms; the buffer is
// released on the way out (a leak shows under the sanitizers).
TEST_F(working_directories, allocation_failures_propagate_from_both_forms) {
    cwd_guard restore;
    const std::string base = in("deep");
    korvo_test::make_dir(base);
    const std::string deep = make_deep_dir(base, 1500);
    const std::string text(1500, 't');
    korvo_test::make_symlink(text, in("link"));
    ASSERT_EQ(::chdir(deep.c_str()), 0);

    struct {
        const char* name;
        std::function<std::string()> call;
        std::string expected;
    } cases[] = {
        {"current_path", [] { return fs::current_path().native(); }, deep},
        {"current_path(ec)",
         [] {
             error_code ec;
             return fs::current_path(ec).native();
         },
         deep},
        {"read_symlink", [&] { return fs::read_symlink(in("link")).native(); }, text},
        {"read_symlink(ec)",
         [&] {
             error_code ec;
             return fs::read_symlink(in("link"), ec).native();
         },
         text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        long allowed = 0;
        while (!korvo_test::within_allocations(allowed, [&] { got = c.call(); }) && allowed < 20)
            ++allowed;
        EXPECT_GE(allowed, 2); // the heap buffer itself, then the result, failed at least once
        EXPECT_LT(allowed, 20);
        EXPECT_EQ(got, c.expected);
    }
}
