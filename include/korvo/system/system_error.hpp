// The exception that carries an error_code.
#ifndef KORVO_SYSTEM_SYSTEM_ERROR_HPP
#define KORVO_SYSTEM_SYSTEM_ERROR_HPP

#include <korvo/config.hpp>
#include <korvo/system/error_code.hpp>

#include <stdexcept>
#include <string>

namespace korvo {
namespace system {

// A run-time error with an error_code. what() is the message given at construction, then
// ": " (only when that message is not empty), then the code's message; it never throws.
class KORVO_FILESYSTEM_DECL system_error : public std::runtime_error {
public:
    system_error(error_code ec, const std::string& what_arg);
    system_error(int ev, const error_category& ecat, const char* what_arg);
    // Copies never throw: a cached text that cannot be copied is composed again by the copy.
    system_error(const system_error& that) noexcept;
    system_error& operator=(const system_error& that) noexcept;
    ~system_error() override;

    const char* what() const noexcept override;
    const error_code& code() const noexcept { return m_error_code; }

protected:
    // The text what() answers, built anew; throws when memory runs out.
    std::string m_compose_what() const;

private:
    error_code m_error_code;
    mutable std::string m_what;
};

} // namespace system
} // namespace korvo

#endif
