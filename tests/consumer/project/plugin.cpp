// SPDX-License-Identifier: MIT (see LICENSE)
// A consumer's shared library that uses the filesystem library inside.
#include <korvo/filesystem.hpp>

bool plugin_sees_its_own_directory() {
    korvo::system::error_code ec;
    return korvo::filesystem::is_directory(korvo::filesystem::current_path(ec), ec) && !ec;
}
