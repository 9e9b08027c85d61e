// SPDX-License-Identifier: MIT (see LICENSE)
// The directory iterator: listing, copies sharing one stream, failures, and what iteration costs.
#include <korvo/filesystem/operations.hpp>

#include "support/cwd_guard.hpp"
#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::expect_fs_error;
using korvo_test::generic_code;
using korvo_test::interposer;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;

using directory_iterator = korvo_test::temp_dir_test;

namespace {

const fs::directory_iterator end_itr;

std::set<std::string> list(const fs::path& p) {
    std::set<std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(p))
        out.insert(e.path().native());
    return out;
}

const char* const construct_message = "korvo::filesystem::directory_iterator::construct";
const char* const increment_message = "korvo::filesystem::directory_iterator::operator++";

} // namespace

TEST_F(directory_iterator, empty_directory_is_at_end_and_closed) {
    interposer ip;
    error_code ec = stale();
    fs::directory_iterator it(dir, ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(it == end_itr);
    EXPECT_TRUE(fs::directory_iterator(dir) == end_itr);
    EXPECT_TRUE(begin(it) == end(it));
    EXPECT_EQ(ip.count(sys::opendir, dir), 2);
    EXPECT_EQ(ip.count(sys::closedir), 2);
}

TEST_F(directory_iterator, lists_each_entry_once_without_dots) {
    korvo_test::write_file(in("a"));
    korvo_test::write_file(in(".hidden"));
    korvo_test::make_dir(in("sub"));
    korvo_test::make_symlink("nowhere", in("link"));
    const std::string longest(NAME_MAX, 'n'); // fills the record the reads write into
    korvo_test::write_file(in(longest));
    const std::set<std::string> names = {"a", ".hidden", "sub", "link", longest};

    // A trailing separator does not double the separator in the entries' paths.
    for (const std::string& spelling : {dir, dir + "/", dir + "//"}) {
        SCOPED_TRACE(spelling);
        std::set<std::string> expected;
        for (const std::string& n : names)
            expected.insert(dir + "/" + n);
        EXPECT_EQ(list(spelling), expected);
    }
    korvo_test::cwd_guard guard;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    EXPECT_EQ(list("."),
              (std::set<std::string>{"./a", "./.hidden", "./sub", "./link", "./" + longest}));
    EXPECT_EQ(list("sub"), std::set<std::string>());

    // Each delivered entry starts with nothing cached.
    int n = 0;
    error_code ec = stale();
    for (fs::directory_iterator it(dir, ec); it != end_itr; it.increment(ec)) {
        ASSERT_FALSE(ec);
        interposer ip;
        EXPECT_EQ(it->symlink_status().type(), it->path().filename() == "sub" ? fs::directory_file
                                               : it->path().filename() == "link"
                                                   ? fs::symlink_file
                                                   : fs::regular_file);
        EXPECT_EQ(ip.count(sys::lstat, it->path().native()), 1);
        ++n;
    }
    EXPECT_FALSE(ec);
    EXPECT_EQ(n, 5);
}

TEST_F(directory_iterator, construction_failures_give_the_end_iterator) {
    korvo_test::write_file(in("file"));
    struct row {
        std::string p;
        int err;
    } rows[] = {{"", ENOENT}, {in("missing"), ENOENT}, {in("file"), ENOTDIR}};
    for (const row& r : rows) {
        SCOPED_TRACE("\"" + r.p + "\"");
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                fs::directory_iterator it(r.p, ec...);
                EXPECT_TRUE(it == end_itr);
                EXPECT_TRUE(end_itr == it);
            },
            construct_message, sys_code(r.err), r.p);
    }
    // The empty path keeps its fresh state: equal to end, and it dereferences to an empty entry.
    error_code ec;
    fs::directory_iterator empty("", ec);
    EXPECT_TRUE(empty->path().empty());
}

TEST_F(directory_iterator, copies_advance_together) {
    for (const char* n : {"a", "b", "c"})
        korvo_test::write_file(in(n));
    fs::directory_iterator it(dir);
    fs::directory_iterator copy = it;
    ASSERT_TRUE(copy == it);
    const std::string first = it->path().native();
    ++copy;
    EXPECT_TRUE(copy == it);
    EXPECT_EQ(&*copy, &*it);
    EXPECT_NE(it->path().native(), first);

    // A status fetched through one copy is cached for the other.
    interposer ip;
    EXPECT_EQ(copy->status().type(), fs::regular_file);
    EXPECT_EQ(it->status().type(), fs::regular_file);
    EXPECT_EQ(ip.count(sys::stat), 1);

    ++copy;
    const std::string last = it->path().native();
    ++copy;
    EXPECT_TRUE(copy == end_itr);
    // The other copy is closed but keeps its state and the last entry.
    EXPECT_TRUE(it == end_itr);
    EXPECT_EQ(it->path().native(), last);

    fs::directory_iterator assigned;
    assigned = it;
    EXPECT_TRUE(assigned == it);
}

TEST_F(directory_iterator, separate_iterators_are_unequal) {
    korvo_test::write_file(in("a"));
    korvo_test::write_file(in("b"));
    fs::directory_iterator x(dir), y(dir);
    EXPECT_TRUE(x != y);
    ++x;
    EXPECT_TRUE(x != y);
    ++x;
    EXPECT_TRUE(x == end_itr);
    EXPECT_TRUE(y != end_itr);
    EXPECT_TRUE(x != y);
    ++y;
    ++y;
    EXPECT_TRUE(x == y);
}

// Copies made and dropped on several threads at once: the shared state lives until the last one
// goes, and its stream is closed exactly once.
TEST_F(directory_iterator, copies_made_and_dropped_on_many_threads_close_the_stream_once) {
    korvo_test::write_file(in("a"));
    korvo_test::write_file(in("b"));
    interposer ip;
    {
        const fs::directory_iterator it(dir);
        const std::string current = it->path().native();
        std::vector<std::thread> pool;
        for (int t = 0; t < 4; ++t)
            pool.emplace_back([&it] {
                for (int i = 0; i < 100000; ++i) {
                    fs::directory_iterator copy(it);
                    fs::directory_iterator assigned;
                    assigned = copy;
                }
            });
        for (std::thread& t : pool)
            t.join();
        EXPECT_EQ(ip.count(sys::closedir), 0);
        EXPECT_EQ(it->path().native(), current);
    }
    EXPECT_EQ(ip.count(sys::closedir), 1);
}

// The stream's own record serves every read: the listing allocates no record of its own.
TEST_F(directory_iterator, no_record_is_allocated_for_the_reads) {
    if (!korvo_test::malloc_interposed)
        GTEST_SKIP() << "malloc belongs to the address sanitizer here";
    const std::string record =
        std::to_string(sizeof(struct dirent) - sizeof(dirent::d_name) + PATH_MAX + 1);
    for (int i = 0; i < 20; ++i)
        korvo_test::write_file(in("f" + std::to_string(i)));
    interposer ip;
    ip.fail(sys::malloc, ENOMEM, 0, -1, record);
    EXPECT_EQ(list(dir).size(), 20u);
    EXPECT_EQ(ip.count(sys::malloc, record), 0);
    EXPECT_EQ(ip.count(sys::opendir, dir), 1);
    EXPECT_EQ(ip.count(sys::closedir), 1);
}

// No status calls from iteration itself, one stream, closed as soon as the last record is read,
// and no allocation per entry for short names.
TEST_F(directory_iterator, plain_iteration_makes_no_status_call_and_no_allocation) {
    for (int i = 0; i < 50; ++i)
        korvo_test::write_file(in("f" + std::to_string(i)));
    interposer ip;
    {
        error_code ec;
        fs::directory_iterator it(dir, ec);
        ASSERT_FALSE(ec);
        ip.fail_allocations(0, -1);
        int n = 0;
        for (; it != end_itr; it.increment(ec)) {
            if (ec)
                break;
            ++n;
        }
        ip.clear_faults();
        EXPECT_FALSE(ec);
        EXPECT_EQ(n, 50);
        EXPECT_EQ(ip.count(sys::closedir), 1); // while `it` still exists
    }
    EXPECT_EQ(ip.count(sys::closedir), 1);
    EXPECT_EQ(ip.count(sys::opendir), 1);
    EXPECT_EQ(ip.count(sys::readdir), 53); // 50 names, "." and "..", the end
    EXPECT_EQ(ip.count(sys::readdir_r), 0);
    for (sys call : {sys::stat, sys::lstat, sys::fstat, sys::fstatat})
        EXPECT_EQ(ip.count(call), 0);
}

TEST_F(directory_iterator, a_failing_read_ends_the_iterator_that_read) {
    korvo_test::write_file(in("a"));
    korvo_test::write_file(in("b"));
    interposer ip;

    // The first read happens during construction.
    ip.fail(sys::readdir, EIO);
    error_code ec;
    fs::directory_iterator first(dir, ec);
    EXPECT_EQ(ec, sys_code(EIO));
    EXPECT_TRUE(first == end_itr);
    ip.fail(sys::readdir, EBADF);
    expect_fs_error([&] { fs::directory_iterator thrown(dir); }, increment_message, sys_code(EBADF),
                    dir);

    // A later read: this iterator ends, a copy keeps the open stream.
    fs::directory_iterator it(dir, ec);
    ASSERT_FALSE(ec);
    fs::directory_iterator copy = it;
    ip.fail(sys::readdir, EIO);
    it.increment(ec);
    EXPECT_EQ(ec, sys_code(EIO));
    EXPECT_TRUE(it == end_itr);
    EXPECT_TRUE(copy != end_itr);
    copy.increment(ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(copy != end_itr);

    fs::directory_iterator again(dir);
    ip.fail(sys::readdir, EIO);
    expect_fs_error([&] { ++again; }, increment_message, sys_code(EIO), dir);
    EXPECT_TRUE(again == end_itr);
}

TEST_F(directory_iterator, a_failing_close_after_the_last_record_is_reported) {
    korvo_test::write_file(in("only"));
    interposer ip;
    ip.fail(sys::closedir, EIO, 0, 2);
    error_code ec;
    fs::directory_iterator it(dir, ec);
    ASSERT_FALSE(ec);
    it.increment(ec);
    EXPECT_EQ(ec, sys_code(EIO));
    EXPECT_TRUE(it == end_itr);

    fs::directory_iterator thrown(dir);
    expect_fs_error([&] { ++thrown; }, increment_message, sys_code(EIO), dir);
    EXPECT_TRUE(thrown == end_itr);
    EXPECT_EQ(ip.count(sys::closedir), 2);
}

// The listing reads with plain readdir whatever sysconf would say, and asks it nothing.
TEST_F(directory_iterator, plain_readdir_whatever_sysconf_says) {
    const std::string long_name(200, 'n');
    korvo_test::write_file(in("a"));
    korvo_test::write_file(in(long_name));
    interposer ip;
    ip.fail(sys::sysconf, 0, 0, -1);
    EXPECT_EQ(list(dir), (std::set<std::string>{in("a"), in(long_name)}));
    EXPECT_EQ(ip.count(sys::readdir_r), 0);
    EXPECT_EQ(ip.count(sys::readdir), 5);
    EXPECT_EQ(ip.count(sys::sysconf), 0);

    ip.fail(sys::readdir, EIO, 2); // the construction or a later increment reads it
    error_code ec;
    fs::directory_iterator it(dir, ec);
    while (!ec && it != end_itr)
        it.increment(ec);
    EXPECT_EQ(ec, sys_code(EIO));
    EXPECT_TRUE(it == end_itr);
}

TEST_F(directory_iterator, memory_exhaustion_is_enomem_and_an_increment_allocates_nothing) {
    korvo_test::write_file(in(std::string(100, 'a')));
    korvo_test::write_file(in(std::string(100, 'b')));
    const error_code enomem = generic_code(ENOMEM);
    const fs::path p(dir);

    // Every allocation of a construction failing in turn: ENOMEM (generic) and the end iterator.
    // Nothing in the loop body allocates but the library.
    std::array<int, 32> outcome{};
    int k = 0;
    for (; k < 32; ++k) {
        interposer ip;
        ip.fail_allocations(k, 1);
        error_code ec;
        fs::directory_iterator it(p, ec);
        const bool at_end = it == end_itr;
        ip.clear_faults();
        outcome[k] = !ec ? 0 : (ec == enomem && at_end) ? 1 : 2;
        if (!ec)
            break;
    }
    ASSERT_LT(k, 32);
    EXPECT_GE(k, 2); // the state, the entry's path
    for (int i = 0; i < k; ++i)
        EXPECT_EQ(outcome[i], 1) << "allocation " << i;

    // The throwing form lets the failure through and leaks nothing.
    {
        interposer ip;
        ip.fail_allocations(0, 1);
        EXPECT_THROW(fs::directory_iterator thrown(p), std::bad_alloc);
        ip.fail_allocations(1, 1);
        EXPECT_THROW(fs::directory_iterator thrown(p), std::bad_alloc);
    }

    // The entry's path has room for any name, so moving to the next long name cannot run out.
    error_code ec;
    fs::directory_iterator it(dir, ec);
    ASSERT_FALSE(ec);
    const std::string first = it->path().native();
    {
        interposer ip;
        ip.fail_allocations(0, -1);
        it.increment(ec);
    }
    EXPECT_FALSE(ec);
    ASSERT_TRUE(it != end_itr);
    EXPECT_EQ((std::set<std::string>{first, it->path().native()}),
              (std::set<std::string>{in(std::string(100, 'a')), in(std::string(100, 'b'))}));
}

TEST(directory_iterator_death, end_iterator_misuse_asserts) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::directory_iterator it;
    EXPECT_DEATH((void)*it, "attempt to dereference end iterator");
    EXPECT_DEATH(++it, "attempt to increment end iterator");
#endif
}
