// SPDX-License-Identifier: MIT (see LICENSE)
// Renames that refuse an existing target or swap two paths: atomic under a race of many
// renamers, and never a silent replace when the kernel or the file system lacks the call.
#include <korvo/filesystem/rename_options.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/trees.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace fs = korvo::filesystem;
using fs::rename_options;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::generic_code;
using korvo_test::path_exists;
using korvo_test::read_file;
using korvo_test::sys;
using korvo_test::sys_code;
using korvo_test::write_file;

namespace {

// Runs one rename function with its no_replace, exchange and none options against small trees in a
// temporary directory. An interposer counts system calls and can make renameat2 fail, so the same
// process can be steered from the kernel's call to the link-based path. Failures are mostly
// checked in the throwing and the error_code form together, and a snapshot or the file contents
// then show what the disk still holds. An interposer has to be in scope before the rename it is
// meant to influence.
constexpr char message[] = "korvo::filesystem::rename";

class rename_options_test : public korvo_test::temp_dir_test {};

// The kernel's call, or the fallback a file system without RENAME_NOREPLACE gets.
enum class way { kernel, link_fallback };

// For the kernel way the interposer is left as it is and only counts. For the other, the -1 makes
// renameat2 keep failing for as long as the interposer lives, so each rename in that scope has to
// take the fallback.
void use(korvo_test::interposer& ip, way w) {
    if (w == way::link_fallback)
        ip.fail(sys::renameat2, EINVAL, 0, -1);
}

} // namespace

TEST_F(rename_options_test, no_replace_moves_onto_a_free_name_and_refuses_a_taken_one) {
    for (way w : {way::kernel, way::link_fallback}) {
        SCOPED_TRACE(w == way::kernel ? "kernel" : "link fallback");
        const std::string sub = in(w == way::kernel ? "kernel" : "fallback");
        auto at = [&](const std::string& name) { return sub + "/" + name; };
        korvo_test::make_dir(sub);
        korvo_test::make_tree(sub, {"src=source", "file=kept", "dir/", "dangling -> nowhere"});
        korvo_test::interposer ip;
        use(ip, w);
        // The dangling link matters most here: a check that followed links would find nothing
        // behind it and call the name free, yet the name is taken.
        for (const char* taken : {"file", "dir", "dangling"}) {
            SCOPED_TRACE(taken);
            const std::string before = korvo_test::snapshot(sub);
            // The lambda takes a parameter pack so that one body serves both forms: an empty pack
            // calls the throwing overload, a pack of one error_code the other.
            expect_failure_in_both_forms(
                [&](auto&... ec) {
                    fs::rename(at("src"), at(taken), rename_options::no_replace, ec...);
                },
                message, sys_code(EEXIST), at("src"), at(taken));
            EXPECT_EQ(korvo_test::snapshot(sub), before);
        }
        // Starting from a code that already holds an error shows that success clears it.
        error_code ec = korvo_test::stale();
        fs::rename(at("src"), at("free"), rename_options::no_replace, ec);
        EXPECT_FALSE(ec);
        EXPECT_FALSE(path_exists(at("src")));
        EXPECT_EQ(read_file(at("free")), "source");
        // The fallback links once per call: three names in two forms, then the free one.
        EXPECT_EQ(ip.count(sys::linkat), w == way::kernel ? 0 : 7);
    }
}

TEST_F(rename_options_test, of_many_racing_renamers_exactly_one_wins) {
    constexpr int threads = 16;
    for (way w : {way::kernel, way::link_fallback}) {
        SCOPED_TRACE(w == way::kernel ? "kernel" : "link fallback");
        korvo_test::interposer ip;
        use(ip, w);
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < threads; ++i)
                write_file(in("src" + std::to_string(i)), std::to_string(i));
            // A starting gate: each thread counts itself in and spins until all 16 have arrived,
            // so the renames overlap instead of running in the order of creation.
            std::atomic<int> ready{0};
            std::vector<error_code> codes(threads);
            std::vector<std::thread> pool;
            // The index is captured by value because the loop changes it while threads run. Each
            // thread writes only its own element of codes, which is read after the joins, so no
            // lock is needed.
            for (int i = 0; i < threads; ++i)
                pool.emplace_back([&, i] {
                    ++ready;
                    while (ready.load() < threads) {
                    }
                    fs::rename(in("src" + std::to_string(i)), in("target"),
                               rename_options::no_replace, codes[i]);
                });
            for (auto& t : pool)
                t.join();
            int winner = -1;
            for (int i = 0; i < threads; ++i) {
                const std::string src = in("src" + std::to_string(i));
                if (!codes[i]) {
                    EXPECT_EQ(winner, -1) << "two winners";
                    winner = i;
                    EXPECT_FALSE(path_exists(src));
                } else {
                    EXPECT_EQ(codes[i], sys_code(EEXIST));
                    EXPECT_EQ(read_file(src), std::to_string(i)) << "a loser's source is lost";
                    ::unlink(src.c_str());
                }
            }
            // Stops here if nobody won, since the next check needs a real index.
            ASSERT_NE(winner, -1);
            // Each source holds its own number, so the content tells whose file arrived. If thread
            // 5 reported success but the target held 9, a later rename would have replaced it.
            EXPECT_EQ(read_file(in("target")), std::to_string(winner));
            ::unlink(in("target").c_str());
        }
    }
}

TEST_F(rename_options_test, the_fallback_never_replaces_and_undoes_a_half_move) {
    korvo_test::make_tree(dir, {"d/", "f=file"});
    korvo_test::interposer ip;
    ip.fail(sys::renameat2, EINVAL, 0, -1);
    // A directory cannot be linked: the file system's refusal is reported, nothing moves.
    error_code ec;
    fs::rename(in("d"), in("d2"), rename_options::no_replace, ec);
    // This is the error injected into renameat2, not the one that linking a directory gives.
    EXPECT_EQ(ec, sys_code(EINVAL));
    EXPECT_TRUE(korvo_test::is_dir(in("d")));
    EXPECT_FALSE(path_exists(in("d2")));
    // The old name cannot be removed: the new one goes again.
    ip.fail(sys::unlinkat, EIO, 0, 1);
    // Only one unlinkat fails, so the removal that takes the new name back can succeed.
    fs::rename(in("f"), in("g"), rename_options::no_replace, ec);
    EXPECT_EQ(ec, sys_code(EIO));
    EXPECT_EQ(read_file(in("f")), "file");
    EXPECT_FALSE(path_exists(in("g")));
}

TEST_F(rename_options_test, a_kernel_without_the_call_is_remembered) {
    korvo_test::make_tree(dir, {"a=a", "b=b", "d/"});
    // What the library learns from one ENOSYS outlasts the call that met it, so this runs in a
    // child process and the other tests keep the real call.
    korvo_test::run_in_child([&] {
        korvo_test::interposer ip;
        ip.fail(sys::renameat2, ENOSYS, 0, -1);
        error_code ec;
        fs::rename(in("a"), in("c"), rename_options::no_replace, ec);
        EXPECT_FALSE(ec);
        // The directory has no fallback; the exchange none at all. Neither calls again.
        fs::rename(in("d"), in("e"), rename_options::no_replace, ec);
        EXPECT_EQ(ec, sys_code(ENOTSUP));
        // Both paths exist by now, c from the first rename, so a missing name cannot be the reason
        // for the refusal.
        fs::rename(in("b"), in("c"), rename_options::exchange, ec);
        EXPECT_EQ(ec, sys_code(ENOTSUP));
        // Three renames, one attempt: the first met ENOSYS and the later two went by what it had
        // learned.
        EXPECT_EQ(ip.count(sys::renameat2), 1);
        EXPECT_EQ(read_file(in("b")), "b");
        EXPECT_EQ(read_file(in("c")), "a");
        EXPECT_TRUE(korvo_test::is_dir(in("d")));
    });
}

TEST_F(rename_options_test, exchange_swaps_two_paths_or_reports_why_not) {
    // A file and a non-empty directory, a pair that a plain rename refuses in either direction.
    korvo_test::make_tree(dir, {"f=file", "d/inside"});
    fs::rename(in("f"), in("d"), rename_options::exchange);
    EXPECT_EQ(read_file(in("d")), "file");
    EXPECT_TRUE(path_exists(in("f/inside")));

    // Taken after the swap, so from here on f is the directory and d the file.
    const std::string before = korvo_test::snapshot(dir);
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::rename(in("f"), in("missing"), rename_options::exchange, ec...); },
        message, sys_code(ENOENT), in("f"), in("missing"));
    {
        // A file system without the swap: its error, and nothing changed.
        korvo_test::interposer ip;
        ip.fail(sys::renameat2, EINVAL, 0, -1);
        expect_failure_in_both_forms(
            [&](auto&... ec) { fs::rename(in("f"), in("d"), rename_options::exchange, ec...); },
            message, sys_code(EINVAL), in("f"), in("d"));
        // Linking could not swap two names in one step, so the exchange must not even try it.
        EXPECT_EQ(ip.count(sys::linkat), 0);
    }
    EXPECT_EQ(korvo_test::snapshot(dir), before);
}

TEST_F(rename_options_test, bad_arguments_touch_nothing) {
    korvo_test::make_tree(dir, {"a=a", "b=b"});
    const std::string before = korvo_test::snapshot(dir);
    // The explicit length keeps the NUL in the string. Cut at that byte, the path would read as
    // the existing file a, and the rename to the free name c would succeed on the wrong file.
    const std::string nul = in("a") + std::string("\0x", 2);
    expect_failure_in_both_forms(
        [&](auto&... ec) {
            // The two options contradict each other: one demands a free target, the other an
            // existing one.
            fs::rename(in("a"), in("b"), rename_options::no_replace | rename_options::exchange,
                       ec...);
        },
        message, generic_code(EINVAL), in("a"), in("b"));
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::rename(nul, in("c"), rename_options::no_replace, ec...); }, message,
        sys_code(EINVAL), nul, in("c"));
    EXPECT_EQ(korvo_test::snapshot(dir), before);
    // none is the plain rename: it replaces.
    fs::rename(in("a"), in("b"), rename_options::none);
    EXPECT_EQ(read_file(in("b")), "a");
}
