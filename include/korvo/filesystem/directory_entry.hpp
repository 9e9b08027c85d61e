// One entry of a directory: its path and the statuses cached with it.
#ifndef KORVO_FILESYSTEM_DIRECTORY_ENTRY_HPP
#define KORVO_FILESYSTEM_DIRECTORY_ENTRY_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <iosfwd>
#include <utility>

namespace korvo {
namespace filesystem {

// One entry of a directory: its full path and two lazily cached statuses, one following
// symbolic links and one of the entry itself. A cached status counts when status_known() holds;
// a status that fails it (status_unavailable, or other_file with perms_unknown) is asked for
// again on the next query. A filled cache is never refreshed from the disk.
class KORVO_FILESYSTEM_DECL directory_entry {
public:
    directory_entry() noexcept {}
    explicit directory_entry(const path& p, file_status st = file_status(),
                             file_status symlink_st = file_status())
        : m_path(p), m_status(st), m_symlink_status(symlink_st) {}

    void assign(const path& p, file_status st = file_status(),
                file_status symlink_st = file_status()) {
        m_path = p;
        m_status = st;
        m_symlink_status = symlink_st;
    }
    // Takes over the path's storage.
    void assign(filesystem::path&& p, file_status st = file_status(),
                file_status symlink_st = file_status()) noexcept {
        m_path = std::move(p);
        m_status = st;
        m_symlink_status = symlink_st;
    }
    // Replaces the last element of the path and both statuses.
    void replace_filename(const path& p, file_status st = file_status(),
                          file_status symlink_st = file_status()) {
        m_path.remove_filename();
        m_path /= p;
        m_status = st;
        m_symlink_status = symlink_st;
    }

    const filesystem::path& path() const noexcept { return m_path; }
    operator const filesystem::path&() const noexcept { return m_path; }

    // The status following links: from the cache, from a cached link status that is not a
    // link, or from one stat. Reports as filesystem::status() does ("korvo::filesystem::status",
    // ENOENT and ENOTDIR give missing_file and are cached); an answer from the cache clears ec.
    file_status status() const { return m_get_status(); }
    file_status status(system::error_code& ec) const noexcept { return m_get_status(&ec); }
    // The status of the entry itself: from the cache or from one lstat. Reports likewise.
    file_status symlink_status() const { return m_get_symlink_status(); }
    file_status symlink_status(system::error_code& ec) const noexcept {
        return m_get_symlink_status(&ec);
    }

    file_status m_get_status(system::error_code* ec = nullptr) const;
    file_status m_get_symlink_status(system::error_code* ec = nullptr) const;

    // Entries compare by path.
    friend bool operator==(const directory_entry& l, const directory_entry& r) {
        return l.m_path == r.m_path;
    }
    friend bool operator!=(const directory_entry& l, const directory_entry& r) {
        return l.m_path != r.m_path;
    }
    friend bool operator<(const directory_entry& l, const directory_entry& r) {
        return l.m_path < r.m_path;
    }
    friend bool operator<=(const directory_entry& l, const directory_entry& r) {
        return l.m_path <= r.m_path;
    }
    friend bool operator>(const directory_entry& l, const directory_entry& r) {
        return l.m_path > r.m_path;
    }
    friend bool operator>=(const directory_entry& l, const directory_entry& r) {
        return l.m_path >= r.m_path;
    }

private:
    filesystem::path m_path;
    mutable file_status m_status;
    mutable file_status m_symlink_status;
};

// Writes the entry's path as path's operator<< does.
KORVO_FILESYSTEM_DECL std::ostream& operator<<(std::ostream& os, const directory_entry& de);

} // namespace filesystem
} // namespace korvo

#endif
