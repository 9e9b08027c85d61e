// SPDX-License-Identifier: MIT (see LICENSE)
// The tree walker through each of its users: a table of trees walked by the recursive iterator
// and walk() (on one thread and on four), copied (one thread and four) and removed (one thread and
// four), each checked against what nftw lists. The deep trees under a small descriptor limit are
// in tests/stress/trees_test.cpp.
#include <korvo/filesystem/operations.hpp>
#include <korvo/filesystem/walk.hpp>

#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/trees.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::sys;

namespace {

using walker = korvo_test::temp_dir_test;

// Paths below root, relative to it, sorted.
std::vector<std::string> relative(std::vector<std::string> paths, const std::string& root) {
    for (std::string& p : paths)
        p = p.substr(root.size() + 1);
    std::sort(paths.begin(), paths.end());
    return paths;
}

struct user {
    const char* name;
    // Walks, copies or removes root; returns what it saw or made, relative and sorted (for a
    // removal: as many empty names as it counted, and whether root is gone).
    std::function<std::vector<std::string>(const std::string& root, const std::string& scratch)>
        run;
};

std::vector<std::string> by_iterator(const std::string& root, const std::string&) {
    std::vector<std::string> out;
    error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec))
        out.push_back(it->path().native());
    EXPECT_FALSE(ec) << ec.message();
    return relative(out, root);
}

std::vector<std::string> by_walk(const std::string& root, unsigned threads) {
    std::vector<std::string> out;
    std::mutex m;
    fs::walk_options o;
    o.threads = threads;
    error_code ec;
    fs::walk(
        root, o,
        [&](const fs::walk_entry& e) {
            std::lock_guard<std::mutex> lock(m);
            out.push_back(e.path().native());
        },
        ec);
    EXPECT_FALSE(ec) << ec.message();
    return relative(out, root);
}

std::vector<std::string> by_copy(const std::string& root, const std::string& scratch,
                                 unsigned threads) {
    const std::string to = scratch + "/copy";
    error_code ec;
    fs::copy(root, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, {}, threads,
             ec);
    EXPECT_FALSE(ec) << ec.message();
    std::vector<std::string> out = relative(korvo_test::list_tree(to), to);
    korvo_test::remove_tree(to);
    return out;
}

std::vector<std::string> by_removal(const std::string& root, const std::string& scratch,
                                    unsigned threads) {
    // Removes a copy (checked by the copy users), so the tree stays for the next user.
    const std::string victim = scratch + "/victim";
    fs::copy(root, victim, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::vector<std::string> listed = relative(korvo_test::list_tree(victim), victim);
    error_code ec;
    const std::uintmax_t n = fs::remove_all(victim, {}, threads, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(korvo_test::path_exists(victim));
    EXPECT_EQ(n, listed.size() + 1);
    return listed; // what was there, all of it gone and counted
}

const std::vector<user>& users() {
    static const std::vector<user> all = {
        {"recursive iterator", by_iterator},
        {"walk", [](const std::string& r, const std::string&) { return by_walk(r, 1); }},
        {"walk on 4 threads",
         [](const std::string& r, const std::string&) { return by_walk(r, 4); }},
        {"copy", [](const std::string& r, const std::string& s) { return by_copy(r, s, 1); }},
        {"copy on 4 threads",
         [](const std::string& r, const std::string& s) { return by_copy(r, s, 4); }},
        {"remove_all",
         [](const std::string& r, const std::string& s) { return by_removal(r, s, 1); }},
        {"remove_all on 4 threads",
         [](const std::string& r, const std::string& s) { return by_removal(r, s, 4); }},
    };
    return all;
}

} // namespace

// Every user sees exactly what nftw lists, on trees empty, wide, linked and nested.
TEST_F(walker, each_user_walks_a_table_of_trees_whole) {
    struct tree {
        const char* name;
        std::function<void(const std::string&)> build;
    };
    const std::vector<tree> trees = {
        {"empty", [](const std::string&) {}},
        {"wide: 100,000 files in one directory",
         [](const std::string& r) {
             korvo_test::make_dir(r + "/wide");
             for (int i = 0; i < 100000; ++i)
                 korvo_test::write_file(r + "/wide/f" + std::to_string(i));
         }},
        {"links: to directories, to ancestors, dangling",
         [](const std::string& r) {
             korvo_test::make_tree(r, {"a/b/f", "a/up -> ..", "a/self -> .", "to_a -> a",
                                       "dangling -> nowhere", "a/b/top -> " + r});
         }},
        {"nested: groups and a chain",
         [](const std::string& r) { korvo_test::build_tree(r, 3000, 120); }},
    };
    for (const tree& t : trees) {
        SCOPED_TRACE(t.name);
        const std::string root = in("root"), scratch = in("scratch");
        korvo_test::make_dir(root);
        korvo_test::make_dir(scratch);
        t.build(root);
        const std::vector<std::string> expected = relative(korvo_test::list_tree(root), root);
        for (const user& u : users()) {
            SCOPED_TRACE(u.name);
            EXPECT_TRUE(u.run(root, scratch) == expected) << "differs from nftw's listing";
        }
        korvo_test::remove_tree(root);
        korvo_test::remove_tree(scratch);
    }
}

// A directory that is no longer one when opened (ENOTDIR from its first opening, through the
// interposer) is classified once more and entered: every user still sees the whole tree.
TEST_F(walker, each_user_retries_a_directory_that_changed_type_once) {
    const std::string root = in("root"), scratch = in("scratch");
    korvo_test::make_dir(root);
    korvo_test::make_tree(root, {"sub/x", "sub/deeper/y", "z"});
    korvo_test::make_dir(scratch);
    const std::vector<std::string> expected = relative(korvo_test::list_tree(root), root);
    for (const user& u : users()) {
        SCOPED_TRACE(u.name);
        korvo_test::interposer ip;
        ip.fail(sys::openat, ENOTDIR, 0, 1, "sub");
        const std::vector<std::string> got = u.run(root, scratch);
        ip.clear_faults();
        EXPECT_TRUE(got == expected) << "differs from nftw's listing";
        EXPECT_GE(ip.count(sys::openat, "sub"), 2) << "not retried";
    }
}
