// SPDX-License-Identifier: MIT (see LICENSE)
// The path locale: the one path converts with, UTF-8 by default, replaced by imbue.
#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>
#include <korvo/filesystem/path.hpp>

#include <cassert>
#include <locale>

namespace korvo {
namespace filesystem {

namespace {

std::locale default_locale() {
    std::locale global_loc;
    return std::locale(global_loc, new detail::utf8_codecvt_facet(0));
}

std::locale& path_locale() {
    static std::locale loc(default_locale());
    return loc;
}

} // namespace

const path::codecvt_type& path::codecvt() {
    assert(std::has_facet<codecvt_type>(path_locale()) &&
           "korvo::filesystem::path locale initialization error");
    return std::use_facet<codecvt_type>(path_locale());
}

std::locale path::imbue(const std::locale& loc) {
    std::locale temp(path_locale());
    path_locale() = loc;
    return temp;
}

} // namespace filesystem
} // namespace korvo
