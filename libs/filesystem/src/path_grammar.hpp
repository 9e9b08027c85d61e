// SPDX-License-Identifier: MIT (see LICENSE)
// The grammar of path text: the root name ("//" and a name), the root directory, the elements and
// their positions, the file name, its stem and extension, the end of the parent path.
//
// Private to path.cpp, like text_search.hpp, and for the same reason in an unnamed namespace.
#ifndef KORVO_FILESYSTEM_SRC_PATH_GRAMMAR_HPP
#define KORVO_FILESYSTEM_SRC_PATH_GRAMMAR_HPP

#include "text_search.hpp"

#include <cassert>
#include <string>
#include <string_view>

namespace korvo {
namespace filesystem {
namespace {

constexpr std::string_view dot_text(".", 1);
constexpr std::string_view dot_dot_text("..", 2);
constexpr std::string_view separator_text("/", 1);

inline bool is_separator(char c) noexcept {
    return c == '/';
}

// True when the first n characters of s begin with a root name: two separators followed by the
// end or by a name. Three separators or more begin a root directory instead.
KORVO_PATH_ALWAYS_INLINE inline bool starts_with_root_name(std::string_view s,
                                                           size_type n) noexcept {
    return n >= 2 && is_separator(s[0]) && is_separator(s[1]) && (n == 2 || !is_separator(s[2]));
}

// Where the root directory of the first `size` characters begins, or npos.
size_type root_directory_start(std::string_view s, size_type size) noexcept {
    if (starts_with_root_name(s, size)) {
        // "//" alone is a root name without a root directory.
        if (size == 2)
            return npos;
        // A network name: the separator that ends it.
        size_type pos = find_separator(s, 2);
        return pos < size ? pos : npos;
    }
    if (size > 0 && is_separator(s[0]))
        return 0;
    return npos;
}

// Where the last element of the first `end` characters begins.
size_type filename_pos(std::string_view str, size_type end) noexcept {
    if (end == 2 && starts_with_root_name(str, end))
        return 0;
    if (end && is_separator(str[end - 1]))
        return end - 1;
    // With end == 0 the whole text is searched.
    size_type pos = rfind_in(str, '/', end ? end : str.size());
    if (pos == npos)
        return 0;
    // The last separator is the second of a root name's "//" (no separator follows it): the
    // element is the root name.
    if (pos == 1 && starts_with_root_name(str, 2))
        return 0;
    return pos + 1;
}

// True when the separator at pos belongs to the root directory.
bool is_root_separator(std::string_view str, size_type pos) noexcept {
    assert(!str.empty() && is_separator(str[pos]) && "precondition violation");
    while (pos > 0 && is_separator(str[pos - 1]))
        --pos;
    if (pos == 0)
        return true;
    // Otherwise only the separator that ends a network name.
    if (pos < 3 || !starts_with_root_name(str, str.size()))
        return false;
    return find_separator(str, 2) == pos;
}

// Position and length of the first element of the first `size` characters.
void first_element(std::string_view src, size_type& element_pos, size_type& element_size,
                   size_type size = npos) noexcept {
    if (size == npos)
        size = src.size();
    element_pos = 0;
    element_size = 0;
    if (src.empty())
        return;

    size_type cur = 0;
    if (starts_with_root_name(src, size)) {
        // A root name: "//" and the name that follows.
        cur += 2;
        element_size += 2;
    } else if (is_separator(src[0])) {
        // The root directory: the last separator of the leading run.
        ++element_size;
        while (cur + 1 < size && is_separator(src[cur + 1])) {
            ++cur;
            ++element_pos;
        }
        return;
    }
    const size_type stop = find_separator(src.substr(0, size), cur);
    element_size += (stop == npos ? size : stop) - cur;
}

// One element of a path's text, found in place: its position (what the iterator keeps in
// m_pos) and its text, a view into the path's text except for the "." of a trailing separator.
// Past the last element, pos is the text's size and the text is empty. compare, hash_value,
// lexically_normal and lexically_relative walk these, so no element is ever copied.
struct element {
    size_type pos;
    std::string_view text;
};

element first_elem(std::string_view s) noexcept {
    // The root directory of a text with one leading separator.
    if (s.size() >= 1 && is_separator(s[0]) && (s.size() == 1 || !is_separator(s[1])))
        return {0, s.substr(0, 1)};
    size_type pos, size;
    first_element(s, pos, size);
    return {pos, std::string_view(s).substr(pos, size)};
}

// The element after e (e not past the end). Inlined into the walks, which call it per element.
KORVO_PATH_ALWAYS_INLINE inline element next_elem(std::string_view s, const element& e) noexcept {
    size_type pos = e.pos + e.text.size();
    if (pos == s.size())
        return {pos, std::string_view()};

    // The separator after a network root name is the root directory.
    const bool was_net = e.text.size() > 2 && starts_with_root_name(e.text, e.text.size());
    if (is_separator(s[pos])) {
        if (was_net)
            return {pos, std::string_view(s).substr(pos, 1)};
        while (pos != s.size() && is_separator(s[pos]))
            ++pos;
        if (pos == s.size() && !is_root_separator(s, pos - 1))
            return {pos - 1, dot_text};
    }

    size_type end = find_separator(s, pos);
    if (end == npos)
        end = s.size();
    // Separators of the root directory that reach the end give the empty element at the end.
    return {pos, std::string_view(s).substr(pos, end - pos)};
}

// The element before the one at pos (pos not at the first element).
element prev_elem(std::string_view s, size_type pos) noexcept {
    size_type end = pos;
    // Stepping back from the end onto a trailing separator.
    if (pos == s.size() && s.size() > 1 && is_separator(s[pos - 1]) &&
        !is_root_separator(s, pos - 1))
        return {pos - 1, dot_text};

    // Skip the separators before pos, but not the root directory.
    const size_type root = root_directory_start(s, end);
    while (end > 0 && end - 1 != root && is_separator(s[end - 1]))
        --end;

    const size_type start = filename_pos(s, end);
    if (start == 0)
        return first_elem(s);
    return {start, std::string_view(s).substr(start, end - start)};
}

// The file name: "." for a trailing separator, otherwise the text from filename_pos on.
KORVO_PATH_ALWAYS_INLINE inline std::string_view filename_of(std::string_view s) noexcept {
    const size_type n = s.size();
    if (n > 2 && !is_separator(s[n - 1])) {
        // The usual case: the name after the last separator.
        const char* p = find_last(s.data(), '/', n);
        // No separator, or a network root name "//name": the whole text.
        if (!p || (p == s.data() + 1 && starts_with_root_name(s, 2)))
            return s;
        return s.substr(static_cast<size_type>(p - s.data()) + 1);
    }
    const size_type pos = filename_pos(s, s.size());
    if (!s.empty() && pos && is_separator(s[pos]) && !is_root_separator(s, pos))
        return dot_text;
    return std::string_view(s).substr(pos);
}

// The stem and the extension of the file name `name` of `text`.
KORVO_PATH_ALWAYS_INLINE inline std::string_view stem_of(std::string_view text,
                                                         std::string_view name) noexcept {
    if (name == dot_text || name == dot_dot_text)
        return name;
    // Any other name is a part of text.
    const char* p =
        find_last(name.data(), '.', name.size(), static_cast<size_type>(name.data() - text.data()));
    return p ? name.substr(0, static_cast<size_type>(p - name.data())) : name;
}

KORVO_PATH_ALWAYS_INLINE inline std::string_view extension_of(std::string_view text,
                                                              std::string_view name) noexcept {
    if (name == dot_text || name == dot_dot_text)
        return std::string_view();
    const char* p =
        find_last(name.data(), '.', name.size(), static_cast<size_type>(name.data() - text.data()));
    return p ? name.substr(static_cast<size_type>(p - name.data())) : std::string_view();
}

// The end of the parent path (before the file name and the separators before it, a root
// directory kept), or npos when the text is its root directory alone.
KORVO_PATH_ALWAYS_INLINE inline size_type parent_path_end(std::string_view s) noexcept {
    const size_type n = s.size();
    if (n > 2 && !is_separator(s[n - 1]) && !starts_with_root_name(s, n)) {
        // The usual case: no root name and no trailing separator, so the file name follows the
        // last separator and only the leading run is a root directory.
        const char* p = find_last(s.data(), '/', n);
        if (!p)
            return 0;
        size_type end = static_cast<size_type>(p - s.data()) + 1;
        const size_type root_end = is_separator(s[0]) ? 1 : 0;
        while (end > root_end && is_separator(s[end - 1]))
            --end;
        return end;
    }
    size_type end = filename_pos(s, n);
    const bool was_separator = n && is_separator(s[end]);
    const size_type root = root_directory_start(s, end);
    while (end > 0 && end - 1 != root && is_separator(s[end - 1]))
        --end;
    return (end == 1 && root == 0 && was_separator) ? npos : end;
}

// Length of the root name, 0 when there is none.
size_type root_name_size(const std::string& s) noexcept {
    if (starts_with_root_name(s, s.size())) {
        size_type pos, size;
        first_element(s, pos, size);
        return size;
    }
    return 0;
}

// Where the relative path begins: past the root name, the root directory and the separators
// that follow them.
size_type relative_path_start(const std::string& s) noexcept {
    // Without a root name the relative path starts after the leading separators, if any.
    const size_type n = s.size();
    if (n == 0 || !is_separator(s[0]))
        return 0;
    if (!starts_with_root_name(s, n)) {
        size_type start = 1;
        while (start < n && is_separator(s[start]))
            ++start;
        return start;
    }
    const element first = first_elem(s);
    if (s.empty() || !is_separator(s[first.pos]))
        return 0;
    size_type start = first.pos + first.text.size();
    while (start < s.size() && is_separator(s[start]))
        ++start;
    return start;
}

} // namespace
} // namespace filesystem
} // namespace korvo

#endif
