// SPDX-License-Identifier: MIT (see LICENSE)
// A directory beneath a handle swapped for a link to the outside while operations run beneath the
// handle: nothing outside is read, written, made or removed. Run through both resolvers (see
// tests/CMakeLists.txt).
#include <korvo/filesystem/directory_handle.hpp>

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;

namespace {

using handle_race = korvo_test::temp_dir_test;

TEST_F(handle_race, a_directory_swapped_for_a_link_out_never_lets_an_operation_out) {
    const std::string outside = in("outside");
    const std::string root = in("root");
    korvo_test::make_dir(outside);
    korvo_test::make_dir(root);
    korvo_test::make_tree(outside, {"f=outside", "copy=outside", "d/"});
    korvo_test::make_tree(root, {"sub/f=inside"});
    const std::string before = korvo_test::snapshot(outside);

    // Renames sub away, plants a link to outside in its place, then puts sub back; over and over.
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    // Each state holds for a moment, so operations meet both.
    const auto linger = [] {
        for (int i = 0; i < 20; ++i)
            std::this_thread::yield();
    };
    std::thread swapper([&] {
        const std::string sub = root + "/sub";
        const std::string away = root + "/sub.away";
        while (!stop.load()) {
            if (std::rename(sub.c_str(), away.c_str()) != 0)
                continue;
            if (::symlink(outside.c_str(), sub.c_str()) == 0) {
                swaps.fetch_add(1);
                linger();
                ::unlink(sub.c_str());
            }
            std::rename(away.c_str(), sub.c_str());
            linger();
        }
    });
    while (swaps.load() == 0) {
    }

    fs::directory_handle h(root);
    long opened = 0;
    long refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < deadline; ++i) {
        error_code ec;
        if (fs::file_descriptor fd = fs::open_file(h, "sub/f", O_RDONLY, 0, ec)) {
            char buf[16];
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            ASSERT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "inside");
            ++opened;
        } else if (ec.value() == EXDEV) {
            ++refused; // met the link in sub's place
        }
        (void)fs::open_file(h, "sub/new", O_WRONLY | O_CREAT, 0644, ec);
        fs::remove(h, "sub/new", ec);
        fs::copy_file(h, "sub/f", "sub/copy", fs::copy_options::overwrite_existing, ec);
        fs::remove(h, "sub/copy", ec);
        fs::create_directory(h, "sub/d", ec);
        fs::remove_all(h, "sub/d", ec);
        fs::resize_file(h, "sub/f", 6, ec);
        (void)fs::status(h, "sub/f", ec);
    }
    stop.store(true);
    swapper.join();

    EXPECT_EQ(korvo_test::snapshot(outside), before);
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0) << "the race never met the planted link";
}

} // namespace
