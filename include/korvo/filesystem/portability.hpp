// SPDX-License-Identifier: MIT (see LICENSE)
// Checks of single file names (one path element) for portability between systems. None touches
// the filesystem, limits the length of a name or allocates.
#ifndef KORVO_FILESYSTEM_PORTABILITY_HPP
#define KORVO_FILESYSTEM_PORTABILITY_HPP

#include <korvo/filesystem/config.hpp>

#include <string>

namespace korvo {
namespace filesystem {

/// Valid here: not empty, no leading space, no '/'.
KORVO_FILESYSTEM_DECL bool native(const std::string& name);
/// Not empty and only characters of the POSIX portable filename set [A-Za-z0-9._-].
KORVO_FILESYSTEM_DECL bool portable_posix_name(const std::string& name);
/// Valid on Windows: not empty, no control character (NUL included) or any of <>:"/\|, no
/// leading or trailing space, no trailing period except for "." and "..".
KORVO_FILESYSTEM_DECL bool windows_name(const std::string& name);
/// "." or "..", or a Windows and portable POSIX name not beginning with '.' or '-'.
KORVO_FILESYSTEM_DECL bool portable_name(const std::string& name);
/// "." or "..", or a portable name without any period.
KORVO_FILESYSTEM_DECL bool portable_directory_name(const std::string& name);
/// A portable name other than "." and "..", with at most one period followed by at most three
/// characters.
KORVO_FILESYSTEM_DECL bool portable_file_name(const std::string& name);

} // namespace filesystem
} // namespace korvo

#endif
