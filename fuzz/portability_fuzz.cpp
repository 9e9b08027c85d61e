// SPDX-License-Identifier: MIT (see LICENSE)
// The six name predicates against direct models of their rules; the whole input is one name
// (any bytes, NUL included).
#include <korvo/filesystem/portability.hpp>

#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

namespace fs = korvo::filesystem;
using korvo_fuzz::show;

namespace model {

bool dot_or_dot_dot(const std::string& s) {
    return s == "." || s == "..";
}

bool posix_char(unsigned char c) {
    // The ranges are spelled out in ASCII, so no locale affects the answer and every octet from
    // 0x80 up is refused.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// The control characters (NUL included) and < > : " / \ |.
bool windows_invalid_char(unsigned char c) {
    // The parameter is unsigned because, where plain char is signed, an octet such as 0xE9 would
    // be negative and pass for a control character.
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
           c == '|';
}

std::size_t count(const std::string& s, char c) {
    std::size_t n = 0;
    for (char x : s)
        n += x == c;
    return n;
}

bool native(const std::string& s) {
    // Only an empty name, a leading space or a slash is refused, so a NUL or a trailing space is
    // accepted.
    return !s.empty() && s[0] != ' ' && count(s, '/') == 0;
}

bool portable_posix_name(const std::string& s) {
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!posix_char(c))
            return false;
    return true;
}

bool windows_name(const std::string& s) {
    // The empty test comes first because back() on an empty string is undefined.
    if (s.empty() || s[0] == ' ' || s.back() == ' ')
        return false;
    for (unsigned char c : s)
        if (windows_invalid_char(c))
            return false;
    // A final period is refused, as in "a." or "...", except in the two dot names.
    return s.back() != '.' || dot_or_dot_dot(s);
}

bool portable_name(const std::string& s) {
    if (s.empty())
        return false;
    // This has to precede the first-character test below, which would refuse both dot names.
    if (dot_or_dot_dot(s))
        return true;
    // For names of portable characters, windows_name only adds the refusal of a final period.
    return windows_name(s) && portable_posix_name(s) && s[0] != '.' && s[0] != '-';
}

bool portable_directory_name(const std::string& s) {
    // The dot names are accepted separately, since the period count would refuse them.
    return dot_or_dot_dot(s) || (portable_name(s) && count(s, '.') == 0);
}

bool portable_file_name(const std::string& s) {
    if (!portable_name(s) || dot_or_dot_dot(s))
        return false;
    const std::size_t dot = s.find('.');
    // portable_name has ruled out a final period, so the extension is never empty here. "a.txt"
    // gives 5 - 1 - 1 = 3 and passes; "a.html" gives 4 and fails.
    return dot == std::string::npos || (count(s, '.') == 1 && s.size() - dot - 1 <= 3);
}

// The summary of the file-name rules: a non-empty base of portable characters not beginning
// with '-', and optionally one period with one to three portable characters after it.
bool portable_file_name_shape(const std::string& s) {
    // Without a period, find gives npos and substr takes the whole name as the base.
    const std::size_t dot = s.find('.');
    const std::string base = s.substr(0, dot);
    if (base.empty() || base[0] == '-' || !portable_posix_name(base))
        return false;
    if (dot == std::string::npos)
        return true;
    const std::string ext = s.substr(dot + 1);
    // Periods are counted because portable_posix_name accepts them: "a.b.c" leaves "b.c", which is
    // short enough but refused.
    return !ext.empty() && ext.size() <= 3 && count(ext, '.') == 0 && portable_posix_name(ext);
}

} // namespace model

void check(const char* predicate, bool got, bool expected, const std::string& name) {
    KORVO_FUZZ_CHECK(got == expected, std::string(predicate) + "(" + show(name) + ") is " +
                                          (got ? "true" : "false"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    check("native", fs::native(name), model::native(name), name);
    check("portable_posix_name", fs::portable_posix_name(name), model::portable_posix_name(name),
          name);
    check("windows_name", fs::windows_name(name), model::windows_name(name), name);
    check("portable_name", fs::portable_name(name), model::portable_name(name), name);
    check("portable_directory_name", fs::portable_directory_name(name),
          model::portable_directory_name(name), name);
    // One result is held against both models, so a disagreement between the models also fails a
    // check.
    const bool file = fs::portable_file_name(name);
    check("portable_file_name", file, model::portable_file_name(name), name);
    check("portable_file_name (by its shape)", file, model::portable_file_name_shape(name), name);
    return 0;
}
