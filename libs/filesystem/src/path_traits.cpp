// Narrow and wide conversion of path text through a facet.
#include <korvo/filesystem/path_traits.hpp>
#include <korvo/system/system_error.hpp>

#include <cassert>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>

namespace korvo {
namespace filesystem {
namespace path_traits {

namespace {

// Texts whose converted form fits this many elements use a buffer in the caller's frame.
constexpr std::size_t default_codecvt_buf_size = 256;

// One call of the facet over the whole source; the result is appended only when it is ok.
// Partial covers both a source cut inside a character and output that does not fit.
void convert_aux(const char* from, const char* from_end, wchar_t* to, wchar_t* to_end,
                 std::wstring& target, const codecvt_type& cvt) {
    std::mbstate_t state = std::mbstate_t();
    const char* from_next = from;
    wchar_t* to_next = to;
    const std::codecvt_base::result res =
        cvt.in(state, from, from_end, from_next, to, to_end, to_next);
    if (res != std::codecvt_base::ok)
        throw system::system_error(res, codecvt_error_category(),
                                   "korvo::filesystem::path codecvt to wstring");
    target.append(to, to_next);
}

void convert_aux(const wchar_t* from, const wchar_t* from_end, char* to, char* to_end,
                 std::string& target, const codecvt_type& cvt) {
    std::mbstate_t state = std::mbstate_t();
    const wchar_t* from_next = from;
    char* to_next = to;
    const std::codecvt_base::result res =
        cvt.out(state, from, from_end, from_next, to, to_end, to_next);
    if (res != std::codecvt_base::ok)
        throw system::system_error(res, codecvt_error_category(),
                                   "korvo::filesystem::path codecvt to string");
    target.append(to, to_next);
}

} // namespace

void convert(const char* from, const char* from_end, std::wstring& to, const codecvt_type& cvt) {
    assert(from);
    if (!from_end)
        from_end = from + std::strlen(from);
    if (from == from_end)
        return;

    // Each octet yields at most one wide character.
    const std::size_t buf_size = static_cast<std::size_t>(from_end - from) * 3;
    if (buf_size > default_codecvt_buf_size) {
        std::unique_ptr<wchar_t[]> buf(new wchar_t[buf_size]);
        convert_aux(from, from_end, buf.get(), buf.get() + buf_size, to, cvt);
    } else {
        wchar_t buf[default_codecvt_buf_size];
        convert_aux(from, from_end, buf, buf + default_codecvt_buf_size, to, cvt);
    }
}

void convert(const wchar_t* from, const wchar_t* from_end, std::string& to,
             const codecvt_type& cvt) {
    assert(from);
    if (!from_end)
        from_end = from + std::wcslen(from);
    if (from == from_end)
        return;

    // Room for four octets per character; characters of five or six octets may not fit.
    const std::size_t buf_size = static_cast<std::size_t>(from_end - from) * 4 + 4;
    if (buf_size > default_codecvt_buf_size) {
        std::unique_ptr<char[]> buf(new char[buf_size]);
        convert_aux(from, from_end, buf.get(), buf.get() + buf_size, to, cvt);
    } else {
        char buf[default_codecvt_buf_size];
        convert_aux(from, from_end, buf, buf + default_codecvt_buf_size, to, cvt);
    }
}

} // namespace path_traits
} // namespace filesystem
} // namespace korvo
