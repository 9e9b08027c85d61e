// SPDX-License-Identifier: MIT (see LICENSE)
// The tree copy raced by a thread that exchanges entries for links to an outside directory, in
// every valid combination of copy_options, for a bounded time (KORVO_RACE_SECONDS, 12 s by
// default): at the top of the target while the copy makes it, at the source's files and at the
// source's directories. The copy may stop with an error; it never changes the outside, never
// reads it where links are not followed, and never leaves a link in the target under
// skip_symlinks. Prints its figures on a "[ figures ]" line.
#include <korvo/filesystem/operations.hpp>

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace fs = korvo::filesystem;
using fs::copy_options;

namespace {

using copy_races = korvo_test::temp_dir_test;

// Every combination that copy accepts: at most one option of each group.
std::vector<copy_options> every_combination() {
    std::vector<copy_options> all;
    const copy_options existing[] = {copy_options::none, copy_options::skip_existing,
                                     copy_options::overwrite_existing,
                                     copy_options::update_existing};
    const copy_options links[] = {copy_options::none, copy_options::copy_symlinks,
                                  copy_options::skip_symlinks};
    const copy_options kinds[] = {copy_options::none, copy_options::directories_only,
                                  copy_options::create_symlinks, copy_options::create_hard_links};
    for (copy_options e : existing)
        for (copy_options r : {copy_options::none, copy_options::recursive})
            for (copy_options l : links)
                for (copy_options k : kinds)
                    all.push_back(e | r | l | k);
    return all;
}

// Exchanges each pair over and over, from construction to destruction.
class racer {
public:
    explicit racer(std::vector<std::pair<std::string, std::string>> pairs)
        : m_pairs(std::move(pairs)), m_thread([this] {
              while (!m_stop.load())
                  for (const auto& p : m_pairs)
                      ::renameat2(AT_FDCWD, p.first.c_str(), AT_FDCWD, p.second.c_str(),
                                  RENAME_EXCHANGE);
          }) {}
    ~racer() {
        m_stop.store(true);
        m_thread.join();
    }

private:
    const std::vector<std::pair<std::string, std::string>> m_pairs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// What the checks look for below a target.
struct findings {
    int links = 0;
    int outside_bytes = 0;
};
findings* found = nullptr;

int look(const char* p, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_SL || S_ISLNK(st->st_mode))
        ++found->links;
    else if (S_ISREG(st->st_mode) && korvo_test::read_file(p) == "outside secret")
        ++found->outside_bytes;
    return 0;
}

findings inspect(const std::string& root) {
    findings f;
    found = &f;
    ::nftw(root.c_str(), look, 16, FTW_PHYS);
    found = nullptr;
    return f;
}

bool has(copy_options set, copy_options o) {
    return (set & o) != copy_options::none;
}

TEST_F(copy_races, no_swap_on_any_side_leads_the_copy_out_of_its_trees) {
    const char* budget_text = std::getenv("KORVO_RACE_SECONDS");
    const double budget = budget_text ? std::atof(budget_text) : 12.0;
    const std::string outside = in("outside");
    korvo_test::make_tree(dir,
                          {"outside/secret=outside secret", "outside/inner/secret=outside secret"});
    const std::string outside_before = korvo_test::snapshot(outside);
    const std::vector<copy_options> combinations = every_combination();

    enum side { top, files, directories, sides };
    const char* const side_names[] = {"the top", "source files", "source directories"};
    long copies = 0, failed_checks = 0, errors = 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    do {
        for (const copy_options options : combinations) {
            for (int s = top; s < sides; ++s) {
                const std::string src = in("src"), tgt = in("tgt");
                std::vector<std::pair<std::string, std::string>> pairs;
                korvo_test::make_tree(dir, {"src/a=inside", "src/d/b=inside", "src/d/e/c=inside"});
                for (int i = 0; i < 4; ++i) {
                    const std::string n = std::to_string(i);
                    if (s == files) {
                        korvo_test::write_file(src + "/f" + n, "inside");
                        korvo_test::make_symlink(outside + "/secret", src + "/l" + n);
                        pairs.emplace_back(src + "/f" + n, src + "/l" + n);
                    } else if (s == directories) {
                        korvo_test::make_tree(src, {"v" + n + "/g=inside"});
                        korvo_test::make_symlink(outside, src + "/l" + n);
                        pairs.emplace_back(src + "/v" + n, src + "/l" + n);
                    }
                }
                if (s == top) {
                    korvo_test::make_symlink(outside, in("tlink"));
                    pairs.emplace_back(tgt, in("tlink"));
                }
                korvo::system::error_code ec;
                {
                    racer race(std::move(pairs));
                    // Every other copy copies its files on three threads.
                    fs::copy(src, tgt, options, {}, copies % 2 ? 3 : 1, ec);
                }
                errors += ec ? 1 : 0;
                ++copies;
                auto check = [&](bool ok, const char* what) {
                    if (!ok) {
                        ++failed_checks;
                        ADD_FAILURE() << side_names[s] << ", options "
                                      << static_cast<unsigned>(options) << ": " << what;
                    }
                };
                check(korvo_test::snapshot(outside) == outside_before, "the outside changed");
                const bool follows =
                    !has(options, copy_options::copy_symlinks | copy_options::skip_symlinks |
                                      copy_options::create_symlinks);
                for (const std::string& t : {tgt, in("tlink")}) {
                    if (!korvo_test::is_dir(t))
                        continue;
                    const findings f = inspect(t);
                    if (s != top && !follows)
                        check(f.outside_bytes == 0, "outside bytes copied into the target");
                    if (has(options, copy_options::skip_symlinks))
                        check(f.links == 0, "a link made under skip_symlinks");
                }
                korvo_test::remove_tree(src);
                korvo_test::remove_tree(tgt);
                korvo_test::remove_tree(in("tlink"));
            }
        }
    } while (elapsed() < budget);
    std::printf("[ figures ] %ld copies in %.1f s over %zu combinations and 3 sides, %ld failed "
                "checks, %ld copies stopped by an error\n",
                copies, elapsed(), combinations.size(), failed_checks, errors);
    EXPECT_EQ(failed_checks, 0);
}

} // namespace
