// SPDX-License-Identifier: MIT (see LICENSE)
// The UTF-8 facet: results and stop positions of in, out and length, overlong forms refused.
#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/filesystem/path_traits.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <locale>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using facet_type = korvo::filesystem::detail::utf8_codecvt_facet;
using codecvt_type = std::codecvt<wchar_t, char, std::mbstate_t>;
using result = std::codecvt_base::result;
// Drives a UTF-8 codecvt facet through in, out and length, and checks result codes, stop positions
// and output. The helpers decode, encode and length each make one call on buffers that end at an
// inaccessible page, with a marked shift state that must come back unchanged. Table tests carry
// hand-written expectations, while the random and window-edge tests compare with reference_decode
// and reference_encode, which work one character at a time. mixed_characters supplies a text with
// known offsets to several tests. The remaining tests cover octet classification, constant
// answers, ownership by a locale and conversion without allocation.
constexpr result ok = std::codecvt_base::ok;
constexpr result partial = std::codecvt_base::partial;
constexpr result error = std::codecvt_base::error;

// The reference count starts at 1 so that no locale ever deletes this static object; a facet made
// with 0 belongs to the locale that holds it.
const facet_type& utf8() {
    static const facet_type facet(1);
    return facet;
}

// n elements that end exactly where an inaccessible page begins, so that any access past the
// end of the range faults.
template <class T>
class fenced {
public:
    // Places the range against the end of the data pages. With 4096-byte pages and 64 elements of
    // 4 bytes, one data page and one fence page are mapped, m_begin lies at offset 3840 and m_end
    // at 4096, the first inaccessible byte.
    explicit fenced(std::size_t n) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t bytes = n * sizeof(T);
        // The extra page means that even n == 0 has a data page, so begin() == end() is still a
        // real address right at the fence.
        const std::size_t data_pages = bytes / page + 1;
        m_size = (data_pages + 1) * page;
        void* base =
            ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // ADD_FAILURE only records the problem and a constructor cannot return one, so the process
        // stops here before the bad address is used.
        if (base == MAP_FAILED) {
            ADD_FAILURE() << "mmap: " << std::strerror(errno);
            std::abort();
        }
        m_base = static_cast<char*>(base);
        // A failure here leaves the range usable but without its fence, so it is reported and the
        // test goes on.
        if (::mprotect(m_base + data_pages * page, page, PROT_NONE) != 0)
            ADD_FAILURE() << "mprotect: " << std::strerror(errno);
        // Counting back from a page boundary by a multiple of sizeof(T) keeps the character
        // elements aligned.
        m_begin = reinterpret_cast<T*>(m_base + data_pages * page - bytes);
        m_end = m_begin + n;
    }
    // Sizes must be passed as std::size_t. An int would match this template better than the size
    // constructor and then fail to compile, since it has no size().
    template <class Seq>
    explicit fenced(const Seq& content) : fenced(content.size()) {
        std::copy(content.begin(), content.end(), m_begin);
    }
    // m_size includes the fence page, so one call releases both parts.
    ~fenced() { ::munmap(m_base, m_size); }
    // A copy would unmap the same pages a second time.
    fenced(const fenced&) = delete;
    fenced& operator=(const fenced&) = delete;

    T* begin() const { return m_begin; }
    T* end() const { return m_end; }

private:
    char* m_base;
    std::size_t m_size;
    T* m_begin;
    T* m_end;
};

// A shift state the facet must leave alone.
std::mbstate_t marked_state() {
    std::mbstate_t state;
    // Filling the raw bytes marks the whole object, whatever its fields are, so clearing the state
    // is noticed as well as advancing it.
    std::memset(&state, 0xA5, sizeof state);
    return state;
}

bool is_marked(const std::mbstate_t& state) {
    const std::mbstate_t mark = marked_state();
    // mbstate_t has no comparison operator, hence the comparison of bytes.
    return std::memcmp(&state, &mark, sizeof state) == 0;
}

// Positions are kept as offsets from the start of each buffer: from_next counts octets and to_next
// counts wide characters. out holds just the part before to_next.
struct in_result {
    result res;
    std::ptrdiff_t from_next;
    std::ptrdiff_t to_next;
    std::wstring out;
};

// Runs one in call with the source and the destination both fenced. The default room of 64 is
// larger than the texts decoded without a size, so those stop because of their content and not for
// lack of space.
in_result decode(const std::string& octets, std::size_t room = 64) {
    fenced<char> src(octets);
    fenced<wchar_t> dst(room);
    std::mbstate_t state = marked_state();
    // Both pointers start as null, so the offsets below make sense only if the facet sets them
    // itself.
    const char* from_next = nullptr;
    wchar_t* to_next = nullptr;
    const result res =
        utf8().in(state, src.begin(), src.end(), from_next, dst.begin(), dst.end(), to_next);
    EXPECT_TRUE(is_marked(state));
    return {res, from_next - src.begin(), to_next - dst.begin(),
            std::wstring(dst.begin(), to_next)};
}

// The mirror of in_result: here from_next counts wide characters and to_next counts octets.
struct out_result {
    result res;
    std::ptrdiff_t from_next;
    std::ptrdiff_t to_next;
    std::string out;
};

// Here room is in octets, of which one wide character may need up to six.
out_result encode(const std::wstring& wide, std::size_t room = 64) {
    fenced<wchar_t> src(wide);
    fenced<char> dst(room);
    std::mbstate_t state = marked_state();
    const wchar_t* from_next = nullptr;
    char* to_next = nullptr;
    const result res =
        utf8().out(state, src.begin(), src.end(), from_next, dst.begin(), dst.end(), to_next);
    EXPECT_TRUE(is_marked(state));
    return {res, from_next - src.begin(), to_next - dst.begin(), std::string(dst.begin(), to_next)};
}

// The answer is a number of octets, whereas max is a number of characters.
int length(const std::string& octets, std::size_t max) {
    fenced<char> src(octets);
    std::mbstate_t state = marked_state();
    const int n = utf8().length(state, src.begin(), src.end(), max);
    EXPECT_TRUE(is_marked(state));
    return n;
}

// Takes numbers so that surrogates, values beyond Unicode and negative values can be written,
// which universal character names in a literal do not allow.
std::wstring wide(std::initializer_list<long> values) {
    std::wstring s;
    for (long v : values)
        s.push_back(static_cast<wchar_t>(v));
    return s;
}

// A text of known characters: ASCII runs of lengths around the block size of eight between
// characters of every length.
struct character {
    std::string octets;
    wchar_t value;
};

// Builds 77 characters in 95 octets: 58 letters, the seven longer characters (25 octets) and
// twelve closing z's.
std::vector<character> mixed_characters() {
    std::vector<character> chars;
    const character others[] = {
        {"\xC3\xA9", 0xE9},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"\xF8\x88\x80\x80\x80", 0x200000},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF},
        {"\xC2\x80", 0x80},
        {"\xED\xA0\x80", 0xD800},
    };
    // runs[i] letters go before others[i], so the two arrays must have equal length. The runs lie
    // at and beside 8 and 16, and the final 0 sets two longer characters side by side.
    const int runs[] = {1, 7, 8, 9, 16, 17, 0};
    // The letter carries on from run to run, so a dropped or shifted character shows up as a wrong
    // letter.
    int letter = 0;
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        for (int k = 0; k < runs[i]; ++k, ++letter)
            chars.push_back({std::string(1, static_cast<char>('a' + letter % 26)),
                             static_cast<wchar_t>('a' + letter % 26)});
        chars.push_back(others[i]);
    }
    // Twelve gives one full block of eight after the last longer character, with four octets left
    // over.
    for (int k = 0; k < 12; ++k)
        chars.push_back({"z", L'z'});
    return chars;
}

// Where decoding stops depends on the fault. A bad lead or an overlong form stops at the lead, a
// cut-off character gives partial at its lead, and a broken continuation stops at the offending
// octet. For "ab\xE2\x82\x41" the lead is at 2 but the stop is at 4, where 0x41 stands.
TEST(utf8_codecvt_facet, decodes_the_table) {
    struct {
        std::string octets;
        result res;
        std::ptrdiff_t from_next;
        std::wstring out;
    } rows[] = {
        {"\x61", ok, 1, wide({0x61})},
        {"\xC3\xA9", ok, 2, wide({0xE9})},
        {"\xE2\x82\xAC", ok, 3, wide({0x20AC})},
        {"\xF0\x9F\x98\x80", ok, 4, wide({0x1F600})},
        {"\xC3", partial, 0, L""},
        {"\x61\xC3", partial, 1, wide({0x61})},
        {"\x80", error, 0, L""},
        {"\xC3\x41", error, 1, L""},
        {"\xFE", error, 0, L""},
        {"\xC0\x80", error, 0, L""},
        {"\xED\xA0\x80", ok, 3, wide({0xD800})},
        {"\xF4\x90\x80\x80", ok, 4, wide({0x110000})},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", ok, 6, wide({0x7FFFFFFF})},
        // Beyond the table: the other invalid leads, cut-off and broken longer characters.
        {"", ok, 0, L""},
        {"\xBF", error, 0, L""},
        {"\xFF", error, 0, L""},
        {"\xF8\x88\x80\x80\x80", ok, 5, wide({0x200000})},
        {"\xFC\x84\x80\x80\x80\x80", ok, 6, wide({0x4000000})},
        {"ab\xFD\xBF\xBF", partial, 2, L"ab"},
        {"ab\xE2\x82\x41", error, 4, L"ab"},
        {"ab\xE2\xC3\xA9", error, 3, L"ab"},
        {"\xC3\xA9\xE2\x82", partial, 2, wide({0xE9})},
        // Overlong forms of every length: every value below the smallest of its length is
        // refused at the leading octet ("\xC0\xAF" would be '/'); the shortest forms stay.
        {"\xC0\xAF", error, 0, L""},
        {"\xC1\xBF", error, 0, L""},
        {"\xC2\x80", ok, 2, wide({0x80})},
        {"\xE0\x80\x80", error, 0, L""},
        {"\xE0\x80\xAF", error, 0, L""},
        {"\xE0\x9F\xBF", error, 0, L""},
        {"\xE0\xA0\x80", ok, 3, wide({0x800})},
        {"\xF0\x80\x80\x80", error, 0, L""},
        {"\xF0\x80\x80\xAF", error, 0, L""},
        {"\xF0\x8F\xBF\xBF", error, 0, L""},
        {"\xF0\x90\x80\x80", ok, 4, wide({0x10000})},
        {"\xF8\x80\x80\x80\x80", error, 0, L""},
        {"\xF8\x80\x80\x80\xAF", error, 0, L""},
        {"\xF8\x87\xBF\xBF\xBF", error, 0, L""},
        {"\xF8\x88\x80\x80\x80", ok, 5, wide({0x200000})},
        {"\xFC\x80\x80\x80\x80\x80", error, 0, L""},
        {"\xFC\x80\x80\x80\x80\xAF", error, 0, L""},
        {"\xFC\x83\xBF\xBF\xBF\xBF", error, 0, L""},
        {"\xFC\x84\x80\x80\x80\x80", ok, 6, wide({0x4000000})},
        // After other characters the stop is still the lead; the converted ones stay.
        {"ab\xC0\xAF", error, 2, L"ab"},
        {"\xC3\xA9\xE0\x80\xAEz", error, 2, wide({0xE9})},
        {std::string(20, 'q') + "\xF0\x80\x80\xAF", error, 20, std::wstring(20, L'q')},
        // A broken continuation is found first; a cut-off form is incomplete, not yet overlong.
        {"\xC0\x41", error, 1, L""},
        {"\xE0\x80", partial, 0, L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.octets));
        const in_result r = decode(row.octets);
        EXPECT_EQ(r.res, row.res);
        EXPECT_EQ(r.from_next, row.from_next);
        EXPECT_EQ(r.to_next, static_cast<std::ptrdiff_t>(row.out.size()));
        EXPECT_EQ(r.out, row.out);
    }
}

// With overlong forms refused, every wide value still round-trips (the ends of each length, a
// surrogate, beyond Unicode), and a path's wide form never shows the slash or NUL they hide.
TEST(utf8_codecvt_facet, overlong_forms_never_reach_the_wide_text) {
    // The first twelve values are the smallest and largest of each length, from 0 and 0x7F in one
    // octet to 0x4000000 and 0x7FFFFFFF in six.
    for (long v : {0x0L, 0x7FL, 0x80L, 0x7FFL, 0x800L, 0xFFFFL, 0x10000L, 0x1FFFFFL, 0x200000L,
                   0x3FFFFFFL, 0x4000000L, 0x7FFFFFFFL, 0xD800L, 0x110000L}) {
        const out_result w = encode(wide({v}));
        // Stops the test on failure, since decoding a cut-off encoding would say nothing about the
        // round trip.
        ASSERT_EQ(w.res, ok) << v;
        const in_result r = decode(w.out);
        EXPECT_EQ(r.res, ok) << v;
        EXPECT_EQ(r.out, wide({v})) << v;
    }

    namespace fs = korvo::filesystem;
    // The number is the conversion result itself: codecvt_base::result lists ok, partial, error,
    // so error is 2.
    const korvo::system::error_code error_code(2, fs::codecvt_error_category());
    const std::string what = "korvo::filesystem::path codecvt to wstring: error";
    for (const char* text : {"\xC0\xAF", "a\xC0\xAF..\xC0\xAFx", "a\xC0\x80x", "\xE0\x80\xAF"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(korvo_test::thrown_by([&] { (void)fs::path(text).wstring(); }),
                  std::make_pair(error_code, what));
        // Handing over the facet explicitly must fail with the same code. The text is not compared
        // here.
        EXPECT_EQ(korvo_test::thrown_by([&] { (void)fs::path(text).wstring(utf8()); }).first,
                  error_code);
    }
    EXPECT_EQ(fs::path("a/b").wstring(), L"a/b");
    // 0x80 and 0x800 are the smallest values of two and three octets, so the refusal of overlong
    // forms must stop just short of them.
    EXPECT_EQ(fs::path("\xC2\x80\xE0\xA0\x80").wstring(), wide({0x80, 0x800}));
}

// Lack of room gives partial, with from_next on the first unconverted octet, but a destination
// that fills up just as the source ends is ok. With two characters of two octets each and room for
// one, from_next is 2.
TEST(utf8_codecvt_facet, decoding_stops_where_the_destination_is_full) {
    struct {
        std::string octets;
        std::size_t room;
        result res;
        std::ptrdiff_t from_next;
        std::wstring out;
    } rows[] = {
        {"abc", 2, partial, 2, L"ab"},
        {"abc", 0, partial, 0, L""},
        {"abc", 3, ok, 3, L"abc"},
        // A full destination ends the loop before the bad octet is looked at.
        {"a\x80", 1, partial, 1, L"a"},
        {"\xC3\xA9\xC3\xA9", 1, partial, 2, wide({0xE9})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.octets) + " into " + std::to_string(row.room));
        const in_result r = decode(row.octets, row.room);
        EXPECT_EQ(r.res, row.res);
        EXPECT_EQ(r.from_next, row.from_next);
        EXPECT_EQ(r.out, row.out);
    }
}

// The errors here come from negative values, while surrogates and values up to 0x7FFFFFFF are
// encoded. In the last row 0x41 and 0xE9 leave three octets before INT_MIN stops the call.
// Decoding those three octets gives two characters, which is how the loop derives the expected
// from_next.
TEST(utf8_codecvt_facet, encodes_the_table) {
    struct {
        std::wstring in;
        result res;
        std::string octets;
    } rows[] = {
        {wide({0x41}), ok, "\x41"},
        {wide({0xE9}), ok, "\xC3\xA9"},
        {wide({0x20AC}), ok, "\xE2\x82\xAC"},
        {wide({0x1F600}), ok, "\xF0\x9F\x98\x80"},
        {wide({0x10FFFF}), ok, "\xF4\x8F\xBF\xBF"},
        {wide({0x200000}), ok, "\xF8\x88\x80\x80\x80"},
        {wide({0x4000000}), ok, "\xFC\x84\x80\x80\x80\x80"},
        {wide({0x7FFFFFFF}), ok, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {wide({0xD800}), ok, "\xED\xA0\x80"},
        {wide({-1}), error, ""},
        // Beyond the table: the thresholds of each length, and errors after good characters.
        {L"", ok, ""},
        {wide({0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000}), ok,
         std::string("\x00\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80", 16)},
        {wide({0x1FFFFF, 0x3FFFFFF}), ok, "\xF7\xBF\xBF\xBF\xFB\xBF\xBF\xBF\xBF"},
        {wide({0x41, 0xE9, INT_MIN, 0x41}), error, "\x41\xC3\xA9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.octets));
        const out_result r = encode(row.in);
        EXPECT_EQ(r.res, row.res);
        EXPECT_EQ(r.out, row.octets);
        EXPECT_EQ(r.to_next, static_cast<std::ptrdiff_t>(row.octets.size()));
        // Every character before the stop was written whole.
        EXPECT_EQ(r.from_next, decode(row.octets).to_next);
    }
}

TEST(utf8_codecvt_facet, encoding_writes_only_whole_characters) {
    // 'A' takes one octet of the three, and the next character needs three but finds two, so both
    // positions stay at 1.
    const out_result r = encode(wide({0x41, 0x20AC}), 3);
    EXPECT_EQ(r.res, partial);
    EXPECT_EQ(r.from_next, 1);
    EXPECT_EQ(r.to_next, 1);
    EXPECT_EQ(r.out, "A");

    // The destination is never written past its end, nor past the last whole character.
    fenced<wchar_t> src(wide({0x7FFFFFFF}));
    // The value needs six octets, so every room from 0 to 5 is too small and must be left
    // untouched.
    for (std::size_t room = 0; room < 6; ++room) {
        fenced<char> dst(room);
        // The fill reveals octets written inside the destination before the facet gave up, which
        // the fence cannot catch.
        std::memset(dst.begin(), '#', room);
        std::mbstate_t state{};
        const wchar_t* from_next = nullptr;
        char* to_next = nullptr;
        EXPECT_EQ(
            utf8().out(state, src.begin(), src.end(), from_next, dst.begin(), dst.end(), to_next),
            partial);
        EXPECT_EQ(from_next, src.begin());
        EXPECT_EQ(to_next, dst.begin());
        EXPECT_EQ(std::string(dst.begin(), dst.end()), std::string(room, '#'));
    }
}

// The ASCII fast path must give the stop positions of the character-by-character loop: every
// destination size, and every kind of stop after ASCII runs of every length around the block.
TEST(utf8_codecvt_facet, stop_positions_around_ascii_runs) {
    const std::vector<character> chars = mixed_characters();
    std::string octets;
    std::wstring text;
    // offset[i] is where character i begins in octets and the last entry is the total length, so
    // there is one more entry than there are characters.
    std::vector<std::ptrdiff_t> offset{0};
    for (const character& c : chars) {
        octets += c.octets;
        text += c.value;
        offset.push_back(static_cast<std::ptrdiff_t>(octets.size()));
    }
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(chars.size());

    // One step beyond count also covers a destination with space to spare.
    for (std::ptrdiff_t room = 0; room <= count + 1; ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        const in_result r = decode(octets, static_cast<std::size_t>(room));
        // Each character fills one wide element, so the number converted is simply the smaller of
        // room and count.
        const std::ptrdiff_t done = std::min(room, count);
        EXPECT_EQ(r.res, room >= count ? ok : partial);
        EXPECT_EQ(r.from_next, offset[static_cast<std::size_t>(done)]);
        EXPECT_EQ(r.out, text.substr(0, static_cast<std::size_t>(done)));
    }
    for (std::ptrdiff_t room = 0; room <= offset.back() + 1; ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        const out_result r = encode(text, static_cast<std::size_t>(room));
        std::ptrdiff_t done = 0;
        // Counts the characters whose last octet still fits. The offsets begin 0, 1, 3, so room 2
        // holds the first character but not the second.
        while (done < count && offset[static_cast<std::size_t>(done) + 1] <= room)
            ++done;
        EXPECT_EQ(r.res, done == count ? ok : partial);
        EXPECT_EQ(r.from_next, done);
        EXPECT_EQ(r.out, octets.substr(0, static_cast<std::size_t>(offset[done])));
    }

    // Runs up to 20 pass two blocks of eight and one window of 16, with a remainder after each.
    for (std::ptrdiff_t run = 0; run <= 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string ascii(static_cast<std::size_t>(run), 'q');
        const std::wstring wascii(static_cast<std::size_t>(run), L'q');
        // Good ASCII follows the fault, so code that looks ahead must still stop exactly at the
        // bad octet.
        in_result r = decode(ascii + "\x80" + ascii);
        EXPECT_EQ(r.res, error);
        EXPECT_EQ(r.from_next, run);
        EXPECT_EQ(r.out, wascii);
        // 0xE2 is a valid lead and 0x41 a broken continuation, so the stop is one past the lead.
        r = decode(ascii + "\xE2\x41" + ascii);
        EXPECT_EQ(r.res, error);
        EXPECT_EQ(r.from_next, run + 1);
        // The same lead with its last octet missing is incomplete, not wrong, and the stop goes
        // back to the lead so that a caller can resume there with more input.
        r = decode(ascii + "\xE2\x82");
        EXPECT_EQ(r.res, partial);
        EXPECT_EQ(r.from_next, run);
        EXPECT_EQ(r.out, wascii);
        r = decode(ascii);
        EXPECT_EQ(r.res, ok);
        EXPECT_EQ(r.out, wascii);

        out_result w = encode(wascii + wide({-1}) + wascii);
        EXPECT_EQ(w.res, error);
        EXPECT_EQ(w.from_next, run);
        EXPECT_EQ(w.to_next, run);
        // Five octets remain for a character of six, so none of it may appear in the output.
        w = encode(wascii + wide({0x7FFFFFFF}), static_cast<std::size_t>(run) + 5);
        EXPECT_EQ(w.res, partial);
        EXPECT_EQ(w.from_next, run);
        EXPECT_EQ(w.out, ascii);
        w = encode(wascii);
        EXPECT_EQ(w.res, ok);
        EXPECT_EQ(w.out, ascii);
    }
}

// The conversions character by character, as plainly as the rules say: what every faster way
// must give, to the stop positions.
in_result reference_decode(const std::string& octets, std::size_t room) {
    // Indexed by the number of continuation octets: the smallest value that really needs that
    // many. Anything lower is an overlong form.
    static const std::uint32_t minimum[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    std::size_t i = 0;
    std::wstring out;
    // Room is tested before the next octet is looked at, so a full destination gives partial even
    // if a bad octet follows.
    while (i < octets.size() && out.size() < room) {
        const unsigned char lead = static_cast<unsigned char>(octets[i]);
        if ((lead >= 0x80 && lead <= 0xBF) || lead >= 0xFE)
            return {error, static_cast<std::ptrdiff_t>(i), static_cast<std::ptrdiff_t>(out.size()),
                    out};
        // The comparisons rely on the check above. Without it, 0x80 to 0xBF would pass for leads
        // of two-octet characters.
        const unsigned n = lead < 0x80   ? 0
                           : lead < 0xE0 ? 1
                           : lead < 0xF0 ? 2
                           : lead < 0xF8 ? 3
                           : lead < 0xFC ? 4
                                         : 5;
        static const unsigned char marker[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        // Removing the marker leaves the payload bits of the lead. For E2 82 AC: 0xE2 - 0xE0 is 2,
        // then 2 * 64 + 2 is 130, and 130 * 64 + 44 is 8364, or 0x20AC.
        std::uint32_t value = lead - marker[n];
        std::size_t j = i + 1;
        for (unsigned k = 0; k < n; ++k, ++j) {
            // The end is tested before each octet is read. A broken octet that is present is
            // therefore an error, and one that is absent makes the character partial.
            if (j == octets.size())
                return {partial, static_cast<std::ptrdiff_t>(i),
                        static_cast<std::ptrdiff_t>(out.size()), out};
            const unsigned char c = static_cast<unsigned char>(octets[j]);
            if (c < 0x80 || c > 0xBF)
                return {error, static_cast<std::ptrdiff_t>(j),
                        static_cast<std::ptrdiff_t>(out.size()), out};
            value = value * 64 + (c - 0x80u);
        }
        // Checked only once all continuations are read, so a cut-off or broken character is
        // reported as such first. C0 AF gives 0x2F, which is below 0x80, and stops at its lead.
        if (value < minimum[n])
            return {error, static_cast<std::ptrdiff_t>(i), static_cast<std::ptrdiff_t>(out.size()),
                    out};
        out.push_back(static_cast<wchar_t>(value));
        i = j;
    }
    // A source used up at the same moment as the destination fills counts as ok.
    return {i == octets.size() ? ok : partial, static_cast<std::ptrdiff_t>(i),
            static_cast<std::ptrdiff_t>(out.size()), out};
}

out_result reference_encode(const std::wstring& text, std::size_t room) {
    std::size_t i = 0;
    std::string out;
    // Since a full destination ends the loop first, a negative value beyond it yields partial and
    // not error.
    while (i < text.size() && out.size() < room) {
        const long c = text[i];
        if (c < 0)
            return {error, static_cast<std::ptrdiff_t>(i), static_cast<std::ptrdiff_t>(out.size()),
                    out};
        static const unsigned char marker[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        // n is the number of continuation octets, and each limit is the first value that no longer
        // fits the length before it.
        const unsigned n = c < 0x80        ? 0
                           : c < 0x800     ? 1
                           : c < 0x10000   ? 2
                           : c < 0x200000  ? 3
                           : c < 0x4000000 ? 4
                                           : 5;
        // The lead holds the marker plus the bits above the continuations. For 0x20AC, n is 2 and
        // 0x20AC >> 12 is 2, giving E2; the next six-bit groups are 0x02 and 0x2C, giving 82 and
        // AC.
        std::string octets(1, static_cast<char>(marker[n] + (c >> (6 * n))));
        // Testing before decrementing visits n - 1 down to 0 with an unsigned counter, and skips
        // the body when n is 0.
        for (unsigned k = n; k-- > 0;)
            octets += static_cast<char>(0x80 + ((c >> (6 * k)) & 0x3F));
        // The subtraction cannot wrap, because the loop condition keeps out.size() below room. On
        // partial, i stays on the character that did not fit.
        if (room - out.size() < octets.size())
            return {partial, static_cast<std::ptrdiff_t>(i),
                    static_cast<std::ptrdiff_t>(out.size()), out};
        out += octets;
        ++i;
    }
    return {i == text.size() ? ok : partial, static_cast<std::ptrdiff_t>(i),
            static_cast<std::ptrdiff_t>(out.size()), out};
}

// Random texts of every kind of character and fault, long enough for the vector windows, through
// every destination size: the facet gives the reference's results, reads nothing past the
// source (fenced) and writes nothing past to_next (the rest of the destination keeps its mark).
TEST(utf8_codecvt_facet, matches_the_character_by_character_conversion) {
    // A fixed seed makes each run produce the same texts, so a failure can be repeated. It must
    // not be zero, since the shifts and exclusive ors would then give zero forever.
    std::uint64_t seed = 0x2545F4914F6CDD1DULL;
    // Returns a value from 0 to bound - 1, so bound must not be zero.
    auto next = [&seed](unsigned bound) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<unsigned>(seed % bound);
    };
    const std::vector<character> pieces = mixed_characters();
    const char* const faults[] = {"\x80",     "\xBF",         "\xFE",
                                  "\xFF",     "\xC3",         "\xE2\x82",
                                  "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x8F\xBF\xBF",
                                  "\xC3\x41", "\xF8\x80\x80"};
    for (int round = 0; round < 400; ++round) {
        std::string octets;
        std::wstring text;
        const unsigned count = 1 + next(60);
        for (unsigned k = 0; k < count; ++k) {
            // Of 100 kinds, 45 add an ASCII run (10 of them up to 40 letters, the others up to 6),
            // 50 add a longer or mixed character and 5 add a fault. In every fourth round the
            // faults are replaced by characters, so those texts are valid throughout.
            const unsigned kind = next(100);
            if (kind < 45) {
                const unsigned run = 1 + next(kind < 10 ? 40 : 6);
                for (unsigned r = 0; r < run; ++r) {
                    octets += static_cast<char>('a' + r % 26);
                    text += static_cast<wchar_t>('a' + r % 26);
                }
            } else if (kind < 95 || round % 4 == 0) {
                const character& c = pieces[next(static_cast<unsigned>(pieces.size()))];
                octets += c.octets;
                text += c.value;
            } else {
                octets += faults[next(std::size(faults))];
                // After a fault the two texts no longer match each other, so each direction is
                // compared with its own reference. The wide text gets an invalid value only when
                // round % 8 is 1; otherwise an 'A' keeps it encodable.
                text += static_cast<wchar_t>(round % 8 == 1 ? -1 : 0x41);
            }
        }
        // Sizes on both sides of 16, around the middle and the end of the text, and one drawn from
        // 0 to text.size() + 1.
        const std::size_t rooms[] = {0,
                                     1,
                                     15,
                                     16,
                                     17,
                                     text.size() / 2,
                                     text.size(),
                                     text.size() + 3,
                                     next(static_cast<unsigned>(text.size()) + 2)};
        for (std::size_t room : rooms) {
            SCOPED_TRACE(testing::PrintToString(octets) + " into " + std::to_string(room));
            // The facet is called directly and not through decode, because the destination must
            // remain available to check what lies after to_next.
            fenced<char> src(octets);
            fenced<wchar_t> dst(room);
            std::fill(dst.begin(), dst.end(), static_cast<wchar_t>(0x5A5A5A5A));
            std::mbstate_t state{};
            const char* from_next = nullptr;
            wchar_t* to_next = nullptr;
            const result res = utf8().in(state, src.begin(), src.end(), from_next, dst.begin(),
                                         dst.end(), to_next);
            const in_result want = reference_decode(octets, room);
            EXPECT_EQ(res, want.res);
            EXPECT_EQ(from_next - src.begin(), want.from_next);
            EXPECT_EQ(std::wstring(dst.begin(), to_next), want.out);
            // Storing a whole window and then setting to_next short of it would stay inside the
            // fence but change the fill here.
            EXPECT_TRUE(std::all_of(to_next, dst.end(), [](wchar_t c) {
                return c == static_cast<wchar_t>(0x5A5A5A5A);
            }));
        }
        // In a round without faults octets.size() is exactly what the wide text needs, so that
        // size must give ok.
        const std::size_t octet_rooms[] = {0,
                                           1,
                                           3,
                                           4,
                                           15,
                                           16,
                                           17,
                                           19,
                                           octets.size() / 2,
                                           octets.size(),
                                           octets.size() + 5,
                                           next(static_cast<unsigned>(octets.size()) + 2)};
        for (std::size_t room : octet_rooms) {
            SCOPED_TRACE("wide text of " + std::to_string(text.size()) + " into " +
                         std::to_string(room));
            fenced<wchar_t> src(text);
            // This room is counted in octets, unlike the one for decoding, so the smallest sizes
            // may end inside the first character.
            fenced<char> dst(room);
            std::fill(dst.begin(), dst.end(), '#');
            std::mbstate_t state{};
            const wchar_t* from_next = nullptr;
            char* to_next = nullptr;
            const result res = utf8().out(state, src.begin(), src.end(), from_next, dst.begin(),
                                          dst.end(), to_next);
            const out_result want = reference_encode(text, room);
            EXPECT_EQ(res, want.res);
            EXPECT_EQ(from_next - src.begin(), want.from_next);
            EXPECT_EQ(std::string(dst.begin(), to_next), want.out);
            EXPECT_TRUE(std::all_of(to_next, dst.end(), [](char c) { return c == '#'; }));
        }
    }
}

// Each length's first and last values, the overlong forms just below them and stray octets, at
// every position of a window of 16 and beside other characters: the vector windows classify by
// value, so their edges are where a fault would show.
TEST(utf8_codecvt_facet, length_edges_at_every_window_position) {
    // All but the last two are boundaries of a value range. The reference decides the expected
    // outcome for each, including the two with the top bit set.
    const wchar_t edges[] = {0x7F,      0x80,
                             0x7FF,     0x800,
                             0xFFFF,    0x10000,
                             0x10FFFF,  0x1FFFFF,
                             0x200000,  0x3FFFFFF,
                             0x4000000, 0x7FFFFFFF,
                             -1,        static_cast<wchar_t>(0x80000000u)};
    // Two entries are not single characters: C3 A9 A9 is a complete character followed by a stray
    // octet, and E2 82 41 breaks at its third octet.
    const char* const forms[] = {
        "\xC1\xBF",         "\xC2\x80",     "\xDF\xBF",         "\xE0\x9F\xBF",
        "\xE0\xA0\x80",     "\xEF\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF0\x90\x80\x80",
        "\xF7\xBF\xBF\xBF", "\xBF",         "\xC3\xA9\xA9",     "\xE2\x82\x41"};
    const std::wstring company[] = {L"", L"\xE9\x20AC", L"\x1F600\xE9\x20AC\x41"};
    for (std::size_t at = 0; at < 20; ++at) {
        for (const std::wstring& with : company) {
            for (const wchar_t c : edges) {
                std::wstring text(40, L'q');
                // Replacing as many q's as the company has characters keeps the length at 40. The
                // edge value is then inserted directly after the company, which makes 41.
                text.replace(at, with.size(), with);
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at + with.size()), c);
                SCOPED_TRACE(std::to_string(at) + ": " + std::to_string(static_cast<long>(c)));
                // Both sizes hold even the longest result: 36 q's, ten octets of company and six
                // for the edge make 52. What differs is the spare room left for whole-window
                // stores.
                for (const std::size_t room : {std::size_t(64), std::size_t(200)}) {
                    const out_result got = encode(text, room);
                    const out_result want = reference_encode(text, room);
                    EXPECT_EQ(got.res, want.res);
                    EXPECT_EQ(got.from_next, want.from_next);
                    EXPECT_EQ(got.out, want.out);
                }
            }
            std::string narrow;
            // Gives the company in octets. Room 8 suffices for any one character, as the longest
            // takes six.
            for (const wchar_t c : with)
                narrow += reference_encode(std::wstring(1, c), 8).out;
            for (const char* form : forms) {
                std::string octets(40, 'q');
                octets.replace(at, narrow.size(), narrow);
                octets.insert(at + narrow.size(), form);
                SCOPED_TRACE(testing::PrintToString(octets));
                // With 16 the destination fills before the later faults are reached, so the result
                // is partial there. With 64 the whole text of at most 44 octets is examined.
                for (const std::size_t room : {std::size_t(16), std::size_t(64)}) {
                    const in_result got = decode(octets, room);
                    const in_result want = reference_decode(octets, room);
                    EXPECT_EQ(got.res, want.res);
                    EXPECT_EQ(got.from_next, want.from_next);
                    EXPECT_EQ(got.out, want.out);
                }
            }
        }
    }
}

// Sums the octet counts announced by the leads, for at most max characters, and leaves out a
// character that runs past the end. For 61 C3 A9 62 with max 2 the answer is 1 + 2 = 3. C3 41
// still counts two, as continuations are not checked.
TEST(utf8_codecvt_facet, length_counts_whole_characters_without_reading_past_the_end) {
    struct {
        std::string octets;
        std::size_t max;
        int octets_counted;
    } rows[] = {
        {"abc", 10, 3},
        {"abc", 2, 2},
        {"abc", 0, 0},
        {"\x61\xC3", 10, 1},
        {"\x61\xC3\xA9\x62", 2, 3},
        {"\xE2\x82\xAC\xE2\x82", 5, 3},
        {"", 10, 0},
        // Not validated: a continuation octet or 0xFE-0xFF in leading position counts six.
        {"\x80"
         "abcdef",
         10, 7},
        {"\x80"
         "abcdef",
         1, 6},
        {"\x80"
         "ab",
         10, 0},
        {"\xFE\x01\x02\x03\x04\x05", 10, 6},
        {"\xC3\x41", 10, 2},
        {"\xFD\xBF\xBF\xBF\xBF", 10, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.octets) + " max " + std::to_string(row.max));
        EXPECT_EQ(length(row.octets, row.max), row.octets_counted);
    }

    const std::vector<character> chars = mixed_characters();
    std::string octets;
    std::vector<int> offset{0};
    for (const character& c : chars) {
        octets += c.octets;
        offset.push_back(static_cast<int>(octets.size()));
    }
    for (std::size_t max = 0; max <= chars.size() + 1; ++max) {
        SCOPED_TRACE("max " + std::to_string(max));
        EXPECT_EQ(length(octets, max), offset[std::min(max, chars.size())]);
        // With the last character cut off, it is not counted.
        std::string cut = octets + "\xF0\x9F\x98";
        EXPECT_EQ(length(cut, max), offset[std::min(max, chars.size())]);
    }
    for (std::size_t run = 0; run <= 20; ++run) {
        const std::string ascii(run, 'q');
        // Tries limits just below, at and just above the run. For an empty run, run - 1 would wrap
        // to a huge value, so 0 is used.
        for (std::size_t max : {run > 0 ? run - 1 : 0, run, run + 1})
            EXPECT_EQ(length(ascii + "\xE2", max), static_cast<int>(std::min(run, max))) << run;
    }
}

// A derived facet reaches the protected classification and the added do_length overload.
struct probe : facet_type {
    // A count of 1 leaves the lifetime to the code that creates the object, so probes can be
    // locals and temporaries.
    probe() : facet_type(1) {}
    using facet_type::do_length;
    using facet_type::get_cont_octet_count;
    using facet_type::get_cont_octet_out_count;
    using facet_type::get_octet_count;
    using facet_type::invalid_continuing_octet;
    using facet_type::invalid_leading_octet;
};

TEST(utf8_codecvt_facet, classification_boundaries) {
    const probe p;
    // The rows are the first and last octet of each class. Octets that cannot lead still get a
    // count of six, which is what length adds for them. 0xC0 passes as a lead because overlong
    // forms are judged by their value, not here.
    struct {
        unsigned char octet;
        unsigned int count;
        bool invalid_lead;
        bool invalid_cont;
    } rows[] = {
        {0x00, 1, false, true}, {0x7F, 1, false, true}, {0x80, 6, true, false},
        {0xBF, 6, true, false}, {0xC0, 2, false, true}, {0xDF, 2, false, true},
        {0xE0, 3, false, true}, {0xEF, 3, false, true}, {0xF0, 4, false, true},
        {0xF7, 4, false, true}, {0xF8, 5, false, true}, {0xFB, 5, false, true},
        {0xFC, 6, false, true}, {0xFD, 6, false, true}, {0xFE, 6, true, true},
        {0xFF, 6, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.octet));
        EXPECT_EQ(probe::get_octet_count(row.octet), row.count);
        // The count without its lead. The values run from 0 to 5.
        EXPECT_EQ(probe::get_cont_octet_count(row.octet), row.count - 1);
        EXPECT_EQ(p.invalid_leading_octet(row.octet), row.invalid_lead);
        EXPECT_EQ(p.invalid_continuing_octet(row.octet), row.invalid_cont);
    }

    // Pairs of the smallest and largest value for each number of continuation octets, so a limit
    // that is off by one fails on one side.
    struct {
        long word;
        unsigned int cont;
    } out_rows[] = {
        {0x0, 0},     {0x7F, 0},     {0x80, 1},     {0x7FF, 1},     {0x800, 2},     {0xFFFF, 2},
        {0x10000, 3}, {0x1FFFFF, 3}, {0x200000, 4}, {0x3FFFFFF, 4}, {0x4000000, 5}, {0x7FFFFFFF, 5},
    };
    for (const auto& row : out_rows)
        EXPECT_EQ(p.get_cont_octet_out_count(static_cast<wchar_t>(row.word)), row.cont) << row.word;
}

TEST(utf8_codecvt_facet, constant_answers_and_the_const_state_length) {
    const facet_type& f = utf8();
    // Zero tells users of the facet that the number of octets per wide character varies, so they
    // cannot compute positions by multiplying.
    EXPECT_EQ(f.encoding(), 0);
    EXPECT_FALSE(f.always_noconv());
    EXPECT_EQ(f.max_length(), 6);

    char buf[4];
    char* to_next = nullptr;
    std::mbstate_t state = marked_state();
    // The encoding has no shift state to close, so nothing is written: the call is ok and to_next
    // stays at the start of the buffer.
    EXPECT_EQ(f.unshift(state, buf, buf + 4, to_next), ok);
    EXPECT_EQ(to_next, buf);
    EXPECT_TRUE(is_marked(state));

    // The overload with a constant state forwards through virtual dispatch.
    struct counting : probe {
        // 42 cannot come from counting three octets, so seeing it proves that the override ran.
        // Declaring this override hides the constant-state overload, and the using-declaration
        // below brings it back.
        int do_length(std::mbstate_t&, const char*, const char*, std::size_t) const override {
            return 42;
        }
        using probe::do_length;
    };
    // A constant state cannot bind to the ordinary overload's reference, so the calls below select
    // the added one.
    const std::mbstate_t fixed{};
    const char text[] = "abc";
    EXPECT_EQ(probe().do_length(fixed, text, text + 3, 2), 2);
    EXPECT_EQ(counting().do_length(fixed, text, text + 3, 2), 42);
}

TEST(utf8_codecvt_facet, a_locale_holding_the_facet_owns_it) {
    // refs 0: the locale destroys the facet (a leak or a double release shows under the
    // sanitizers).
    std::locale loc(std::locale::classic(), new facet_type(0));
    // The lookup uses the id of the standard codecvt type, which the facet inherits, so in this
    // locale it takes the place of the classic one.
    const codecvt_type& cvt = std::use_facet<codecvt_type>(loc);
    EXPECT_NE(dynamic_cast<const facet_type*>(&cvt), nullptr);
    const char src[] = "\xC3\xA9";
    wchar_t dst[4];
    const char* from_next = nullptr;
    wchar_t* to_next = nullptr;
    std::mbstate_t state{};
    // Called through the standard base type, as a stream would, so the conversion has to be
    // reached by virtual dispatch.
    EXPECT_EQ(cvt.in(state, src, src + 2, from_next, dst, dst + 4, to_next), ok);
    EXPECT_EQ(std::wstring(dst, to_next), wide({0xE9}));
}

TEST(utf8_codecvt_facet, converts_without_allocating) {
    std::string octets;
    std::wstring text;
    for (const character& c : mixed_characters()) {
        octets += c.octets;
        text += c.value;
    }
    // Both buffers have exactly the final size, so an ok result also means that they were filled
    // to the end and can be compared whole.
    std::vector<wchar_t> wide_out(text.size());
    std::vector<char> narrow_out(octets.size());
    // Declared outside the guarded block so that the assertions, which may allocate, run after the
    // guard is gone.
    result in_res, out_res;
    int len;
    {
        // The strings and buffers are built before this point because they allocate. Inside the
        // block there are just the three conversions on raw pointers.
        korvo_test::interposer guard;
        guard.fail_allocations(0, -1);
        std::mbstate_t state{};
        const char* in_next = nullptr;
        wchar_t* in_to = nullptr;
        in_res = utf8().in(state, octets.data(), octets.data() + octets.size(), in_next,
                           wide_out.data(), wide_out.data() + wide_out.size(), in_to);
        const wchar_t* out_next = nullptr;
        char* out_to = nullptr;
        out_res = utf8().out(state, text.data(), text.data() + text.size(), out_next,
                             narrow_out.data(), narrow_out.data() + narrow_out.size(), out_to);
        // The limit of 1000 is far above the 77 characters, so the whole text of 95 octets is
        // counted.
        len = utf8().length(state, octets.data(), octets.data() + octets.size(), 1000);
    }
    EXPECT_EQ(in_res, ok);
    EXPECT_EQ(std::wstring(wide_out.begin(), wide_out.end()), text);
    EXPECT_EQ(out_res, ok);
    EXPECT_EQ(std::string(narrow_out.begin(), narrow_out.end()), octets);
    EXPECT_EQ(len, static_cast<int>(octets.size()));
}

} // namespace
