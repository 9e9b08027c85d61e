#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>

namespace korvo {
namespace filesystem {
namespace detail {

utf8_codecvt_facet::utf8_codecvt_facet(std::size_t refs)
    : std::codecvt<wchar_t, char, std::mbstate_t>(refs) {}

utf8_codecvt_facet::~utf8_codecvt_facet() = default;

std::codecvt_base::result utf8_codecvt_facet::do_out(std::mbstate_t&, const wchar_t* from,
                                                     const wchar_t*, const wchar_t*& from_next,
                                                     char* to, char*, char*& to_next) const {
    from_next = from;
    to_next = to;
    return error;
}

std::codecvt_base::result utf8_codecvt_facet::do_in(std::mbstate_t&, const char* from,
                                                    const char*, const char*& from_next,
                                                    wchar_t* to, wchar_t*,
                                                    wchar_t*& to_next) const {
    from_next = from;
    to_next = to;
    return error;
}

std::codecvt_base::result utf8_codecvt_facet::do_unshift(std::mbstate_t&, char* to, char*,
                                                         char*& to_next) const {
    to_next = to;
    return ok;
}

int utf8_codecvt_facet::do_encoding() const noexcept { return 0; }
bool utf8_codecvt_facet::do_always_noconv() const noexcept { return false; }
int utf8_codecvt_facet::do_length(std::mbstate_t&, const char*, const char*, std::size_t) const {
    return 0;
}
int utf8_codecvt_facet::do_max_length() const noexcept { return 6; }
int utf8_codecvt_facet::do_length(const std::mbstate_t&, const char*, const char*,
                                  std::size_t) const {
    return 0;
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
