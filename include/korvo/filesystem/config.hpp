// The export macro and the version macros, for callers that include them from here; they are
// defined in korvo/config.hpp.
#ifndef KORVO_FILESYSTEM_CONFIG_HPP
#define KORVO_FILESYSTEM_CONFIG_HPP

#include <korvo/config.hpp>

#endif
