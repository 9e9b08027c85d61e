// Conversion of codes and conditions to the standard library's: the adaptors' names, messages,
// identities and lifetime, and comparisons that answer as korvo's do.
#include <korvo/filesystem/path_traits.hpp>
#include <korvo/system/error_code.hpp>

#include "support/interpose.hpp"
#include "system/portable_errnos.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

using namespace korvo::system;

namespace {

class anonymous_category : public error_category {
public:
    explicit anonymous_category(const char* name = "fresh") noexcept : m_name(name) {}
    const char* name() const noexcept override { return m_name; }
    std::string message(int ev) const override { return std::string(m_name) + std::to_string(ev); }

private:
    const char* m_name;
};

// A second object with the system category's identity, as another copy of the library makes.
class same_id_as_system : public error_category {
public:
    constexpr same_id_as_system() noexcept : error_category(0x8FAFD21E25C5E09BULL) {}
    const char* name() const noexcept override { return "imposter"; }
    std::string message(int) const override { return "imposter"; }
};

class identified_category : public error_category {
public:
    constexpr identified_category() noexcept : error_category(0x5EC0DE) {}
    const char* name() const noexcept override { return "identified"; }
    std::string message(int) const override { return "identified"; }
};

// A category of codes from an older interface: its code 7 means "file exists", and its code 9
// both "no such file" and "not a directory", which no single default condition can say.
class legacy_category : public error_category {
public:
    const char* name() const noexcept override { return "legacy"; }
    std::string message(int ev) const override { return "legacy " + std::to_string(ev); }
    error_condition default_error_condition(int ev) const noexcept override {
        return ev == 7 ? error_condition(errc::file_exists) : error_condition(ev, *this);
    }
    bool equivalent(int code, const error_condition& condition) const noexcept override {
        if (code == 9)
            return condition == errc::no_such_file_or_directory ||
                   condition == errc::not_a_directory;
        return error_category::equivalent(code, condition);
    }
};

// A category of conditions only: its condition 1 holds every code that means "not there".
class missing_category : public error_category {
public:
    const char* name() const noexcept override { return "missing"; }
    std::string message(int) const override { return "not there"; }
    bool equivalent(const error_code& code, int condition) const noexcept override {
        return condition == 1 &&
               (code == errc::no_such_file_or_directory || code == errc::not_a_directory);
    }
};

} // namespace

TEST(to_std, forms) {
    static_assert(std::is_same_v<decltype(to_std(error_code())), std::error_code>);
    static_assert(std::is_same_v<decltype(to_std(error_condition())), std::error_condition>);
}

TEST(to_std, codes_keep_value_name_and_messages) {
    static const anonymous_category anonymous("anonymous");
    const error_code codes[] = {error_code(ENOENT, system_category()),
                                errc::make_error_code(errc::file_exists),
                                error_code(EHWPOISON, system_category()),
                                error_code(2, korvo::filesystem::codecvt_error_category()),
                                error_code(-4, anonymous),
                                error_code()};
    for (const error_code& code : codes) {
        SCOPED_TRACE(testing::PrintToString(code));
        const std::error_code converted = to_std(code);
        EXPECT_EQ(converted.value(), code.value());
        EXPECT_STREQ(converted.category().name(), code.category().name());
        EXPECT_EQ(converted.message(), code.message());
        EXPECT_EQ(static_cast<bool>(converted), static_cast<bool>(code));
    }
    EXPECT_STREQ(to_std(error_code()).category().name(), "system");
    EXPECT_STREQ(to_std(errc::make_error_code(errc::io_error)).category().name(), "generic");
    EXPECT_STREQ(
        to_std(error_code(1, korvo::filesystem::codecvt_error_category())).category().name(),
        "codecvt");

    // A program that throws the standard exception reads the same text.
    const std::system_error thrown(to_std(error_code(EACCES, system_category())), "open");
    EXPECT_NE(std::string(thrown.what()).find(system_category().message(EACCES)),
              std::string::npos);
    EXPECT_TRUE(thrown.code() == std::errc::permission_denied);
}

TEST(to_std, one_adaptor_per_category) {
    static const anonymous_category a("a"), b("b");
    static const identified_category identified, identified_twin;
    static const same_id_as_system imposter;
    auto category_of = [](const error_code& code) { return &to_std(code).category(); };

    EXPECT_EQ(category_of(error_code(1, a)), category_of(error_code(2, a)));
    EXPECT_NE(category_of(error_code(1, a)), category_of(error_code(1, b)));
    EXPECT_TRUE(to_std(error_code(1, a)) == to_std(error_code(1, a)));
    EXPECT_TRUE(to_std(error_code(1, a)) != to_std(error_code(1, b)));
    // Categories equal by identity share one, as their codes are equal.
    EXPECT_EQ(category_of(error_code(1, identified)), category_of(error_code(1, identified_twin)));
    EXPECT_TRUE(to_std(error_code(1, identified)) == to_std(error_code(1, identified_twin)));
    // A second system category shares the system adaptor, which speaks for this library's own.
    EXPECT_EQ(category_of(error_code(ENOENT, imposter)),
              category_of(error_code(ENOENT, system_category())));
    EXPECT_STREQ(to_std(error_code(ENOENT, imposter)).category().name(), "system");
    // None of them is the standard library's own.
    EXPECT_NE(category_of(error_code(1, system_category())), &std::system_category());
    EXPECT_NE(category_of(errc::make_error_code(errc::io_error)), &std::generic_category());
    EXPECT_NE(category_of(error_code(1, system_category())),
              category_of(errc::make_error_code(errc::io_error)));
}

TEST(to_std, every_portable_code_equals_its_std_errc) {
    for (int v : korvo_test::portable_errnos) {
        SCOPED_TRACE(v);
        const auto e = static_cast<std::errc>(v);
        const std::errc other = v == EIO ? std::errc::permission_denied : std::errc::io_error;
        for (const error_code& code :
             {error_code(v, system_category()), error_code(v, generic_category())}) {
            SCOPED_TRACE(code.category().name());
            const std::error_code converted = to_std(code);
            EXPECT_TRUE(converted == e);
            EXPECT_TRUE(e == converted);
            EXPECT_FALSE(converted != e);
            EXPECT_FALSE(converted == other);
            EXPECT_TRUE(converted != other);
            EXPECT_TRUE(other != converted);
            EXPECT_TRUE(converted.default_error_condition() == std::make_error_condition(e));
        }
        // A generic condition becomes the standard generic condition itself.
        const std::error_condition condition = to_std(error_condition(v, generic_category()));
        EXPECT_EQ(&condition.category(), &std::generic_category());
        EXPECT_TRUE(condition == e);
        EXPECT_TRUE(condition == std::make_error_condition(e));
    }
    for (int v : korvo_test::non_portable_errnos) {
        SCOPED_TRACE(v);
        const std::error_code converted = to_std(error_code(v, system_category()));
        EXPECT_TRUE(converted != std::error_condition(v, std::generic_category()));
        EXPECT_EQ(&converted.default_error_condition().category(), &converted.category());
        const std::error_condition condition = to_std(error_condition(v, system_category()));
        EXPECT_EQ(&condition.category(), &converted.category());
        EXPECT_TRUE(converted == condition);
    }
}

TEST(to_std, comparisons_answer_as_korvo_does) {
    static const legacy_category legacy;
    static const missing_category missing;
    const error_code codes[] = {error_code(ENOENT, system_category()),
                                error_code(ENOTDIR, system_category()),
                                error_code(EHWPOISON, system_category()),
                                errc::make_error_code(errc::file_exists),
                                error_code(EEXIST, system_category()),
                                error_code(7, legacy),
                                error_code(8, legacy),
                                error_code(9, legacy),
                                error_code(1, korvo::filesystem::codecvt_error_category())};
    const error_condition conditions[] = {
        errc::no_such_file_or_directory,
        errc::file_exists,
        errc::not_a_directory,
        error_condition(EHWPOISON, system_category()),
        error_condition(8, legacy),
        error_condition(1, missing),
        error_condition(2, missing),
        error_condition(1, korvo::filesystem::codecvt_error_category())};
    int equal = 0;
    for (const error_code& code : codes) {
        for (const error_condition& condition : conditions) {
            SCOPED_TRACE(testing::PrintToString(code) + " against " +
                         testing::PrintToString(condition));
            const bool expected = code == condition;
            equal += expected;
            EXPECT_EQ(to_std(code) == to_std(condition), expected);
            EXPECT_EQ(to_std(condition) == to_std(code), expected);
            EXPECT_EQ(to_std(code) != to_std(condition), !expected);
        }
    }
    // The grid holds both answers, through each kind of equivalence.
    EXPECT_EQ(equal, 13);
    // Through the code's category: its default condition, or its own equivalent().
    EXPECT_TRUE(to_std(error_code(7, legacy)) == std::errc::file_exists);
    EXPECT_TRUE(to_std(error_code(9, legacy)) == std::errc::no_such_file_or_directory);
    EXPECT_TRUE(to_std(error_code(9, legacy)) == std::errc::not_a_directory);
    // Through the condition's category.
    EXPECT_TRUE(to_std(error_code(ENOTDIR, system_category())) ==
                to_std(error_condition(1, missing)));
    EXPECT_FALSE(to_std(error_code(EEXIST, system_category())) ==
                 to_std(error_condition(1, missing)));
    // Codes of the standard library's generic category meet converted conditions too.
    EXPECT_TRUE(std::make_error_code(std::errc::not_a_directory) ==
                to_std(error_condition(1, missing)));
}

TEST(to_std, adaptors_are_made_once_under_concurrent_first_use) {
    // Categories met for the first time by all threads at once, in the same order, so that the
    // first uses collide.
    constexpr int categories_n = 64, threads_n = 8;
    static const anonymous_category categories[categories_n];
    std::vector<std::vector<const std::error_category*>> seen(threads_n);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_n; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads_n) {
            }
            for (const anonymous_category& cat : categories)
                seen[t].push_back(&to_std(error_code(t, cat)).category());
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < categories_n; ++i) {
        const std::error_category* adaptor = &to_std(error_code(0, categories[i])).category();
        for (int t = 0; t < threads_n; ++t)
            ASSERT_EQ(seen[t][i], adaptor) << "thread " << t << ", category " << i;
        for (int j = 0; j < i; ++j)
            ASSERT_NE(seen[0][j], adaptor) << "categories " << j << " and " << i;
    }
}

TEST(to_std, only_a_new_category_allocates) {
    static const anonymous_category fresh("fresh");
    std::error_code converted[4];
    std::error_condition condition;
    EXPECT_TRUE(korvo_test::within_allocations(0, [&] {
        converted[0] = to_std(error_code(ENOENT, system_category()));
        converted[1] = to_std(errc::make_error_code(errc::io_error));
        condition = to_std(error_condition(errc::io_error));
        converted[2] = to_std(error_code(EIO, system_category()));
    }));
    EXPECT_TRUE(converted[0] == std::errc::no_such_file_or_directory);
    EXPECT_TRUE(converted[2] == condition);
    EXPECT_FALSE(
        korvo_test::within_allocations(0, [&] { converted[3] = to_std(error_code(1, fresh)); }));
    // The failure left nothing half made: the next call makes the adaptor, then none is made again.
    const std::error_category* adaptor = &to_std(error_code(1, fresh)).category();
    EXPECT_STREQ(adaptor->name(), "fresh");
    EXPECT_TRUE(
        korvo_test::within_allocations(0, [&] { converted[3] = to_std(error_code(2, fresh)); }));
    EXPECT_EQ(&converted[3].category(), adaptor);
}

namespace {

// Checks, while the process exits, codes converted after it was built: it is destroyed after
// every static object made later, so an adaptor freed or destroyed at exit is used after its end
// (which the sanitizers report).
struct exit_check {
    std::error_code codes[2];
    ~exit_check() {
        const bool ok = std::string(codes[0].category().name()) == "system" &&
                        codes[0] == std::errc::no_such_file_or_directory &&
                        codes[1].message() == "late1" &&
                        std::string(codes[1].category().name()) == "late";
        ::_exit(ok ? 0 : 1);
    }
};

} // namespace

TEST(to_std, adaptors_outlive_the_static_objects_of_the_program) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        static const anonymous_category late("late");
        static exit_check check;
        check.codes[0] = to_std(error_code(ENOENT, system_category()));
        check.codes[1] = to_std(error_code(1, late));
        std::exit(2); // runs the static destructors; exit_check's ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
