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

// The facet's two directions, each with the message of its failure.
std::codecvt_base::result run(const codecvt_type& cvt, std::mbstate_t& state, const char* from,
                              const char* from_end, const char*& from_next, wchar_t* to,
                              wchar_t* to_end, wchar_t*& to_next) {
    return cvt.in(state, from, from_end, from_next, to, to_end, to_next);
}
std::codecvt_base::result run(const codecvt_type& cvt, std::mbstate_t& state, const wchar_t* from,
                              const wchar_t* from_end, const wchar_t*& from_next, char* to,
                              char* to_end, char*& to_next) {
    return cvt.out(state, from, from_end, from_next, to, to_end, to_next);
}
const char* failure_message(const std::wstring&) {
    return "korvo::filesystem::path codecvt to wstring";
}
const char* failure_message(const std::string&) {
    return "korvo::filesystem::path codecvt to string";
}

// One call of the facet over the whole source; the result is appended only when it is ok.
// Partial covers both a source cut inside a character and output that does not fit.
template <class From, class To>
void convert_aux(const From* from, const From* from_end, To* to, To* to_end,
                 std::basic_string<To>& target, const codecvt_type& cvt) {
    std::mbstate_t state = std::mbstate_t();
    const From* from_next = from;
    To* to_next = to;
    const std::codecvt_base::result res =
        run(cvt, state, from, from_end, from_next, to, to_end, to_next);
    if (res != std::codecvt_base::ok)
        throw system::system_error(res, codecvt_error_category(), failure_message(target));
    target.append(to, to_next);
}

// convert_aux into a buffer of buf_size elements: in the caller's frame when it is small enough.
template <class From, class To>
void convert_into(const From* from, const From* from_end, std::size_t buf_size,
                  std::basic_string<To>& target, const codecvt_type& cvt) {
    if (buf_size > default_codecvt_buf_size) {
        const std::unique_ptr<To[]> buf(new To[buf_size]);
        convert_aux(from, from_end, buf.get(), buf.get() + buf_size, target, cvt);
    } else {
        To buf[default_codecvt_buf_size];
        convert_aux(from, from_end, buf, buf + default_codecvt_buf_size, target, cvt);
    }
}

} // namespace

void convert(const char* from, const char* from_end, std::wstring& to, const codecvt_type& cvt) {
    assert(from);
    if (!from_end)
        from_end = from + std::strlen(from);
    if (from == from_end)
        return;

    // Each octet yields at most one wide character.
    convert_into(from, from_end, static_cast<std::size_t>(from_end - from) * 3, to, cvt);
}

void convert(const wchar_t* from, const wchar_t* from_end, std::string& to,
             const codecvt_type& cvt) {
    assert(from);
    if (!from_end)
        from_end = from + std::wcslen(from);
    if (from == from_end)
        return;

    // Room for four octets per character; characters of five or six octets may not fit.
    convert_into(from, from_end, static_cast<std::size_t>(from_end - from) * 4 + 4, to, cvt);
}

} // namespace path_traits
} // namespace filesystem
} // namespace korvo
