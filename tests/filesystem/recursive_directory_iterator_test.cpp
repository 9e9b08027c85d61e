// The recursive walk: order, levels, links, pop and skipping, failures, and what a walk costs.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::expect_fs_error;
using korvo_test::generic_code;
using korvo_test::interposer;
using korvo_test::make_tree;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

const fs::recursive_directory_iterator end_itr;
const char* const descent_message = "filesystem::recursive_directory_iterator directory error";
const char* const construct_message = "korvo::filesystem::directory_iterator::construct";
const char* const increment_message = "korvo::filesystem::directory_iterator::operator++";

struct step {
    std::string path; // relative to the root
    int level;
    error_code ec; // what the increment that led here reported
};

class recursive_directory_iterator : public korvo_test::temp_dir_test {
protected:
    std::string rel(const fs::path& p) const { return p.native().substr(dir.size() + 1); }

    // The whole walk with error codes; after an error the walk goes on as the caller chooses
    // (default: skip the descent that failed).
    std::vector<step> walk(fs::link_option opt = fs::no_link_descent, bool skip_on_error = true) {
        std::vector<step> out;
        error_code ec;
        fs::recursive_directory_iterator it(dir, opt, ec);
        EXPECT_FALSE(ec);
        for (int guard = 0; it != end_itr && guard < 10000; ++guard) {
            out.push_back({rel(it->path()), it.level(), error_code()});
            it.increment(ec);
            while (ec && it != end_itr && out.size() < 10000) {
                out.push_back({rel(it->path()), it.level(), ec});
                if (skip_on_error)
                    it.disable_recursion_pending();
                it.increment(ec);
            }
        }
        EXPECT_TRUE(it == end_itr) << "the walk did not end";
        return out;
    }

    static std::map<std::string, int> levels(const std::vector<step>& steps) {
        std::map<std::string, int> out;
        for (const step& s : steps) {
            EXPECT_FALSE(s.ec) << s.path << ": " << s.ec.message();
            EXPECT_TRUE(out.emplace(s.path, s.level).second) << s.path << " delivered twice";
        }
        return out;
    }

    static std::size_t position(const std::vector<step>& steps, const std::string& p) {
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].path == p)
                return i;
        return steps.size();
    }
};

} // namespace

TEST_F(recursive_directory_iterator, walks_depth_first_in_pre_order) {
    make_tree(dir, {"a", "sub/x", "sub/deeper/y", "empty/", "z"});

    const std::vector<step> steps = walk();
    EXPECT_EQ(levels(steps), (std::map<std::string, int>{{"a", 0},
                                                         {"sub", 0},
                                                         {"sub/x", 1},
                                                         {"sub/deeper", 1},
                                                         {"sub/deeper/y", 2},
                                                         {"empty", 0},
                                                         {"z", 0}}));
    // A directory's contents come right after it.
    const std::size_t sub = position(steps, "sub"), deeper = position(steps, "sub/deeper");
    EXPECT_EQ(position(steps, "sub/deeper/y"), deeper + 1);
    for (const char* inside : {"sub/x", "sub/deeper", "sub/deeper/y"})
        EXPECT_LE(position(steps, inside), sub + 3) << inside;

    // Range-based for, through the throwing forms.
    int n = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        EXPECT_EQ(e.path().native().rfind(dir + "/", 0), 0u);
        ++n;
    }
    EXPECT_EQ(n, 7);
}

TEST_F(recursive_directory_iterator, construction_starts_at_level_0_or_reports_the_failure) {
    make_tree(dir, {"file", "empty/"});
    error_code ec = stale();
    EXPECT_TRUE(fs::recursive_directory_iterator(in("empty"), ec) == end_itr);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(fs::recursive_directory_iterator(in("empty")) == end_itr);

    struct row {
        std::string p;
        int err;
    } rows[] = {{"", ENOENT}, {in("missing"), ENOENT}, {in("file"), ENOTDIR}};
    for (const row& r : rows) {
        SCOPED_TRACE("\"" + r.p + "\"");
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                fs::recursive_directory_iterator it(r.p, fs::link_descent, ec...);
                EXPECT_TRUE(it == end_itr);
            },
            construct_message, sys_code(r.err), r.p);
        expect_fs_error([&] { fs::recursive_directory_iterator thrown(r.p); }, construct_message,
                        sys_code(r.err), r.p);
    }

    fs::recursive_directory_iterator it(dir, fs::link_descent);
    EXPECT_EQ(it.options(), fs::link_descent);
    EXPECT_EQ(it.level(), 0);
    EXPECT_EQ(it.depth(), 0);
    EXPECT_TRUE(it.recursion_pending());
}

TEST_F(recursive_directory_iterator, copies_share_one_walk) {
    make_tree(dir, {"sub/x", "a"});
    fs::recursive_directory_iterator it(dir), other(dir);
    EXPECT_TRUE(it != other);
    fs::recursive_directory_iterator copy = it;
    EXPECT_TRUE(copy == it);
    int n = 0;
    while (copy != end_itr) {
        EXPECT_EQ(&*copy, &*it);
        EXPECT_EQ(copy.level(), it.level());
        ++copy;
        ++n;
    }
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(it == end_itr);
    EXPECT_TRUE(end_itr == it);
    EXPECT_TRUE(other != end_itr);
}

// At most one lstat and one stat per entry, none for the followed status of a non-link, and the
// caller's own queries answered from the same caches.
TEST_F(recursive_directory_iterator, each_entry_costs_at_most_one_lstat_and_one_stat) {
    make_tree(dir, {"d/f", "d/e/", "g", "to_d -> d"});
    const std::vector<std::string> plain = {"d", "d/f", "d/e", "g"};

    // The walk alone, then with the caller asking for both statuses of every entry.
    for (bool ask : {false, true}) {
        SCOPED_TRACE(ask ? "caller asks" : "walk alone");
        interposer ip;
        int n = 0;
        for (fs::recursive_directory_iterator it(dir); it != end_itr; ++it, ++n) {
            if (ask) {
                it->symlink_status();
                it->status();
            }
        }
        EXPECT_EQ(n, 5);
        for (const std::string& p : plain) {
            EXPECT_EQ(ip.count(sys::lstat, in(p)), 1) << p;
            EXPECT_EQ(ip.count(sys::stat, in(p)), 0) << p;
        }
        // The link is looked at, and followed only when the caller asks.
        EXPECT_EQ(ip.count(sys::lstat, in("to_d")), 1);
        EXPECT_EQ(ip.count(sys::stat, in("to_d")), ask ? 1 : 0);
        EXPECT_EQ(ip.count(sys::fstat) + ip.count(sys::fstatat), 0);
    }
    {
        // Following links: one stat per entry, nothing else unless the caller asks.
        interposer ip;
        int n = 0;
        for (fs::recursive_directory_iterator it(dir, fs::link_descent); it != end_itr; ++it) {
            it->status();
            ++n;
        }
        EXPECT_EQ(n, 7); // d, d/f, d/e, g, to_d, to_d/f, to_d/e
        EXPECT_EQ(ip.count(sys::lstat), 0);
        for (const char* p : {"d", "d/f", "d/e", "g", "to_d", "to_d/f", "to_d/e"})
            EXPECT_EQ(ip.count(sys::stat, in(p)), 1) << p;
    }
}

TEST_F(recursive_directory_iterator,
       links_are_entered_only_with_link_descent_and_a_dangling_one_fails_once) {
    make_tree(dir, {"d/f", "to_d -> d", "dangling -> missing"});

    // Delivered, not descended into, no error.
    EXPECT_EQ(levels(walk()),
              (std::map<std::string, int>{{"d", 0}, {"d/f", 1}, {"to_d", 0}, {"dangling", 0}}));

    // Descending: the dangling link reports ENOENT once and stays; the next step passes it.
    const std::vector<step> steps = walk(fs::link_descent, false);
    std::map<std::string, int> seen;
    for (const step& s : steps) {
        if (s.ec) {
            EXPECT_EQ(s.path, "dangling");
            EXPECT_EQ(s.ec, sys_code(ENOENT));
        } else {
            seen.emplace(s.path, s.level);
        }
    }
    EXPECT_EQ(steps.size(), 6u);
    EXPECT_EQ(seen, (std::map<std::string, int>{
                        {"d", 0}, {"d/f", 1}, {"to_d", 0}, {"to_d/f", 1}, {"dangling", 0}}));

    // The throwing form: no path, the walk stays on the link. Any other step that threw would end
    // the test.
    fs::recursive_directory_iterator it(dir, fs::link_descent);
    bool reached = false;
    while (it != end_itr) {
        if (rel(it->path()) == "dangling") {
            reached = true;
            expect_fs_error([&] { ++it; }, descent_message, sys_code(ENOENT), "");
            EXPECT_EQ(rel(it->path()), "dangling");
        }
        ++it;
    }
    EXPECT_TRUE(reached);
}

// No cycle detection: a link to an ancestor is entered at every level until the system refuses
// the path, which is reported like any failed descent.
TEST_F(recursive_directory_iterator, link_cycle_ends_in_an_error) {
    korvo_test::write_file(in("f"));
    korvo_test::make_symlink(".", in("loop"));
    const std::vector<step> steps = walk(fs::link_descent, true);
    ASSERT_FALSE(steps.empty());
    int errors = 0;
    for (const step& s : steps) {
        if (s.ec) {
            ++errors;
            EXPECT_EQ(s.ec, sys_code(ELOOP)) << s.path;
            EXPECT_GT(s.level, 10);
        }
    }
    EXPECT_EQ(errors, 1);

    fs::recursive_directory_iterator it(dir, fs::link_descent);
    expect_fs_error(
        [&] {
            for (int guard = 0; it != end_itr && guard < 10000; ++guard)
                ++it;
        },
        descent_message, sys_code(ELOOP), "");
}

TEST_F(recursive_directory_iterator, disable_recursion_pending_skips_one_directory) {
    make_tree(dir, {"d/f", "e/g"});
    fs::recursive_directory_iterator it(dir);
    const std::string first = rel(it->path());
    it.disable_recursion_pending();
    EXPECT_FALSE(it.recursion_pending());
    EXPECT_EQ(it.options(), fs::skip_descent_once);
    ++it;
    EXPECT_TRUE(it.recursion_pending());
    EXPECT_EQ(it.options(), fs::no_link_descent);
    EXPECT_EQ(it.level(), 0);
    EXPECT_NE(rel(it->path()), first);
    ++it;
    EXPECT_EQ(it.level(), 1); // the other directory is entered
    ++it;
    EXPECT_TRUE(it == end_itr);
}

TEST_F(recursive_directory_iterator,
       pop_leaves_the_directory_and_reports_a_failed_read_of_the_parent) {
    make_tree(dir, {"sub/x", "sub/y", "a", "b"});

    // At level 1: back to level 0, after the directory that was left.
    fs::recursive_directory_iterator it(dir);
    std::vector<std::string> seen;
    while (it.level() == 0) {
        seen.push_back(rel(it->path()));
        ++it;
        ASSERT_TRUE(it != end_itr) << "sub not entered";
    }
    ASSERT_EQ(seen.back(), "sub");
    it.pop();
    while (it != end_itr) {
        EXPECT_EQ(it.level(), 0);
        seen.push_back(rel(it->path()));
        ++it;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "sub"}));

    // From the only subdirectory, last in its parent: the walk ends.
    ASSERT_EQ(::unlink(in("a").c_str()), 0);
    ASSERT_EQ(::unlink(in("b").c_str()), 0);
    error_code ec = stale();
    fs::recursive_directory_iterator last(dir);
    fs::recursive_directory_iterator copy = last;
    ++last;
    ASSERT_EQ(last.level(), 1);
    last.pop(ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(last == end_itr);
    EXPECT_TRUE(copy == end_itr);

    // The read of the parent fails: reported as a failed increment; the next step ends the walk
    // (level 0) without reading again.
    for (bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "throwing" : "error_code");
        fs::recursive_directory_iterator failing(dir);
        ++failing;
        ASSERT_EQ(failing.level(), 1);
        interposer ip;
        ip.fail(sys::readdir_r, EIO);
        if (throwing) {
            expect_fs_error([&] { failing.pop(); }, increment_message, sys_code(EIO), dir);
        } else {
            failing.pop(ec);
            EXPECT_EQ(ec, sys_code(EIO));
        }
        EXPECT_TRUE(failing != end_itr);
        EXPECT_EQ(failing.level(), 0);
        failing.increment(ec);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(failing == end_itr);
        EXPECT_EQ(ip.count(sys::readdir_r), 1);
    }
}

// A failed read leaves the walk on no entry; the next step leaves the failed directory (level
// > 0) or ends the walk (level 0), without reading the dead directory again.
TEST_F(recursive_directory_iterator, a_failed_read_abandons_its_directory) {
    make_tree(dir, {"sub/x", "sub/y", "a", "b"});
    const error_code eio = sys_code(EIO);

    for (bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "throwing" : "error_code");
        error_code ec;
        fs::recursive_directory_iterator it(dir);
        std::vector<std::string> seen;
        while (it.level() == 0) {
            seen.push_back(rel(it->path()));
            ++it;
        }
        seen.push_back(rel(it->path())); // the first entry of sub
        interposer ip;
        ip.fail(sys::readdir_r, EIO);
        if (throwing) {
            expect_fs_error([&] { ++it; }, increment_message, eio, in("sub"));
        } else {
            it.increment(ec);
            EXPECT_EQ(ec, eio);
        }
        EXPECT_TRUE(it != end_itr);
        EXPECT_EQ(it.level(), 1);
        ip.reset_counts();
        it.increment(ec);
        EXPECT_FALSE(ec);
        while (it != end_itr) {
            EXPECT_EQ(it.level(), 0);
            seen.push_back(rel(it->path()));
            it.increment(ec);
            ASSERT_FALSE(ec);
        }
        // The second entry of sub is never delivered; everything at level 0 is.
        std::sort(seen.begin(), seen.end());
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[0], "a");
        EXPECT_EQ(seen[1], "b");
        EXPECT_EQ(seen[2], "sub");
        EXPECT_TRUE(seen[3] == "sub/x" || seen[3] == "sub/y") << seen[3];
    }

    // At level 0 the next step ends the walk.
    fs::recursive_directory_iterator top(in("sub"));
    interposer ip;
    ip.fail(sys::readdir_r, EIO);
    error_code ec;
    top.increment(ec);
    EXPECT_EQ(ec, eio);
    EXPECT_TRUE(top != end_itr);
    ip.reset_counts();
    top.increment(ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(top == end_itr);
    EXPECT_EQ(ip.count(sys::readdir_r), 0);
}

TEST_F(recursive_directory_iterator, an_unreadable_subdirectory_fails_its_descent_until_skipped) {
    make_tree(dir, {"locked/inside", "a", "open/b"});
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chmod(in("locked").c_str(), 0), 0);
    const error_code eacces = sys_code(EACCES);

    korvo_test::run_unprivileged([&] {
        // With a code: EACCES, and the walk stays on the directory, trying again on the next
        // step, until it is told to skip it.
        error_code ec;
        fs::recursive_directory_iterator it(dir, ec);
        ASSERT_FALSE(ec);
        std::map<std::string, int> seen;
        int errors = 0;
        while (it != end_itr) {
            const std::string here = rel(it->path());
            seen.emplace(here, it.level());
            it.increment(ec);
            if (!ec)
                continue;
            ++errors;
            EXPECT_EQ(here, "locked");
            EXPECT_EQ(ec, eacces);
            EXPECT_EQ(rel(it->path()), "locked");
            it.increment(ec);
            EXPECT_EQ(ec, eacces);
            EXPECT_EQ(rel(it->path()), "locked");
            it.disable_recursion_pending();
            it.increment(ec);
            EXPECT_FALSE(ec);
        }
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(seen, (std::map<std::string, int>{
                            {"locked", 0}, {"a", 0}, {"open", 0}, {"open/b", 1}}));

        // Thrown without a path; skipping then goes on. Any other step that threw would end the
        // test.
        fs::recursive_directory_iterator t(dir);
        int reached = 0;
        while (t != end_itr) {
            if (rel(t->path()) == "locked") {
                ++reached;
                expect_fs_error([&] { ++t; }, descent_message, eacces, "");
                t.disable_recursion_pending();
            }
            ++t;
        }
        EXPECT_EQ(reached, 1);
    });
}

TEST_F(recursive_directory_iterator,
       memory_exhaustion_is_enomem_and_a_failed_descent_can_be_retried) {
    make_tree(dir, {"sub/x"});
    const fs::path p(dir);
    const error_code enomem = generic_code(ENOMEM);
    // Each allocation of the construction failing in turn.
    int k = 0;
    for (bool failed = true; failed && k < 32; ++k) {
        interposer ip;
        ip.fail_allocations(k, 1);
        error_code ec;
        fs::recursive_directory_iterator it(p, ec);
        const bool at_end = it == end_itr;
        ip.clear_faults();
        failed = bool(ec);
        if (failed) {
            EXPECT_EQ(ec, enomem) << "allocation " << k;
            EXPECT_TRUE(at_end) << "allocation " << k;
        }
    }
    EXPECT_GE(k, 3);
    EXPECT_LT(k, 32);

    // A descent that runs out of memory is reported as a failed descent and can be retried.
    error_code ec;
    fs::recursive_directory_iterator it(p, ec);
    ASSERT_FALSE(ec);
    {
        interposer ip;
        ip.fail_allocations(0, -1);
        it.increment(ec);
    }
    EXPECT_EQ(ec, enomem);
    EXPECT_EQ(it.level(), 0);
    EXPECT_EQ(rel(it->path()), "sub");
    it.increment(ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(it.level(), 1);
}

TEST(recursive_directory_iterator_death, preconditions_assert) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::recursive_directory_iterator end;
    EXPECT_DEATH((void)*end, "attempt to dereference end iterator");
    EXPECT_DEATH(++end, "attempt to increment end iterator");
    fs::recursive_directory_iterator top("/");
    ASSERT_EQ(top.level(), 0);
    EXPECT_DEATH(top.pop(), "pop\\(\\) on recursive_directory_iterator with level < 1");
#endif
}

// A directory whose status was cached, then swapped for a link to a directory outside the tree,
// is not entered: its descent fails (the system says ENOTDIR or ELOOP for a link opened with
// O_DIRECTORY | O_NOFOLLOW) and the outside is never delivered.
TEST_F(recursive_directory_iterator, a_directory_swapped_for_a_link_is_never_entered) {
    make_tree(dir, {"tree/sub/inside", "outside/marker"});

    for (bool with_code : {true, false}) {
        SCOPED_TRACE(with_code ? "error_code form" : "throwing form");
        fs::recursive_directory_iterator it(in("tree"));
        ASSERT_EQ(it->path().native(), in("tree/sub"));
        ASSERT_TRUE(fs::is_directory(it->symlink_status())); // cached before the swap
        ASSERT_EQ(::rename(in("tree/sub").c_str(), in("moved").c_str()), 0);
        korvo_test::make_symlink(in("outside"), in("tree/sub"));

        error_code ec;
        if (with_code) {
            it.increment(ec);
            EXPECT_TRUE(ec == sys_code(ENOTDIR) || ec == sys_code(ELOOP)) << ec.message();
        } else {
            // Either code may come, and the shared checker expects one: caught here.
            try {
                ++it;
                ADD_FAILURE() << "no exception";
            } catch (const fs::filesystem_error& e) {
                EXPECT_TRUE(e.code() == sys_code(ENOTDIR) || e.code() == sys_code(ELOOP));
                EXPECT_EQ(std::string(e.what()).rfind(descent_message, 0), 0u) << e.what();
            }
        }
        // The walk stays on the entry; passing over it ends the walk without the outside.
        EXPECT_EQ(it->path().native(), in("tree/sub"));
        it.disable_recursion_pending();
        it.increment(ec);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(it == end_itr);

        ASSERT_EQ(::unlink(in("tree/sub").c_str()), 0);
        ASSERT_EQ(::rename(in("moved").c_str(), in("tree/sub").c_str()), 0);
    }
}

// A second thread keeps swapping a directory of the tree for a link to the outside and back
// while walks run; no walk ever delivers the outside.
TEST_F(recursive_directory_iterator, racing_swaps_never_lead_the_walk_outside) {
    make_tree(dir, {"tree/a/b/f", "tree/c/", "outside/deeper/marker"});

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string real = in("tree/a"), lnk = in("lnk");
        ::symlink(in("outside").c_str(), lnk.c_str());
        // One atomic exchange at a time: the name is always either the directory or the link.
        while (!stop.load())
            ::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, lnk.c_str(), RENAME_EXCHANGE);
    });
    int outside = 0, walks = 0;
    for (; walks < 2000; ++walks) {
        error_code ec;
        fs::recursive_directory_iterator it(in("tree"), ec);
        for (int guard = 0; !ec && it != end_itr && guard < 100; ++guard) {
            if (it->path().native().find("marker") != std::string::npos ||
                it->path().native().find("deeper") != std::string::npos)
                ++outside;
            it.increment(ec);
            if (ec && it != end_itr) {
                it.disable_recursion_pending();
                it.increment(ec);
            }
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outside, 0) << "walks that went outside, of " << walks;
}

// The loop of the header's comment calls disable_recursion_pending() after any failure. After a
// failed read there is no entry to skip: the next directory of the parent is still entered.
TEST_F(recursive_directory_iterator, a_skip_requested_after_a_failed_read_does_not_pass_on) {
    make_tree(dir, {"s1/x", "s1/y", "s2/x", "s2/y"});
    error_code ec;
    fs::recursive_directory_iterator it(dir, ec);
    std::vector<std::string> seen{rel(it->path())};
    it.increment(ec);
    ASSERT_EQ(it.level(), 1);
    seen.push_back(rel(it->path())); // the first entry of the first directory
    {
        interposer ip;
        ip.fail(sys::readdir_r, EIO);
        it.increment(ec);
        EXPECT_EQ(ec, sys_code(EIO));
    }
    while (ec && it != end_itr) {
        it.disable_recursion_pending();
        it.increment(ec);
    }
    for (; !ec && it != end_itr; it.increment(ec))
        seen.push_back(rel(it->path()));
    EXPECT_FALSE(ec);
    // The second directory and both of its entries.
    ASSERT_EQ(seen.size(), 5u);
    const std::string second = seen[0] == "s1" ? "s2" : "s1";
    EXPECT_EQ(seen[2], second);
    std::sort(seen.begin() + 3, seen.end());
    EXPECT_EQ(seen[3], second + "/x");
    EXPECT_EQ(seen[4], second + "/y");
}
