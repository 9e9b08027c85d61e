// SPDX-License-Identifier: MIT (see LICENSE)
// Renames that refuse an existing target or swap two paths.
#include <korvo/filesystem/rename_options.hpp>

#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"
#include "rename.hpp"

#include <atomic>

namespace korvo {
namespace filesystem {

namespace {

// Set once renameat2 has answered ENOSYS: the kernel lacks it for the rest of the process.
std::atomic<bool> no_renameat2{false};

// The flag's call, or ENOSYS without a call once it is known to be missing.
int rename_with_flags(int from_dir, const char* from, int to_dir, const char* to,
                      unsigned flags) noexcept {
    if (no_renameat2.load(std::memory_order_relaxed))
        return ENOSYS;
    const int err = detail::posix::renameat2(from_dir, detail::posix::unchecked_name(from), to_dir,
                                             detail::posix::unchecked_name(to), flags);
    if (err == ENOSYS)
        no_renameat2.store(true, std::memory_order_relaxed);
    return err;
}

// Without the kernel's step: a hard link fails with EEXIST on an existing name as atomically,
// then the old name goes. Not for directories, which cannot be linked: `refused` is reported.
int link_then_unlink(int from_dir, const char* from, int to_dir, const char* to,
                     int refused) noexcept {
    struct stat st;
    if (const int err = detail::posix::fstatat(from_dir, detail::posix::unchecked_name(from), st,
                                               AT_SYMLINK_NOFOLLOW))
        return err;
    if (S_ISDIR(st.st_mode))
        return refused;
    if (const int err = detail::posix::linkat(from_dir, detail::posix::unchecked_name(from), to_dir,
                                              detail::posix::unchecked_name(to), 0))
        return err;
    if (const int err = detail::posix::unlinkat(from_dir, detail::posix::unchecked_name(from), 0)) {
        // Both names now lead to the file; the new one is dropped, so nothing changed.
        detail::posix::unlinkat(to_dir, detail::posix::unchecked_name(to), 0);
        return err;
    }
    return 0;
}

} // namespace

namespace detail {

int rename_at(int from_dir, const char* from, int to_dir, const char* to,
              rename_options options) noexcept {
    switch (options) {
    case rename_options::none:
        return detail::posix::renameat(from_dir, detail::posix::unchecked_name(from), to_dir,
                                       detail::posix::unchecked_name(to));
    case rename_options::no_replace: {
        const int err = rename_with_flags(from_dir, from, to_dir, to, RENAME_NOREPLACE);
        // ENOSYS: no such call; EINVAL: a file system without the flag (the other meanings of
        // EINVAL, such as a directory moved below itself, come back from the fallback too).
        if (err == ENOSYS || err == EINVAL)
            return link_then_unlink(from_dir, from, to_dir, to, err == ENOSYS ? ENOTSUP : err);
        return err;
    }
    case rename_options::exchange: {
        const int err = rename_with_flags(from_dir, from, to_dir, to, RENAME_EXCHANGE);
        return err == ENOSYS ? ENOTSUP : err;
    }
    }
    return EINVAL;
}

} // namespace detail

namespace {

void rename_impl(const path& from, const path& to, rename_options options, system::error_code* ec) {
    const detail::reporter report(detail::rename_message, from, to, ec);
    const auto bits = static_cast<std::uint32_t>(options);
    if (bits > static_cast<std::uint32_t>(rename_options::exchange))
        return report.fail(system::error_code(EINVAL, system::generic_category()));
    const int err = detail::posix::with_texts(from, to, [&](const char* f, const char* t) {
        errno = detail::rename_at(AT_FDCWD, f, AT_FDCWD, t, options);
        return errno == 0;
    });
    report(err);
}

} // namespace

void rename(const path& from, const path& to, rename_options options) {
    rename_impl(from, to, options, nullptr);
}

void rename(const path& from, const path& to, rename_options options,
            system::error_code& ec) noexcept {
    rename_impl(from, to, options, &ec);
}

} // namespace filesystem
} // namespace korvo
