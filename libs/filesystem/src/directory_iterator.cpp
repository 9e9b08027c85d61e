#include "frame.hpp"

namespace korvo {
namespace filesystem {
namespace detail {

// Placeholder until directory iteration lands.
dir_itr_imp::~dir_itr_imp() {}

void directory_iterator_construct(directory_iterator&, const path& p, error_code* ec) {
    error(ENOSYS, p, ec, "korvo::filesystem::directory_iterator::construct");
}

void directory_iterator_increment(directory_iterator&, error_code* ec) {
    error(ENOSYS, ec, "korvo::filesystem::directory_iterator::operator++");
}

} // namespace detail

directory_iterator::directory_iterator(const path& p) : m_imp(nullptr) {
    detail::directory_iterator_construct(*this, p, nullptr);
}

directory_iterator::directory_iterator(const path& p, system::error_code& ec) noexcept
    : m_imp(nullptr) {
    detail::directory_iterator_construct(*this, p, &ec);
}

} // namespace filesystem
} // namespace korvo
