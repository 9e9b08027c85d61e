// Conversion of path text: narrow copies, both facet directions and the codecvt category.
#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>
#include <korvo/filesystem/path_traits.hpp>
#include <korvo/system/system_error.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo::system::system_error;
using codecvt_type = std::codecvt<wchar_t, char, std::mbstate_t>;
using result = std::codecvt_base::result;
using korvo_test::thrown_by;

// Checks how path text is converted between char and wchar_t and how failures are reported. Two
// facets drive the tests: the shared UTF-8 facet returned here, for real octets, and a recording
// facet that converts nothing but shows how the conversion called it. Targets usually hold some
// text beforehand, so a test can tell appending from overwriting and see that a failure leaves
// them unchanged. The closing tests cover the error category whose codes those failures carry. The
// static facet is built with a reference count of 1, so no locale ever deletes it.
const fs::detail::utf8_codecvt_facet& utf8() {
    static const fs::detail::utf8_codecvt_facet facet(1);
    return facet;
}

// Takes a long so that a test can pass values outside Unicode, such as 0x4000000 or -1. They
// survive the cast only where wchar_t is a signed type of 32 bits.
std::wstring repeat(std::size_t n, long value) {
    return std::wstring(n, static_cast<wchar_t>(value));
}

// Answers every conversion with a fixed result and produces nothing; records how it was called.
class recording_facet : public codecvt_type {
public:
    // The count of 1 passed to the base keeps locales from deleting the facet, so tests can hold
    // it as a local object.
    explicit recording_facet(result answer) : codecvt_type(1), m_answer(answer) {}

    // The records are mutable because the conversion functions that write them are const. The -1
    // in the two sizes means that no call has been made, as a real call gives a pointer difference
    // of zero or more.
    mutable int calls = 0;
    mutable std::ptrdiff_t source = -1;
    mutable std::ptrdiff_t room = -1;
    mutable bool fresh_state = false;

protected:
    result do_in(std::mbstate_t& state, const char* from, const char* from_end,
                 const char*& from_next, wchar_t* to, wchar_t* to_end,
                 wchar_t*& to_next) const override {
        record(state, from_end - from, to_end - to);
        // With ok the whole source is claimed as consumed; with any other answer nothing is.
        // Either way to_next stays at the start of the buffer, so even a successful call yields no
        // characters.
        from_next = m_answer == ok ? from_end : from;
        to_next = to;
        return m_answer;
    }
    // Mirrors do_in for the other direction: source now counts wide characters and room counts
    // octets.
    result do_out(std::mbstate_t& state, const wchar_t* from, const wchar_t* from_end,
                  const wchar_t*& from_next, char* to, char* to_end,
                  char*& to_next) const override {
        record(state, from_end - from, to_end - to);
        from_next = m_answer == ok ? from_end : from;
        to_next = to;
        return m_answer;
    }

private:
    // Only the call count adds up; the other fields describe the latest call and overwrite the one
    // before.
    void record(const std::mbstate_t& state, std::ptrdiff_t n, std::ptrdiff_t m) const {
        const std::mbstate_t zero{};
        ++calls;
        source = n;
        room = m;
        // mbstate_t has no comparison operator, so its bytes are compared with those of a
        // value-initialized state.
        fresh_state = std::memcmp(&state, &zero, sizeof state) == 0;
    }

    result m_answer;
};

TEST(path_traits, narrow_to_wide_appends) {
    std::wstring to = L"x";
    // A null end pointer makes the source a NUL-terminated string, so no length is passed here.
    fs::path_traits::convert("ab\xC3\xA9", nullptr, to, utf8());
    EXPECT_EQ(to, L"xab\u00E9");

    // The explicit length keeps the NUL inside the text, and passing an end pointer makes convert
    // carry it over instead of stopping there.
    const std::string embedded("a\0b", 3);
    fs::path_traits::convert(embedded.data(), embedded.data() + 3, to, utf8());
    EXPECT_EQ(to, std::wstring(L"xab\u00E9a\0b", 7));

    // Long texts go through a heap buffer of three wide characters per octet.
    std::string long_text;
    // 300 rounds of four octets make 1200 octets, so the buffer holds 3600 wide characters, while
    // only 600 are produced. Just those may be appended, not the unused rest.
    for (int i = 0; i < 300; ++i)
        long_text += "\xE2\x82\xAC"
                     "z";
    std::wstring long_to = L"<";
    fs::path_traits::convert(long_text.data(), long_text.data() + long_text.size(), long_to,
                             utf8());
    std::wstring expected = L"<";
    for (int i = 0; i < 300; ++i)
        expected += L"\u20ACz";
    EXPECT_EQ(long_to, expected);
}

TEST(path_traits, wide_to_narrow_appends) {
    std::string to = "x";
    fs::path_traits::convert(L"ab\u00E9", nullptr, to, utf8());
    EXPECT_EQ(to, "xab\xC3\xA9");

    const std::wstring embedded(L"a\0b", 3);
    fs::path_traits::convert(embedded.data(), embedded.data() + 3, to, utf8());
    // The literal is split because an \x escape takes as many hex digits as follow it, and the
    // next letter, a, is one. The length 8 counts the five octets from before plus a, NUL and b.
    EXPECT_EQ(to, std::string("xab\xC3\xA9"
                              "a\0b",
                              8));

    // Characters below 0x200000 take at most four octets and always fit, however many.
    std::string long_to = "<";
    // 0x1FFFFF is the highest value that four octets can hold. A hundred of them need 400 octets,
    // and the buffer has 4 * 100 + 4 = 404.
    const std::wstring wide = repeat(100, 0x1FFFFF);
    fs::path_traits::convert(wide.data(), wide.data() + wide.size(), long_to, utf8());
    std::string expected = "<";
    for (int i = 0; i < 100; ++i)
        expected += "\xF7\xBF\xBF\xBF";
    EXPECT_EQ(long_to, expected);
}

TEST(path_traits, empty_text_never_reaches_the_facet) {
    // The facet answers error, so a single call to it would make convert throw as well as raise
    // the count.
    const recording_facet facet(std::codecvt_base::error);
    std::wstring wto = L"keep";
    std::string to = "keep";
    const char empty[] = "";
    // Emptiness has to be noticed in both source forms: a null end with a NUL in first place, and
    // two equal pointers.
    fs::path_traits::convert(empty, nullptr, wto, facet);
    fs::path_traits::convert(empty, empty, wto, facet);
    fs::path_traits::convert(L"", nullptr, to, facet);
    EXPECT_EQ(facet.calls, 0);
    EXPECT_EQ(wto, L"keep");
    EXPECT_EQ(to, "keep");
}

TEST(path_traits, failures_throw_and_append_nothing) {
    std::wstring wto = L"keep";
    std::string to = "keep";
    // The values are those of codecvt_base::result. A lead octet at the end of the text is partial
    // (1), since more input could complete it. A continuation octet without a lead, or a lead
    // followed by an ordinary letter, is an error (2) that no further input can mend.
    struct {
        std::string octets;
        int value;
        const char* what;
    } narrow_rows[] = {
        {"ab\xC3", 1, "korvo::filesystem::path codecvt to wstring: partial"},
        {"ab\x80", 2, "korvo::filesystem::path codecvt to wstring: error"},
        {"\xC3\x41", 2, "korvo::filesystem::path codecvt to wstring: error"},
    };
    for (const auto& row : narrow_rows) {
        auto [code, what] = thrown_by([&] {
            fs::path_traits::convert(row.octets.data(), row.octets.data() + row.octets.size(), wto,
                                     utf8());
        });
        EXPECT_EQ(code, error_code(row.value, fs::codecvt_error_category())) << row.what;
        EXPECT_EQ(what, row.what);
        // The first two rows begin with a valid "ab", so this also shows that characters converted
        // before the failure are dropped. The target is shared by all rows and must still hold its
        // first text after each.
        EXPECT_EQ(wto, L"keep");
    }

    // A negative wide character has no UTF-8 form. It stands after "ab" so that the facet has
    // already written output when it fails.
    const std::wstring negative = L"ab" + repeat(1, -1);
    auto [code, what] = thrown_by([&] {
        fs::path_traits::convert(negative.data(), negative.data() + negative.size(), to, utf8());
    });
    EXPECT_EQ(code, error_code(2, fs::codecvt_error_category()));
    EXPECT_EQ(what, "korvo::filesystem::path codecvt to string: error");
    EXPECT_EQ(to, "keep");
}

// Towards narrow the buffer holds 256 octets, or 4 per character plus 4: only characters of
// five or six octets can overflow it, and the facet is not called a second time.
TEST(path_traits, wide_to_narrow_buffer_limits) {
    const std::string six = "\xFC\x84\x80\x80\x80\x80";
    // A value from 0x10000 up takes four octets, from 0x200000 five and from 0x4000000 six.
    // Whether a row fits is count times that length against the buffer: 51 * 5 = 255 fits in 256,
    // 52 * 5 = 260 does not.
    struct {
        std::size_t count;
        long value;
        bool fits;
    } rows[] = {
        {42, 0x4000000, true},  // 252 octets in the frame buffer
        {43, 0x4000000, false}, // 258 octets
        {63, 0x10FFFF, true},   // 252 octets, the longest text of the frame buffer
        {64, 0x10FFFF, true},   // 256 octets in a heap buffer of 260
        {64, 0x4000000, false}, // 384 octets, heap buffer of 260
        {65, 0x200000, false},  // 325 octets, heap buffer of 264
        {51, 0x200000, true},   // 255 octets in the frame buffer
        {52, 0x200000, false},  // 260 octets
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.count) + " of " + std::to_string(row.value));
        const std::wstring text = repeat(row.count, row.value);
        std::string to = "keep";
        std::string expected = to;
        result res = std::codecvt_base::ok;
        try {
            fs::path_traits::convert(text.data(), text.data() + text.size(), to, utf8());
        } catch (const system_error& e) {
            // The category's values are those of the facet's result, so the code casts straight
            // back to it. Without an exception res keeps its initial ok.
            res = static_cast<result>(e.code().value());
            EXPECT_EQ(e.code().category(), fs::codecvt_error_category());
            EXPECT_STREQ(e.what(), "korvo::filesystem::path codecvt to string: partial");
        }
        if (row.fits) {
            EXPECT_EQ(res, std::codecvt_base::ok);
            // One character converted alone gives the octets that the long text must repeat, so
            // the table needs no encoded strings.
            std::string one;
            const wchar_t c = static_cast<wchar_t>(row.value);
            fs::path_traits::convert(&c, &c + 1, one, utf8());
            for (std::size_t i = 0; i < row.count; ++i)
                expected += one;
        } else {
            EXPECT_EQ(res, std::codecvt_base::partial);
        }
        // In the rows that do not fit, expected is still "keep": the octets that did go into the
        // buffer must not reach the target.
        EXPECT_EQ(to, expected);
    }
}

TEST(path_traits, buffer_sizes_and_one_call_with_a_fresh_state) {
    // Towards wide the need is three per octet, towards narrow 4 * count + 4, and the frame buffer
    // of 256 serves until the need exceeds it. So 85 octets need 255 and get 256, while 86 get
    // 258; 63 characters need exactly 256, while 64 get 260.
    struct {
        std::size_t count;
        std::ptrdiff_t narrow_room; // wide characters offered for `count` octets
        std::ptrdiff_t wide_room;   // octets offered for `count` wide characters
    } rows[] = {
        {1, 256, 256},  {63, 256, 256}, {64, 256, 260},
        {85, 256, 344}, {86, 258, 348}, {1000, 3000, 4004},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        // A new facet for each row restarts the count, so the checks for 1 and then 2 prove one
        // call per conversion.
        const recording_facet facet(std::codecvt_base::ok);
        const std::string narrow(row.count, 'a');
        const std::wstring wide(row.count, L'a');
        std::wstring wto;
        std::string to;
        fs::path_traits::convert(narrow.data(), narrow.data() + narrow.size(), wto, facet);
        EXPECT_EQ(facet.calls, 1);
        EXPECT_EQ(facet.source, static_cast<std::ptrdiff_t>(row.count));
        EXPECT_EQ(facet.room, row.narrow_room);
        EXPECT_TRUE(facet.fresh_state);
        fs::path_traits::convert(wide.data(), wide.data() + wide.size(), to, facet);
        EXPECT_EQ(facet.calls, 2);
        EXPECT_EQ(facet.source, static_cast<std::ptrdiff_t>(row.count));
        EXPECT_EQ(facet.room, row.wide_room);
        EXPECT_TRUE(facet.fresh_state);
    }
}

// Up to 85 octets towards wide and 63 characters towards narrow, nothing is allocated but the
// growth of the target; longer texts allocate their buffer.
TEST(path_traits, short_texts_use_no_heap_buffer) {
    struct {
        std::size_t count;
        bool narrow_allocates;
        bool wide_allocates;
    } rows[] = {{63, false, false}, {64, false, true}, {85, false, true}, {86, true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        const std::string narrow(row.count, 'a');
        const std::wstring wide(row.count, L'a');
        std::wstring wto;
        std::string to;
        // The room is reserved up front so that appending up to 86 characters never grows the
        // target. Otherwise the short rows would fail too, and a bad_alloc would no longer point
        // to the conversion buffer.
        wto.reserve(200);
        to.reserve(200);
        bool narrow_failed = false;
        bool wide_failed = false;
        {
            korvo_test::interposer guard;
            // From here each allocation fails, so a conversion that needs a heap buffer throws
            // bad_alloc. The outcome is only noted in a flag; the assertions wait until the block
            // is left, because they may allocate themselves.
            guard.fail_allocations(0, -1);
            try {
                fs::path_traits::convert(narrow.data(), narrow.data() + narrow.size(), wto, utf8());
            } catch (const std::bad_alloc&) {
                narrow_failed = true;
            }
            try {
                fs::path_traits::convert(wide.data(), wide.data() + wide.size(), to, utf8());
            } catch (const std::bad_alloc&) {
                wide_failed = true;
            }
        }
        EXPECT_EQ(narrow_failed, row.narrow_allocates);
        EXPECT_EQ(wide_failed, row.wide_allocates);
        EXPECT_EQ(wto, narrow_failed ? L"" : std::wstring(row.count, L'a'));
        EXPECT_EQ(to, wide_failed ? "" : narrow);
    }
}

// The standard uses noconv for text that needs no conversion, but char and wchar_t differ, so
// convert treats it as a failure with value 3. The count of 2 at the end shows that neither
// direction tries again.
TEST(path_traits, a_facet_answering_noconv_fails) {
    const recording_facet facet(std::codecvt_base::noconv);
    std::wstring wto = L"keep";
    std::string to = "keep";
    auto [code, what] = thrown_by([&] { fs::path_traits::convert("abc", nullptr, wto, facet); });
    EXPECT_EQ(code, error_code(3, fs::codecvt_error_category()));
    EXPECT_EQ(what, "korvo::filesystem::path codecvt to wstring: noconv");
    auto [wcode, wwhat] = thrown_by([&] { fs::path_traits::convert(L"abc", nullptr, to, facet); });
    EXPECT_EQ(wcode, error_code(3, fs::codecvt_error_category()));
    EXPECT_EQ(wwhat, "korvo::filesystem::path codecvt to string: noconv");
    EXPECT_EQ(facet.calls, 2);
    EXPECT_EQ(wto, L"keep");
    EXPECT_EQ(to, "keep");
}

TEST(path_traits, null_source_is_a_precondition_violation) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    std::wstring wto;
    std::string to;
    // The dots in the pattern match whichever quote characters the C library prints around the
    // failed expression.
    EXPECT_DEATH(fs::path_traits::convert(static_cast<const char*>(nullptr), nullptr, wto, utf8()),
                 "Assertion .from. failed");
    EXPECT_DEATH(
        fs::path_traits::convert(static_cast<const wchar_t*>(nullptr), nullptr, to, utf8()),
        "Assertion .from. failed");
#endif
}

TEST(codecvt_error_category, name_and_messages) {
    const korvo::system::error_category& cat = fs::codecvt_error_category();
    EXPECT_STREQ(cat.name(), "codecvt");
    // Values 0 to 3 are the four facet results. Any other number, negative or huge, must give the
    // fallback text, so the lookup has to check both ends of its range.
    struct {
        int value;
        const char* message;
    } rows[] = {{0, "ok"},
                {1, "partial"},
                {2, "error"},
                {3, "noconv"},
                {4, "unknown error"},
                {7, "unknown error"},
                {-1, "unknown error"},
                {1 << 30, "unknown error"}};
    for (const auto& row : rows) {
        EXPECT_EQ(cat.message(row.value), row.message) << row.value;
        EXPECT_EQ(error_code(row.value, cat).message(), row.message) << row.value;
    }

    // The base forms: the buffer message, conditions, failed.
    char buf[8];
    // The filler shows how far the message writes. A size of 5 leaves room for "part" and the
    // terminator, so bytes 5 to 7 must still be '#'.
    std::memset(buf, '#', sizeof buf);
    // On two character pointers EXPECT_EQ compares addresses, so this checks that the caller's own
    // buffer is returned; the text is checked next.
    EXPECT_EQ(cat.message(1, buf, 5), buf);
    EXPECT_STREQ(buf, "part");
    EXPECT_EQ(std::string(buf + 4, 4), std::string("\0###", 4));
    EXPECT_EQ(cat.default_error_condition(2), korvo::system::error_condition(2, cat));
    EXPECT_TRUE(cat.equivalent(2, korvo::system::error_condition(2, cat)));
    EXPECT_TRUE(cat.equivalent(error_code(2, cat), 2));
    EXPECT_FALSE(cat.failed(0));
    EXPECT_TRUE(cat.failed(3));
}

TEST(codecvt_error_category, one_instance_compared_by_address) {
    // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed, and
    // the joins come before the slots are read.
    std::vector<const korvo::system::error_category*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &fs::codecvt_error_category(); });
    for (std::thread& t : threads)
        t.join();
    for (const auto* p : seen)
        EXPECT_EQ(p, &fs::codecvt_error_category());

    // Two codes are equal only if both value and category agree, so the same 1 in another category
    // is a different error. A second instance of the category would break the first comparison.
    const error_code partial(1, fs::codecvt_error_category());
    EXPECT_EQ(partial, error_code(1, fs::codecvt_error_category()));
    EXPECT_NE(partial, error_code(1, korvo::system::generic_category()));
    EXPECT_NE(partial, error_code(1, korvo::system::system_category()));
    EXPECT_NE(partial, error_code(2, fs::codecvt_error_category()));
}

} // namespace
