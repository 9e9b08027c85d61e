// SPDX-License-Identifier: MIT (see LICENSE)
// The reporting rule and the reporter that applies it.
#include "frame.hpp"

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

// The one rule; `make` builds the exception for the throwing form.
template <class MakeError>
bool report(const error_code& code, error_code* ec, MakeError make) {
    if (!code) {
        succeed(ec);
        return false;
    }
    // With a null ec the failure leaves here as an exception, so a return of true means that *ec
    // holds the code. make runs on this path alone, so a stored failure builds no exception and
    // copies no path.
    if (!ec)
        throw make(code);
    *ec = code;
    return true;
}

} // namespace

bool error(const error_code& code, error_code* ec, const char* message) {
    return report(code, ec, [&](const error_code& c) { return filesystem_error(message, c); });
}

bool error(const error_code& code, const path& p, error_code* ec, const char* message) {
    return report(code, ec, [&](const error_code& c) { return filesystem_error(message, p, c); });
}

bool error(const error_code& code, const path& p1, const path& p2, error_code* ec,
           const char* message) {
    return report(code, ec,
                  [&](const error_code& c) { return filesystem_error(message, p1, p2, c); });
}

// system_code(0) is a cleared code, so err 0 takes the success branch of report(), as in the two
// overloads below.
bool error(int err, error_code* ec, const char* message) {
    return error(system_code(err), ec, message);
}

bool error(int err, const path& p, error_code* ec, const char* message) {
    return error(system_code(err), p, ec, message);
}

bool error(int err, const path& p1, const path& p2, error_code* ec, const char* message) {
    return error(system_code(err), p1, p2, ec, message);
}

bool basic_reporter::report(const error_code& code) const {
    // The second path is tested first because a reporter with two paths has m_p1 set as well.
    if (m_p2)
        return error(code, *m_p1, *m_p2, m_ec, m_message);
    if (m_p1)
        return error(code, *m_p1, m_ec, m_message);
    return error(code, m_ec, m_message);
}

// The bare throw passes on the exception being handled; called outside a handler it would end in
// std::terminate.
void out_of_memory(error_code* ec) {
    if (!ec)
        throw;
    *ec = system::errc::make_error_code(system::errc::not_enough_memory);
}

void basic_reporter::out_of_memory() const {
    detail::out_of_memory(m_ec);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
