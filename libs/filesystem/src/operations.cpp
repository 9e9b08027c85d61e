// The reporting frame, the status queries and the library's load-time constants.
#include "frame.hpp"

#include <sys/stat.h>

namespace korvo {
namespace filesystem {
namespace detail {

const directory_iterator end_dir_itr;
const error_code ok(0, system::system_category());
const perms active_bits = all_access | set_user_id | set_group_id | sticky_bit;
const error_code not_found_error_code(ENOENT, system::system_category());

namespace {

// The frame's one rule; `make` builds the exception for the throwing form.
template <class MakeError>
bool report(int err, error_code* ec, MakeError make) {
    if (!err) {
        if (ec)
            ec->clear();
        return false;
    }
    if (!ec)
        throw make(error_code(err, system::system_category()));
    ec->assign(err, system::system_category());
    return true;
}

} // namespace

bool error(int err, error_code* ec, const char* message) {
    return report(err, ec, [&](error_code code) { return filesystem_error(message, code); });
}

bool error(int err, const path& p, error_code* ec, const char* message) {
    return report(err, ec, [&](error_code code) { return filesystem_error(message, p, code); });
}

bool error(int err, const path& p1, const path& p2, error_code* ec, const char* message) {
    return report(err, ec,
                  [&](error_code code) { return filesystem_error(message, p1, p2, code); });
}

namespace {

perms mode_bits(mode_t mode) noexcept {
    return static_cast<perms>(mode & 07777);
}

// The common failure path of both queries: store, treat not-found as missing, or throw.
file_status status_failure(int err, const path& p, error_code* ec) {
    if (ec)
        ec->assign(err, system::system_category());
    if (not_found_error(err))
        return file_status(missing_file, no_perms);
    if (ec)
        return file_status(status_unavailable, perms_unknown);
    throw filesystem_error("korvo::filesystem::status", p,
                           error_code(err, system::system_category()));
}

// The type and permission bits of a mode; a link is reported only by lstat.
file_status classify(mode_t mode) noexcept {
    const perms prms = mode_bits(mode);
    if (S_ISREG(mode))
        return file_status(regular_file, prms);
    if (S_ISDIR(mode))
        return file_status(directory_file, prms);
    if (S_ISLNK(mode))
        return file_status(symlink_file, prms);
    if (S_ISBLK(mode))
        return file_status(block_file, prms);
    if (S_ISCHR(mode))
        return file_status(character_file, prms);
    if (S_ISFIFO(mode))
        return file_status(fifo_file, prms);
    if (S_ISSOCK(mode))
        return file_status(socket_file, prms);
    return file_status(other_file, perms_unknown);
}

// Both queries: one call of stat or lstat, then the classification or the report.
file_status query_status(int (*query)(const char*, struct stat*), const path& p, error_code* ec) {
    struct stat st;
    if (query(p.c_str(), &st) != 0)
        return status_failure(errno, p, ec);
    if (ec)
        ec->clear();
    return classify(st.st_mode);
}

} // namespace

file_status status(const path& p, error_code* ec) {
    return query_status(::stat, p, ec);
}

file_status symlink_status(const path& p, error_code* ec) {
    return query_status(::lstat, p, ec);
}

file_type query_file_type(const path& p, error_code* ec) {
    return symlink_status(p, ec).type();
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
