// SPDX-License-Identifier: MIT (see LICENSE)
// The reporting rule shared by every operation: how an outcome becomes a cleared code, a stored
// error_code or a thrown filesystem_error, and the reporter an operation binds once to apply it.
// Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_FRAME_HPP
#define KORVO_FILESYSTEM_SRC_FRAME_HPP

#include <korvo/filesystem/operations.hpp>

#include "messages.hpp" // the names the reports give

#include <cassert>
#include <cerrno>
#include <utility>

namespace korvo {
namespace filesystem {
namespace detail {

using system::error_code;

// err, an errno, in the system category.
inline error_code system_code(int err) noexcept {
    return error_code(err, system::system_category());
}

// Reports err (0: success). 0 clears *ec and returns false; otherwise a null ec throws a
// filesystem_error with the message, the paths and (err, system category), and a non-null ec
// receives (err, system category) and true is returned.
bool error(int err, error_code* ec, const char* message);
bool error(int err, const path& p, error_code* ec, const char* message);
bool error(int err, const path& p1, const path& p2, error_code* ec, const char* message);
// The same for a code kept in its own category; a cleared code is success.
bool error(const error_code& code, error_code* ec, const char* message);
bool error(const error_code& code, const path& p, error_code* ec, const char* message);
bool error(const error_code& code, const path& p1, const path& p2, error_code* ec,
           const char* message);

// Inside a handler of std::bad_alloc: the one translation of an exhausted allocation. Without a
// code the exception goes on as it is; with one, ENOMEM (generic category) is stored.
void out_of_memory(error_code* ec);

// Reports success: clears *ec when there is one.
inline void succeed(error_code* ec) noexcept {
    if (ec)
        ec->clear();
}

// A path a reporter names, held by its address: a temporary, gone before the report, is refused.
class path_ref {
public:
    path_ref(const path& p) noexcept : m_path(&p) {}
    path_ref(path&&) = delete;
    path_ref(const path&&) = delete;
    const path* get() const noexcept { return m_path; }

private:
    const path* m_path;
};

// What every reporter does. Made once at the top of an operation with its message, the paths a
// thrown filesystem_error names and the caller's code (null: throw), it applies error() to them
// at each report. The paths and the code are held by address, so they outlive the reporter.
class basic_reporter {
public:
    basic_reporter(const char* message, error_code* ec) noexcept : m_message(message), m_ec(ec) {}
    basic_reporter(const char* message, path_ref p, error_code* ec) noexcept
        : m_message(message), m_p1(p.get()), m_ec(ec) {}
    basic_reporter(const char* message, path_ref p1, path_ref p2, error_code* ec) noexcept
        : m_message(message), m_p1(p1.get()), m_p2(p2.get()), m_ec(ec) {}

    // error() with what is bound: 0 clears *ec and gives false; a failure (err in the system
    // category, a code in its own) is thrown without a code, else stored, and gives true.
    bool operator()(int err) const {
        if (!err) {
            succeed();
            return false;
        }
        return report(error_code(err, system::system_category()));
    }
    bool operator()(const error_code& code) const {
        if (!code) {
            succeed();
            return false;
        }
        return report(code);
    }
    // Clears *ec.
    void succeed() const noexcept { detail::succeed(m_ec); }
    // The caller's code, for the calls that report through it themselves.
    error_code* code() const noexcept { return m_ec; }
    // Whether *ec holds a failure (always false without a code: a failure has thrown).
    bool failed() const noexcept { return m_ec && *m_ec; }
    // The one translation of an allocation failure: ENOMEM (generic category) into *ec; without
    // a code the std::bad_alloc being handled goes on.
    void out_of_memory() const;

protected:
    // Names p alone from now on.
    void rebind(path_ref p) noexcept {
        m_p1 = p.get();
        m_p2 = nullptr;
    }

private:
    bool report(const error_code& code) const;

    const char* m_message;
    const path* m_p1 = nullptr;
    const path* m_p2 = nullptr;
    error_code* m_ec;
};

// The reporter of an operation that returns `Failure` when it fails (Failure() unless given):
// `return report.fail(err);`. Without a failure value, `reporter report(message, p, ec)` is the
// one of an operation that returns nothing.
template <class Failure = void>
class reporter : public basic_reporter {
public:
    reporter(const char* message, error_code* ec) : basic_reporter(message, ec) {}
    reporter(const char* message, path_ref p, error_code* ec) : basic_reporter(message, p, ec) {}
    reporter(const char* message, path_ref p1, path_ref p2, error_code* ec)
        : basic_reporter(message, p1, p2, ec) {}
    reporter(const char* message, error_code* ec, Failure failure)
        : basic_reporter(message, ec), m_failure(std::move(failure)) {}
    reporter(const char* message, path_ref p, error_code* ec, Failure failure)
        : basic_reporter(message, p, ec), m_failure(std::move(failure)) {}
    reporter(const char* message, path_ref p1, path_ref p2, error_code* ec, Failure failure)
        : basic_reporter(message, p1, p2, ec), m_failure(std::move(failure)) {}

    // Reports a failure (never 0) and gives the failure value.
    Failure fail(int err) const {
        assert(err != 0 && "a failure is reported");
        (*this)(err);
        return m_failure;
    }
    Failure fail(const error_code& code) const {
        assert(code && "a failure is reported");
        (*this)(code);
        return m_failure;
    }
    // out_of_memory(), then the failure value.
    Failure out_of_memory() const {
        basic_reporter::out_of_memory();
        return m_failure;
    }
    // The failure value, after a failure that another call has reported.
    Failure failure() const { return m_failure; }
    // The same reporter naming p instead.
    reporter about(path_ref p) const {
        reporter other(*this);
        other.rebind(p);
        return other;
    }

private:
    Failure m_failure{};
};

template <>
class reporter<void> : public basic_reporter {
public:
    using basic_reporter::basic_reporter;

    void fail(int err) const {
        assert(err != 0 && "a failure is reported");
        (*this)(err);
    }
    void fail(const error_code& code) const {
        assert(code && "a failure is reported");
        (*this)(code);
    }
    reporter about(path_ref p) const {
        reporter other(*this);
        other.rebind(p);
        return other;
    }
};

// The failures that status() treats as "nothing there".
inline bool not_found_error(int errval) noexcept {
    return errval == ENOENT || errval == ENOTDIR;
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
