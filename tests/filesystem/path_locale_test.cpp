// The path locale and the wide forms of paths.
#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/system_error.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"

#include <gtest/gtest.h>

#include <locale>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo::system::system_error;
using codecvt_type = std::codecvt<wchar_t, char, std::mbstate_t>;
using utf8_facet = fs::detail::utf8_codecvt_facet;
using korvo_test::thrown_by;

// One function-local static serves the calls below that pass a facet explicitly. It is built on
// the first call and owned by no locale, so calls to imbue cannot end its life.
const utf8_facet& utf8() {
    static const utf8_facet facet(1);
    return facet;
}

// The pointer form of dynamic_cast yields null on a mismatch instead of throwing. This recognises
// the facet's type, not a particular object, so the tests compare addresses where identity
// matters.
bool is_utf8(const codecvt_type& cvt) {
    return dynamic_cast<const utf8_facet*>(&cvt) != nullptr;
}

// Marks a locale by its decimal point.
class decimal_point : public std::numpunct<char> {
public:
    // The numpunct base is built with its default reference count of zero, so the locale that
    // receives a new decimal_point owns it and deletes it with its last copy.
    explicit decimal_point(char c) : m_c(c) {}

protected:
    // The public decimal_point() of numpunct forwards to this virtual, which is how
    // decimal_point_of sees the mark.
    char do_decimal_point() const override { return m_c; }

private:
    char m_c;
};

char decimal_point_of(const std::locale& loc) {
    return std::use_facet<std::numpunct<char>>(loc).decimal_point();
}

// Answers noconv to every conversion.
class noconv_facet : public codecvt_type {
public:
    // As with decimal_point, the default reference count hands ownership to the locale the facet
    // is installed in. References to it are good only while some copy of that locale lives.
    noconv_facet() = default;

protected:
    // Both next pointers go back to the start of their ranges, reporting that nothing was read or
    // written. The result noconv is the fourth enumerator of codecvt_base::result, counted from
    // zero, hence the error code 3 expected by the tests below.
    result do_in(std::mbstate_t&, const char* from, const char*, const char*& from_next,
                 wchar_t* to, wchar_t*, wchar_t*& to_next) const override {
        from_next = from;
        to_next = to;
        return noconv;
    }
    result do_out(std::mbstate_t&, const wchar_t* from, const wchar_t*, const wchar_t*& from_next,
                  char* to, char*, char*& to_next) const override {
        from_next = from;
        to_next = to;
        return noconv;
    }
};

// Defined first: in a run of the whole executable this case is the first to touch the path
// locale (CTest runs every case in a process of its own anyway).
TEST(path_locale, built_on_first_use_from_the_global_locale) {
    // The global locale must be marked before the first call to codecvt(), because that call fixes
    // what the path locale is built from. The comma later proves which locale was taken; the old
    // global one is kept for restoring at the end.
    const std::locale old_global =
        std::locale::global(std::locale(std::locale::classic(), new decimal_point(',')));

    // Racing first calls build one locale.
    std::vector<const codecvt_type*> seen(8, nullptr);
    // Every thread writes its own element and the vector is not resized meanwhile, so the writes
    // need no lock. The index is captured by value because the loop goes on changing it.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &fs::path::codecvt(); });
    // Joining makes the writes visible here and must come before seen is read.
    for (std::thread& t : threads)
        t.join();
    for (const codecvt_type* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_TRUE(is_utf8(*seen[0]));

    // Later changes of the global locale do not reach it.
    std::locale::global(std::locale::classic());
    EXPECT_EQ(&fs::path::codecvt(), seen[0]);

    // It is the global locale of the first use with the UTF-8 facet; imbue leaves the global
    // locale alone.
    const std::locale previous =
        fs::path::imbue(std::locale(std::locale::classic(), new decimal_point(';')));
    // The comma separates the three candidates: a semicolon would be the locale just imbued, a
    // point the classic locale that is global by now.
    EXPECT_EQ(decimal_point_of(previous), ',');
    EXPECT_EQ(&std::use_facet<codecvt_type>(previous), seen[0]);
    // The global locale was set to classic above, so a semicolon here would mean that imbue had
    // changed it too.
    EXPECT_EQ(decimal_point_of(std::locale()), '.');
    // Copies of a locale share their facets, so putting the returned one back restores the very
    // same codecvt object, as the next check confirms by address.
    fs::path::imbue(previous);
    EXPECT_EQ(&fs::path::codecvt(), seen[0]);

    std::locale::global(old_global);
}

// A first use that runs out of memory propagates the failure and leaves the locale unbuilt, so
// the next call builds it.
TEST(path_locale, a_first_use_without_memory_is_tried_again) {
    bool threw = false;
    {
        // The block ends the guard's life before the second call to codecvt(), which needs memory
        // to build the locale.
        korvo_test::interposer guard;
        guard.fail_allocations(0, -1);
        try {
            (void)fs::path::codecvt();
        } catch (const std::bad_alloc&) {
            // The handler just sets a flag; the checks wait until the guard is gone, since test
            // macros may allocate as well.
            threw = true;
        }
    }
    // No exception means that codecvt() had nothing left to allocate, so the first use is already
    // over and cannot be tested. GTEST_SKIP returns from the test.
    if (!threw)
        GTEST_SKIP() << "the path locale was built by an earlier case of this process";
    EXPECT_TRUE(is_utf8(fs::path::codecvt()));
    EXPECT_EQ(fs::path(L"\u00E9").native(), "\xC3\xA9");
}

TEST(path_locale, e_acute_round_trips_as_utf8_under_the_c_global_locale) {
    const std::locale old_global = std::locale::global(std::locale("C"));

    // The global locale's own conversion is not UTF-8.
    const codecvt_type& c_cvt = std::use_facet<codecvt_type>(std::locale());
    // There is no terminating zero, so the calls below must pass the end of the range or a length.
    const wchar_t e_acute[] = {0xE9};
    const wchar_t* from_next = nullptr;
    char octets[8];
    char* to_next = nullptr;
    std::mbstate_t state{};
    const auto res = c_cvt.out(state, e_acute, e_acute + 1, from_next, octets, octets + 8, to_next);
    // A failed conversion and a conversion to other octets both pass; just success with the UTF-8
    // octets is rejected. The string is built after the test for ok, when to_next marks the end of
    // the output.
    EXPECT_FALSE(res == std::codecvt_base::ok && std::string(octets, to_next) == "\xC3\xA9");

    std::string narrow;
    fs::path_traits::convert(e_acute, e_acute + 1, narrow, fs::path::codecvt());
    // 0xE9 is 11101001 in binary. Its low six bits, 101001, go into the second octet, 0xA9, and
    // the remaining 11 into the first, 0xC3.
    EXPECT_EQ(narrow, "\xC3\xA9");
    std::wstring back;
    fs::path_traits::convert(narrow.data(), narrow.data() + narrow.size(), back,
                             fs::path::codecvt());
    EXPECT_EQ(back, std::wstring(e_acute, 1));
    EXPECT_EQ(fs::path(L"\u00E9").native(), "\xC3\xA9");
    EXPECT_EQ(fs::path("\xC3\xA9").wstring(), L"\u00E9");

    std::locale::global(old_global);
}

TEST(path_locale, imbue_returns_the_previous_locale) {
    // This is a reference into the path locale, not a copy. It outlives the imbue below because
    // the returned locale, first, holds the facet.
    const codecvt_type& original = fs::path::codecvt();
    const std::locale noconv_loc(std::locale::classic(), new noconv_facet);

    const std::locale first = fs::path::imbue(noconv_loc);
    EXPECT_TRUE(is_utf8(std::use_facet<codecvt_type>(first)));
    EXPECT_EQ(&std::use_facet<codecvt_type>(first), &original);
    EXPECT_EQ(&fs::path::codecvt(), &std::use_facet<codecvt_type>(noconv_loc));
    // Wide path text now goes through the imbued facet.
    EXPECT_EQ(thrown_by([] { fs::path p(L"a"); }).first,
              error_code(3, fs::codecvt_error_category()));
    // The facet obtained before stays alive in the returned locale.
    std::string narrow;
    // The end is null, so the text is taken up to its terminating zero.
    fs::path_traits::convert(L"\u00E9", nullptr, narrow, original);
    EXPECT_EQ(narrow, "\xC3\xA9");

    // This undoes the first imbue, so that later cases in the same process find the UTF-8 facet in
    // place.
    const std::locale second = fs::path::imbue(first);
    EXPECT_EQ(&std::use_facet<codecvt_type>(second), &std::use_facet<codecvt_type>(noconv_loc));
    EXPECT_EQ(&fs::path::codecvt(), &original);
    EXPECT_EQ(fs::path(L"\u00E9").native(), "\xC3\xA9");
}

TEST(path_wide, construction_assignment_and_wstring) {
    // The last three characters outside ASCII take two, three and four octets in UTF-8, so the
    // longer sequence forms are covered too.
    const std::wstring w = L"/tmp/caf\u00E9/\u20AC\U0001F600";
    const std::string n = "/tmp/caf\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80";

    EXPECT_EQ(fs::path(w.c_str()).native(), n);
    EXPECT_EQ(fs::path(w).native(), n);
    EXPECT_EQ(fs::path(w.c_str(), utf8()).native(), n);
    EXPECT_EQ(fs::path(w, utf8()).native(), n);

    // The path is reset to "old" between assignments; otherwise one that did nothing would pass on
    // the text left by the one before.
    fs::path p("old");
    p = w.c_str();
    EXPECT_EQ(p.native(), n);
    p = "old";
    p = w;
    EXPECT_EQ(p.native(), n);
    p = "old";
    p.assign(w, utf8());
    EXPECT_EQ(p.native(), n);

    EXPECT_EQ(fs::path(n).wstring(), w);
    EXPECT_EQ(fs::path(n).wstring(utf8()), w);

    EXPECT_TRUE(fs::path(L"").empty());
    EXPECT_TRUE(fs::path(std::wstring()).empty());
    EXPECT_EQ(fs::path().wstring(), L"");
    p = L"";
    EXPECT_TRUE(p.empty());
    p = "old";
    p.assign(std::wstring(), utf8());
    EXPECT_TRUE(p.empty());
}

TEST(path_wide, failed_conversion_leaves_the_path_unchanged) {
    // The valid "a" comes first, so a conversion that wrote straight into the path would leave a
    // partial result behind for the checks on "keep" to find.
    const std::wstring bad = L"a" + std::wstring(1, static_cast<wchar_t>(-1));
    // Code 2 is codecvt_base::error, the third enumerator counted from zero.
    const error_code error(2, fs::codecvt_error_category());
    const char* to_string = "korvo::filesystem::path codecvt to string: error";
    fs::path p("keep");

    EXPECT_EQ(thrown_by([&] { p = bad; }), std::make_pair(error, std::string(to_string)));
    EXPECT_EQ(p.native(), "keep");
    EXPECT_EQ(thrown_by([&] { p = bad.c_str(); }).first, error);
    EXPECT_EQ(p.native(), "keep");
    EXPECT_EQ(thrown_by([&] { p.assign(bad, utf8()); }).first, error);
    EXPECT_EQ(p.native(), "keep");
    EXPECT_EQ(thrown_by([&] { fs::path q(bad); }).first, error);

    // 0x80 is a continuation octet and cannot begin a UTF-8 sequence. The path stores it
    // unchecked, and the failure comes when wide text is asked for.
    EXPECT_EQ(
        thrown_by([] { (void)fs::path("ab\x80").wstring(); }),
        std::make_pair(error, std::string("korvo::filesystem::path codecvt to wstring: error")));

    // The explicit facet is the one used.
    const std::locale holder(std::locale::classic(), new noconv_facet);
    const codecvt_type& noconv = std::use_facet<codecvt_type>(holder);
    const error_code noconv_code(3, fs::codecvt_error_category());
    EXPECT_EQ(thrown_by([&] { fs::path q(L"a", noconv); }).first, noconv_code);
    EXPECT_EQ(thrown_by([&] { fs::path q(std::wstring(L"a"), noconv); }).first, noconv_code);
    EXPECT_EQ(thrown_by([&] { p.assign(L"a", noconv); }).first, noconv_code);
    EXPECT_EQ(p.native(), "keep");
    // The text "keep" would convert under the path locale, so code 3 shows that the argument was
    // used.
    EXPECT_EQ(thrown_by([&] { (void)p.wstring(noconv); }).first, noconv_code);
}

} // namespace
