// SPDX-License-Identifier: MIT (see LICENSE)
// The status queries: one stat or lstat each, classified or reported.
#include "status.hpp"

#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"

namespace korvo {
namespace filesystem {
namespace detail {

// Answers what a path is by running a matched pair through query_status: stat with classify_mode,
// or lstat with classify_link_mode. A successful call is classified from its mode, and a failed
// one goes to status_failure, which treats a not-found error as an answer and hands other codes to
// the reporter. The overloads without a size forward to the sized ones.
file_status status_failure(int err, const path& p, error_code* ec) {
    const reporter report(status_message, p, ec, file_status(status_unavailable, perms_unknown));
    if (not_found_error(err)) {
        if (ec)
            *ec = system_code(err);
        return file_status(missing_file, no_perms);
    }
    return report.fail(err);
}

namespace {

// Both queries: one call, then the classification or the report.
template <class Query, class Classify>
file_status query_status(Query query, Classify classify, const path& p, error_code* ec,
                         std::uintmax_t& size) {
    struct stat st;
    if (const int err = query(p, st))
        return status_failure(err, p, ec);
    succeed(ec);
    if (S_ISREG(st.st_mode))
        size = static_cast<std::uintmax_t>(st.st_size);
    return classify(st.st_mode);
}

} // namespace

file_status classify_link_mode(mode_t mode) noexcept {
    static constexpr struct {
        mode_t format;
        file_type type;
    } kinds[] = {{S_IFREG, regular_file}, {S_IFDIR, directory_file}, {S_IFLNK, symlink_file},
                 {S_IFBLK, block_file},   {S_IFCHR, character_file}, {S_IFIFO, fifo_file},
                 {S_IFSOCK, socket_file}};
    // The format is a field of several bits, so it is masked out and compared whole. Mode 0100644
    // matches S_IFREG and gives regular_file with 0644; the 07777 mask also keeps the setuid,
    // setgid and sticky bits.
    for (const auto& kind : kinds)
        if ((mode & S_IFMT) == kind.format)
            return file_status(kind.type, static_cast<perms>(mode & 07777));
    return file_status(other_file, perms_unknown);
}

file_status classify_mode(mode_t mode) noexcept {
    // Tested first because the table below would answer symlink_file.
    if (S_ISLNK(mode))
        return file_status(other_file, perms_unknown);
    return classify_link_mode(mode);
}

file_status status(const path& p, error_code* ec, std::uintmax_t& size) {
    return query_status(posix::stat, classify_mode, p, ec, size);
}

file_status symlink_status(const path& p, error_code* ec, std::uintmax_t& size) {
    return query_status(posix::lstat, classify_link_mode, p, ec, size);
}

file_status status(const path& p, error_code* ec) {
    // May stay uninitialized: query_status writes it for a regular file and never reads it.
    std::uintmax_t unused;
    return status(p, ec, unused);
}

file_status symlink_status(const path& p, error_code* ec) {
    std::uintmax_t unused;
    return symlink_status(p, ec, unused);
}

file_type query_file_type(const path& p, error_code* ec) {
    return symlink_status(p, ec).type();
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
