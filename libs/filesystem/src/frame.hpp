// SPDX-License-Identifier: MIT (see LICENSE)
// The reporting rule shared by every operation: how an outcome becomes a cleared code, a stored
// error_code or a thrown filesystem_error. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_FRAME_HPP
#define KORVO_FILESYSTEM_SRC_FRAME_HPP

#include <korvo/filesystem/operations.hpp>

#include "messages.hpp"

#include <cerrno>

namespace korvo {
namespace filesystem {
namespace detail {

using system::error_code;

// Reports err (0: success). 0 clears *ec and returns false; otherwise a null ec throws a
// filesystem_error with the message, the paths and (err, system category), and a non-null ec
// receives (err, system category) and true is returned.
bool error(int err, error_code* ec, const char* message);
bool error(int err, const path& p, error_code* ec, const char* message);
bool error(int err, const path& p1, const path& p2, error_code* ec, const char* message);
// The same for a code kept in its own category; a cleared code is success.
bool error(const error_code& code, error_code* ec, const char* message);
bool error(const error_code& code, const path& p, error_code* ec, const char* message);
bool error(const error_code& code, const path& p1, const path& p2, error_code* ec,
           const char* message);

// Reports success: clears *ec when there is one.
inline void succeed(error_code* ec) noexcept {
    if (ec)
        ec->clear();
}

// The failures that status() treats as "nothing there".
inline bool not_found_error(int errval) noexcept {
    return errval == ENOENT || errval == ENOTDIR;
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
