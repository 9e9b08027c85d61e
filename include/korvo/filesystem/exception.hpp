// SPDX-License-Identifier: MIT (see LICENSE)
// The exception thrown by the filesystem operations.
#ifndef KORVO_FILESYSTEM_EXCEPTION_HPP
#define KORVO_FILESYSTEM_EXCEPTION_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/system_error.hpp>

#include <string>

namespace korvo {
namespace filesystem {

/// A system_error with up to two paths. Copies share one reference-counted record holding the
/// paths and the composed text, composed once on the first what() of any copy: copies may call
/// what() on different threads at once. what() is system_error::what(), then `: "path1"` when the
/// first path is not empty, then `, "path2"` when the second path is not empty. When the record
/// cannot be made the exception carries no paths and what() is that of system_error.
class KORVO_FILESYSTEM_DECL filesystem_error : public system::system_error {
public:
    /// The error `ec` of the operation named by what_arg, with no path, one or two.
    ///@{
    filesystem_error(const std::string& what_arg, system::error_code ec);
    filesystem_error(const std::string& what_arg, const path& path1, system::error_code ec);
    filesystem_error(const std::string& what_arg, const path& path1, const path& path2,
                     system::error_code ec);
    ///@}
    /// Copies share the record and never throw.
    ///@{
    filesystem_error(const filesystem_error& that) noexcept;
    filesystem_error& operator=(const filesystem_error& that) noexcept;
    ///@}
    ~filesystem_error() override;

    /// The paths, or an empty path when the error has no such path or no record.
    ///@{
    const path& path1() const noexcept;
    const path& path2() const noexcept;
    ///@}

    /// system_error::what(), then the paths that are not empty, quoted.
    const char* what() const noexcept override;

    struct impl;

private:
    impl* m_imp_ptr;
};

} // namespace filesystem
} // namespace korvo

#endif
