// system_error and filesystem_error: the composed what() texts, copies, sharing and degradation
// when memory runs out.
#include <korvo/filesystem/exception.hpp>
#include <korvo/system/system_error.hpp>

#include "support/interpose.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using korvo::filesystem::filesystem_error;
using korvo::filesystem::path;
using namespace korvo::system;

namespace {
// Copied into a string because strerror may reuse its buffer on a later call. Taking the text from
// the C library keeps the expected strings independent of the platform's wording.
const std::string enoent = std::strerror(ENOENT);
} // namespace

TEST(system_error, what_composes_message_and_error) {
    system_error e(error_code(ENOENT, system_category()), "korvo::filesystem::space");
    EXPECT_EQ(std::string(e.what()), "korvo::filesystem::space: " + enoent);
    // Both operands are const char*, so this compares addresses, not characters: the second call
    // must return the buffer that the first one filled.
    EXPECT_EQ(e.what(), e.what()); // cached: the same text
    EXPECT_EQ(e.code(), error_code(ENOENT, system_category()));

    system_error bare(ENOENT, generic_category(), "");
    EXPECT_EQ(std::string(bare.what()), enoent); // no leading ": "
}

TEST(system_error, what_is_whole_after_a_composition_that_ran_out_of_memory) {
    const std::string message = "korvo::filesystem::space";
    const std::string whole = message + ": " + enoent;
    // Fail one allocation at each step of the first what() in turn: it answers the whole text
    // or, failing, the message alone; every later what() answers the whole text.
    for (long k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        system_error e(error_code(ENOENT, system_category()), message);
        // Declared outside the inner block so that the answer outlives the interposer and is
        // checked with allocation back to normal.
        std::string first;
        {
            korvo_test::interposer ip;
            ip.fail_allocations(k, 1);
            const char* text = e.what();
            // The faults are lifted before the text is copied into first, since that copy may
            // allocate too and could take the failure meant for what(). When k exceeds the number
            // of allocations what() makes, no fault fires and first is simply the whole text.
            ip.clear_faults();
            first = text;
        }
        EXPECT_TRUE(first == whole || first == message) << first;
        // The same object is asked again, so a failed composition must not leave a partial text
        // cached.
        EXPECT_EQ(std::string(e.what()), whole);
    }
}

TEST(system_error, copies_never_throw_when_memory_runs_out) {
    // Copying happens while exceptions are thrown and caught, where a second exception would end
    // in std::terminate. The asserts check only the declared promise; the run below exercises the
    // copies with no memory to be had.
    static_assert(std::is_nothrow_copy_constructible_v<system_error>);
    static_assert(std::is_nothrow_copy_assignable_v<system_error>);
    const std::string message = "a message longer than any short-string buffer";
    const system_error e(error_code(ENOENT, system_category()), message);
    const std::string whole = e.what(); // cached
    system_error assigned(EIO, generic_category(), "another message longer than a short string");
    // Caches the EIO text first, so that the assignment below has a stale text to get rid of.
    assigned.what();
    bool copied = korvo_test::within_allocations(0, [&] {
        const system_error copy(e);
        assigned = e;
        EXPECT_EQ(copy.code(), e.code());
    });
    EXPECT_TRUE(copied);
    // The text that could not be copied is composed again, never the old error's.
    EXPECT_EQ(std::string(assigned.what()), whole);
    EXPECT_EQ(std::string(system_error(e).what()), whole);
}

TEST(filesystem_error, what_is_whole_after_a_composition_that_ran_out_of_memory) {
    const std::string message = "korvo::filesystem::rename";
    const std::string plain = message + ": " + enoent;
    const std::string whole = plain + ": \"a-path-longer-than-a-short-string\"";
    for (long k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        // Built before the interposer exists, so the faults can hit only the composition in
        // what(), not the making of the paths.
        filesystem_error e(message, path("a-path-longer-than-a-short-string"),
                           error_code(ENOENT, system_category()));
        std::string first;
        {
            korvo_test::interposer ip;
            ip.fail_allocations(k, 1);
            const char* text = e.what();
            ip.clear_faults();
            first = text;
        }
        // Composition may stop at three points: the message alone, message plus error text, or
        // everything including the quoted path. Any other prefix would be a torn text.
        EXPECT_TRUE(first == whole || first == plain || first == message) << first;
        EXPECT_EQ(std::string(e.what()), whole);
        // A copy made afterwards shares the record and its text.
        const filesystem_error copy(e);
        EXPECT_EQ(std::string(copy.what()), whole);
    }
}

TEST(filesystem_error, what_with_none_one_and_two_paths) {
    const error_code ec(ENOENT, system_category());
    const std::string head = "korvo::filesystem::rename: " + enoent;

    filesystem_error none("korvo::filesystem::rename", ec);
    EXPECT_EQ(std::string(none.what()), head);

    filesystem_error one("korvo::filesystem::rename", path("a"), ec);
    EXPECT_EQ(std::string(one.what()), head + ": \"a\"");

    filesystem_error two("korvo::filesystem::rename", path("a"), path("b"), ec);
    EXPECT_EQ(std::string(two.what()), head + ": \"a\", \"b\"");
    EXPECT_EQ(two.path1().native(), "a");
    EXPECT_EQ(two.path2().native(), "b");
    EXPECT_EQ(two.code(), ec);

    // The second path is shown even when the first is empty.
    filesystem_error second_only("korvo::filesystem::rename", path(), path("b"), ec);
    // The ": " belongs to the first path and the ", " to the second, so an empty first path leaves
    // head followed directly by , "b".
    EXPECT_EQ(std::string(second_only.what()), head + ", \"b\"");
}

TEST(filesystem_error, paths_are_shown_as_stored_without_escaping) {
    // The stored path is a "q"\b, and what() puts it between quotes with its inner quotes and
    // backslash unchanged.
    filesystem_error e("m", path("a \"q\"\\b"), error_code(EIO, system_category()));
    EXPECT_EQ(std::string(e.what()), "m: " + std::string(std::strerror(EIO)) + ": \"a \"q\"\\b\"");
}

TEST(filesystem_error, copies_share_one_record_and_one_text) {
    filesystem_error original("m", path("p"), error_code(EIO, system_category()));
    filesystem_error copy(original);
    const char* text = original.what();
    // An address comparison again. The copy was made before any text existed, so equal pointers
    // mean the text is kept in the shared record and not in each object.
    EXPECT_EQ(copy.what(), text); // composed once, shared
    EXPECT_EQ(&copy.path1(), &original.path1());

    // Starts with a different message and code, so the checks after the assignment can't pass on
    // leftovers.
    filesystem_error assigned("other", error_code(EPERM, system_category()));
    assigned = original;
    EXPECT_EQ(assigned.what(), text);
    EXPECT_EQ(assigned.code(), original.code());
}

TEST(filesystem_error, copies_made_and_destroyed_on_many_threads) {
    filesystem_error original("m", path("p"), path("q"), error_code(EIO, system_category()));
    // Composed before the threads start, so they contend only over copying and destroying, not
    // over the first what().
    const std::string expected = original.what();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Eight threads make 2 copies in each of 10000 rounds, 160000 in all, sharing one
            // record. A lost update to its ownership count could free it while original still uses
            // it.
            for (int i = 0; i < 10000; ++i) {
                filesystem_error c(original);
                filesystem_error d(c);
                (void)d;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(expected, original.what());
}

TEST(filesystem_error, is_caught_as_system_error_and_runtime_error) {
    try {
        throw filesystem_error("m", path("p"), error_code(EIO, system_category()));
    } catch (const system_error& e) {
        EXPECT_EQ(e.code().value(), EIO);
        // Caught by reference, so the object isn't sliced and the path still appears through the
        // base type.
        EXPECT_NE(std::string(e.what()).find("\"p\""), std::string::npos); // virtual what()
    }
    try {
        throw filesystem_error("m", error_code(EIO, system_category()));
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "m: " + std::string(std::strerror(EIO)));
    }
}

TEST(filesystem_error, degrades_to_a_record_less_exception_when_the_record_cannot_be_made) {
    const error_code ec(EIO, system_category());
    const std::string plain = "m: " + std::string(std::strerror(EIO));
    const path long_path("a path long enough to need its own allocation");
    bool degraded = false;
    // Fail one allocation at each position in turn: the record's (or its paths') allocation
    // must never make construction fail; only the base exception's own text may.
    for (long k = 0; k < 8 && !degraded; ++k) {
        korvo_test::interposer ip;
        ip.fail_allocations(k, 1);
        try {
            filesystem_error e("m", long_path, ec);
            ip.clear_faults();
            // long_path isn't empty, so an empty path1() can only mean that the record was lost.
            // The code and message survive in the base, which is why what() still gives plain.
            if (e.path1().empty()) {
                degraded = true;
                EXPECT_EQ(std::string(e.what()), plain);
                filesystem_error copy(e);
                EXPECT_EQ(std::string(copy.what()), plain);
                // Its text lives in the system_error part; copying it must not throw either.
                ip.fail_allocations(0, -1);
                filesystem_error copy_without_memory(e);
                ip.clear_faults();
                EXPECT_EQ(std::string(copy_without_memory.what()), plain);
            } else {
                // Reached when the fault didn't cost the exception its record; the text must then
                // include the path.
                EXPECT_EQ(std::string(e.what()), plain + ": \"" + long_path.native() + "\"");
            }
        } catch (const std::bad_alloc&) {
            // The failed allocation was the message text of the base exception.
        }
    }
    // Without this the test could pass having never hit the record's allocation, for instance if
    // every k ended in bad_alloc or an intact record.
    EXPECT_TRUE(degraded);
}
