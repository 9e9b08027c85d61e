// SPDX-License-Identifier: MIT (see LICENSE)
// Unique path generation: each '%' of a model becomes a random hexadecimal digit.
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"

#include <korvo/system/system_error.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

const char hex_digits[] = "0123456789abcdef";

// Bytes per draw from the random device; each yields two placeholders' digits.
constexpr std::size_t draw_size = 16;
constexpr unsigned nibbles_per_draw = 2 * draw_size;

// Throws err (system category), or stores it in *ec.
void report(int err, error_code* ec) {
    if (!ec)
        throw system::system_error(system_code(err), unique_path_message);
    *ec = system_code(err);
}

// Fills buf with len bytes from the random device. On failure reports through report() and
// returns false (only when ec is given; otherwise it has thrown). Success leaves *ec alone.
bool system_crypt_random(void* buf, std::size_t len, error_code* ec) {
    // O_CLOEXEC: a program that forks and execs in another thread must not inherit the device.
    posix::file fd;
    int err = posix::open("/dev/urandom", O_RDONLY | O_CLOEXEC, 0, fd);
    if (err)
        err = posix::open("/dev/random", O_RDONLY | O_CLOEXEC, 0, fd);

    char* out = static_cast<char*>(buf);
    for (std::size_t got = 0; !err && got < len;) {
        std::size_t n = 0;
        err = posix::read(fd.get(), out + got, len - got, n);
        // End of file from a random device is reported as an I/O error rather than read again.
        if (!err && n == 0)
            err = EIO;
        got += n;
    }
    // The device is closed before a failure is reported; a failing close then is what is
    // reported, as errno would hold it.
    const int close_err = fd.close();
    if (err)
        report(close_err ? close_err : err, ec);
    return !err;
}

} // namespace

path unique_path(const path& model, error_code* ec) {
    std::string s(model.native());
    unsigned char ran[draw_size];
    unsigned used = nibbles_per_draw; // the buffer starts used up

    for (char& c : s) {
        if (c != '%')
            continue;
        if (used == nibbles_per_draw) {
            if (!system_crypt_random(ran, sizeof(ran), ec))
                return path();
            used = 0;
        }
        // Low nibble first, then the high nibble of the same byte.
        unsigned byte = ran[used / 2];
        unsigned nibble = (used % 2 == 0) ? (byte & 0xFu) : (byte >> 4);
        ++used;
        c = hex_digits[nibble];
    }

    succeed(ec);
    return path(std::move(s));
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
