// SPDX-License-Identifier: MIT (see LICENSE)
// Temporary files and directories whose names no other process can take first.
#ifndef KORVO_FILESYSTEM_TEMPORARY_HPP
#define KORVO_FILESYSTEM_TEMPORARY_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/directory_handle.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <sys/types.h>

namespace korvo {
namespace filesystem {

/// Temporaries are named by a model, a file name in which each `%` becomes a random hexadecimal
/// digit as in unique_path(); a model without `%` is a prefix to which 16 digits are added, and
/// the empty model is `"korvo-%%%%%%%%%%%%%%%%"`. A model holding a separator, or one that is "."
/// or "..", is EINVAL. Each name is made by a call that fails when the name exists (never chosen
/// and then created in two steps); a taken name, whatever it is (a file, a planted symbolic link),
/// is left alone and another one drawn, up to 100 times (then EEXIST). The directory defaults to
/// (and an empty one means) temp_directory_path(). The mode is exactly the one named below,
/// whatever the umask. A cleaner finds what a crashed program left by the model's fixed part.
///
/// The forms taking a directory_handle make the temporary in rel_dir found beneath the handle as
/// directory_handle describes (links inside followed; a ".." above it, an absolute path or a link
/// leading out refused with EXDEV, nothing made; a NUL is EINVAL), and an empty rel_dir means the
/// handle's directory itself. Their paths are relative to the handle (rel_dir / the name), and
/// their failures name the handle's path joined with rel_dir. Their owners keep a descriptor of
/// the directory they were made in and remove relative to it, never resolving a path again: the
/// removal holds when the handle is closed or moved, or the directory renamed, meanwhile.

/// Makes a new directory with mode 0700 and returns its path (the directory / the name). Failures
/// carry "korvo::filesystem::create_temporary_directory" and the directory; the error_code forms
/// return an empty path.
///@{
KORVO_FILESYSTEM_DECL path create_temporary_directory();
KORVO_FILESYSTEM_DECL path create_temporary_directory(const path& dir, const path& model = path());
KORVO_FILESYSTEM_DECL path create_temporary_directory(system::error_code& ec);
KORVO_FILESYSTEM_DECL path create_temporary_directory(const path& dir, system::error_code& ec);
KORVO_FILESYSTEM_DECL path create_temporary_directory(const path& dir, const path& model,
                                                      system::error_code& ec);
///@}
/// The same beneath h: the path returned is relative to h.
///@{
KORVO_FILESYSTEM_DECL path create_temporary_directory(const directory_handle& h,
                                                      const path& rel_dir,
                                                      const path& model = path());
KORVO_FILESYSTEM_DECL path create_temporary_directory(const directory_handle& h,
                                                      const path& rel_dir, system::error_code& ec);
KORVO_FILESYSTEM_DECL path create_temporary_directory(const directory_handle& h,
                                                      const path& rel_dir, const path& model,
                                                      system::error_code& ec);
///@}

/// A new file with mode 0600, open for reading and writing, removed when the owner is destroyed
/// (also by an exception) unless keep() was called. The removal checks that the name still
/// leads to this file, so a file put in its place by someone else stays. Failures carry
/// "korvo::filesystem::temporary_file". Movable, not copyable.
///
///     korvo::filesystem::temporary_file t;            // in temp_directory_path()
///     ::write(t.native_handle(), "scratch", 7);
///     run_tool(t.path());                             // removed at the end of the scope
class KORVO_FILESYSTEM_DECL temporary_file {
public:
    /// Creates the file in temp_directory_path() with the default model.
    temporary_file();
    /// Creates the file in dir (empty: temp_directory_path()), named by model.
    explicit temporary_file(const filesystem::path& dir, const filesystem::path& model = {});
    /// The same, storing the failure in ec (the object then owns nothing, as a moved-from one).
    ///@{
    explicit temporary_file(system::error_code& ec);
    temporary_file(const filesystem::path& dir, system::error_code& ec);
    temporary_file(const filesystem::path& dir, const filesystem::path& model,
                   system::error_code& ec);
    ///@}
    /// Creates the file in rel_dir beneath h (empty: h's directory); path() is relative to h.
    ///@{
    explicit temporary_file(const directory_handle& h, const filesystem::path& rel_dir,
                            const filesystem::path& model = {});
    temporary_file(const directory_handle& h, const filesystem::path& rel_dir,
                   system::error_code& ec);
    temporary_file(const directory_handle& h, const filesystem::path& rel_dir,
                   const filesystem::path& model, system::error_code& ec);
    ///@}

    /// Takes over what other owns; other owns nothing.
    temporary_file(temporary_file&& other) noexcept;
    /// Releases what this object owned (as the destructor does), then takes other's.
    temporary_file& operator=(temporary_file&& other) noexcept;
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    /// Closes the descriptor and, unless kept, removes the file.
    ~temporary_file();

    /// The file's path (relative to the handle for the handle forms); empty when the object owns
    /// nothing.
    const filesystem::path& path() const noexcept { return m_path; }
    /// The open descriptor, -1 once closed or when none.
    int native_handle() const noexcept { return m_fd; }
    /// The file stays at destruction.
    void keep() noexcept { m_keep = true; }
    /// Closes the descriptor now (the file is still removed at destruction unless kept).
    void close() noexcept;

private:
    void release() noexcept;

    filesystem::path m_path;
    int m_fd = -1;
    int m_dir = -1; // the directory it was made in (handle forms), else -1
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    bool m_keep = false;
};

/// A directory made by create_temporary_directory(), removed with everything in it (as
/// remove_all() does, never following links) when the owner is destroyed, unless keep() was
/// called. Failures carry "korvo::filesystem::create_temporary_directory". Movable, not
/// copyable.
///
///     korvo::filesystem::temporary_directory work;
///     build_into(work.path() / "out");                // all of it gone at the end of the scope
class KORVO_FILESYSTEM_DECL temporary_directory {
public:
    /// Creates the directory in temp_directory_path() with the default model.
    temporary_directory();
    /// Creates the directory in dir (empty: temp_directory_path()), named by model.
    explicit temporary_directory(const filesystem::path& dir, const filesystem::path& model = {});
    /// The same, storing the failure in ec (the object then owns nothing, as a moved-from one).
    ///@{
    explicit temporary_directory(system::error_code& ec);
    temporary_directory(const filesystem::path& dir, system::error_code& ec);
    temporary_directory(const filesystem::path& dir, const filesystem::path& model,
                        system::error_code& ec);
    ///@}
    /// Creates the directory in rel_dir beneath h (empty: h's directory); path() is relative to h.
    /// Its removal is the same, below the descriptor of the directory it was made in.
    ///@{
    explicit temporary_directory(const directory_handle& h, const filesystem::path& rel_dir,
                                 const filesystem::path& model = {});
    temporary_directory(const directory_handle& h, const filesystem::path& rel_dir,
                        system::error_code& ec);
    temporary_directory(const directory_handle& h, const filesystem::path& rel_dir,
                        const filesystem::path& model, system::error_code& ec);
    ///@}

    /// Takes over what other owns; other owns nothing.
    temporary_directory(temporary_directory&& other) noexcept;
    /// Releases what this object owned (as the destructor does), then takes other's.
    temporary_directory& operator=(temporary_directory&& other) noexcept;
    temporary_directory(const temporary_directory&) = delete;
    temporary_directory& operator=(const temporary_directory&) = delete;
    /// Unless kept, removes the directory and its contents; failures there are ignored.
    ~temporary_directory();

    /// The directory's path (relative to the handle for the handle forms); empty when the object
    /// owns nothing.
    const filesystem::path& path() const noexcept { return m_path; }
    /// The directory stays at destruction.
    void keep() noexcept { m_keep = true; }

private:
    void release() noexcept;

    filesystem::path m_path;
    int m_dir = -1; // the directory it was made in (handle forms), else -1
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    bool m_keep = false;
};

} // namespace filesystem
} // namespace korvo

#endif
