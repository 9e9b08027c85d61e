// Checks shared by the operation tests: error codes and thrown filesystem_errors.
#ifndef KORVO_TESTS_SUPPORT_EXPECT_HPP
#define KORVO_TESTS_SUPPORT_EXPECT_HPP

#include <korvo/filesystem/exception.hpp>
#include <korvo/system/error_code.hpp>
#include <korvo/system/system_error.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

namespace korvo_test {

inline korvo::system::error_code sys_code(int err) {
    return korvo::system::error_code(err, korvo::system::system_category());
}

// A code holding an earlier failure, to show that a success clears it.
inline korvo::system::error_code stale() {
    return sys_code(EIO);
}

// Runs f, which must throw a filesystem_error carrying the message, the code and the paths
// (an empty p2: no second path).
template <class F>
void expect_fs_error(F f, const std::string& message, const korvo::system::error_code& code,
                     const std::string& p1, const std::string& p2 = std::string()) {
    try {
        f();
        ADD_FAILURE() << "no filesystem_error thrown for " << message;
    } catch (const korvo::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), code) << e.what();
        EXPECT_EQ(e.path1().native(), p1);
        EXPECT_EQ(e.path2().native(), p2);
        EXPECT_EQ(std::string(e.what()).rfind(message + ":", 0), 0u) << e.what();
    }
}

// Runs op in both forms, op() and op(ec), with a generic callable such as
// [&](auto&... ec) { fs::remove(p, ec...); }: the first must throw a filesystem_error carrying the
// message, the code and the paths, the second must store the code.
template <class Op>
void expect_failure_in_both_forms(Op op, const std::string& message,
                                  const korvo::system::error_code& code, const std::string& p1,
                                  const std::string& p2 = std::string()) {
    expect_fs_error([&] { op(); }, message, code, p1, p2);
    korvo::system::error_code ec = stale();
    op(ec);
    EXPECT_EQ(ec, code) << message << ": " << ec.message();
}

// The code and the what() text of the system_error that body throws.
template <class Body>
std::pair<korvo::system::error_code, std::string> thrown_by(Body body) {
    try {
        body();
    } catch (const korvo::system::system_error& e) {
        return {e.code(), e.what()};
    }
    ADD_FAILURE() << "no system_error thrown";
    return {};
}

} // namespace korvo_test

#endif
