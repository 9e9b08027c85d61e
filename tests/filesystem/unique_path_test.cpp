// SPDX-License-Identifier: MIT (see LICENSE)
// Unique paths: every '%' of a model becomes a random hexadecimal digit drawn from the devices.
#include <korvo/filesystem/exception.hpp>
#include <korvo/filesystem/operations.hpp>
#include <korvo/system/system_error.hpp>

#include "support/interpose.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo::system::system_category;
using korvo::system::system_error;
using korvo_test::interposer;
using korvo_test::sys;

namespace {

const std::string urandom = "/dev/urandom";
const std::string random_dev = "/dev/random";

// True when `result` is `model` with every '%' turned into a lowercase hexadecimal digit.
::testing::AssertionResult generated_from(const std::string& model, const std::string& result) {
    if (result.size() != model.size())
        return ::testing::AssertionFailure()
               << "\"" << result << "\" has not the length of \"" << model << "\"";
    for (std::size_t i = 0; i < model.size(); ++i) {
        bool ok = model[i] == '%'
                      ? std::strchr("0123456789abcdef", result[i]) != nullptr && result[i] != '\0'
                      : result[i] == model[i];
        if (!ok)
            return ::testing::AssertionFailure()
                   << "\"" << result << "\" at " << i << " does not fit \"" << model << "\"";
    }
    return ::testing::AssertionSuccess();
}

error_code held_error() {
    return error_code(EPERM, system_category());
}

// Runs f, which must throw a plain system_error (unique_path names no path, so not a
// filesystem_error) carrying the code and the text "korvo::filesystem::unique_path: <message>".
template <class F>
void expect_unique_path_error(F f, const error_code& code) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const fs::filesystem_error&) {
        ADD_FAILURE() << "a filesystem_error, not a plain system_error";
    } catch (const system_error& e) {
        EXPECT_EQ(e.code(), code) << e.what();
        EXPECT_EQ(std::string(e.what()), "korvo::filesystem::unique_path: " + code.message());
    }
}

// The devices can be replaced by files of known bytes for a test body: see with_devices below.
class unique_path : public korvo_test::temp_dir_test {
protected:
    void with_devices(const std::vector<std::pair<std::string, std::string>>& devices,
                      const std::function<void()>& body);
};

} // namespace

TEST_F(unique_path, nine_character_model_and_the_default_model) {
    interposer ip;
    const std::string model = "%%%%-%%%%";
    EXPECT_TRUE(generated_from(model, fs::unique_path(model).native()));

    error_code ec = held_error(); // an error held on entry plays no part
    fs::path p = fs::unique_path(model, ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(generated_from(model, p.native()));

    const std::string def = "%%%%-%%%%-%%%%-%%%%";
    std::string a = fs::unique_path().native();
    ec = held_error();
    std::string b = fs::unique_path(ec).native();
    EXPECT_FALSE(ec);
    EXPECT_TRUE(generated_from(def, a));
    EXPECT_TRUE(generated_from(def, b));
    EXPECT_NE(a, b);

    // Each call drew once from the first device and closed it.
    EXPECT_EQ(ip.count(sys::open, urandom), 4);
    EXPECT_EQ(ip.count(sys::open, random_dev), 0);
    EXPECT_EQ(ip.count(sys::close), 4);
}

TEST_F(unique_path, model_without_placeholders_is_returned_without_a_system_call) {
    interposer ip;
    for (const std::string model : {"", "a/b.txt", "/tmp/x-y", "100 percent"}) {
        SCOPED_TRACE(model);
        EXPECT_EQ(fs::unique_path(model).native(), model);
        error_code ec = held_error();
        EXPECT_EQ(fs::unique_path(model, ec).native(), model);
        EXPECT_FALSE(ec);
    }
    EXPECT_EQ(ip.count(sys::open), 0);
    EXPECT_EQ(ip.count(sys::read), 0);
    EXPECT_EQ(ip.count(sys::close), 0);
}

TEST_F(unique_path, every_placeholder_is_replaced_wherever_it_stands) {
    const std::string model = "/tmp/%%%%/x%y%%.tmp/%/%";
    EXPECT_TRUE(generated_from(model, fs::unique_path(model).native()));
}

TEST_F(unique_path, one_draw_of_the_device_serves_32_placeholders) {
    const std::pair<std::size_t, long> rows[] = {{1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        const std::string model(r.first, '%');
        interposer ip;
        EXPECT_TRUE(generated_from(model, fs::unique_path(model).native()));
        EXPECT_EQ(ip.count(sys::open, urandom), r.second);
        EXPECT_EQ(ip.count(sys::open), r.second);
        EXPECT_EQ(ip.count(sys::read), r.second); // 16 bytes come in one read
        EXPECT_EQ(ip.count(sys::close), r.second);
    }
}

TEST_F(unique_path, short_reads_are_followed_by_further_reads) {
    interposer ip;
    ip.limit_bytes(sys::read, 5);
    const std::string model(32, '%');
    error_code ec = held_error();
    EXPECT_TRUE(generated_from(model, fs::unique_path(model, ec).native()));
    EXPECT_FALSE(ec);
    EXPECT_EQ(ip.count(sys::read), 4); // 5 + 5 + 5 + 1
    EXPECT_EQ(ip.count(sys::close), 1);
}

TEST_F(unique_path, falls_back_to_the_second_device) {
    interposer ip;
    ip.fail(sys::open, ENOENT, 0, -1, urandom);
    const std::string model(40, '%');
    error_code ec = held_error();
    EXPECT_TRUE(generated_from(model, fs::unique_path(model, ec).native()));
    EXPECT_FALSE(ec);
    EXPECT_EQ(ip.count(sys::open, urandom), 2);
    EXPECT_EQ(ip.count(sys::open, random_dev), 2);
    EXPECT_EQ(ip.count(sys::close), 2);
}

TEST_F(unique_path, both_devices_unavailable_reports_the_second_open_error) {
    interposer ip;
    ip.fail(sys::open, ENOENT, 0, -1, urandom);
    ip.fail(sys::open, EACCES, 0, -1, random_dev);

    const std::vector<std::function<fs::path()>> throwing = {
        [] { return fs::unique_path("x-%%%%"); },
        [] { return fs::unique_path(); },
    };
    for (const auto& call : throwing)
        expect_unique_path_error(call, error_code(EACCES, system_category()));

    error_code ec;
    EXPECT_TRUE(fs::unique_path("x-%%%%", ec).empty());
    EXPECT_EQ(ec, error_code(EACCES, system_category()));
    ec.clear();
    EXPECT_TRUE(fs::unique_path(ec).empty());
    EXPECT_EQ(ec, error_code(EACCES, system_category()));

    EXPECT_EQ(ip.count(sys::read), 0);
    EXPECT_EQ(ip.count(sys::close), 0);
}

TEST_F(unique_path, failed_or_empty_read_closes_the_device_and_reports) {
    struct {
        const char* what;
        int read_err; // 0: read returns 0 (end of file)
        int close_err;
        int reported;
    } rows[] = {
        {"failed read", EIO, 0, EIO},
        {"end of file", 0, 0, EIO},
        {"failed read, then failed close", EIO, ENOSPC, ENOSPC},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        for (bool throwing : {true, false}) {
            SCOPED_TRACE(throwing ? "throwing form" : "error_code form");
            interposer ip;
            // Only the first read fails: a call that read again would succeed instead.
            ip.fail(sys::read, r.read_err);
            if (r.close_err)
                ip.fail(sys::close, r.close_err);
            const std::string model = "a%%b";
            if (throwing) {
                expect_unique_path_error([&] { (void)fs::unique_path(model); },
                                         error_code(r.reported, system_category()));
            } else {
                error_code ec;
                EXPECT_TRUE(fs::unique_path(model, ec).empty());
                EXPECT_EQ(ec, error_code(r.reported, system_category()));
            }
            EXPECT_EQ(ip.count(sys::read), 1);
            EXPECT_EQ(ip.count(sys::open), 1);
            EXPECT_EQ(ip.count(sys::close), 1);
        }
    }
}

//
// With the random devices replaced by files of known bytes (bind mounts in a private mount
// namespace of a forked child), the exact digits can be checked.
//

namespace {

constexpr int no_private_mounts = 77;

// Writes each (device, content) to a file, then in a forked child with its own mount namespace
// binds the files over the devices and runs body. Skips where no such namespace can be made.
void unique_path::with_devices(const std::vector<std::pair<std::string, std::string>>& devices,
                               const std::function<void()>& body) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        files.push_back(in("device" + std::to_string(i)));
        korvo_test::write_file(files.back(), devices[i].second);
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(no_private_mounts);
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (::mount(files[i].c_str(), devices[i].first.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(no_private_mounts);
        ::alarm(30); // a read loop that never ends kills the child
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(wstatus)) << "the child did not exit normally";
    if (WEXITSTATUS(wstatus) == no_private_mounts)
        GTEST_SKIP() << "cannot bind files over the random devices in a private mount "
                        "namespace here";
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "an assertion failed in the child (output above)";
}

// 32 bytes: the first 16 give the digits below, low nibble first; the rest must never be used,
// since every draw opens the device anew.
const std::string first_device("\x10\x32\x54\x76\x98\xBA\xDC\xFE\xA5\x5A\x0F\xF0\x11\x22\xC3\x3C"
                               "\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77\x77",
                               32);
const std::string first_digits = "0123456789abcdef5aa5f00f11223cc3";
const std::string second_device(16, '\x9E');

} // namespace

TEST_F(unique_path, digits_come_low_nibble_first_from_draws_of_16_bytes) {
    with_devices({{urandom, first_device}, {random_dev, second_device}}, [] {
        EXPECT_EQ(fs::unique_path(std::string(33, '%')).native(), first_digits + "0");
        EXPECT_EQ(fs::unique_path("d%%/%.x").native(), "d01/2.x");
        {
            interposer ip;
            ip.limit_bytes(sys::read, 3);
            EXPECT_EQ(fs::unique_path(std::string(32, '%')).native(), first_digits);
        }
        {
            interposer ip;
            ip.fail(sys::open, ENOENT, 0, -1, urandom);
            EXPECT_EQ(fs::unique_path("%%%%").native(), "e9e9");
        }
    });
}

TEST_F(unique_path, device_at_end_of_file_is_an_io_error) {
    with_devices({{urandom, std::string("\x21\x43\x65", 3)}}, [] {
        interposer ip;
        error_code ec;
        EXPECT_TRUE(fs::unique_path("%%", ec).empty());
        EXPECT_EQ(ec, error_code(EIO, system_category()));
        EXPECT_EQ(ip.count(sys::read), 2); // 3 bytes, then end of file
        EXPECT_EQ(ip.count(sys::close), 1);
        expect_unique_path_error([] { (void)fs::unique_path("%%"); },
                                 error_code(EIO, system_category()));
    });
}

TEST_F(unique_path, opens_the_device_close_on_exec) {
    korvo_test::interposer ip;
    (void)korvo::filesystem::unique_path("%%%%");
    ASSERT_EQ(ip.count(sys::open, "/dev/urandom"), 1);
    const int flags = ip.last_open_flags("/dev/urandom");
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(flags & O_CLOEXEC);
}
