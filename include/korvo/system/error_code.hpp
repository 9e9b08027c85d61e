// Error values as (number, category) pairs and the generic and system categories.
#ifndef KORVO_SYSTEM_ERROR_CODE_HPP
#define KORVO_SYSTEM_ERROR_CODE_HPP

#include <korvo/config.hpp>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

namespace korvo {
namespace system {

class error_code;
class error_condition;

// How to read an error number. Categories compare by identity when the right-hand one has a
// non-zero identity, and by address otherwise. Instances are never destroyed through the base.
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

// The category of portable errno values.
KORVO_FILESYSTEM_DECL const error_category& generic_category() noexcept;
// The category of values as the operating system reports them (errno values here).
KORVO_FILESYSTEM_DECL const error_category& system_category() noexcept;

// A portable error value: (value, category).
class error_condition {
public:
    error_condition() noexcept : m_val(0), m_failed(false), m_cat(&generic_category()) {}
    error_condition(int val, const error_category& cat) noexcept
        : m_val(val), m_failed(cat.failed(val)), m_cat(&cat) {}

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

private:
    int m_val;
    bool m_failed;
    const error_category* m_cat;
};

namespace errc {
// The portable error numbers; each equals the platform's errno constant.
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

// (e, generic category).
inline error_code make_error_code(errc_t e) noexcept {
    return error_code(e, generic_category());
}
// The condition (e, generic category).
inline error_condition make_error_condition(errc_t e) noexcept {
    return error_condition(e, generic_category());
}
} // namespace errc

namespace detail {
// True for 0 and the errno values that have a portable counterpart.
KORVO_FILESYSTEM_DECL bool is_generic_value(int ev) noexcept;
} // namespace detail

} // namespace system
} // namespace korvo

#endif
