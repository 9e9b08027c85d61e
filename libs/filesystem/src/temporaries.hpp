// SPDX-License-Identifier: MIT (see LICENSE)
// What the temporaries made by path and those made beneath a directory handle share: the model,
// the exclusive creation in an open directory, and the owners' removal relative to the directory
// they were made in. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_TEMPORARIES_HPP
#define KORVO_FILESYSTEM_SRC_TEMPORARIES_HPP

#include <korvo/filesystem/path.hpp>

#include "posix.hpp"

#include <string>
#include <sys/stat.h>

namespace korvo {
namespace filesystem {
namespace detail {

// The model with the default and the prefix rule applied; EINVAL for one that is no plain name.
int temporary_model(const path& model, std::string& out);

// A new directory (mode exactly 0700) or file (0600, open for reading and writing into f) below
// the open parent, named by the applied model; its name into `name`, its identity into st. On a
// failure nothing is left.
int make_temporary_directory_at(int parent, const std::string& model, std::string& name,
                                struct stat& st);
int make_temporary_file_at(int parent, const std::string& model, std::string& name, posix::file& f,
                           struct stat& st);

// An owner's removal relative to dir, the directory it was made in: the entry named by the last
// element of p goes when it is still the one made (dev, ino), a directory with everything in it,
// never following a link. Failures are ignored.
void remove_temporary_at(int dir, const path& p, dev_t dev, ino_t ino, bool directory) noexcept;

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
