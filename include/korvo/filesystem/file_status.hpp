// SPDX-License-Identifier: MIT (see LICENSE)
// The status of a file: its type and its permission bits.
#ifndef KORVO_FILESYSTEM_FILE_STATUS_HPP
#define KORVO_FILESYSTEM_FILE_STATUS_HPP

#include <korvo/filesystem/config.hpp>

namespace korvo {
namespace filesystem {

/// The kind of a file, as a status query reports it.
enum file_type {
    status_unavailable = 0, ///< the status could not be determined
    missing_file = 1,       ///< nothing exists at the path
    regular_file = 2,
    directory_file = 3,
    symlink_file = 4, ///< reported only by symlink_status
    block_file = 5,
    character_file = 6,
    fifo_file = 7,
    socket_file = 8,
    other_file = 10 ///< exists, but is none of the above
};

/// The twelve POSIX permission bits, perms_unknown, and the flags of permissions(). A 32-bit
/// value: every bit pattern, such as the complement of a mask, is a valid perms.
enum perms : int {
    no_perms = 0,

    owner_read = 0400,
    owner_write = 0200,
    owner_exe = 0100,
    owner_all = 0700,

    group_read = 040,
    group_write = 020,
    group_exe = 010,
    group_all = 070,

    others_read = 04,
    others_write = 02,
    others_exe = 01,
    others_all = 07,

    all_access = 0777,

    set_user_id = 04000,
    set_group_id = 02000,
    sticky_bit = 01000,

    perms_mask = 07777,
    perms_unknown = 0xFFFF,

    add_perms = 0x1000,    ///< add the given bits to the current ones
    remove_perms = 0x2000, ///< remove the given bits from the current ones
    link_perms = 0x4000    ///< act on a symbolic link itself
};

/// The bitwise operations of perms values.
///@{
constexpr perms operator|(perms lhs, perms rhs) noexcept {
    return static_cast<perms>(static_cast<int>(lhs) | static_cast<int>(rhs));
}
constexpr perms operator&(perms lhs, perms rhs) noexcept {
    return static_cast<perms>(static_cast<int>(lhs) & static_cast<int>(rhs));
}
///@}
/// The complement of all 32 bits.
constexpr perms operator~(perms p) noexcept {
    return static_cast<perms>(~static_cast<int>(p));
}
/// True for no_perms.
constexpr bool operator!(perms p) noexcept {
    return static_cast<int>(p) == 0;
}
/// lhs = lhs | rhs.
inline perms& operator|=(perms& lhs, perms rhs) noexcept {
    return lhs = lhs | rhs;
}

/// A file's type and permission bits, as a status query answers them.
class file_status {
public:
    /// (status_unavailable, perms_unknown): nothing known.
    constexpr file_status() noexcept : m_value(status_unavailable), m_perms(perms_unknown) {}
    /// The type v, with the permissions given or perms_unknown.
    ///@{
    constexpr explicit file_status(file_type v) noexcept : m_value(v), m_perms(perms_unknown) {}
    constexpr file_status(file_type v, perms prms) noexcept : m_value(v), m_perms(prms) {}
    ///@}

    /// The type and the permission bits, and their replacements.
    ///@{
    constexpr file_type type() const noexcept { return m_value; }
    constexpr perms permissions() const noexcept { return m_perms; }
    void type(file_type v) noexcept { m_value = v; }
    void permissions(perms prms) noexcept { m_perms = prms; }
    ///@}

    /// The same type and the same permissions.
    ///@{
    friend constexpr bool operator==(const file_status& lhs, const file_status& rhs) noexcept {
        return lhs.m_value == rhs.m_value && lhs.m_perms == rhs.m_perms;
    }
    friend constexpr bool operator!=(const file_status& lhs, const file_status& rhs) noexcept {
        return !(lhs == rhs);
    }
    ///@}

private:
    file_type m_value;
    perms m_perms;
};

/// The type is known: not status_unavailable.
[[nodiscard]] constexpr bool type_present(file_status f) noexcept {
    return f.type() != status_unavailable;
}
/// The permissions are known: not perms_unknown.
[[nodiscard]] constexpr bool permissions_present(file_status f) noexcept {
    return f.permissions() != perms_unknown;
}
/// A type and known permissions: what a directory entry counts as cached.
[[nodiscard]] constexpr bool status_known(file_status f) noexcept {
    return type_present(f) && permissions_present(f);
}
/// Something exists: the type is known and not missing_file.
[[nodiscard]] constexpr bool exists(file_status f) noexcept {
    return f.type() != status_unavailable && f.type() != missing_file;
}
/// The type is regular_file.
[[nodiscard]] constexpr bool is_regular_file(file_status f) noexcept {
    return f.type() == regular_file;
}
/// The type is directory_file.
[[nodiscard]] constexpr bool is_directory(file_status f) noexcept {
    return f.type() == directory_file;
}
/// The type is symlink_file (which only symlink_status reports).
[[nodiscard]] constexpr bool is_symlink(file_status f) noexcept {
    return f.type() == symlink_file;
}
/// Exists, and is neither a regular file, a directory nor a symbolic link.
[[nodiscard]] constexpr bool is_other(file_status f) noexcept {
    return exists(f) && !is_regular_file(f) && !is_directory(f) && !is_symlink(f);
}

} // namespace filesystem
} // namespace korvo

#endif
