#include <korvo/filesystem/operations.hpp>

#include "support/interpose.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo::system::generic_category;
using korvo::system::system_category;

namespace {

using resolution_test = korvo_test::temp_dir_test;

std::string real(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    std::string s = r ? r : "";
    std::free(r);
    return s;
}

std::string cwd() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

// Puts the working directory back when the test ends.
class cwd_guard {
public:
    cwd_guard() : m_saved(cwd()) {}
    ~cwd_guard() {
        if (::chdir(m_saved.c_str()) != 0)
            ADD_FAILURE() << "cannot restore the working directory " << m_saved;
    }
    cwd_guard(const cwd_guard&) = delete;
    cwd_guard& operator=(const cwd_guard&) = delete;

private:
    std::string m_saved;
};

void enter(const std::string& d) {
    ASSERT_EQ(::chdir(d.c_str()), 0) << d;
}

// Runs f, which must throw a filesystem_error, and returns what it threw.
template <class F>
fs::filesystem_error thrown_by(F f) {
    try {
        f();
    } catch (const fs::filesystem_error& e) {
        return e;
    }
    ADD_FAILURE() << "no filesystem_error thrown";
    return fs::filesystem_error("nothing thrown", error_code());
}

bool starts_with(const char* text, const std::string& prefix) {
    return std::string(text).rfind(prefix, 0) == 0;
}

// Checks a thrown error: its code, its message and its first path.
void expect_error(const fs::filesystem_error& e, const error_code& code, const std::string& message,
                  const std::string& path1) {
    EXPECT_EQ(e.code(), code);
    EXPECT_TRUE(starts_with(e.what(), message + ": ")) << e.what();
    EXPECT_EQ(e.path1().native(), path1);
}

const char canonical_message[] = "korvo::filesystem::canonical";

} // namespace

TEST(resolution, absolute_completes_lexically) {
    struct {
        const char* p;
        const char* base;
        const char* expected;
    } rows[] = {
        {"", "/b/c", "/b/c"},
        {"x/y", "/b/c", "/b/c/x/y"},
        {"../x", "/b/c/", "/b/c/../x"}, // nothing is normalised
        {"/x", "/b/c", "/x"},
        {"/x", "//net/b", "//net/x"},   // the base's root name is kept
        {"//net", "/b/c", "//net/b/c"}, // root name only: the base's directories follow it
        {"//net/x", "/b/c", "//net/x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.p) + " against " + r.base);
        EXPECT_EQ(fs::absolute(r.p, r.base).native(), r.expected);
    }
    // A relative base is made absolute against the working directory first.
    EXPECT_EQ(fs::absolute("x", "b").native(), cwd() + "/b/x");
    EXPECT_EQ(fs::absolute("x").native(), cwd() + "/x");
}

TEST(resolution, system_complete_clears_the_code_on_success) {
    for (const char* p : {"a/b", "", "/a/../b"}) {
        error_code ec(EIO, system_category());
        const std::string expected = p[0] == 'a' ? cwd() + "/" + p : p;
        EXPECT_EQ(fs::system_complete(p, ec).native(), expected);
        EXPECT_FALSE(ec) << p;
    }
    EXPECT_EQ(fs::system_complete("a").native(), cwd() + "/a");
}

// Daemons and test runners often have their working directory removed under them. The forms
// with a code store that failure and return the failure value; the throwing forms throw it.
TEST_F(resolution_test, unreadable_working_directory_is_stored_by_the_code_forms) {
    cwd_guard guard;
    korvo_test::make_dir(in("gone"));
    enter(in("gone"));
    ASSERT_EQ(::rmdir(in("gone").c_str()), 0);
    ASSERT_EQ(cwd(), ""); // getcwd now fails

    const error_code enoent(ENOENT, system_category());
    const std::function<fs::path(error_code&)> forms[] = {
        [](error_code& ec) { return fs::system_complete("a", ec); },
        [](error_code& ec) { return fs::canonical(".", ec); },
        [](error_code& ec) { return fs::canonical(".", "b", ec); },
        [](error_code& ec) { return fs::weakly_canonical(".", ec); },
        [](error_code& ec) { return fs::weakly_canonical("./x/y", ec); },
        [](error_code& ec) { return fs::relative(".", "/", ec); },
        [](error_code& ec) { return fs::relative("/", ".", ec); },
        [](error_code& ec) { return fs::relative(".", ec); },
    };
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(i);
        error_code ec;
        fs::path result("stale");
        EXPECT_NO_THROW(result = forms[i](ec));
        EXPECT_EQ(ec, enoent) << ec.message();
        EXPECT_TRUE(result.empty()) << result;
    }

    expect_error(thrown_by([] { fs::system_complete("a"); }), enoent,
                 "korvo::filesystem::current_path", "");
    expect_error(thrown_by([] { fs::canonical("."); }), enoent, "korvo::filesystem::current_path",
                 "");
    expect_error(thrown_by([] { fs::absolute("a", "b"); }), enoent,
                 "korvo::filesystem::current_path", "");
    // Paths that need no working directory still resolve, and never read it.
    error_code ec(EIO, system_category());
    EXPECT_EQ(fs::canonical("/", ec).native(), "/");
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::canonical("/").native(), "/");
    EXPECT_EQ(fs::absolute("a", "/b").native(), "/b/a");
    EXPECT_EQ(fs::system_complete("/a", ec).native(), "/a");
}

TEST_F(resolution_test, canonical_walks_dots_and_links_physically) {
    const std::string r = real(dir);
    ASSERT_FALSE(r.empty());
    korvo_test::make_dir(in("d"));
    korvo_test::make_dir(in("d/e"));
    korvo_test::make_dir(in("d/f"));
    korvo_test::write_file(in("d/f/file"), "x");
    korvo_test::make_symlink("../f", in("d/e/up"));           // relative, with ".."
    korvo_test::make_symlink("d/e", in("de"));                // into a subdirectory
    korvo_test::make_symlink("../../d/./e/up/", in("d/e/x")); // ".." through a link, "." in it
    korvo_test::make_symlink(in("d/f/file"), in("abs"));      // absolute text
    korvo_test::make_symlink("l2", in("l1"));
    korvo_test::make_symlink("de/up", in("l2"));

    struct {
        std::string p;
        std::string expected;
    } rows[] = {
        {"d/./e/../f", r + "/d/f"},
        {"d/e/up/file", r + "/d/f/file"},
        {"de/..", r + "/d"}, // the parent of the target, not of the link
        {"de/../f/", r + "/d/f"},
        {"d/e/x", r + "/d/f"},
        {"d/e/x/../e", r + "/d/e"},
        {"abs", r + "/d/f/file"},
        {"l1/file", r + "/d/f/file"},
        {"", r},
        {"/", "/"},
        {"/..", "/"},
        {"/../../" + r.substr(1) + "/d", r + "/d"}, // ".." at the root is ignored
        {r + "//d///e/", r + "/d/e"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.p);
        error_code ec(EIO, system_category()); // cleared on success
        EXPECT_EQ(fs::canonical(row.p, dir, ec).native(), row.expected);
        EXPECT_FALSE(ec);
        EXPECT_EQ(fs::canonical(row.p, dir).native(), row.expected);
        // The system agrees on every row.
        EXPECT_EQ(real(row.p.empty() || row.p[0] != '/' ? dir + "/" + row.p : row.p), row.expected);
    }
}

TEST_F(resolution_test, canonical_uses_the_base_and_the_working_directory) {
    cwd_guard guard;
    const std::string r = real(dir);
    korvo_test::make_dir(in("d"));
    korvo_test::make_dir(in("d/e"));
    korvo_test::make_symlink("d", in("ld"));
    enter(dir);

    // A base given through a link resolves like the link's target, absolute or relative.
    EXPECT_EQ(fs::canonical("e/..", in("ld")).native(), r + "/d");
    EXPECT_EQ(fs::canonical("e", "ld").native(), r + "/d/e");

    // Without a base: the working directory, as the system reads it (no links left).
    enter(in("ld"));
    error_code ec(EIO, system_category());
    EXPECT_EQ(fs::canonical("e", ec).native(), r + "/d/e");
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::canonical("./e/..").native(), r + "/d");
    EXPECT_EQ(fs::canonical("d/e", "..").native(), r + "/d/e");
}

TEST_F(resolution_test, canonical_of_a_missing_path_is_enoent_in_the_generic_category) {
    korvo_test::make_dir(in("d"));
    korvo_test::write_file(in("d/file"));
    korvo_test::make_symlink("nowhere", in("d/dangling"));
    const error_code enoent(ENOENT, generic_category());

    for (const char* p : {"d/missing", "d/dangling", "d/file/x", "d/missing/.."}) {
        SCOPED_TRACE(p);
        const std::string absolute_form = dir + "/" + p;
        error_code ec;
        EXPECT_TRUE(fs::canonical(p, dir, ec).empty());
        EXPECT_EQ(ec, enoent);
        expect_error(thrown_by([&] { fs::canonical(p, dir); }), enoent, canonical_message,
                     absolute_form);
    }
    // Other failures of the first check keep their own value, in the system category.
    korvo_test::make_symlink("loop2", in("loop1"));
    korvo_test::make_symlink("loop1", in("loop2"));
    error_code ec;
    EXPECT_TRUE(fs::canonical(in("loop1"), "/", ec).empty());
    EXPECT_EQ(ec, error_code(ELOOP, system_category()));
}

namespace {

// dir/<name>1/n -> ../<name>2/n -> ... -> ../<name><count>/n -> ../target: `count` links, each
// relative and each climbing out of its directory, so every expansion restarts the walk and
// climbs again. Returns the first link.
std::string climbing_chain(const std::string& dir, const std::string& name, int count) {
    for (int i = 1; i <= count; ++i) {
        const std::string d = dir + "/" + name + std::to_string(i);
        korvo_test::make_dir(d);
        korvo_test::make_symlink(
            i == count ? "../target" : "../" + name + std::to_string(i + 1) + "/n", d + "/n");
    }
    return dir + "/" + name + "1/n";
}

} // namespace

TEST_F(resolution_test, canonical_follows_as_many_links_as_the_system) {
    const std::string r = real(dir);
    korvo_test::make_dir(in("target"));
    korvo_test::make_dir(in("target/sub"));

    // 40 links in one chain: the most the system follows in one lookup.
    const std::string forty = climbing_chain(dir, "c", 40);
    // 40 links in two chains of one path: 20 relative ones, then 20 ending in absolute text.
    for (int i = 1; i <= 20; ++i) {
        korvo_test::make_symlink(i == 20 ? "target" : "a" + std::to_string(i + 1),
                                 in("a" + std::to_string(i)));
        korvo_test::make_symlink(i == 20 ? r + "/target/sub" : "b" + std::to_string(i + 1),
                                 in("target/b" + std::to_string(i)));
    }
    struct {
        std::string p;
        std::string expected;
    } chains[] = {
        {forty, r + "/target"},
        {forty + "/sub/..", r + "/target"},
        {in("a1/b1"), r + "/target/sub"},
        {in("a1/b1/../b1"), ""}, // 60 links: more than the system follows
    };
    for (const auto& row : chains) {
        SCOPED_TRACE(row.p);
        struct stat st;
        if (row.expected.empty()) {
            ASSERT_NE(::stat(row.p.c_str(), &st), 0);
            ASSERT_EQ(errno, ELOOP);
            error_code ec;
            EXPECT_TRUE(fs::canonical(row.p, "/", ec).empty());
            EXPECT_EQ(ec, error_code(ELOOP, system_category()));
            continue;
        }
        ASSERT_EQ(::stat(row.p.c_str(), &st), 0) << "the fixture is not legal";
        error_code ec;
        EXPECT_EQ(fs::canonical(row.p, "/", ec).native(), row.expected);
        EXPECT_FALSE(ec) << ec.message();
    }

    // One link more is refused by the system, and so by the first check.
    const std::string forty_one = climbing_chain(dir, "k", 41);
    struct stat st;
    ASSERT_NE(::stat(forty_one.c_str(), &st), 0);
    ASSERT_EQ(errno, ELOOP);
    expect_error(thrown_by([&] { fs::canonical(forty_one, "/"); }),
                 error_code(ELOOP, system_category()), canonical_message, forty_one);
}

// A descriptor opened on a link itself makes /proc/self/fd/N a path that the system resolves
// (to the link) while the walk, which reads each link's text, goes round the link forever.
TEST_F(resolution_test, canonical_stops_after_forty_expansions) {
    korvo_test::make_symlink("self", in("self"));
    const int fd = ::open(in("self").c_str(), O_PATH | O_NOFOLLOW);
    ASSERT_GE(fd, 0);
    const std::string p = "/proc/self/fd/" + std::to_string(fd);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        ::close(fd);
        GTEST_SKIP() << "/proc does not resolve descriptors of links here";
    }

    const error_code eloop(ELOOP, system_category());
    {
        korvo_test::interposer calls;
        error_code ec;
        EXPECT_TRUE(fs::canonical(p, "/", ec).empty());
        EXPECT_EQ(ec, eloop);
        EXPECT_EQ(calls.count(korvo_test::sys::readlink), 40);
    }
    expect_error(thrown_by([&] { fs::canonical(p, "/"); }), eloop, canonical_message, p);

    // weakly_canonical passes the failure on under its own name.
    error_code ec;
    EXPECT_TRUE(fs::weakly_canonical(p, ec).empty());
    EXPECT_EQ(ec, eloop);
    expect_error(thrown_by([&] { fs::weakly_canonical(p); }), eloop,
                 "korvo::filesystem::weakly_canonical", p);
    ::close(fd);
}

// Failures met during the walk (the tree changed, a link cannot be read) end it in both forms.
TEST_F(resolution_test, canonical_stops_at_failures_during_the_walk) {
    const std::string r = real(dir);
    korvo_test::make_dir(in("d"));
    korvo_test::make_dir(in("d/e"));
    korvo_test::make_symlink("e", in("d/l"));

    {
        // d/e vanishes between the first check and the walk.
        korvo_test::interposer calls;
        calls.fail(korvo_test::sys::lstat, ENOENT, 0, -1, r + "/d/e");
        const error_code enoent(ENOENT, system_category());
        error_code ec;
        EXPECT_TRUE(fs::canonical(r + "/d/e", "/", ec).empty());
        EXPECT_EQ(ec, enoent);
        expect_error(thrown_by([&] { fs::canonical(r + "/d/e", "/"); }), enoent,
                     "korvo::filesystem::status", r + "/d/e");
    }
    {
        korvo_test::interposer calls;
        calls.fail(korvo_test::sys::readlink, EIO, 0, -1, r + "/d/l");
        const error_code eio(EIO, system_category());
        error_code ec;
        EXPECT_TRUE(fs::canonical(r + "/d/l", "/", ec).empty());
        EXPECT_EQ(ec, eio);
        expect_error(thrown_by([&] { fs::canonical(r + "/d/l", "/"); }), eio,
                     "korvo::filesystem::read_symlink", r + "/d/l");
    }
}

TEST_F(resolution_test, weakly_canonical_resolves_the_existing_part) {
    cwd_guard guard;
    const std::string r = real(dir);
    korvo_test::make_dir(in("d"));
    korvo_test::make_dir(in("d/e"));
    korvo_test::make_symlink("d/e", in("de"));

    struct {
        std::string p;
        std::string expected;
    } rows[] = {
        {in("de"), r + "/d/e"},          // existing: the canonical form
        {in("de/x/y"), r + "/d/e/x/y"},  // two missing names appended as they are
        {in("de/x/../y"), r + "/d/e/y"}, // ".." in the missing part: normalised
        {in("de/../x/.."), r + "/d"},    // physical "..", then lexical ones
        {in("de/x/./y"), r + "/d/e/x/y"},
        {in("de/x//y"), r + "/d/e/x/y"}, // the tail is rebuilt from its elements
        {"d/e/x", r + "/d/e/x"},         // relative, first element exists
        {"missing/../x/./y", "x/y"},     // relative, nothing exists: only normalised
        {"missing", "missing"},
    };
    enter(dir);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.p);
        error_code ec(EIO, system_category());
        EXPECT_EQ(fs::weakly_canonical(row.p, ec).native(), row.expected);
        EXPECT_FALSE(ec);
        EXPECT_EQ(fs::weakly_canonical(row.p).native(), row.expected);
    }
    EXPECT_EQ(fs::weakly_canonical(in("de")), fs::canonical(in("de")));

    // The empty path: empty, and the caller's code as it was.
    error_code ec(EIO, system_category());
    EXPECT_TRUE(fs::weakly_canonical("", ec).empty());
    EXPECT_EQ(ec, error_code(EIO, system_category()));
}

TEST_F(resolution_test, weakly_canonical_reports_status_failures) {
    korvo_test::make_symlink("loop2", in("loop1"));
    korvo_test::make_symlink("loop1", in("loop2"));
    const error_code eloop(ELOOP, system_category());
    const std::string p = in("loop1/x/y");

    error_code ec;
    EXPECT_TRUE(fs::weakly_canonical(p, ec).empty());
    EXPECT_EQ(ec, eloop);
    expect_error(thrown_by([&] { fs::weakly_canonical(p); }), eloop,
                 "korvo::filesystem::weakly_canonical", p);
}

TEST_F(resolution_test, relative_compares_weakly_canonical_forms) {
    korvo_test::make_dir(in("d"));
    korvo_test::make_dir(in("d/e"));
    korvo_test::write_file(in("d/file"));
    korvo_test::make_symlink("d", in("ld"));

    struct {
        std::string p;
        std::string base;
        std::string expected;
    } rows[] = {
        {in("d/file"), in("d"), "file"},
        {in("d/file"), in("ld"), "file"}, // base through a link
        {in("ld/file"), in("d/"), "file"},
        {in("d/e"), in("ld/e/../file/.."), "e"},
        {in("d"), in("d/e"), ".."},
        {in("d/new/x"), in("ld/e"), "../new/x"}, // missing parts are compared lexically
        {in("d"), in("d"), "."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.p + " against " + row.base);
        error_code ec(EIO, system_category());
        EXPECT_EQ(fs::relative(row.p, row.base, ec).native(), row.expected);
        EXPECT_FALSE(ec);
        EXPECT_EQ(fs::relative(row.p, row.base).native(), row.expected);
    }

    // Failures name the path that failed.
    korvo_test::make_symlink("loop", in("loop"));
    const error_code eloop(ELOOP, system_category());
    error_code ec;
    EXPECT_TRUE(fs::relative(in("d"), in("loop"), ec).empty());
    EXPECT_EQ(ec, eloop);
    expect_error(thrown_by([&] { fs::relative(in("d"), in("loop")); }), eloop,
                 "korvo::filesystem::relative", in("loop"));
    expect_error(thrown_by([&] { fs::relative(in("loop/x"), in("d")); }), eloop,
                 "korvo::filesystem::relative", in("loop/x"));
}

TEST_F(resolution_test, relative_without_a_base_uses_the_working_directory) {
    cwd_guard guard;
    korvo_test::make_dir(in("d"));
    korvo_test::make_dir(in("d/e"));
    korvo_test::write_file(in("d/file"));
    korvo_test::make_symlink("d", in("ld"));
    enter(in("ld/e")); // the system reads it without the link

    EXPECT_EQ(fs::relative(in("d/file")).native(), "../file");
    error_code ec(EIO, system_category());
    EXPECT_EQ(fs::relative(in("ld/file"), ec).native(), "../file");
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::relative("../new/x", ec).native(), "../new/x"); // missing below ".."
    EXPECT_FALSE(ec);

    // An unreadable working directory: stored by the error_code form, thrown by the other.
    korvo_test::make_dir(in("gone"));
    enter(in("gone"));
    ASSERT_EQ(::rmdir(in("gone").c_str()), 0);
    const error_code enoent(ENOENT, system_category());
    EXPECT_TRUE(fs::relative(in("d/file"), ec).empty());
    EXPECT_EQ(ec, enoent);
    expect_error(thrown_by([&] { fs::relative(in("d/file")); }), enoent,
                 "korvo::filesystem::current_path", "");
}
