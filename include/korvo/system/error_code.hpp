// Error values as (number, category) pairs, the generic and system categories, and their
// conversion to the standard library's error codes.
#ifndef KORVO_SYSTEM_ERROR_CODE_HPP
#define KORVO_SYSTEM_ERROR_CODE_HPP

#include <korvo/config.hpp>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <system_error>

namespace korvo {
namespace system {

class error_code;
class error_condition;

// How to read an error number. Categories compare by identity when the right-hand one has a
// non-zero identity, and by address otherwise. Instances are never destroyed through the base:
// its destructor is protected and not virtual, keeping the seven operations the only slots.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class KORVO_FILESYSTEM_DECL error_category {
public:
    error_category(const error_category&) = delete;
    error_category& operator=(const error_category&) = delete;

    virtual const char* name() const noexcept = 0;
    // The portable condition for `ev`; by default (ev, *this).
    virtual error_condition default_error_condition(int ev) const noexcept;
    // default_error_condition(code) == condition.
    virtual bool equivalent(int code, const error_condition& condition) const noexcept;
    // *this == code.category() && code.value() == condition.
    virtual bool equivalent(const error_code& code, int condition) const noexcept;
    virtual std::string message(int ev) const = 0;
    // Copies at most len - 1 characters of message(ev) into buffer and terminates it. Never
    // throws: returns "Message text unavailable" when the text cannot be built.
    virtual const char* message(int ev, char* buffer, std::size_t len) const noexcept;
    // True when ev denotes a failure; by default ev != 0.
    virtual bool failed(int ev) const noexcept { return ev != 0; }

    friend bool operator==(const error_category& lhs, const error_category& rhs) noexcept {
        return rhs.m_id == 0 ? &lhs == &rhs : lhs.m_id == rhs.m_id;
    }
    friend bool operator!=(const error_category& lhs, const error_category& rhs) noexcept {
        return !(lhs == rhs);
    }
    // Orders by identity, then (for identity 0) by address.
    friend bool operator<(const error_category& lhs, const error_category& rhs) noexcept {
        if (lhs.m_id != rhs.m_id)
            return lhs.m_id < rhs.m_id;
        if (lhs.m_id != 0)
            return false;
        return std::less<const error_category*>()(&lhs, &rhs);
    }

protected:
    error_category() noexcept : m_id(0) {}
    explicit constexpr error_category(unsigned long long id) noexcept : m_id(id) {}
    ~error_category() = default;

private:
    unsigned long long m_id;
};
#pragma GCC diagnostic pop

// The category of portable errno values.
KORVO_FILESYSTEM_DECL const error_category& generic_category() noexcept;
// The category of values as the operating system reports them (errno values here).
KORVO_FILESYSTEM_DECL const error_category& system_category() noexcept;

namespace errc {
// The portable error numbers; each equals the platform's errno constant. An enumerator converts
// implicitly to its error_condition (e, generic category), so codes compare with it directly:
//     if (ec == errc::file_exists) ...      // also errc::file_exists == ec, and !=
// The comparison goes through the categories' equivalent(): an errno an operation reports (in
// the system category) equals the enumerator of that number, as the generic code of it does.
enum errc_t {
    success = 0,
    address_family_not_supported = EAFNOSUPPORT,
    address_in_use = EADDRINUSE,
    address_not_available = EADDRNOTAVAIL,
    already_connected = EISCONN,
    argument_list_too_long = E2BIG,
    argument_out_of_domain = EDOM,
    bad_address = EFAULT,
    bad_file_descriptor = EBADF,
    bad_message = EBADMSG,
    broken_pipe = EPIPE,
    connection_aborted = ECONNABORTED,
    connection_already_in_progress = EALREADY,
    connection_refused = ECONNREFUSED,
    connection_reset = ECONNRESET,
    cross_device_link = EXDEV,
    destination_address_required = EDESTADDRREQ,
    device_or_resource_busy = EBUSY,
    directory_not_empty = ENOTEMPTY,
    executable_format_error = ENOEXEC,
    file_exists = EEXIST,
    file_too_large = EFBIG,
    filename_too_long = ENAMETOOLONG,
    function_not_supported = ENOSYS,
    host_unreachable = EHOSTUNREACH,
    identifier_removed = EIDRM,
    illegal_byte_sequence = EILSEQ,
    inappropriate_io_control_operation = ENOTTY,
    interrupted = EINTR,
    invalid_argument = EINVAL,
    invalid_seek = ESPIPE,
    io_error = EIO,
    is_a_directory = EISDIR,
    message_size = EMSGSIZE,
    network_down = ENETDOWN,
    network_reset = ENETRESET,
    network_unreachable = ENETUNREACH,
    no_buffer_space = ENOBUFS,
    no_child_process = ECHILD,
    no_link = ENOLINK,
    no_lock_available = ENOLCK,
    no_message_available = ENODATA,
    no_message = ENOMSG,
    no_protocol_option = ENOPROTOOPT,
    no_space_on_device = ENOSPC,
    no_stream_resources = ENOSR,
    no_such_device_or_address = ENXIO,
    no_such_device = ENODEV,
    no_such_file_or_directory = ENOENT,
    no_such_process = ESRCH,
    not_a_directory = ENOTDIR,
    not_a_socket = ENOTSOCK,
    not_a_stream = ENOSTR,
    not_connected = ENOTCONN,
    not_enough_memory = ENOMEM,
    not_supported = ENOTSUP,
    operation_canceled = ECANCELED,
    operation_in_progress = EINPROGRESS,
    operation_not_permitted = EPERM,
    operation_not_supported = EOPNOTSUPP,
    operation_would_block = EWOULDBLOCK,
    owner_dead = EOWNERDEAD,
    permission_denied = EACCES,
    protocol_error = EPROTO,
    protocol_not_supported = EPROTONOSUPPORT,
    read_only_file_system = EROFS,
    resource_deadlock_would_occur = EDEADLK,
    resource_unavailable_try_again = EAGAIN,
    result_out_of_range = ERANGE,
    state_not_recoverable = ENOTRECOVERABLE,
    stream_timeout = ETIME,
    text_file_busy = ETXTBSY,
    timed_out = ETIMEDOUT,
    too_many_files_open_in_system = ENFILE,
    too_many_files_open = EMFILE,
    too_many_links = EMLINK,
    too_many_symbolic_link_levels = ELOOP,
    value_too_large = EOVERFLOW,
    wrong_protocol_type = EPROTOTYPE
};
} // namespace errc

// A portable error value: (value, category).
class error_condition {
public:
    error_condition() noexcept : m_val(0), m_failed(false), m_cat(&generic_category()) {}
    error_condition(int val, const error_category& cat) noexcept
        : m_val(val), m_failed(cat.failed(val)), m_cat(&cat) {}
    // (e, generic category); implicit, so that an enumerator stands for its condition.
    error_condition(errc::errc_t e) noexcept : error_condition(e, generic_category()) {}

    void assign(int val, const error_category& cat) noexcept {
        m_val = val;
        m_failed = cat.failed(val);
        m_cat = &cat;
    }
    void clear() noexcept { assign(0, generic_category()); }

    int value() const noexcept { return m_val; }
    const error_category& category() const noexcept { return *m_cat; }
    std::string message() const { return m_cat->message(m_val); }
    explicit operator bool() const noexcept { return m_val != 0; }
    bool operator!() const noexcept { return m_val == 0; }

    friend bool operator==(const error_condition& lhs, const error_condition& rhs) noexcept {
        return lhs.m_val == rhs.m_val && *lhs.m_cat == *rhs.m_cat;
    }
    friend bool operator!=(const error_condition& lhs, const error_condition& rhs) noexcept {
        return !(lhs == rhs);
    }
    // Writes the category's name, ':' and the value, such as "generic:2".
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& os,
                                                         const error_condition& condition) {
        return os << condition.category().name() << ':' << condition.value();
    }

private:
    int m_val;
    bool m_failed;
    const error_category* m_cat;
};

// An error value as an operation reports it: (value, category). True when the value is not 0.
class error_code {
public:
    error_code() noexcept : m_val(0), m_failed(false), m_cat(&system_category()) {}
    error_code(int val, const error_category& cat) noexcept
        : m_val(val), m_failed(cat.failed(val)), m_cat(&cat) {}

    void assign(int val, const error_category& cat) noexcept {
        m_val = val;
        m_failed = cat.failed(val);
        m_cat = &cat;
    }
    // Value 0 in the system category.
    void clear() noexcept { assign(0, system_category()); }

    int value() const noexcept { return m_val; }
    const error_category& category() const noexcept { return *m_cat; }
    error_condition default_error_condition() const noexcept {
        return m_cat->default_error_condition(m_val);
    }
    std::string message() const { return m_cat->message(m_val); }
    // The category's failed(value) as computed when the value was set.
    bool failed() const noexcept { return m_failed; }
    explicit operator bool() const noexcept { return m_val != 0; }
    bool operator!() const noexcept { return m_val == 0; }

    friend bool operator==(const error_code& lhs, const error_code& rhs) noexcept {
        return lhs.m_val == rhs.m_val && *lhs.m_cat == *rhs.m_cat;
    }
    friend bool operator!=(const error_code& lhs, const error_code& rhs) noexcept {
        return !(lhs == rhs);
    }
    friend bool operator==(const error_code& code, const error_condition& condition) noexcept {
        return code.category().equivalent(code.value(), condition) ||
               condition.category().equivalent(code, condition.value());
    }
    friend bool operator==(const error_condition& condition, const error_code& code) noexcept {
        return code == condition;
    }
    friend bool operator!=(const error_code& code, const error_condition& condition) noexcept {
        return !(code == condition);
    }
    friend bool operator!=(const error_condition& condition, const error_code& code) noexcept {
        return !(code == condition);
    }
    // Writes the category's name, ':' and the value, such as "system:2".
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& os,
                                                         const error_code& code) {
        return os << code.category().name() << ':' << code.value();
    }

private:
    int m_val;
    bool m_failed;
    const error_category* m_cat;
};

namespace errc {
// (e, generic category).
inline error_code make_error_code(errc_t e) noexcept {
    return error_code(e, generic_category());
}
// The condition (e, generic category).
inline error_condition make_error_condition(errc_t e) noexcept {
    return error_condition(e, generic_category());
}
} // namespace errc

// Conversions for programs that mix these codes with the standard library's. A code keeps its
// value and gets a std::error_category that stands for its korvo category: the same name(),
// message() and default conditions, and equivalent() answering as the korvo category does, so
//     to_std(ec) == std::errc::no_such_file_or_directory
// holds exactly when ec == errc::no_such_file_or_directory. Each korvo category has one such
// adaptor (categories equal by identity share it), made on first use, safely under concurrent
// first calls, and never destroyed. Throws std::bad_alloc only when the adaptor of a category met
// for the first time cannot be allocated; the generic and system categories never allocate.
KORVO_FILESYSTEM_DECL std::error_code to_std(const error_code& code);
// A condition of the generic category becomes the same value in std::generic_category(), so it
// equals the std::errc value of the same number; others get their category's adaptor.
KORVO_FILESYSTEM_DECL std::error_condition to_std(const error_condition& condition);

namespace detail {
// True for 0 and the errno values that have a portable counterpart.
KORVO_FILESYSTEM_DECL bool is_generic_value(int ev) noexcept;
} // namespace detail

} // namespace system
} // namespace korvo

#endif
