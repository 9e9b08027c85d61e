// The base behaviours of error_category and the generic and system categories.
#include <korvo/system/error_code.hpp>

#include <cerrno>
#include <cstring>

namespace korvo {
namespace system {

// Keeps the number and stays in this category. system_error_category overrides it to move known
// numbers to the generic category.
error_condition error_category::default_error_condition(int ev) const noexcept {
    return error_condition(ev, *this);
}

// The virtual call translates the code first, so an override of default_error_condition also
// decides this answer: ENOENT in the system category becomes generic ENOENT and equals that
// generic condition.
bool error_category::equivalent(int code, const error_condition& condition) const noexcept {
    return default_error_condition(code) == condition;
}

// Nothing is translated here: the code must already belong to this category and carry the same
// number.
bool error_category::equivalent(const error_code& code, int condition) const noexcept {
    return *this == code.category() && code.value() == condition;
}

namespace {

// Copies at most len - 1 characters of text into buffer, zero-filling the rest.
void copy_message(const char* text, char* buffer, std::size_t len) noexcept {
    // Needs len of at least 1, since len - 1 would wrap at 0; callers deal with 0 and 1 first.
    // strncpy writes no terminator when text fills its space, so the next line adds one: with len
    // 8, "count 12" becomes "count 1".
    std::strncpy(buffer, text, len - 1);
    buffer[len - 1] = '\0';
}

} // namespace

// The result need not point into buffer, as the failure path returns a literal, so callers must
// read the returned pointer.
const char* error_category::message(int ev, char* buffer, std::size_t len) const noexcept {
    if (len == 0)
        return buffer;
    if (len == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    // message(ev) may throw while building its string, and an exception leaving this noexcept
    // function would end the program. A throw comes before the copy, so buffer is then left
    // unwritten.
    try {
        std::string text = message(ev);
        copy_message(text.c_str(), buffer, len);
        return buffer;
    } catch (...) {
        return "Message text unavailable";
    }
}

namespace detail {

namespace {

// Some platforms give two of these names one number, as Linux does with EAGAIN and EWOULDBLOCK.
// The linear search accepts such repeats, where case labels in a switch would not compile.
const int generic_values[] = {
    0,        E2BIG,        EACCES,          EADDRINUSE,      EADDRNOTAVAIL, EAFNOSUPPORT,
    EAGAIN,   EALREADY,     EBADF,           EBADMSG,         EBUSY,         ECANCELED,
    ECHILD,   ECONNABORTED, ECONNREFUSED,    ECONNRESET,      EDEADLK,       EDESTADDRREQ,
    EDOM,     EEXIST,       EFAULT,          EFBIG,           EHOSTUNREACH,  EIDRM,
    EILSEQ,   EINPROGRESS,  EINTR,           EINVAL,          EIO,           EISCONN,
    EISDIR,   ELOOP,        EMFILE,          EMLINK,          EMSGSIZE,      ENAMETOOLONG,
    ENETDOWN, ENETRESET,    ENETUNREACH,     ENFILE,          ENOBUFS,       ENODATA,
    ENODEV,   ENOENT,       ENOEXEC,         ENOLCK,          ENOLINK,       ENOMEM,
    ENOMSG,   ENOPROTOOPT,  ENOSPC,          ENOSR,           ENOSTR,        ENOSYS,
    ENOTCONN, ENOTDIR,      ENOTEMPTY,       ENOTRECOVERABLE, ENOTSOCK,      ENOTSUP,
    ENOTTY,   ENXIO,        EOPNOTSUPP,      EOVERFLOW,       EOWNERDEAD,    EPERM,
    EPIPE,    EPROTO,       EPROTONOSUPPORT, EPROTOTYPE,      ERANGE,        EROFS,
    ESPIPE,   ESRCH,        ETIME,           ETIMEDOUT,       ETXTBSY,       EWOULDBLOCK,
    EXDEV,
};

static_assert(sizeof(generic_values) / sizeof(generic_values[0]) == 79, "0 and 78 constants");

std::string generic_error_category_message(int ev) {
    const char* text = std::strerror(ev);
    return text ? text : "Unknown error";
}

const char* generic_error_category_message(int ev, char* buffer, std::size_t len) noexcept {
    if (len == 0)
        return buffer;
    if (len == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    const char* text = std::strerror(ev);
    if (!text)
        return "Unknown error";
    copy_message(text, buffer, len);
    return buffer;
}

} // namespace

// Zero is in the table, so success also counts as generic.
bool is_generic_value(int ev) noexcept {
    for (int v : generic_values)
        if (v == ev)
            return true;
    return false;
}

class generic_error_category final : public error_category {
public:
    constexpr generic_error_category() noexcept : error_category(0xB2AB117A257EDF0DULL) {}
    const char* name() const noexcept override { return "generic"; }
    std::string message(int ev) const override { return generic_error_category_message(ev); }
    const char* message(int ev, char* buffer, std::size_t len) const noexcept override {
        return generic_error_category_message(ev, buffer, len);
    }
};

class system_error_category final : public error_category {
public:
    constexpr system_error_category() noexcept : error_category(0x8FAFD21E25C5E09BULL) {}
    const char* name() const noexcept override { return "system"; }
    // ENOENT turns into a generic condition, while a number outside the table stays in the system
    // category with its value unchanged.
    error_condition default_error_condition(int ev) const noexcept override {
        return is_generic_value(ev) ? error_condition(ev, generic_category())
                                    : error_condition(ev, *this);
    }
    std::string message(int ev) const override { return generic_error_category_message(ev); }
    const char* message(int ev, char* buffer, std::size_t len) const noexcept override {
        return generic_error_category_message(ev, buffer, len);
    }
};

} // namespace detail

// The instances have trivial destructors: they live until the process ends.
const error_category& generic_category() noexcept {
    // Concurrent first calls wait for one construction.
    static const detail::generic_error_category instance;
    return instance;
}

const error_category& system_category() noexcept {
    static const detail::system_error_category instance;
    return instance;
}

} // namespace system
} // namespace korvo
