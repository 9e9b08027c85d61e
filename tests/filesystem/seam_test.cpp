// SPDX-License-Identifier: MIT (see LICENSE)
// The system-call seam: a path is checked for a NUL before any call, and the calls relative to a
// descriptor take their names only as an explicitly made unchecked_name, so that no text that was
// never checked reaches them by accident.
#include "posix.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <type_traits>
#include <utility>

namespace posix = korvo::filesystem::detail::posix;
using korvo::filesystem::path;

namespace {

// Whether each descriptor-relative call compiles with a name of type T.
template <class T, class = void>
struct fstatat_takes : std::false_type {};
template <class T>
struct fstatat_takes<
    T, std::void_t<decltype(posix::fstatat(0, std::declval<T>(), std::declval<struct stat&>(), 0))>>
    : std::true_type {};
template <class T, class = void>
struct openat_takes : std::false_type {};
template <class T>
struct openat_takes<
    T, std::void_t<decltype(posix::openat(0, std::declval<T>(), 0, std::declval<posix::file&>()))>>
    : std::true_type {};
template <class T, class = void>
struct unlinkat_takes : std::false_type {};
template <class T>
struct unlinkat_takes<T, std::void_t<decltype(posix::unlinkat(0, std::declval<T>(), 0))>>
    : std::true_type {};
template <class T, class = void>
struct renameat_takes : std::false_type {};
template <class T>
struct renameat_takes<
    T, std::void_t<decltype(posix::renameat(0, std::declval<T>(), 0, std::declval<T>()))>>
    : std::true_type {};

static_assert(!std::is_convertible<const char*, posix::unchecked_name>::value,
              "an unchecked name is only ever made explicitly");
static_assert(!std::is_constructible<posix::unchecked_name, std::string>::value &&
                  !std::is_constructible<posix::unchecked_name, path>::value,
              "a string or a path gives its text through a check, not as a name");
static_assert(fstatat_takes<posix::unchecked_name>::value &&
                  openat_takes<posix::unchecked_name>::value &&
                  unlinkat_takes<posix::unchecked_name>::value &&
                  renameat_takes<posix::unchecked_name>::value,
              "the calls take an unchecked name");
static_assert(!fstatat_takes<const char*>::value && !openat_takes<const char*>::value &&
                  !unlinkat_takes<const char*>::value && !renameat_takes<const char*>::value &&
                  !fstatat_takes<std::string>::value && !openat_takes<path>::value,
              "no plain text, string or path reaches a descriptor-relative call");

TEST(seam, a_path_holding_a_nul_is_refused_before_any_call) {
    const path p(std::string("/tmp\0/etc/passwd", 16));
    posix::file fd;
    EXPECT_EQ(posix::open(p, O_RDONLY | O_CLOEXEC, 0, fd), EINVAL);
    EXPECT_FALSE(fd);
    EXPECT_EQ(posix::open_directory_at(AT_FDCWD, p, fd), EINVAL);
    EXPECT_FALSE(fd);
    struct stat st;
    EXPECT_EQ(posix::lstat(p, st), EINVAL);
    // The same text as a name goes to the system as it stands: up to its NUL.
    EXPECT_EQ(posix::fstatat(AT_FDCWD, posix::unchecked_name(p.c_str()), st, 0), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

} // namespace
