// Proximate paths: lexically and after weak canonicalization.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;

namespace {

using proximate = korvo_test::temp_dir_test;

} // namespace

// Checks proximate paths first as pure text, then on a real directory tree where links are
// resolved before the comparison. From "/a/d" to "/a/b/c" the common "/a" drops out, one ".."
// leaves "d" and "b/c" follows. Where no relative path exists, as between "a/b" and "/a", the path
// itself comes back.
TEST(lexically_proximate, is_relative_where_it_can_be_and_the_path_elsewhere) {
    const struct {
        const char* p;
        const char* base;
        const char* expected;
    } rows[] = {
        {"/a/b/c", "/a/d", "../b/c"},
        {"/a/b", "/a/b", "."},
        {"a/b", "a", "b"},
        {"a/b", "/a", "a/b"},
        {"/a/b", "a", "/a/b"},
        {"", "a", ""},
        {"a", "", "a"},
        {"c:d", "/e", "c:d"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(fs::path(r.p).lexically_proximate(r.base).native(), r.expected)
            << r.p << " from " << r.base;
}

TEST_F(proximate, resolves_both_paths_first_in_both_forms) {
    korvo_test::make_dir(in("a"));
    korvo_test::make_dir(in("a/b"));
    korvo_test::make_symlink("a/b", in("l"));
    error_code ec = korvo_test::stale();
    // The link turns "l/x" into "a/b/x", which is "b/x" seen from "a"; "x" need not exist.
    EXPECT_EQ(fs::proximate(in("l/x"), in("a"), ec).native(), "b/x");
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::proximate(in("a/b"), in("l")).native(), ".");
    // The base stays relative, so an absolute path has no relative form: proximate returns the
    // path, normalized, where relative returns an empty one.
    EXPECT_EQ(fs::proximate(in("a/b/x/.."), "a").native(), in("a/b"));
    EXPECT_EQ(fs::relative(in("a/b"), "a").native(), "");
    // Each test runs in its own process, so the working directory may be moved.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // Without a base the working directory is used.
    EXPECT_EQ(fs::proximate(in("a/b")).native(), "a/b");
    EXPECT_EQ(fs::proximate(in("a/b"), ec).native(), "a/b");
    ASSERT_EQ(::chdir("/"), 0);

    // The name must be refused as a whole, not cut at the NUL to the existing "a".
    const std::string nul = in("a") + std::string("\0b", 2);
    korvo_test::expect_failure_in_both_forms(
        [&](auto&... e) { (void)fs::proximate(nul, in("a"), e...); },
        "korvo::filesystem::proximate", korvo_test::sys_code(EINVAL), nul);
}
