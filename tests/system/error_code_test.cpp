#include <korvo/system/error_code.hpp>

#include "support/interpose.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace korvo::system;

namespace {

// Two independent objects claiming the identity of the system category, as a second copy of the
// library loaded into the process would make them.
class same_id_category : public error_category {
public:
    constexpr same_id_category() noexcept : error_category(0x8FAFD21E25C5E09BULL) {}
    const char* name() const noexcept override { return "imposter"; }
    std::string message(int) const override { return "x"; }
};

class anonymous_category : public error_category {
public:
    using error_category::message;
    const char* name() const noexcept override { return "anonymous"; }
    std::string message(int ev) const override {
        if (ev == 99)
            throw std::runtime_error("no text");
        return "message " + std::to_string(ev);
    }
};

} // namespace

TEST(error_category, names_and_singletons) {
    EXPECT_STREQ(generic_category().name(), "generic");
    EXPECT_STREQ(system_category().name(), "system");
    EXPECT_EQ(&generic_category(), &generic_category());
    EXPECT_NE(generic_category(), system_category());
}

TEST(error_category, first_use_from_many_threads_builds_one_instance) {
    std::vector<const error_category*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &system_category(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, &system_category());
}

TEST(error_category, equality_by_identity_or_by_address) {
    static const same_id_category imposter;
    EXPECT_TRUE(imposter == system_category());
    EXPECT_TRUE(system_category() == imposter);
    EXPECT_FALSE(imposter < system_category());
    EXPECT_FALSE(system_category() < imposter);

    static const anonymous_category a, b;
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_NE(a < b, b < a); // a strict order among identity-less categories
}

TEST(error_category, base_equivalent_operations) {
    static const same_id_category imposter;
    // Code's category equals the category by the identity rule, then the values are compared.
    EXPECT_TRUE(imposter.equivalent(error_code(5, system_category()), 5));
    EXPECT_FALSE(imposter.equivalent(error_code(5, system_category()), 6));
    EXPECT_FALSE(imposter.equivalent(error_code(5, generic_category()), 5));
    // default_error_condition(code) == condition.
    EXPECT_TRUE(generic_category().equivalent(ENOENT, error_condition(ENOENT, generic_category())));
}

TEST(error_category, system_default_condition_maps_the_79_generic_values) {
    const int generic[] = {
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
    for (int v : generic) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(detail::is_generic_value(v));
        EXPECT_EQ(system_category().default_error_condition(v),
                  error_condition(v, generic_category()));
    }
    for (int v : {-1, EHWPOISON, ECHRNG, 100000}) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(detail::is_generic_value(v));
        EXPECT_EQ(system_category().default_error_condition(v),
                  error_condition(v, system_category()));
    }
    // The generic category keeps the base behaviour.
    EXPECT_EQ(generic_category().default_error_condition(EHWPOISON),
              error_condition(EHWPOISON, generic_category()));
}

TEST(error_category, messages_are_those_of_strerror) {
    EXPECT_EQ(system_category().message(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(generic_category().message(EACCES), std::strerror(EACCES));
}

TEST(error_category, buffer_message_of_generic_and_system) {
    const std::string full = std::strerror(ENOENT);
    for (const error_category* cat : {&generic_category(), &system_category()}) {
        char buf[8];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(cat->message(ENOENT, buf, 0), buf);
        EXPECT_EQ(buf[0], 'x'); // nothing written

        EXPECT_EQ(cat->message(ENOENT, buf, 1), buf);
        EXPECT_STREQ(buf, "");

        EXPECT_EQ(cat->message(ENOENT, buf, 5), buf);
        EXPECT_EQ(std::string(buf), full.substr(0, 4));

        char big[256];
        std::memset(big, 'x', sizeof big);
        EXPECT_EQ(cat->message(ENOENT, big, sizeof big), big);
        EXPECT_EQ(std::string(big), full);
        // The rest of the first len - 1 bytes is zero-filled.
        for (std::size_t i = full.size(); i < sizeof big; ++i)
            ASSERT_EQ(big[i], '\0') << i;
    }
}

TEST(error_category, buffer_message_of_generic_and_system_allocates_nothing) {
    char whole[256], cut[5], unknown[64];
    const char* texts[3] = {};
    // Every allocation fails: a string built on the way would throw or fall back.
    EXPECT_TRUE(korvo_test::within_allocations(0, [&] {
        texts[0] = generic_category().message(ENOENT, whole, sizeof whole);
        texts[1] = system_category().message(EACCES, cut, sizeof cut);
        texts[2] = system_category().message(12345, unknown, sizeof unknown);
    }));
    EXPECT_EQ(texts[0], whole);
    EXPECT_STREQ(whole, std::strerror(ENOENT));
    EXPECT_EQ(std::string(texts[1]), std::string(std::strerror(EACCES)).substr(0, 4));
    EXPECT_EQ(std::string(texts[2]), std::string(std::strerror(12345)).substr(0, 63));
}

TEST(error_category, base_buffer_message_and_its_fallback) {
    static const anonymous_category cat;
    char buf[32];
    EXPECT_STREQ(cat.message(7, buf, sizeof buf), "message 7");
    EXPECT_STREQ(cat.message(7, buf, 4), "mes");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(cat.message(99, buf, sizeof buf), "Message text unavailable");
    EXPECT_EQ(buf[0], 'x'); // buffer left unchanged
}

TEST(error_code, default_clear_and_truth) {
    error_code ec;
    EXPECT_FALSE(ec);
    EXPECT_TRUE(!ec);
    EXPECT_EQ(ec.value(), 0);
    EXPECT_EQ(ec.category(), system_category());

    ec.assign(ENOENT, generic_category());
    EXPECT_TRUE(ec);
    EXPECT_TRUE(ec.failed());
    ec.clear();
    EXPECT_EQ(ec.value(), 0);
    EXPECT_EQ(&ec.category(), &system_category());

    EXPECT_FALSE(error_code(0, generic_category()));
    EXPECT_TRUE(error_code(-3, generic_category()));
}

TEST(error_code, comparisons) {
    const error_code a(ENOENT, system_category());
    EXPECT_EQ(a, error_code(ENOENT, system_category()));
    EXPECT_NE(a, error_code(ENOENT, generic_category()));
    EXPECT_NE(a, error_code(EACCES, system_category()));
    // A system code equals the portable condition through the system category's mapping.
    EXPECT_TRUE(a == errc::make_error_condition(errc::no_such_file_or_directory));
    EXPECT_TRUE(errc::make_error_condition(errc::no_such_file_or_directory) == a);
    EXPECT_TRUE(a != errc::make_error_condition(errc::permission_denied));
    EXPECT_EQ(a.default_error_condition(), error_condition(ENOENT, generic_category()));
    EXPECT_EQ(errc::make_error_code(errc::file_exists), error_code(EEXIST, generic_category()));
    EXPECT_EQ(a.message(), std::strerror(ENOENT));
}
