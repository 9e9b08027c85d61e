// SPDX-License-Identifier: MIT (see LICENSE)
// Exclusive creation under random names: a name is drawn and the creation itself fails on an
// existing entry, so no other process can take the name between the two. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_UNIQUE_NAMES_HPP
#define KORVO_FILESYSTEM_SRC_UNIQUE_NAMES_HPP

#include "frame.hpp"

#include <string>

namespace korvo {
namespace filesystem {
namespace detail {

// Draws for a model with few '%' run out here, with EEXIST.
constexpr int unique_name_attempts = 100;

// Calls create(name) with each '%' of model replaced by a random hexadecimal digit, again with
// a new name while it answers EEXIST. Returns create's last answer (0 or an errno), or the
// random device's failure; name holds the last name tried.
template <class Create>
int create_unique(const std::string& model, std::string& name, Create create) {
    int err = EEXIST;
    for (int i = 0; i < unique_name_attempts && err == EEXIST; ++i) {
        error_code ec;
        name = detail::unique_path(model, &ec).native();
        if (ec)
            return ec.value();
        err = create(name.c_str());
    }
    return err;
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
