#include "frame.hpp"

namespace korvo {
namespace filesystem {
namespace detail {} // namespace detail
} // namespace filesystem
} // namespace korvo
