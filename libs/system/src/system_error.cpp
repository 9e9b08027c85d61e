// system_error: construction, copies that never throw, and the composed what() text.
#include <korvo/system/system_error.hpp>

namespace korvo {
namespace system {

system_error::system_error(error_code ec, const std::string& what_arg)
    : std::runtime_error(what_arg), m_error_code(ec) {}

system_error::system_error(int ev, const error_category& ecat, const char* what_arg)
    : std::runtime_error(what_arg), m_error_code(ev, ecat) {}

system_error::system_error(const system_error& that) noexcept
    : std::runtime_error(that), m_error_code(that.m_error_code) {
    try {
        m_what = that.m_what;
    } catch (...) {
        // Left empty: the first what() of the copy composes the same text.
    }
}

system_error& system_error::operator=(const system_error& that) noexcept {
    std::runtime_error::operator=(that);
    m_error_code = that.m_error_code;
    try {
        m_what = that.m_what;
    } catch (...) {
        m_what.clear(); // never keep the text of the error this one was
    }
    return *this;
}

system_error::~system_error() = default;

std::string system_error::m_compose_what() const {
    std::string text = std::runtime_error::what();
    if (!text.empty())
        text += ": ";
    text += m_error_code.message();
    return text;
}

const char* system_error::what() const noexcept {
    if (!m_what.empty())
        return m_what.c_str();
    try {
        // Kept only when whole: a failure leaves the cache empty for the next call.
        m_what = m_compose_what();
        return m_what.c_str();
    } catch (...) {
        return std::runtime_error::what();
    }
}

} // namespace system
} // namespace korvo
