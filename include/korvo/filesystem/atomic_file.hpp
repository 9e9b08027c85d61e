// SPDX-License-Identifier: MIT (see LICENSE)
// Replacing a file's contents so that, whatever happens, the file holds either the whole old or
// the whole new contents.
#ifndef KORVO_FILESYSTEM_ATOMIC_FILE_HPP
#define KORVO_FILESYSTEM_ATOMIC_FILE_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <string>
#include <string_view>

namespace korvo {
namespace filesystem {

/// What commit() makes sure of beyond atomicity.
enum class durability : unsigned char {
    /// The new contents and their name are flushed to the device (fsync of the file, then of the
    /// directory) before commit() returns: after a crash of the whole system at any instant the
    /// target holds the whole old or the whole new contents.
    full,
    /// Nothing is flushed: other processes, and a crash of this process, still see the whole old
    /// or the whole new contents, but after a crash of the system the new file may be incomplete.
    relaxed,
};

class atomic_file;

/// @cond
namespace detail {
// For the library's copies: makes f the new version of the entry `name` of the directory open at
// dir_fd (AT_FDCWD: of the path target), without looking for dead writers' temporaries; 0 or an
// errno.
int open_atomic_file_at(atomic_file& f, int dir_fd, const char* name, const path& target);
} // namespace detail
/// @endcond

/// A new version of a file, written beside it and put in its place in one step by commit().
///
/// Construction creates the new file in the target's directory: unnamed (O_TMPFILE) where the
/// file system allows it, else under the exclusively created hidden name
/// `.<target name>.<12 hexadecimal digits>.tmp`. It gets the permissions of the existing target
/// (of the file a link there leads to) and, where the caller may set them, its owner and group
/// (without them S_ISUID and S_ISGID are dropped); a new target gets 0666 less the umask. A
/// target that is a symbolic link is itself replaced by the file. Until commit() the target is
/// untouched; destruction or discard() without commit() removes the new file, as does any failure.
///
/// A crash (of the process or the system) can leave a temporary behind: a named one at any
/// instant before the rename, an unnamed one only in the instant between its naming (under the
/// same pattern) and the rename. The target is never affected. Each writer holds a lock on its
/// new file until it closes it, and construction removes the temporaries of its target that
/// nobody holds a lock on, listing the directory to find them: the next writer cleans up after
/// a dead one. Any other cleaner may do the same: a file of that pattern on which
/// file_lock::try_lock(lock_type::shared) succeeds is stale.
///
///     korvo::filesystem::atomic_file f("settings.conf");
///     f.write("colour = blue\n");
///     f.commit();   // settings.conf now holds exactly that line, durably
///
/// Failures carry "korvo::filesystem::atomic_file" (construction), "...::write" or
/// "...::commit", and the target path. Movable, not copyable.
class KORVO_FILESYSTEM_DECL atomic_file {
public:
    /// Owns nothing: write() and commit() report EBADF.
    atomic_file() noexcept = default;
    /// Creates the new file for target; throws filesystem_error on failure, with EISDIR for a
    /// target that is a directory.
    explicit atomic_file(const path& target, durability d = durability::full);
    /// The same, storing the failure in ec (the object then owns nothing).
    ///@{
    atomic_file(const path& target, system::error_code& ec);
    atomic_file(const path& target, durability d, system::error_code& ec);
    ///@}

    /// Takes over other's new file; other owns nothing.
    atomic_file(atomic_file&& other) noexcept;
    /// Discards what this object owned, then takes other's.
    atomic_file& operator=(atomic_file&& other) noexcept;
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;
    /// discard().
    ~atomic_file();

    /// Appends all of data, continuing after short writes and interrupted calls. A failure (such
    /// as ENOSPC) discards the new file: later writes and commit() report the same error.
    ///@{
    void write(std::string_view data);
    void write(std::string_view data, system::error_code& ec) noexcept;
    ///@}

    /// Puts the new contents in the target's place: flushes them (with durability::full), gives
    /// them the target's name in one rename, and flushes the directory. Afterwards the object owns
    /// nothing. A failure before the rename leaves the target untouched and no new file; a
    /// failure to flush the directory after it is reported, though the target holds the new
    /// contents.
    ///@{
    void commit();
    void commit(system::error_code& ec);
    ///@}

    /// Removes the new file and owns nothing; the target stays as it was.
    void discard() noexcept;

    /// True from a successful construction until commit(), discard() or a failure.
    bool is_open() const noexcept { return m_fd >= 0; }
    /// The new file's descriptor (open for writing), for writes of one's own; -1 when none.
    int native_handle() const noexcept { return m_fd; }
    /// The path given at construction.
    const path& target() const noexcept { return m_target; }

private:
    friend int detail::open_atomic_file_at(atomic_file&, int, const char*, const path&);
    int open(const path& target, durability d);
    // Takes over dir_fd, the target's directory.
    int open_at(int dir_fd, std::string name, bool clean);
    int place();

    path m_target;
    std::string m_name;      // the target's name in its directory
    std::string m_temporary; // the named temporary, empty for an unnamed one
    int m_dir = -1;          // the target's directory
    int m_fd = -1;           // the new file
    int m_failure = 0;       // a failed write, reported again by later calls
    durability m_durability = durability::full;
};

/// Replaces the contents of p with data through an atomic_file: after a crash p holds the whole
/// old or the whole new contents. Failures carry "korvo::filesystem::write_file_atomically" and
/// p.
///@{
KORVO_FILESYSTEM_DECL void write_file_atomically(const path& p, std::string_view data,
                                                 durability d = durability::full);
KORVO_FILESYSTEM_DECL void write_file_atomically(const path& p, std::string_view data,
                                                 system::error_code& ec);
KORVO_FILESYSTEM_DECL void write_file_atomically(const path& p, std::string_view data, durability d,
                                                 system::error_code& ec);
///@}

} // namespace filesystem
} // namespace korvo

#endif
