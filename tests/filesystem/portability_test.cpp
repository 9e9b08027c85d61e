// Portability checks of single names: every predicate on a table of names, without allocating.
#include <korvo/filesystem/portability.hpp>

#include "support/interpose.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace fs = korvo::filesystem;

namespace {

// Checks which single names the portability predicates accept. One test runs six predicates over a
// table of names while each allocation fails, stores the answers in a flat vector and compares
// them afterwards, when failure messages can be built again. The other tries windows_name on all
// 256 byte values. The columns of a row, the six calls and the six slots per row share one order
// and have to be changed together.
struct row {
    std::string name;
    bool native, posix, windows, portable, directory, file;
};

// The name with its unprintable bytes written as \xNN, for failure messages.
std::string shown(const std::string& name) {
    std::string out = "\"";
    // The loop variable is unsigned so that bytes from 0x80 up compare as large values and print
    // as two digits. As a signed char they would be negative and print with leading Fs.
    for (unsigned char c : name) {
        if (c < 0x20 || c >= 0x7F) {
            // Four characters and the terminator are written, so eight bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

TEST(portability, the_predicates_answer_a_table_of_names_without_allocating) {
    const bool T = true, F = false;
    // Many neighbouring rows differ in a single property. "abc.txt" is a portable file name,
    // "abc.html" is not because four characters follow the period, and "a.b.c" is not because it
    // has two periods, yet portable_name accepts all three. Names with a NUL are given a length,
    // as a plain literal would end there.
    const std::vector<row> rows = {
        // name                       native posix windows portable directory file
        {"", F, F, F, F, F, F},
        {".", T, T, T, T, T, F},
        {"..", T, T, T, T, T, F},
        {"...", T, T, F, F, F, F},
        {"abc", T, T, T, T, T, T},
        {"a-b_C9", T, T, T, T, T, T},
        {"a-", T, T, T, T, T, T},
        {std::string(300, 'x'), T, T, T, T, T, T},
        {" a", F, F, F, F, F, F},
        {" ", F, F, F, F, F, F},
        {"a ", T, F, F, F, F, F},
        {"a b", T, F, T, F, F, F},
        {"a/b", F, F, F, F, F, F},
        {"/", F, F, F, F, F, F},
        {"a\x01", T, F, F, F, F, F},
        {"a\tb", T, F, F, F, F, F},
        {"a\x1F", T, F, F, F, F, F},
        {std::string("a\0b", 3), T, F, F, F, F, F},
        {std::string("\0", 1), T, F, F, F, F, F},
        {"a<b", T, F, F, F, F, F},
        {"a>b", T, F, F, F, F, F},
        {"a:b", T, F, F, F, F, F},
        {"a\"b", T, F, F, F, F, F},
        {"a\\b", T, F, F, F, F, F},
        {"a|b", T, F, F, F, F, F},
        {"a*b", T, F, T, F, F, F},
        {"a?b", T, F, T, F, F, F},
        {"a~b", T, F, T, F, F, F},
        {"a\x7F", T, F, T, F, F, F},
        {"caf\xC3\xA9", T, F, T, F, F, F},
        {"a.", T, T, F, F, F, F},
        {"-a", T, T, T, F, F, F},
        {"-", T, T, T, F, F, F},
        {".a", T, T, T, F, F, F},
        {".txt", T, T, T, F, F, F},
        {"a..b", T, T, T, T, F, F},
        {"a.b", T, T, T, T, F, T},
        {"a.tx", T, T, T, T, F, T},
        {"abc.txt", T, T, T, T, F, T},
        {"abc.html", T, T, T, T, F, F},
        {"a.b.c", T, T, T, T, F, F},
        {std::string(300, 'x') + ".txt", T, T, T, T, F, T},
    };

    // Evaluate every row while each allocation fails: the predicates must neither allocate
    // per call nor build their character sets lazily.
    std::vector<bool> got(rows.size() * 6);
    // The outcome is kept in a flag and asserted later, since the test macros may allocate
    // themselves.
    bool threw = false;
    {
        korvo_test::interposer ip;
        ip.fail_allocations(0, -1);
        try {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // The name is bound by reference because copying one of the 300-character strings
                // would allocate and be mistaken for a failing predicate.
                const std::string& n = rows[i].name;
                got[6 * i + 0] = fs::native(n);
                got[6 * i + 1] = fs::portable_posix_name(n);
                got[6 * i + 2] = fs::windows_name(n);
                got[6 * i + 3] = fs::portable_name(n);
                got[6 * i + 4] = fs::portable_directory_name(n);
                got[6 * i + 5] = fs::portable_file_name(n);
            }
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Allocation is restored before the assertions and trace messages below need it.
        ip.clear_faults();
    }
    // After an exception the remaining answers are still false, so comparing them would only add
    // misleading failures; the test stops here.
    ASSERT_FALSE(threw) << "a predicate allocated";

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(shown(r.name));
        EXPECT_EQ(got[6 * i + 0], r.native) << "native";
        EXPECT_EQ(got[6 * i + 1], r.posix) << "portable_posix_name";
        EXPECT_EQ(got[6 * i + 2], r.windows) << "windows_name";
        EXPECT_EQ(got[6 * i + 3], r.portable) << "portable_name";
        EXPECT_EQ(got[6 * i + 4], r.directory) << "portable_directory_name";
        EXPECT_EQ(got[6 * i + 5], r.file) << "portable_file_name";
    }
}

TEST(portability, windows_name_refuses_exactly_the_control_bytes_and_seven_punctuation) {
    const std::string refused = "<>:\"/\\|";
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // The byte stands between two letters, so the rules for the ends of a name stay out of it:
        // a space or period is refused as the last character but accepted here.
        const std::string name = std::string("a") + c + "b";
        // NUL is covered by the first condition, together with the other 31 control bytes. With
        // the seven punctuation characters that makes 39 refused bytes; the other 217 must be
        // accepted, including 0x7F and those above it.
        const bool expected = !(b < 0x20 || refused.find(c) != std::string::npos);
        EXPECT_EQ(fs::windows_name(name), expected) << "byte " << b;
    }
}
