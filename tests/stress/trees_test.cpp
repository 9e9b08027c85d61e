// SPDX-License-Identifier: MIT (see LICENSE)
// Real trees at scale: a large tree with a deep branch walked and removed, a chain longer than
// PATH_MAX, the walk and remove_all short of descriptors, and a copy onto a full filesystem.
// Each prints its figures (sizes, descriptors, times) on a "[ figures ]" line.
#include <korvo/filesystem/operations.hpp>
#include <korvo/filesystem/walk.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/trees.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_fs_error;
using korvo_test::open_descriptors;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

using trees = korvo_test::temp_dir_test;

const char descent_message[] = "filesystem::recursive_directory_iterator directory error";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string chained(const std::string& top, const std::string& name, std::size_t levels) {
    std::string p = top;
    for (std::size_t i = 0; i < levels; ++i)
        p += "/" + name;
    return p;
}

// Bytes that differ from position to position.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

off_t size_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_size;
}

// Walks top with the error_code form; each failed descent must carry `expected_err` and is
// passed over with disable_recursion_pending. Returns the delivered paths; `failures` receives
// the paths of the entries whose descent failed.
std::vector<std::string> walk_passing_failures(const std::string& top, int expected_err,
                                               std::vector<std::string>& failures) {
    std::vector<std::string> delivered;
    error_code ec;
    fs::recursive_directory_iterator it(top, ec);
    EXPECT_FALSE(ec) << ec.message();
    while (it != fs::recursive_directory_iterator()) {
        delivered.push_back(it->path().native());
        it.increment(ec);
        while (ec) {
            // The walk stays on the entry whose descent failed.
            EXPECT_EQ(ec, sys_code(expected_err)) << ec.message();
            if (ec != sys_code(expected_err))
                return delivered;
            failures.push_back(it->path().native());
            it.disable_recursion_pending();
            it.increment(ec);
        }
    }
    return delivered;
}

// The same walk with the throwing form.
std::vector<std::string> walk_passing_throws(const std::string& top, int expected_err,
                                             std::size_t& throws) {
    std::vector<std::string> delivered;
    fs::recursive_directory_iterator it(top);
    while (it != fs::recursive_directory_iterator()) {
        delivered.push_back(it->path().native());
        for (;;) {
            try {
                ++it;
                break;
            } catch (const fs::filesystem_error& e) {
                EXPECT_EQ(e.code(), sys_code(expected_err)) << e.what();
                EXPECT_EQ(std::string(e.what()).rfind(descent_message, 0), 0u) << e.what();
                if (e.code() != sys_code(expected_err))
                    return delivered;
                ++throws;
                it.disable_recursion_pending();
            }
        }
    }
    return delivered;
}

} // namespace

// 200,000 entries, one branch 250 directories deep: the walk delivers exactly what nftw lists,
// remove_all counts every entry and the top, and no descriptor is left open.
TEST_F(trees, a_large_tree_is_walked_and_removed_whole) {
    constexpr std::size_t entries = 200000;
    constexpr std::size_t depth = 250;
    const std::string top = in("large");
    korvo_test::make_dir(top);
    auto start = std::chrono::steady_clock::now();
    korvo_test::build_tree(top, entries, depth);
    const double built = seconds_since(start);
    std::vector<std::string> expected = korvo_test::list_tree(top);
    ASSERT_EQ(expected.size(), entries);
    std::sort(expected.begin(), expected.end());

    const int descriptors = open_descriptors();
    start = std::chrono::steady_clock::now();
    std::vector<std::string> walked;
    walked.reserve(entries);
    int deepest = 0;
    error_code ec;
    for (fs::recursive_directory_iterator it(top, ec), end; it != end; it.increment(ec)) {
        walked.push_back(it->path().native());
        deepest = std::max(deepest, it.level());
    }
    const double walk = seconds_since(start);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(deepest, static_cast<int>(depth) - 1);
    std::sort(walked.begin(), walked.end());
    ASSERT_EQ(walked.size(), expected.size());
    const auto diff = std::mismatch(walked.begin(), walked.end(), expected.begin());
    EXPECT_TRUE(diff.first == walked.end())
        << "walked " << *diff.first << ", nftw lists " << *diff.second;

    start = std::chrono::steady_clock::now();
    ec = korvo_test::stale();
    EXPECT_EQ(fs::remove_all(top, ec), entries + 1);
    const double removal = seconds_since(start);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(korvo_test::path_exists(top));
    EXPECT_EQ(open_descriptors(), descriptors);
    std::printf("[ figures  ] %zu entries, %zu deep; descriptors %d before, %d after; built in "
                "%.2f s, walked in %.2f s, removed in %.2f s\n",
                entries, depth, descriptors, open_descriptors(), built, walk, removal);
}

// A chain whose paths grow past PATH_MAX: the walk reads every directory relative to its parent,
// so every entry is delivered whatever its path's length, with no failure; remove_all, working
// through descriptors, removes all.
TEST_F(trees, a_chain_longer_than_path_max_is_walked_and_removed) {
    const std::string top = in("long");
    korvo_test::make_dir(top);
    const std::string name(50, 'n');
    const std::size_t levels = 2 * PATH_MAX / (name.size() + 1);
    korvo_test::build_chain(top, name, levels, "f");
    korvo_test::write_file(top + "/sibling");
    const std::uintmax_t total = korvo_test::count_entries(top);
    ASSERT_EQ(total, 2 * levels + 1);

    std::set<std::string> expected{top + "/sibling"};
    std::size_t too_long = 0;
    for (std::size_t k = 1; k <= levels; ++k) {
        const std::string d = chained(top, name, k);
        expected.insert(d);
        expected.insert(d + "/f");
        too_long += d.size() + 2 >= PATH_MAX;
    }
    ASSERT_GE(too_long, 1u);

    const int descriptors = open_descriptors();
    std::vector<std::string> failures;
    const std::vector<std::string> walked = walk_passing_failures(top, 0, failures);
    EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), expected);
    EXPECT_EQ(walked.size(), expected.size());
    EXPECT_EQ(failures.size(), 0u);
    std::size_t throws = 0;
    const std::vector<std::string> thrown_walk = walk_passing_throws(top, 0, throws);
    EXPECT_EQ(std::set<std::string>(thrown_walk.begin(), thrown_walk.end()), expected);
    EXPECT_EQ(throws, 0u);
    EXPECT_EQ(open_descriptors(), descriptors);

    error_code ec = korvo_test::stale();
    EXPECT_EQ(fs::remove_all(top, ec), total + 1);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(korvo_test::path_exists(top));
    EXPECT_EQ(open_descriptors(), descriptors);
    std::printf("[ figures  ] chain of %zu levels, deepest path %zu bytes (PATH_MAX %d); %zu "
                "entries delivered, %zu of them longer than PATH_MAX; descriptors %d before and "
                "after\n",
                levels, chained(top, name, levels).size(), PATH_MAX, walked.size(), too_long,
                descriptors);
    if (korvo_test::path_exists(top))
        korvo_test::remove_deep_tree(top);
}

// With at most 64 descriptors, chains far deeper than that are walked, copied and removed whole:
// the walk keeps a bounded number of levels open and reopens the others on the way back up.
// Nothing is left open.
TEST_F(trees, walk_and_remove_all_short_of_descriptors) {
    const std::string top = in("t");
    korvo_test::make_dir(top);
    for (int g = 0; g < 8; ++g) {
        const std::string group = top + "/g" + std::to_string(g);
        korvo_test::make_dir(group);
        for (int f = 0; f < 10; ++f)
            korvo_test::write_file(group + "/f" + std::to_string(f));
    }
    constexpr std::size_t depth = 10000;
    korvo_test::build_chain(top, "c", depth, "f");
    const std::uintmax_t total = 8 * 11 + 2 * depth;

    korvo_test::run_in_child([&] {
        struct rlimit lim {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
        lim.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0) << std::strerror(errno);
        const int descriptors = open_descriptors();

        std::vector<std::string> failures;
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> walked = walk_passing_failures(top, 0, failures);
        const double walk = seconds_since(start);
        EXPECT_EQ(walked.size(), total);
        EXPECT_EQ(failures.size(), 0u);
        EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()).size(), walked.size());
        EXPECT_EQ(open_descriptors(), descriptors);
        std::size_t throws = 0;
        EXPECT_EQ(walk_passing_throws(top, 0, throws).size(), total);
        EXPECT_EQ(throws, 0u);
        EXPECT_EQ(open_descriptors(), descriptors);

        // The tree copy: two descriptors per level, the target's bounded like the walk's.
        const std::string copied = in("copied");
        error_code ec = korvo_test::stale();
        const auto copy_start = std::chrono::steady_clock::now();
        fs::copy(top, copied, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        const double copy = seconds_since(copy_start);
        EXPECT_FALSE(ec) << ec.message();
        std::uintmax_t in_copy = 0; // counted by the walk: the helper's count holds one per level
        for (const fs::walk_entry& e : fs::walk(copied)) {
            (void)e;
            ++in_copy;
        }
        EXPECT_EQ(in_copy, total);
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(fs::remove_all(copied, ec), total + 1);
        EXPECT_FALSE(ec) << ec.message();

        ec = korvo_test::stale();
        const auto removal_start = std::chrono::steady_clock::now();
        EXPECT_EQ(fs::remove_all(top, ec), total + 1);
        const double removal = seconds_since(removal_start);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(korvo_test::path_exists(top));
        EXPECT_EQ(open_descriptors(), descriptors);
        std::printf("[ figures  ] limit 64 descriptors, %d open at the start; chain %zu deep, "
                    "%ju entries; walked in %.2f s, copied in %.2f s, removed in %.2f s\n",
                    descriptors, depth, total, walk, copy, removal);
    });
    for (const std::string& t : {top, in("copied")})
        if (korvo_test::path_exists(t))
            korvo_test::remove_deep_tree(t);
}

// A 4 MiB filesystem in a private mount namespace: copying 6 MiB onto it reports ENOSPC with both
// paths, the source is untouched, the partial target stays, and nothing is left open.
TEST_F(trees, copy_file_onto_a_full_filesystem) {
    const std::string source = in("source");
    const std::string content = pattern(6 << 20);
    korvo_test::write_file(source, content);
    const std::string small = in("small");
    korvo_test::make_dir(small);

    korvo_test::run_in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0)
            korvo_test::skip_child(std::string("no private mount namespace: unshare: ") +
                                   std::strerror(errno));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            korvo_test::skip_child(std::string("mounts cannot be made private: ") +
                                   std::strerror(errno));
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0)
            korvo_test::skip_child(std::string("no tmpfs can be mounted: ") + std::strerror(errno));
        const int descriptors = open_descriptors();

        const std::string target = small + "/copy";
        error_code ec;
        fs::copy_file(source, target, ec);
        EXPECT_EQ(ec, sys_code(ENOSPC)) << ec.message();
        EXPECT_EQ(open_descriptors(), descriptors);
        const off_t partial = size_of(target);
        EXPECT_GT(partial, 0);
        EXPECT_LE(partial, 4 << 20);

        // Overwriting the partial copy frees its space first and fills it again.
        expect_fs_error([&] { fs::copy_file(source, target, fs::copy_option::overwrite_existing); },
                        "korvo::filesystem::copy_file", sys_code(ENOSPC), source, target);
        EXPECT_EQ(size_of(target), partial);
        // A second target finds no room at all.
        const std::string second = small + "/second";
        expect_fs_error([&] { fs::copy_file(source, second); }, "korvo::filesystem::copy_file",
                        sys_code(ENOSPC), source, second);
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_TRUE(korvo_test::read_file(source) == content) << "the source changed";
        EXPECT_TRUE(korvo_test::read_file(target) == content.substr(0, partial));
        std::printf("[ figures  ] 4 MiB tmpfs, %zu byte source: ENOSPC after %lld bytes; "
                    "descriptors %d before and after\n",
                    content.size(), static_cast<long long>(partial), descriptors);
        ::umount(small.c_str());
    });
}

// The same ending without a real filesystem: writes that run short, then one that finds no
// space.
TEST_F(trees, copy_file_whose_short_writes_end_in_enospc) {
    const std::string source = in("source");
    const std::string content = pattern((1 << 20) + 123);
    korvo_test::write_file(source, content);
    constexpr std::size_t chunk = 1024; // divides the 64 KiB buffer
    constexpr int writes = 300;
    const int descriptors = open_descriptors();
    for (const bool throwing : {false, true}) {
        SCOPED_TRACE(throwing);
        const std::string target = in(throwing ? "thrown" : "stored");
        {
            korvo_test::interposer ip;
            ip.limit_bytes(sys::write, chunk);
            ip.fail(sys::write, ENOSPC, writes);
            if (throwing) {
                expect_fs_error([&] { fs::copy_file(source, target); },
                                "korvo::filesystem::copy_file", sys_code(ENOSPC), source, target);
            } else {
                error_code ec;
                fs::copy_file(source, target, ec);
                EXPECT_EQ(ec, sys_code(ENOSPC));
            }
            EXPECT_EQ(ip.count(sys::write), writes + 1);
        }
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_TRUE(korvo_test::read_file(target) == content.substr(0, chunk * writes));
        EXPECT_TRUE(korvo_test::read_file(source) == content) << "the source changed";
    }
}
