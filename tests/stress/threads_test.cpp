// SPDX-License-Identifier: MIT (see LICENSE)
// Many threads at once on what the library shares: first use of the categories, the dot paths
// and the path locale; the states shared by copies of iterators and exceptions, dropped last on
// a worker; unique names; creation and removal racing on one tree. Built with ThreadSanitizer
// (the tsan preset), any data race it sees fails the test. Nothing here arms the interposer:
// its lock would order the threads' system calls and hide races.
#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>
#include <korvo/filesystem/exception.hpp>
#include <korvo/filesystem/operations.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/filesystem/path_traits.hpp>
#include <korvo/system/error_code.hpp>

#include "support/expect.hpp"
#include "support/temp_dir.hpp"
#include "support/trees.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <locale>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_category;
using korvo::system::error_code;
using korvo_test::open_descriptors;
using korvo_test::sys_code;

namespace {

constexpr int thread_count = 16;

// Starts `n` threads that wait for one another and then run body(t) all at once, and joins them.
void race(int n, const std::function<void(int)>& body) {
    std::atomic<int> waiting{n};
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t)
        pool.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            body(t);
        });
    for (std::thread& th : pool)
        th.join();
}

using codecvt_type = fs::path::codecvt_type;

const wchar_t wide_name[] = L"\u00e9t\u00e9/\u4e2d\u6587/\U0001F600";
const char narrow_name[] = "\xc3\xa9t\xc3\xa9/\xe4\xb8\xad\xe6\x96\x87/\xf0\x9f\x98\x80";

// Converts both ways through the path locale; false when either direction is wrong.
bool converts_through_the_path_locale() {
    const fs::path p(wide_name);
    return p.native() == narrow_name && fs::path(narrow_name).wstring() == wide_name;
}

bool is_model_of(const std::string& name, const std::string& model) {
    if (name.size() != model.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (model[i] != '%' ? c != model[i] : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

using threads = korvo_test::temp_dir_test;

} // namespace

// Each thread's first call goes to a different category first, so every one is raced for.
TEST(threads_first_use, categories) {
    using accessor = const error_category& (*)();
    const accessor accessors[] = {&korvo::system::generic_category, &korvo::system::system_category,
                                  &fs::codecvt_error_category};
    std::vector<const error_category*> seen(thread_count * 3, nullptr);
    race(thread_count, [&](int t) {
        for (int k = 0; k < 3; ++k) {
            const int which = (t + k) % 3;
            seen[static_cast<std::size_t>(t * 3 + which)] = &accessors[which]();
        }
    });
    const char* names[] = {"generic", "system", "codecvt"};
    for (int which = 0; which < 3; ++which) {
        const error_category* first = seen[static_cast<std::size_t>(which)];
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->name(), names[which]);
        for (int t = 0; t < thread_count; ++t)
            EXPECT_EQ(seen[static_cast<std::size_t>(t * 3 + which)], first) << names[which];
    }
    EXPECT_EQ(sys_code(ENOENT).default_error_condition().category(), *seen[0]);
}

TEST(threads_first_use, dot_paths) {
    std::vector<const fs::path*> dots(thread_count), dot_dots(thread_count);
    std::atomic<int> wrong{0};
    race(thread_count, [&](int t) {
        if (t % 2) {
            dots[static_cast<std::size_t>(t)] = &fs::detail::dot_path();
            dot_dots[static_cast<std::size_t>(t)] = &fs::detail::dot_dot_path();
        } else {
            dot_dots[static_cast<std::size_t>(t)] = &fs::detail::dot_dot_path();
            dots[static_cast<std::size_t>(t)] = &fs::detail::dot_path();
        }
        for (int i = 0; i < 200; ++i)
            if (fs::path("a/./b/../c/").lexically_normal() != fs::path("a/c/.") ||
                fs::path("x/.").filename() != fs::path(".") ||
                fs::path("a/b").lexically_relative("a/c") != fs::path("../b"))
                wrong.fetch_add(1);
    });
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(dots[static_cast<std::size_t>(t)], dots[0]);
        EXPECT_EQ(dot_dots[static_cast<std::size_t>(t)], dot_dots[0]);
    }
    EXPECT_EQ(dots[0]->native(), ".");
    EXPECT_EQ(dot_dots[0]->native(), "..");
    EXPECT_EQ(wrong.load(), 0);
}

TEST(threads_first_use, path_locale) {
    std::vector<const codecvt_type*> seen(thread_count, nullptr);
    std::atomic<int> wrong{0};
    race(thread_count, [&](int t) {
        // Half the threads reach the locale through a conversion, half by asking for it.
        if (t % 2 && !converts_through_the_path_locale())
            wrong.fetch_add(1);
        seen[static_cast<std::size_t>(t)] = &fs::path::codecvt();
        for (int i = 0; i < 200; ++i)
            if (!converts_through_the_path_locale())
                wrong.fetch_add(1);
    });
    for (const codecvt_type* f : seen)
        EXPECT_EQ(f, seen[0]);
    EXPECT_EQ(wrong.load(), 0);
}

// imbue is never concurrent with conversions, but it may run on any thread: what it installs is
// seen by the threads started after it, and the locale it returns keeps the old facet usable.
TEST(threads_first_use, imbue_on_a_worker) {
    const std::locale mine(std::locale::classic(), new fs::detail::utf8_codecvt_facet);
    std::locale original;
    std::thread([&] { original = fs::path::imbue(mine); }).join(); // the first use of all
    const codecvt_type* installed = &std::use_facet<codecvt_type>(mine);
    ASSERT_NE(installed, &std::use_facet<codecvt_type>(original));

    std::atomic<int> wrong{0};
    race(thread_count, [&](int) {
        for (int i = 0; i < 200; ++i)
            if (&fs::path::codecvt() != installed || !converts_through_the_path_locale())
                wrong.fetch_add(1);
    });
    EXPECT_EQ(wrong.load(), 0);

    std::locale replaced;
    std::thread([&] { replaced = fs::path::imbue(original); }).join();
    const codecvt_type& kept = std::use_facet<codecvt_type>(replaced);
    EXPECT_EQ(&kept, installed);
    race(thread_count, [&](int) {
        for (int i = 0; i < 200; ++i) {
            const fs::path p(wide_name, kept);
            if (&fs::path::codecvt() != &std::use_facet<codecvt_type>(original) ||
                p.native() != narrow_name || p.wstring(kept) != wide_name ||
                !converts_through_the_path_locale())
                wrong.fetch_add(1);
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// Hands a copy of `it` to every worker and drops `it` before they start, so the last copy goes
// on a worker; each worker makes, assigns, compares and drops copies of its own, then checks it
// with `still_there`. While only the workers hold it, `open_while_shared` descriptors are open.
// Returns the number of wrong answers.
template <class Iterator, class Check>
int share_with_workers(Iterator it, int open_while_shared, Check still_there) {
    std::vector<Iterator> handed(thread_count, it);
    it = Iterator();
    EXPECT_EQ(open_descriptors(), open_while_shared);
    std::atomic<int> wrong{0};
    race(thread_count, [&](int t) {
        const Iterator mine = std::move(handed[static_cast<std::size_t>(t)]);
        for (int i = 0; i < 20000; ++i) {
            Iterator copy(mine);
            Iterator assigned;
            assigned = copy;
            if (assigned != mine || copy == Iterator())
                wrong.fetch_add(1);
            if (i % 2)
                copy = Iterator();
        }
        if (!still_there(mine))
            wrong.fetch_add(1);
    });
    return wrong.load();
}

} // namespace

TEST_F(threads, directory_iterator_state_dropped_last_on_a_worker) {
    for (const char* name : {"a", "b", "c"})
        korvo_test::write_file(in(name));
    const int descriptors = open_descriptors();
    fs::directory_iterator it(dir);
    const std::string current = it->path().native();
    EXPECT_EQ(share_with_workers(std::move(it), descriptors + 1,
                                 [&](const fs::directory_iterator& mine) {
                                     return mine->path().native() == current;
                                 }),
              0);
    // The last copy closed the stream.
    EXPECT_EQ(open_descriptors(), descriptors);
}

// The same for a walk standing two levels down: the last copy closes both streams.
TEST_F(threads, recursive_directory_iterator_state_dropped_last_on_a_worker) {
    korvo_test::make_dir(in("sub"));
    for (const char* name : {"sub/x", "sub/y", "z"})
        korvo_test::write_file(in(name));
    const int descriptors = open_descriptors();
    fs::recursive_directory_iterator it(dir);
    while (it.level() == 0)
        ++it;
    const std::string current = it->path().native();
    EXPECT_EQ(share_with_workers(std::move(it), descriptors + 2,
                                 [&](const fs::recursive_directory_iterator& mine) {
                                     return mine->path().native() == current && mine.level() == 1;
                                 }),
              0);
    EXPECT_EQ(open_descriptors(), descriptors);
}

// Copies of one exception, thrown and caught on many threads; its text was composed before it
// was shared, and the last copy, on a worker, frees the record.
TEST(threads_shared, filesystem_error_record_dropped_last_on_a_worker) {
    std::vector<std::unique_ptr<fs::filesystem_error>> handed;
    std::string text;
    {
        const fs::filesystem_error original("korvo::filesystem::rename", fs::path("from/a"),
                                            fs::path("to/b"), sys_code(ENOENT));
        text = original.what();
        for (int t = 0; t < thread_count; ++t)
            handed.push_back(std::make_unique<fs::filesystem_error>(original));
    }
    std::atomic<int> wrong{0};
    race(thread_count, [&](int t) {
        const std::unique_ptr<fs::filesystem_error> mine =
            std::move(handed[static_cast<std::size_t>(t)]);
        for (int i = 0; i < 5000; ++i) {
            try {
                throw fs::filesystem_error(*mine);
            } catch (const fs::filesystem_error& e) {
                fs::filesystem_error assigned("other", sys_code(EIO));
                assigned = e;
                if (assigned.what() != text || e.path1().native() != "from/a" ||
                    e.path2().native() != "to/b" || e.code() != sys_code(ENOENT))
                    wrong.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

// The first what() of copies of one error, called on many threads at once: one text for all,
// composed once (ThreadSanitizer sees no race on the shared record).
TEST(threads_shared, filesystem_error_text_composed_once_by_racing_first_calls) {
    for (int round = 0; round < 50; ++round) {
        std::vector<fs::filesystem_error> copies;
        {
            const fs::filesystem_error original("korvo::filesystem::rename", fs::path("from/a"),
                                                fs::path("to/b"), sys_code(ENOENT));
            copies.assign(static_cast<std::size_t>(thread_count), original);
        }
        std::vector<const char*> texts(static_cast<std::size_t>(thread_count));
        race(thread_count, [&](int t) {
            texts[static_cast<std::size_t>(t)] = copies[static_cast<std::size_t>(t)].what();
        });
        for (const char* text : texts) {
            EXPECT_STREQ(text, "korvo::filesystem::rename: No such file or directory: "
                               "\"from/a\", \"to/b\"");
            EXPECT_EQ(text, texts[0]); // the one shared text
        }
    }
}

TEST(threads_shared, unique_paths_are_all_distinct) {
    constexpr int per_thread = 1000;
    const std::string models[] = {"%%%%-%%%%-%%%%-%%%%",
                                  "tmp/%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%-%%%%%%%%"};
    std::vector<std::vector<std::string>> made(thread_count);
    std::atomic<int> wrong{0};
    race(thread_count, [&](int t) {
        auto& mine = made[static_cast<std::size_t>(t)];
        for (int i = 0; i < per_thread; ++i) {
            const std::string& model = models[i % 2];
            error_code ec = korvo_test::stale();
            std::string name = fs::unique_path(model, ec).native();
            if (ec || !is_model_of(name, model))
                wrong.fetch_add(1);
            mine.push_back(std::move(name));
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    std::set<std::string> all;
    for (const auto& mine : made)
        all.insert(mine.begin(), mine.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(thread_count * per_thread));
}

// One chain of 48 levels, created by all threads at once in three ways: each thread going down
// the chain level by level (every level has exactly one creator), every thread asking for the
// deepest level (one call creates it, the recursion races on every level above), and each
// thread asking for the levels in an order of its own (no level has two creators, the deepest
// exactly one). No call fails; odd threads use the throwing form.
TEST_F(threads, create_directories_of_one_deep_chain) {
    constexpr std::size_t depth = 48;
    const std::string ways[] = {"level by level", "deepest only", "own order"};
    for (int run = 0; run < 12; ++run) {
        const std::string& way = ways[run % 3];
        SCOPED_TRACE(way);
        std::vector<std::string> levels;
        std::string p = in("chain" + std::to_string(run));
        for (std::size_t k = 0; k < depth; ++k)
            levels.push_back(p += "/l" + std::to_string(k));

        std::vector<std::atomic<int>> created(depth);
        std::atomic<int> errors{0};
        race(thread_count, [&](int t) {
            std::vector<std::size_t> order;
            if (way == "deepest only") {
                order.push_back(depth - 1);
            } else {
                for (std::size_t k = 0; k < depth; ++k)
                    order.push_back(k);
                if (way == "own order")
                    std::shuffle(order.begin(), order.end(),
                                 std::mt19937(static_cast<unsigned>(run * thread_count + t)));
            }
            for (const std::size_t k : order) {
                bool made = false;
                if (t % 2) {
                    try {
                        made = fs::create_directories(levels[k]);
                    } catch (const fs::filesystem_error&) {
                        errors.fetch_add(1);
                    }
                } else {
                    error_code ec = korvo_test::stale();
                    made = fs::create_directories(levels[k], ec);
                    if (ec)
                        errors.fetch_add(1);
                }
                if (made)
                    created[k].fetch_add(1);
            }
        });
        EXPECT_EQ(errors.load(), 0);
        for (std::size_t k = 0; k < depth; ++k) {
            EXPECT_TRUE(korvo_test::is_dir(levels[k])) << levels[k];
            if (way == "level by level" || k == depth - 1)
                EXPECT_EQ(created[k].load(), 1) << levels[k];
            else
                EXPECT_LE(created[k].load(), 1) << levels[k];
        }
    }
}

// Threads remove a tree, its groups, its chain at several depths and its subdirectories at once.
// The only failures they may see are those of entries another thread removed under them (ENOENT
// or ENOTDIR); a thread that sees one tries again. In the end the tree is gone and every entry
// was counted by some call.
TEST_F(threads, remove_all_of_overlapping_trees) {
    constexpr std::size_t entries = 3000;
    constexpr std::size_t depth = 24;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const bool throwing_odd = round % 2 != 0;
        const std::string root = in("r" + std::to_string(round));
        korvo_test::make_dir(root);
        korvo_test::build_tree(root, entries, depth);
        std::vector<std::string> targets;
        for (int t = 0; t < thread_count; ++t) {
            std::string target = root;
            if (t % 4 == 1)
                target += "/g" + std::to_string(t);
            else if (t % 4 == 2)
                for (int k = 0; k < t; ++k)
                    target += "/c";
            else if (t % 4 == 3)
                target += "/g" + std::to_string(t / 4) + "/s0";
            targets.push_back(target);
        }

        std::atomic<std::uintmax_t> counted{0};
        std::atomic<int> unexpected{0}, races{0}, unfinished{0};
        race(thread_count, [&](int t) {
            const std::string& target = targets[static_cast<std::size_t>(t)];
            const auto legitimate = [](const error_code& ec) {
                return ec == sys_code(ENOENT) || ec == sys_code(ENOTDIR);
            };
            for (int attempt = 0;; ++attempt) {
                if (attempt == 1000) {
                    unfinished.fetch_add(1);
                    return;
                }
                error_code ec;
                if (throwing_odd && t % 2) {
                    try {
                        fs::remove_all(target);
                    } catch (const fs::filesystem_error& e) {
                        ec = e.code();
                    }
                } else {
                    counted.fetch_add(fs::remove_all(target, ec));
                }
                if (!ec)
                    return;
                if (!legitimate(ec))
                    unexpected.fetch_add(1);
                races.fetch_add(1);
            }
        });
        EXPECT_EQ(unexpected.load(), 0);
        EXPECT_EQ(unfinished.load(), 0);
        EXPECT_FALSE(korvo_test::path_exists(root));
        if (!throwing_odd) {
            EXPECT_GE(counted.load(), entries + 1);
        }
        if (round == 0)
            std::printf("[ figures  ] %d threads removing %zu entries at once: %d not-found "
                        "races reported, %ju counted\n",
                        thread_count, entries, races.load(), counted.load());
    }
}

// Distinct walks of one tree on many threads share nothing but the library's constants.
TEST_F(threads, distinct_walks_of_one_tree) {
    constexpr std::size_t entries = 2000;
    korvo_test::build_tree(dir, entries, 16);
    std::atomic<int> wrong{0};
    race(thread_count, [&](int) {
        for (int i = 0; i < 3; ++i) {
            std::size_t n = 0;
            error_code ec;
            for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
                 it.increment(ec)) {
                ++n;
                if (it->symlink_status(ec).type() == fs::status_unavailable)
                    wrong.fetch_add(1);
            }
            if (ec || n != entries || fs::is_empty(dir))
                wrong.fetch_add(1);
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}
