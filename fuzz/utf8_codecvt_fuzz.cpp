// SPDX-License-Identifier: MIT (see LICENSE)
// The UTF-8 facet and the path's wide conversions against a model of the encoding. Input: one
// byte choosing the shape of the wide values, one byte choosing cut destination sizes, then the
// data: read as octets for in() and length(), and as 32-bit little-endian wide values for out().
// Every source and destination is a heap array of exactly the size passed, so that any access
// past either end is caught by AddressSanitizer.
#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/filesystem/path_traits.hpp>
#include <korvo/system/system_error.hpp>

#include "fuzz_support.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <string>
#include <vector>

// 1: do_in refuses overlong forms (error at the leading octet). 0: the model accepts them as
// the facet did before, and the explicit overlong property is skipped.
#ifndef KORVO_FUZZ_EXPECT_OVERLONG_REFUSED
#define KORVO_FUZZ_EXPECT_OVERLONG_REFUSED 1
#endif

namespace {

namespace fs = korvo::filesystem;
using korvo_fuzz::show;
using result = std::codecvt_base::result;
constexpr result ok = std::codecvt_base::ok;
constexpr result partial = std::codecvt_base::partial;
constexpr result error = std::codecvt_base::error;
constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
constexpr bool refuse_overlong = KORVO_FUZZ_EXPECT_OVERLONG_REFUSED != 0;

using wide = std::vector<wchar_t>;

// The model: UTF-8 in its form of up to six octets, written from the encoding's rules.
namespace model {

// Octets of the character a valid leading octet starts; 0 for an octet that cannot lead.
unsigned lead_length(unsigned char c) {
    if (c < 0x80)
        return 1;
    if (c < 0xC0)
        return 0;
    if (c < 0xE0)
        return 2;
    if (c < 0xF0)
        return 3;
    if (c < 0xF8)
        return 4;
    if (c < 0xFC)
        return 5;
    if (c < 0xFE)
        return 6;
    return 0;
}

// The value bits a leading octet of an n-octet form carries, and its fixed high bits.
const std::uint32_t lead_mask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
const std::uint32_t lead_marker[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
// The smallest value whose shortest form has n octets.
const std::uint32_t smallest[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

// Octets of the shortest form of a non-negative value.
unsigned encoded_length(std::uint32_t v) {
    unsigned n = 1;
    while (n < 6 && v >= smallest[n + 1])
        ++n;
    return n;
}

// The n-octet form of v (shortest or not); v must fit.
std::string encode(std::uint32_t v, unsigned n) {
    std::string out(n, '\0');
    for (unsigned k = n; k-- > 1;) {
        out[k] = static_cast<char>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = static_cast<char>(lead_marker[n] | v);
    return out;
}

struct decoded {
    result res;
    std::size_t from_next;
    wide chars;
};

// in() with room for `room` wide characters.
decoded in(const std::string& s, std::size_t room, bool refuse) {
    decoded d{ok, 0, {}};
    std::size_t i = 0;
    while (i < s.size() && d.chars.size() < room) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        const unsigned n = lead_length(lead);
        if (n == 0)
            return {error, i, d.chars};
        std::uint32_t v = lead & lead_mask[n];
        std::size_t j = i + 1;
        for (unsigned k = 1; k < n; ++k, ++j) {
            if (j == s.size())
                return {partial, i, d.chars};
            const unsigned char c = static_cast<unsigned char>(s[j]);
            if ((c & 0xC0) != 0x80)
                return {error, j, d.chars};
            v = (v << 6) | (c & 0x3F);
        }
        if (refuse && v < smallest[n])
            return {error, i, d.chars};
        d.chars.push_back(static_cast<wchar_t>(v));
        i = j;
    }
    d.res = i == s.size() ? ok : partial;
    d.from_next = i;
    return d;
}

struct encoded {
    result res;
    std::size_t from_next;
    std::string octets;
};

// out() with room for `room` octets: only whole characters are written.
encoded out(const wide& w, std::size_t room) {
    encoded e{ok, 0, {}};
    std::size_t i = 0;
    while (i < w.size() && e.octets.size() < room) {
        if (w[i] < 0)
            return {error, i, e.octets};
        const std::uint32_t v = static_cast<std::uint32_t>(w[i]);
        const unsigned n = encoded_length(v);
        if (room - e.octets.size() < n)
            return {partial, i, e.octets};
        e.octets += encode(v, n);
        ++i;
    }
    e.res = i == w.size() ? ok : partial;
    e.from_next = i;
    return e;
}

// length(): octets of at most `max` characters, each as long as its first octet says (not
// validated: an octet that cannot lead counts as six), none cut off by the end. `counted`
// receives the number of characters.
std::size_t length(const std::string& s, std::size_t max, std::size_t* counted = nullptr) {
    std::size_t i = 0;
    std::size_t count = 0;
    for (; count < max && i < s.size(); ++count) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        const std::size_t n = lead < 0x80   ? 1
                              : lead < 0xC0 ? 6
                              : lead < 0xE0 ? 2
                              : lead < 0xF0 ? 3
                              : lead < 0xF8 ? 4
                              : lead < 0xFC ? 5
                                            : 6;
        if (s.size() - i < n)
            break;
        i += n;
    }
    if (counted)
        *counted = count;
    return i;
}

} // namespace model

const fs::detail::utf8_codecvt_facet& facet() {
    static const fs::detail::utf8_codecvt_facet f(1);
    return f;
}

// Exactly n elements on the heap, each set to `fill`.
template <class T>
struct exact {
    exact(std::size_t size, T fill) : n(size), p(new T[size]) {
        for (std::size_t i = 0; i < n; ++i)
            p[i] = fill;
    }
    template <class Seq>
    explicit exact(const Seq& content) : exact(content.size(), T()) {
        for (std::size_t i = 0; i < n; ++i)
            p[i] = content[i];
    }
    T* begin() const { return p.get(); }
    T* end() const { return p.get() + n; }
    std::size_t n;
    std::unique_ptr<T[]> p;
};

const char* name(result r) {
    return r == ok ? "ok" : r == partial ? "partial" : r == error ? "error" : "noconv";
}

std::string show_wide(const wide& w) {
    std::string out = "[";
    for (std::size_t i = 0; i < w.size() && i < 64; ++i)
        out += (i ? " " : "") + std::to_string(static_cast<long>(w[i]));
    return out + (w.size() > 64 ? " ...]" : "]");
}

// Never produced by the decoder or the encoder: what stays of it was not written.
constexpr wchar_t wide_fill = static_cast<wchar_t>(-1);
constexpr char octet_fill = static_cast<char>(0xFE);

// in() of s into exactly `room` wide characters, against the model.
wide check_in(const std::string& s, std::size_t room) {
    const model::decoded m = model::in(s, room, refuse_overlong);
    const exact<char> src(s);
    const exact<wchar_t> dst(room, wide_fill);
    std::mbstate_t state = std::mbstate_t();
    const char* from_next = nullptr;
    wchar_t* to_next = nullptr;
    const result r =
        facet().in(state, src.begin(), src.end(), from_next, dst.begin(), dst.end(), to_next);
    const auto what = [&] { return "in(" + show(s) + ", room " + std::to_string(room) + ")"; };
    KORVO_FUZZ_CHECK(r == m.res, what() + ": " + name(r) + ", expected " + name(m.res));
    KORVO_FUZZ_CHECK(from_next == src.begin() + m.from_next,
                     what() + ": from_next " + std::to_string(from_next - src.begin()) +
                         ", expected " + std::to_string(m.from_next));
    KORVO_FUZZ_CHECK(to_next == dst.begin() + m.chars.size(),
                     what() + ": to_next " + std::to_string(to_next - dst.begin()) + ", expected " +
                         std::to_string(m.chars.size()));
    const wide written(dst.begin(), to_next);
    KORVO_FUZZ_CHECK(written == m.chars,
                     what() + ": wrote " + show_wide(written) + ", expected " + show_wide(m.chars));
    for (const wchar_t* p = to_next; p != dst.end(); ++p)
        KORVO_FUZZ_CHECK(*p == wide_fill, what() + ": wrote past to_next");
    return written;
}

// out() of w into exactly `room` octets, against the model.
std::string check_out(const wide& w, std::size_t room) {
    const model::encoded m = model::out(w, room);
    const exact<wchar_t> src(w);
    const exact<char> dst(room, octet_fill);
    std::mbstate_t state = std::mbstate_t();
    const wchar_t* from_next = nullptr;
    char* to_next = nullptr;
    const result r =
        facet().out(state, src.begin(), src.end(), from_next, dst.begin(), dst.end(), to_next);
    const auto what = [&] {
        return "out(" + show_wide(w) + ", room " + std::to_string(room) + ")";
    };
    KORVO_FUZZ_CHECK(r == m.res, what() + ": " + name(r) + ", expected " + name(m.res));
    KORVO_FUZZ_CHECK(from_next == src.begin() + m.from_next,
                     what() + ": from_next " + std::to_string(from_next - src.begin()) +
                         ", expected " + std::to_string(m.from_next));
    KORVO_FUZZ_CHECK(to_next == dst.begin() + m.octets.size(),
                     what() + ": to_next " + std::to_string(to_next - dst.begin()) + ", expected " +
                         std::to_string(m.octets.size()));
    const std::string written(dst.begin(), to_next);
    KORVO_FUZZ_CHECK(written == m.octets,
                     what() + ": wrote " + show(written) + ", expected " + show(m.octets));
    for (const char* p = to_next; p != dst.end(); ++p)
        KORVO_FUZZ_CHECK(*p == octet_fill, what() + ": wrote past to_next");
    return written;
}

void check_length(const std::string& s, std::size_t max) {
    const exact<char> src(s);
    std::mbstate_t state = std::mbstate_t();
    const int n = facet().length(state, src.begin(), src.end(), max);
    const std::size_t expected = model::length(s, max);
    KORVO_FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) == expected,
                     "length(" + show(s) + ", " + std::to_string(max) + ") is " +
                         std::to_string(n) + ", expected " + std::to_string(expected));
}

void facet_conversions(const std::string& s, const wide& w, std::size_t cut) {
    // in(): the exact room the whole text needs, one more, none, and a cut one.
    const std::size_t chars = model::in(s, unlimited, refuse_overlong).chars.size();
    for (std::size_t room : {chars, chars + 1, std::size_t(0), cut % (chars + 1)})
        check_in(s, room);

    const std::size_t octets = model::out(w, unlimited).octets.size();
    for (std::size_t room :
         {octets, octets + 1, std::size_t(0), cut % (octets + 1), octets ? octets - 1 : 0})
        check_out(w, room);

    std::size_t counted = 0;
    model::length(s, unlimited, &counted);
    for (std::size_t max : {std::size_t(0), std::size_t(1), cut, counted, counted + 1, unlimited})
        check_length(s, max);
}

void round_trips(const std::string& s, const wide& w) {
    // Every valid text (shortest forms only) comes back unchanged.
    const model::decoded strict = model::in(s, unlimited, true);
    if (strict.res == ok) {
        const wide chars = check_in(s, strict.chars.size());
        KORVO_FUZZ_CHECK(chars == strict.chars, "valid text " + show(s) + " decoded wrongly");
        KORVO_FUZZ_CHECK(check_out(chars, s.size()) == s,
                         "valid text " + show(s) + " does not round-trip");
    }

    // Every sequence of non-negative wide values comes back unchanged.
    wide values = w;
    for (wchar_t& c : values)
        c = static_cast<wchar_t>(static_cast<std::uint32_t>(c) & 0x7FFFFFFF);
    const std::string octets = check_out(values, model::out(values, unlimited).octets.size());
    KORVO_FUZZ_CHECK(check_in(octets, values.size()) == values,
                     show_wide(values) + " does not round-trip through " + show(octets));
}

// Every longer form of a value is refused with error at its leading octet, also after a
// valid character.
void overlong(std::uint32_t v) {
    if (!refuse_overlong)
        return;
    v &= 0x7FFFFFFF;
    for (unsigned n = model::encoded_length(v) + 1; n <= 6; ++n) {
        const std::string form = model::encode(v, n);
        for (const std::string& text : {form, "a" + form}) {
            const model::decoded m = model::in(text, unlimited, true);
            KORVO_FUZZ_CHECK(m.res == error && m.from_next + form.size() == text.size(),
                             "model: overlong " + show(text));
            check_in(text, text.size());
        }
    }
}

std::string throws(const std::function<void()>& f, int& value) {
    try {
        f();
    } catch (const korvo::system::system_error& e) {
        KORVO_FUZZ_CHECK(e.code().category() == fs::codecvt_error_category(),
                         std::string("conversion failure in another category: ") + e.what());
        value = e.code().value();
        return e.what();
    }
    value = 0;
    return std::string();
}

void path_conversions(const std::string& s, const wide& w) {
    KORVO_FUZZ_CHECK(dynamic_cast<const fs::detail::utf8_codecvt_facet*>(&fs::path::codecvt()),
                     "the path locale's facet is not the UTF-8 facet");

    // Narrow to wide: one call with room for 256 or 3 per octet, whichever is more.
    {
        const model::decoded m = model::in(s, unlimited, refuse_overlong);
        const fs::path p(s);
        std::wstring got;
        int value = 0;
        throws([&] { got = p.wstring(); }, value);
        KORVO_FUZZ_CHECK(value == m.res, "wstring() of " + show(s) + ": " + std::to_string(value));
        if (value == 0)
            KORVO_FUZZ_CHECK(wide(got.begin(), got.end()) == m.chars,
                             "wstring() of " + show(s) + " is " +
                                 show_wide(wide(got.begin(), got.end())));

        // convert appends to the target, and leaves it alone on failure.
        std::wstring to = L"x";
        throws([&] { fs::path_traits::convert(s.data(), s.data() + s.size(), to, facet()); },
               value);
        KORVO_FUZZ_CHECK(value == m.res, "convert of " + show(s) + ": " + std::to_string(value));
        wide expected{L'x'};
        if (value == 0)
            expected.insert(expected.end(), m.chars.begin(), m.chars.end());
        KORVO_FUZZ_CHECK(wide(to.begin(), to.end()) == expected,
                         "convert of " + show(s) + " left " +
                             show_wide(wide(to.begin(), to.end())));

        // A zero-terminated text ends at its first zero.
        const std::string head(s.c_str());
        const model::decoded mh = model::in(head, unlimited, refuse_overlong);
        std::wstring zto;
        throws([&] { fs::path_traits::convert(head.c_str(), nullptr, zto, fs::path::codecvt()); },
               value);
        KORVO_FUZZ_CHECK(
            value == mh.res && (value != 0 || wide(zto.begin(), zto.end()) == mh.chars),
            "convert of the zero-terminated " + show(head) + ": " + std::to_string(value));
    }

    // Wide to narrow: one call with room for 256 octets or 4 per character and 4 more.
    {
        const std::size_t room = 4 * w.size() + 4 > 256 ? 4 * w.size() + 4 : 256;
        const model::encoded m = model::out(w, room);
        const std::wstring text(w.begin(), w.end());
        fs::path p("unchanged");
        int value = 0;
        throws([&] { p = fs::path(text); }, value);
        KORVO_FUZZ_CHECK(value == m.res, "path of " + show_wide(w) + ": " + std::to_string(value));
        KORVO_FUZZ_CHECK(p.native() == (value == 0 ? m.octets : std::string("unchanged")),
                         "path of " + show_wide(w) + " is " + show(p.native()));

        std::string to = "x";
        throws(
            [&] {
                fs::path_traits::convert(text.data(), text.data() + text.size(), to,
                                         fs::path::codecvt());
            },
            value);
        KORVO_FUZZ_CHECK(value == m.res && to == (value == 0 ? "x" + m.octets : "x"),
                         "convert of " + show_wide(w) + " left " + show(to));

        // A zero-terminated text ends at its first zero.
        const wide head(w.begin(), std::find(w.begin(), w.end(), L'\0'));
        const model::encoded mh =
            model::out(head, 4 * head.size() + 4 > 256 ? 4 * head.size() + 4 : 256);
        fs::path z;
        throws([&] { z = fs::path(text.c_str(), facet()); }, value);
        KORVO_FUZZ_CHECK(value == mh.res && (value != 0 || z.native() == mh.octets),
                         "path of the zero-terminated " + show_wide(head) + " is " +
                             show(z.native()));

        // A path made from wide text gives the same wide text back.
        if (m.res == ok) {
            std::wstring back;
            throws([&] { back = p.wstring(); }, value);
            KORVO_FUZZ_CHECK(value == 0 && back == text,
                             show_wide(w) + " does not round-trip through a path");
        }
    }
}

void facet_constants() {
    static bool done = false;
    if (done)
        return;
    done = true;
    std::mbstate_t state = std::mbstate_t();
    char buf[1];
    char* next = nullptr;
    KORVO_FUZZ_CHECK(facet().unshift(state, buf, buf + 1, next) == ok && next == buf, "unshift");
    KORVO_FUZZ_CHECK(facet().encoding() == 0 && !facet().always_noconv() &&
                         facet().max_length() == 6,
                     "encoding, always_noconv, max_length");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const unsigned shape = size > 0 ? data[0] : 0;
    const std::size_t cut = size > 1 ? data[1] : 0;
    const std::size_t skip = size < 2 ? size : 2;
    const std::string s(reinterpret_cast<const char*>(data) + skip, size - skip);

    // Wide values: each 32-bit group kept to 7, 11, 16, 21, 26 or 31 bits, so that every
    // length of form is common, or taken whole (negative values included).
    static const std::uint32_t masks[8] = {0x7F,      0x7FF,      0xFFFF,     0x1FFFFF,
                                           0x3FFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    wide w;
    for (std::size_t i = 0; i + 4 <= s.size(); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 4; k-- > 0;)
            v = (v << 8) | static_cast<unsigned char>(s[i + k]);
        w.push_back(static_cast<wchar_t>(v & masks[shape % 8]));
    }

    facet_constants();
    facet_conversions(s, w, cut);
    round_trips(s, w);
    overlong(w.empty() ? static_cast<std::uint32_t>(cut) : static_cast<std::uint32_t>(w[0]));
    path_conversions(s, w);
    return 0;
}
