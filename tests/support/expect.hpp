// Checks shared by the operation tests: error codes, thrown filesystem_errors, both forms of a
// call.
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

inline korvo::system::error_code generic_code(int err) {
    return korvo::system::error_code(err, korvo::system::generic_category());
}

// A code holding an earlier failure, to show that a success clears it.
inline korvo::system::error_code stale() {
    return sys_code(EIO);
}

// The code as a failure message shows it: value, category and message.
inline std::string describe(const korvo::system::error_code& code) {
    return std::to_string(code.value()) + " in " + code.category().name() + " (" + code.message() +
           ")";
}

// Runs f, which must throw a filesystem_error carrying the code (its value and its category),
// the paths (an empty p2: no second path) and the text that names the operation, the failure and
// the paths: "<message>: <the code's message>: \"p1\", \"p2\"".
template <class F>
void expect_fs_error(F f, const std::string& message, const korvo::system::error_code& code,
                     const std::string& p1, const std::string& p2 = std::string()) {
    try {
        f();
        ADD_FAILURE() << "no filesystem_error thrown for " << message;
    } catch (const korvo::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), code.value()) << e.what();
        EXPECT_TRUE(e.code().category() == code.category())
            << "thrown " << describe(e.code()) << ", expected " << describe(code);
        EXPECT_EQ(e.path1().native(), p1);
        EXPECT_EQ(e.path2().native(), p2);
        std::string what = message + ": " + code.message();
        if (!p1.empty())
            what += ": \"" + p1 + "\"";
        if (!p2.empty())
            what += ", \"" + p2 + "\"";
        EXPECT_STREQ(e.what(), what.c_str()); // as C strings: a path's NUL ends both
    }
}

// Runs op in both forms, op() and op(ec), with a generic callable such as
// [&](auto&... ec) { fs::remove(p, ec...); }: the first must throw a filesystem_error as
// expect_fs_error checks it, the second must store the code in place of an earlier, different one.
// The callable may check what the second form returns, since the first throws before the check:
// [&](auto&... ec) { EXPECT_TRUE(fs::canonical(p, ec...).empty()); }.
template <class Op>
void expect_failure_in_both_forms(Op op, const std::string& message,
                                  const korvo::system::error_code& code, const std::string& p1,
                                  const std::string& p2 = std::string()) {
    expect_fs_error([&] { op(); }, message, code, p1, p2);
    korvo::system::error_code ec = code == stale() ? sys_code(EXDEV) : stale();
    op(ec);
    EXPECT_EQ(ec, code) << message << ": stored " << describe(ec) << ", expected "
                        << describe(code);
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
