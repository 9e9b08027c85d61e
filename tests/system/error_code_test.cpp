// Error categories, codes and conditions: identities, default conditions, messages, comparisons
// with the errc enumerators and the stream output.
#include <korvo/system/error_code.hpp>

#include "support/interpose.hpp"
#include "system/portable_errnos.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace korvo::system;

namespace {

// Two independent objects claiming the identity of the system category, as a second copy of the
// library loaded into the process would make them.
class same_id_category : public error_category {
public:
    // The base class compares this number instead of the object's address, so the equality tests
    // below hold only while it is the same number that the library gives its system category.
    constexpr same_id_category() noexcept : error_category(0x8FAFD21E25C5E09BULL) {}
    const char* name() const noexcept override { return "imposter"; }
    std::string message(int) const override { return "x"; }
};

// Passes no identity to the base, so two objects of this class are equal only when they are the
// same object. The using declaration keeps the base's buffer overload of message() visible, which
// the override of the one-argument form would otherwise hide.
class anonymous_category : public error_category {
public:
    using error_category::message;
    const char* name() const noexcept override { return "anonymous"; }
    std::string message(int ev) const override {
        // One value has to throw so that a test can drive the buffer overload into its fallback.
        // Other values give a predictable text, such as "message 7" for 7.
        if (ev == 99)
            throw std::runtime_error("no text");
        return "message " + std::to_string(ev);
    }
};

} // namespace

TEST(error_category, names_and_singletons) {
    EXPECT_STREQ(generic_category().name(), "generic");
    EXPECT_STREQ(system_category().name(), "system");
    // Compares addresses, so each call has to return the same object, while the next line goes
    // through the categories' own comparison.
    EXPECT_EQ(&generic_category(), &generic_category());
    EXPECT_NE(generic_category(), system_category());
}

TEST(error_category, first_use_from_many_threads_builds_one_instance) {
    // Sized before the threads start: each thread writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<const error_category*> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &system_category(); });
    // Joining first makes the threads' writes visible to the loop that reads them.
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, &system_category());
}

TEST(error_category, equality_by_identity_or_by_address) {
    // Both orders of operands are checked, since the identity rule must not depend on which object
    // is asked. Equal categories must also not sort before one another, or an ordered container
    // would hold them as two keys.
    static const same_id_category imposter;
    EXPECT_TRUE(imposter == system_category());
    EXPECT_TRUE(system_category() == imposter);
    EXPECT_FALSE(imposter < system_category());
    EXPECT_FALSE(system_category() < imposter);

    static const anonymous_category a, b;
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    // Which object comes first is left open; the test asks only that exactly one of the two
    // comparisons is true.
    EXPECT_NE(a < b, b < a); // a strict order among identity-less categories
}

TEST(error_category, base_equivalent_operations) {
    // This class overrides neither form of equivalent(), so the calls below reach the base
    // implementation. The first matches by identity and value, the second differs only in the
    // value (5 against 6), the third only in the category.
    static const same_id_category imposter;
    // Code's category equals the category by the identity rule, then the values are compared.
    EXPECT_TRUE(imposter.equivalent(error_code(5, system_category()), 5));
    EXPECT_FALSE(imposter.equivalent(error_code(5, system_category()), 6));
    EXPECT_FALSE(imposter.equivalent(error_code(5, generic_category()), 5));
    // default_error_condition(code) == condition.
    EXPECT_TRUE(generic_category().equivalent(ENOENT, error_condition(ENOENT, generic_category())));
}

TEST(error_category, system_default_condition_maps_the_79_generic_values) {
    // Fails the build when an entry is added to or dropped from the table without this count being
    // revisited.
    static_assert(std::size(korvo_test::portable_errnos) == 79, "0 and 78 constants");
    for (int v : korvo_test::portable_errnos) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(detail::is_generic_value(v));
        EXPECT_EQ(system_category().default_error_condition(v),
                  error_condition(v, generic_category()));
    }
    // Values outside the portable set keep the system category in their default condition, which
    // is why they can equal no generic condition later on.
    for (int v : korvo_test::non_portable_errnos) {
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
    // Copied into a string at once, because strerror may reuse its storage on a later call.
    const std::string full = std::strerror(ENOENT);
    for (const error_category* cat : {&generic_category(), &system_category()}) {
        char buf[8];
        // The filler makes an untouched byte distinguishable from a written terminator.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(cat->message(ENOENT, buf, 0), buf);
        EXPECT_EQ(buf[0], 'x'); // nothing written

        // With a length of 1 there is room for the terminator alone, so the text is cut to
        // nothing.
        EXPECT_EQ(cat->message(ENOENT, buf, 1), buf);
        EXPECT_STREQ(buf, "");

        // The length counts the terminator: 5 bytes hold the first 4 characters and a zero.
        EXPECT_EQ(cat->message(ENOENT, buf, 5), buf);
        EXPECT_EQ(std::string(buf), full.substr(0, 4));

        char big[256];
        // Filled again so that the zeros found after the text can only come from the call.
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
        // Only pointers are stored while allocations fail. The checks that build strings wait
        // until the lambda has returned, as they may allocate themselves.
        texts[0] = generic_category().message(ENOENT, whole, sizeof whole);
        texts[1] = system_category().message(EACCES, cut, sizeof cut);
        // A number without an errno name, so the path for unknown values has to work without
        // allocating too.
        texts[2] = system_category().message(12345, unknown, sizeof unknown);
    }));
    EXPECT_EQ(texts[0], whole);
    EXPECT_STREQ(whole, std::strerror(ENOENT));
    EXPECT_EQ(std::string(texts[1]), std::string(std::strerror(EACCES)).substr(0, 4));
    // At most 63 characters fit beside the terminator in 64 bytes; substr leaves a shorter text
    // whole.
    EXPECT_EQ(std::string(texts[2]), std::string(std::strerror(12345)).substr(0, 63));
}

TEST(error_category, base_buffer_message_and_its_fallback) {
    static const anonymous_category cat;
    char buf[32];
    EXPECT_STREQ(cat.message(7, buf, sizeof buf), "message 7");
    // Four bytes hold "mes" and the terminator.
    EXPECT_STREQ(cat.message(7, buf, 4), "mes");
    std::memset(buf, 'x', sizeof buf);
    // message(99) throws inside the base overload, which answers with a fixed text held elsewhere.
    // Callers must therefore read the returned pointer and not their own buffer.
    EXPECT_STREQ(cat.message(99, buf, sizeof buf), "Message text unavailable");
    EXPECT_EQ(buf[0], 'x'); // buffer left unchanged
}

TEST(error_code, default_clear_and_truth) {
    error_code ec;
    EXPECT_FALSE(ec);
    EXPECT_TRUE(!ec);
    EXPECT_EQ(ec.value(), 0);
    EXPECT_EQ(ec.category(), system_category());

    // Starts from the generic category so that clear() has to restore the system category as well
    // as the zero value.
    ec.assign(ENOENT, generic_category());
    EXPECT_TRUE(ec);
    EXPECT_TRUE(ec.failed());
    ec.clear();
    EXPECT_EQ(ec.value(), 0);
    EXPECT_EQ(&ec.category(), &system_category());

    // Truth depends on the value here: zero is no failure in the generic category either, and a
    // negative value is one.
    EXPECT_FALSE(error_code(0, generic_category()));
    EXPECT_TRUE(error_code(-3, generic_category()));
}

TEST(error_code, comparisons) {
    const error_code a(ENOENT, system_category());
    // Two codes are equal only when value and category both agree; the next two lines change one
    // of them at a time.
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

TEST(errc, enumerators_stand_for_their_generic_conditions) {
    static_assert(std::is_convertible_v<errc::errc_t, error_condition>);
    static_assert(std::is_nothrow_constructible_v<error_condition, errc::errc_t>);
    // Only conditions: a code is never made from an enumerator, nor a condition from an int.
    static_assert(!std::is_convertible_v<errc::errc_t, error_code>);
    static_assert(!std::is_convertible_v<int, error_condition>);
    static_assert(std::is_same_v<decltype(error_code() == errc::file_exists), bool>);
    static_assert(std::is_same_v<decltype(errc::file_exists != error_code()), bool>);
    static_assert(noexcept(error_code() == errc::file_exists));

    // Copy initialisation compiles only because the conversion from the enumerator is implicit.
    const error_condition c = errc::file_exists;
    EXPECT_EQ(c, error_condition(EEXIST, generic_category()));
    EXPECT_TRUE(c == errc::file_exists);
    EXPECT_TRUE(errc::file_exists == c);
    EXPECT_TRUE(c != errc::permission_denied);
    // Conditions compare strictly: the same number in another category is another condition.
    EXPECT_TRUE(error_condition(EEXIST, system_category()) != errc::file_exists);
    EXPECT_TRUE(errc::file_exists != error_condition(EEXIST, system_category()));
    // Two codes still compare by value and category, not by equivalence.
    EXPECT_NE(error_code(EEXIST, system_category()), errc::make_error_code(errc::file_exists));
}

TEST(errc, codes_of_both_categories_equal_their_enumerator_either_way_round) {
    for (int v : korvo_test::portable_errnos) {
        SCOPED_TRACE(v);
        const auto e = static_cast<errc::errc_t>(v);
        // The counterexample has to differ from the value under test, so EIO, which is io_error
        // itself, is paired with permission_denied.
        const errc::errc_t other = v == EIO ? errc::permission_denied : errc::io_error;
        // The system code reaches the enumerator through its default condition, the generic code
        // directly, and both must give the same answers.
        for (const error_code& code :
             {error_code(v, system_category()), errc::make_error_code(e)}) {
            SCOPED_TRACE(code.category().name());
            EXPECT_TRUE(code == e);
            EXPECT_TRUE(e == code);
            EXPECT_FALSE(code != e);
            EXPECT_FALSE(e != code);
            EXPECT_FALSE(code == other);
            EXPECT_FALSE(other == code);
            EXPECT_TRUE(code != other);
            EXPECT_TRUE(other != code);
        }
    }
    // A default code is 0 in the system category, which maps to the generic 0 that success stands
    // for.
    EXPECT_TRUE(error_code() == errc::success);
}

TEST(errc, values_without_a_portable_counterpart_equal_no_enumerator) {
    for (int v : korvo_test::non_portable_errnos) {
        SCOPED_TRACE(v);
        const error_code code(v, system_category());
        // Checks each value against the whole portable table, 0 included, so an unmapped value is
        // not taken for success either.
        for (int p : korvo_test::portable_errnos) {
            const auto e = static_cast<errc::errc_t>(p);
            EXPECT_TRUE(code != e) << p;
            EXPECT_TRUE(e != code) << p;
        }
        // Not even a generic condition of the same number.
        EXPECT_TRUE(code != error_condition(v, generic_category()));
    }
}

TEST(error_code, written_to_streams_as_category_and_value) {
    static const anonymous_category anonymous;
    std::ostringstream out;
    out << error_code(ENOENT, system_category()) << ' ' << errc::make_error_code(errc::file_exists)
        << ' ' << error_code(-1, anonymous) << ' ' << error_code() << ' '
        << error_condition(errc::permission_denied) << ' '
        << error_condition(EHWPOISON, system_category());
    // Numbers are built from the macros because errno values differ between platforms.
    EXPECT_EQ(out.str(), "system:" + std::to_string(ENOENT) + " generic:" + std::to_string(EEXIST) +
                             " anonymous:-1 system:0 generic:" + std::to_string(EACCES) +
                             " system:" + std::to_string(EHWPOISON));

    // Category names are narrow strings, so the wide stream exercises their widening.
    std::wostringstream wide;
    wide << error_code(ENOENT, system_category()) << L' ' << error_condition(errc::io_error);
    EXPECT_EQ(wide.str(),
              L"system:" + std::to_wstring(ENOENT) + L" generic:" + std::to_wstring(EIO));

    // The stream's state and format apply to the value as to any int.
    std::ostringstream hex;
    // The decimal value 26 is 1a in hexadecimal, so a stream that ignored the flag would print 26.
    hex << std::hex << error_code(26, system_category());
    EXPECT_EQ(hex.str(), "system:1a");

    // Test failures print codes this way too.
    EXPECT_EQ(testing::PrintToString(error_code(EIO, system_category())),
              "system:" + std::to_string(EIO));
}
