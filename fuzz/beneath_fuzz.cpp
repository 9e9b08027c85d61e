// SPDX-License-Identifier: MIT (see LICENSE)
// Resolution beneath a directory handle, by the library's own resolver, against the kernel's
// openat2 with RESOLVE_BENEATH over a fixed tree of climbing, looping, absolute and inside links:
// the same error, or the same file. The input is the relative path; its first byte picks the
// operation (an O_PATH open, a read-only open, status, symlink_status).
#include <korvo/filesystem/directory_handle.hpp>

#include "fuzz_support.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;

namespace {

std::string top;    // the temporary directory holding root/ and outside/
int root_fd = -1;   // root/, for the kernel
bool kernel = true; // the kernel has openat2
fs::directory_handle* handle = nullptr;

void remove_fixture() {
    const std::string cmd = "rm -rf '" + top + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", top.c_str());
}

void build_fixture() {
    char tmpl[] = "/tmp/korvo-fuzz-beneath-XXXXXX";
    if (!::mkdtemp(tmpl))
        std::abort();
    top = tmpl;
    const std::string r = top + "/root";
    for (const char* d : {"/root", "/root/a", "/root/a/b", "/root/c", "/outside"})
        ::mkdir((top + d).c_str(), 0755);
    for (const char* f : {"/root/a/b/f", "/root/c/g", "/outside/secret"})
        ::close(::open((top + f).c_str(), O_WRONLY | O_CREAT, 0644));
    const struct {
        const char* text;
        const char* link;
    } links[] = {{"a/b", "/root/l0"},        {"..", "/root/a/l1"},
                 {"../..", "/root/a/b/l2"},  {"../../c/g", "/root/a/b/l3"},
                 {"/tmp", "/root/l4"},       {"l5", "/root/l5"},
                 {"../outside", "/root/l6"}, {"../root/a", "/root/l7"},
                 {"f", "/root/a/b/l8"},      {"nowhere", "/root/c/l9"}};
    for (const auto& l : links)
        if (::symlink(l.text, (top + l.link).c_str()) != 0)
            std::abort();
    std::atexit(remove_fixture);
    root_fd = ::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    handle = new fs::directory_handle(r);
}

// The kernel's answer: 0 with the file's status, or the errno.
int kernel_open(const std::string& rel, int flags, struct stat& st) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do
        fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EAGAIN);
    if (fd < 0)
        return errno;
    ::fstat(static_cast<int>(fd), &st);
    ::close(static_cast<int>(fd));
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("KORVO_FILESYSTEM_NO_OPENAT2", "1", 1); // the library's resolver, before any use
    build_fixture();
    struct stat st;
    kernel = kernel_open(".", O_PATH, st) != ENOSYS;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !kernel)
        return 0;
    const int op = data[0] % 4;
    const std::string rel(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (rel.find('\0') != std::string::npos || rel.empty() || rel.size() >= 4096)
        return 0; // refused before any resolution: the unit tests cover these
    struct stat want;
    error_code ec;
    if (op < 2) {
        const int flags = op == 0 ? O_PATH : O_RDONLY;
        const int want_err = kernel_open(rel, flags, want);
        const fs::file_descriptor fd = fs::open_file(*handle, rel, flags, 0, ec);
        KORVO_FUZZ_CHECK(ec.value() == want_err, korvo_fuzz::show(rel) + ": library " +
                                                     std::to_string(ec.value()) + ", kernel " +
                                                     std::to_string(want_err));
        struct stat got;
        KORVO_FUZZ_CHECK(!fd || (::fstat(fd.get(), &got) == 0 && got.st_ino == want.st_ino),
                         korvo_fuzz::show(rel) + ": another file");
        return 0;
    }
    const bool follow = op == 2;
    const bool trailing = rel.back() == '/';
    const int want_err = kernel_open(rel, follow || trailing ? O_PATH : O_PATH | O_NOFOLLOW, want);
    const fs::file_status st =
        follow ? fs::status(*handle, rel, ec) : fs::symlink_status(*handle, rel, ec);
    KORVO_FUZZ_CHECK(ec.value() == want_err, korvo_fuzz::show(rel) + ": status " +
                                                 std::to_string(ec.value()) + ", kernel " +
                                                 std::to_string(want_err));
    if (want_err == 0) {
        const fs::file_type type = S_ISDIR(want.st_mode)   ? fs::directory_file
                                   : S_ISREG(want.st_mode) ? fs::regular_file
                                                           : fs::symlink_file;
        KORVO_FUZZ_CHECK(st.type() == type, korvo_fuzz::show(rel) + ": another type");
    }
    return 0;
}
