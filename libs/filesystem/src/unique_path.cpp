#include "frame.hpp"

#include <korvo/system/system_error.hpp>

#include <cstddef>
#include <fcntl.h>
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

void fail(int err, error_code* ec) {
    if (!ec)
        throw system::system_error(err, system::system_category(),
                                   "korvo::filesystem::unique_path");
    ec->assign(err, system::system_category());
}

// Fills buf with len bytes from the random device. On failure reports through fail() and
// returns false (only when ec is given; otherwise it has thrown). Success leaves *ec alone.
bool system_crypt_random(void* buf, std::size_t len, error_code* ec) {
    // O_CLOEXEC: a program that forks and execs in another thread must not inherit the device.
    int raw = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (raw < 0)
        raw = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        fail(errno, ec);
        return false;
    }
    scoped_fd fd(raw);

    char* out = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd.get(), out + got, len - got);
        if (n <= 0) {
            // End of file from a random device is reported as an I/O error rather than
            // read again. Either way the device is closed first and the errno that holds
            // afterwards is reported.
            if (n == 0)
                errno = EIO;
            fd.close();
            fail(errno, ec);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    fd.close();
    return true;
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

    if (ec)
        ec->clear();
    return path(std::move(s));
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
