// The errno values that have a portable counterpart: 0 and one value per errc enumerator (values
// that two names share on this platform, such as EAGAIN and EWOULDBLOCK, stand once or twice).
#ifndef KORVO_TESTS_SYSTEM_PORTABLE_ERRNOS_HPP
#define KORVO_TESTS_SYSTEM_PORTABLE_ERRNOS_HPP

#include <cerrno>

namespace korvo_test {

inline constexpr int portable_errnos[] = {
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
    EXDEV};

// Values an operation may report that have no portable counterpart.
inline constexpr int non_portable_errnos[] = {EDQUOT, EHWPOISON, ECHRNG, -1, 100000};

} // namespace korvo_test

#endif
