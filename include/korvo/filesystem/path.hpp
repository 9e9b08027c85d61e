// SPDX-License-Identifier: MIT (see LICENSE)
// The path value type and its lexical algebra. Nothing here touches the filesystem.
#ifndef KORVO_FILESYSTEM_PATH_HPP
#define KORVO_FILESYSTEM_PATH_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/path_traits.hpp>

#include <cstddef>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <locale>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__cpp_impl_three_way_comparison) && defined(__has_include)
#if __has_include(<compare>)
#include <compare>
/// 1 where operator<=> and std::weak_ordering are there (C++20 on), else 0.
#define KORVO_FILESYSTEM_HAS_THREE_WAY 1
#endif
#endif
#ifndef KORVO_FILESYSTEM_HAS_THREE_WAY
#define KORVO_FILESYSTEM_HAS_THREE_WAY 0
#endif

namespace korvo {
namespace filesystem {

/// A pathname stored as native narrow text, exactly as supplied. '/' is the only separator.
class KORVO_FILESYSTEM_DECL path {
public:
    /// The character and the text of the native form.
    ///@{
    using value_type = char;
    using string_type = std::string;
    ///@}
    /// The facet type of the wide conversions.
    using codecvt_type = std::codecvt<wchar_t, char, std::mbstate_t>;

    /// The separator, which is also the preferred one, and the dot of "." and "..".
    ///@{
    static constexpr value_type separator = '/';
    static constexpr value_type preferred_separator = '/';
    static constexpr value_type dot = '.';
    ///@}

    class iterator;
    /// The element iterator, which never gives a modifiable element.
    using const_iterator = iterator;

    /// Construction and assignment. Narrow text is stored unchanged; wide text is converted
    /// with codecvt() (or the given facet), which throws system::system_error on failure.
    ///@{
    path() noexcept = default;
    path(const path& p) = default;
    path(path&& p) noexcept = default;
    path(const value_type* s) : m_pathname(s) {}
    path(value_type* s) : m_pathname(s) {}
    path(const string_type& s) : m_pathname(s) {}
    path(string_type&& s) noexcept : m_pathname(std::move(s)) {}
    path(std::string_view s) : m_pathname(s) {}
    /// The characters of [begin, end); neither may be null unless both are equal.
    path(const value_type* begin, const value_type* end) {
        if (begin != end)
            path_traits::convert(begin, end, m_pathname);
    }
    template <class InputIt,
              class = std::enable_if_t<
                  !std::is_pointer<InputIt>::value &&
                  std::is_same<typename std::iterator_traits<InputIt>::value_type, char>::value>>
    path(InputIt begin, InputIt end) : m_pathname(begin, end) {}
    path(const wchar_t* s) { path_traits::convert(s, nullptr, m_pathname, codecvt()); }
    path(const std::wstring& s) { assign(s, codecvt()); }
    path(const wchar_t* s, const codecvt_type& cvt) {
        path_traits::convert(s, nullptr, m_pathname, cvt);
    }
    path(const std::wstring& s, const codecvt_type& cvt) { assign(s, cvt); }

    path& operator=(const path& p) = default;
    path& operator=(path&& p) noexcept = default;
    path& operator=(const value_type* s) {
        m_pathname = s;
        return *this;
    }
    path& operator=(value_type* s) {
        m_pathname = s;
        return *this;
    }
    path& operator=(const string_type& s) {
        m_pathname = s;
        return *this;
    }
    path& operator=(string_type&& s) noexcept {
        m_pathname = std::move(s);
        return *this;
    }
    path& operator=(std::string_view s) {
        m_pathname = s;
        return *this;
    }
    path& operator=(const wchar_t* s) {
        path tmp(s);
        swap(tmp);
        return *this;
    }
    path& operator=(const std::wstring& s) { return assign(s, codecvt()); }
    ///@}

    /// Replaces the text by the characters of [begin, end), which may lie in the path's own text.
    ///@{
    path& assign(value_type* begin, value_type* end) {
        return assign(static_cast<const value_type*>(begin), static_cast<const value_type*>(end));
    }
    path& assign(const value_type* begin, const value_type* end) {
        string_type tmp;
        if (begin != end)
            path_traits::convert(begin, end, tmp);
        m_pathname.swap(tmp);
        return *this;
    }
    template <class InputIt,
              class = std::enable_if_t<
                  !std::is_pointer<InputIt>::value &&
                  std::is_same<typename std::iterator_traits<InputIt>::value_type, char>::value>>
    path& assign(InputIt begin, InputIt end) {
        string_type tmp(begin, end);
        m_pathname.swap(tmp);
        return *this;
    }
    ///@}
    /// Replaces the text by the conversion of s with cvt; unchanged when the conversion throws.
    path& assign(const std::wstring& s, const codecvt_type& cvt) {
        string_type tmp;
        if (!s.empty())
            path_traits::convert(s.data(), s.data() + s.size(), tmp, cvt);
        m_pathname.swap(tmp);
        return *this;
    }

    /// Appending: one separator is inserted when this path is not empty, does not end in a
    /// separator and the appended text does not begin with one; nothing else is merged. Appending
    /// a path (or text) to itself appends the text as it was before the call.
    ///@{
    path& operator/=(const path& p);
    path& operator/=(const value_type* ptr);
    path& operator/=(const string_type& s) {
        if (&s == &m_pathname)
            return *this /= path(s);
        if (!s.empty()) {
            if (s[0] != separator)
                m_append_separator_if_needed();
            m_pathname += s;
        }
        return *this;
    }
    ///@}

    /// Appending without a separator.
    ///@{
    path& operator+=(const path& p) { return concat(p); }
    path& operator+=(const value_type* s) {
        m_pathname += s;
        return *this;
    }
    path& operator+=(const string_type& s) {
        m_pathname += s;
        return *this;
    }
    path& operator+=(value_type c) {
        m_pathname += c;
        return *this;
    }
    path& concat(const path& p) {
        m_pathname += p.m_pathname;
        return *this;
    }
    ///@}

    // Modifiers.
    /// Makes the path empty.
    void clear() noexcept { m_pathname.clear(); }
    /// Nothing to do: '/' is the preferred separator.
    path& make_preferred() { return *this; }
    /// Removes one trailing separator, if there is one.
    path& remove_trailing_separator();
    /// Cuts the text at the end of the parent path.
    path& remove_filename();
    /// Replaces the file name's extension with new_extension ('.' added when missing), or
    /// removes it when new_extension is empty.
    path& replace_extension(const path& new_extension = path());
    /// remove_filename(), then /= replacement (the replacement as it was before the call).
    path& replace_filename(const path& replacement);
    /// Exchanges the texts.
    void swap(path& rhs) noexcept { m_pathname.swap(rhs.m_pathname); }

    // Observers.
    /// The text as stored (the native, generic and narrow forms are all this text).
    ///@{
    const string_type& native() const noexcept { return m_pathname; }
    const value_type* c_str() const noexcept { return m_pathname.c_str(); }
    /// The length of the text.
    string_type::size_type size() const noexcept { return m_pathname.size(); }
    const string_type& string() const noexcept { return m_pathname; }
    const string_type& generic_string() const noexcept { return m_pathname; }
    ///@}
    /// The text converted with codecvt() (or the given facet).
    ///@{
    std::wstring wstring() const { return wstring(codecvt()); }
    std::wstring wstring(const codecvt_type& cvt) const {
        std::wstring tmp;
        if (!m_pathname.empty())
            path_traits::convert(m_pathname.data(), m_pathname.data() + m_pathname.size(), tmp,
                                 cvt);
        return tmp;
    }
    ///@}

    /// Decomposition; each returns a new path, empty when the part is absent.
    ///@{
    [[nodiscard]] path root_name() const;
    [[nodiscard]] path root_directory() const;
    [[nodiscard]] path root_path() const;
    [[nodiscard]] path relative_path() const;
    [[nodiscard]] path parent_path() const;
    [[nodiscard]] path filename() const;
    [[nodiscard]] path stem() const;
    [[nodiscard]] path extension() const;
    ///@}

    // Queries.
    /// The text is empty.
    [[nodiscard]] bool empty() const noexcept { return m_pathname.empty(); }
    /// The file name is "." (also for a trailing separator).
    [[nodiscard]] bool filename_is_dot() const noexcept;
    /// The text is ".." or ends in a separator followed by "..".
    [[nodiscard]] bool filename_is_dot_dot() const noexcept;
    /// has_x() is !x().empty(), computed without building the part.
    ///@{
    [[nodiscard]] bool has_root_name() const noexcept;
    [[nodiscard]] bool has_root_directory() const noexcept;
    [[nodiscard]] bool has_root_path() const noexcept;
    [[nodiscard]] bool has_relative_path() const noexcept;
    [[nodiscard]] bool has_parent_path() const noexcept;
    /// Every non-empty path has a file name.
    [[nodiscard]] bool has_filename() const noexcept { return !m_pathname.empty(); }
    [[nodiscard]] bool has_stem() const noexcept;
    [[nodiscard]] bool has_extension() const noexcept;
    ///@}
    /// Absolute means having a root directory; no root name is required.
    ///@{
    [[nodiscard]] bool is_absolute() const noexcept { return has_root_directory(); }
    [[nodiscard]] bool is_relative() const noexcept { return !is_absolute(); }
    ///@}

    /// Element-wise three-way comparison, byte-wise within elements: -1, 0 or 1. Separator
    /// runs are invisible ("a/b" equals "a//b").
    ///@{
    [[nodiscard]] int compare(const path& p) const noexcept;
    [[nodiscard]] int compare(const string_type& s) const { return compare(path(s)); }
    [[nodiscard]] int compare(const value_type* s) const { return compare(path(s)); }
    ///@}

    /// Lexical normalization: "." elements dropped (a first or last one stays), each name
    /// followed by ".." folded, separators re-joined singly; "." when everything cancels.
    [[nodiscard]] path lexically_normal() const;
    /// This path relative to base, element-wise and without normalizing either; "." for equal
    /// element sequences, empty when the first elements differ or either path is empty.
    [[nodiscard]] path lexically_relative(const path& base) const;
    /// lexically_relative(base), or this path when that is empty.
    [[nodiscard]] path lexically_proximate(const path& base) const {
        path r = lexically_relative(base);
        return r.empty() ? *this : r;
    }

    /// Iteration over the elements.
    ///@{
    iterator begin() const;
    iterator end() const;
    ///@}

    /// The path locale's conversion facet, and its replacement. imbue returns the locale that was
    /// in use; it must not run while other threads convert path text.
    ///@{
    static const codecvt_type& codecvt();
    static std::locale imbue(const std::locale& loc);
    ///@}

    /// Separator helpers of the appending algorithm. The first adds '/' unless the path is empty
    /// or already ends in one, and returns the position of the added separator (0: none added).
    /// The second erases the character at sep_pos when sep_pos is neither 0 nor past the end and
    /// the character after it is '/'.
    ///@{
    string_type::size_type m_append_separator_if_needed();
    void m_erase_redundant_separator(string_type::size_type sep_pos);
    ///@}

private:
    friend class iterator;

    string_type::size_type m_parent_path_end() const;
    static void m_path_iterator_increment(iterator& it);
    static void m_path_iterator_decrement(iterator& it);

    string_type m_pathname;

#if defined(__cpp_char8_t) && defined(__cpp_lib_char8_t)
public:
    /// From C++20 on, UTF-8 text (char8_t) is stored unchanged, as narrow text is.
    ///@{
    path(const char8_t* s) : m_pathname(reinterpret_cast<const char*>(s)) {}
    path(const std::u8string& s) : m_pathname(reinterpret_cast<const char*>(s.data()), s.size()) {}
    path(std::u8string_view s) : m_pathname(reinterpret_cast<const char*>(s.data()), s.size()) {}
    ///@}
    /// From C++20 on, the text as char8_t, unchanged: the narrow text is UTF-8.
    std::u8string u8string() const {
        return std::u8string(reinterpret_cast<const char8_t*>(m_pathname.data()),
                             m_pathname.size());
    }
#endif
};

/// Bidirectional iterator over a path's elements (root name, root directory "/", each name, and
/// "." for a trailing separator); each element is a path. It refers to its path, and is
/// invalidated when that path is modified or destroyed. The element is held by the iterator
/// itself: a reference from * is valid until that iterator is stepped or destroyed, so
/// std::reverse_iterator must not be used on it. Stepping past end() or before begin() is a
/// caller's error, stopped by an assertion.
class path::iterator {
public:
    /// The standard iterator types: a bidirectional iterator over constant paths.
    ///@{
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = const path;
    using difference_type = long;
    using pointer = const path*;
    using reference = const path&;
    ///@}

    /// An iterator of no path, which must not be used until assigned.
    iterator() noexcept : m_path_ptr(nullptr), m_pos(0) {}

    /// The current element, held by the iterator.
    ///@{
    reference operator*() const noexcept { return m_current; }
    pointer operator->() const noexcept { return &m_current; }
    ///@}
    /// Steps to the next element, or to end() after the last.
    ///@{
    iterator& operator++() {
        // The usual steps are taken here: to the end from an element that reaches it, and from
        // a name or the root directory over separators to the next name. The rest (after a root
        // name, onto the "." of a trailing separator, past the end) in the library.
        const string_type& s = m_path_ptr->m_pathname;
        string_type& e = m_current.m_pathname;
        string_type::size_type next = m_pos + e.size();
        if (m_pos < s.size() && next == s.size()) {
            m_pos = next;
            e.clear();
            return *this;
        }
        // A name, or the root directory (the "." of a trailing separator reached the end above);
        // the path's text tells, as the element's first character starts at m_pos.
        if (s[m_pos] != '/' || e.size() == 1) {
            const char* const d = s.data();
            const string_type::size_type size = s.size();
            while (next < size && d[next] == '/')
                ++next;
            if (next < size) {
                const string_type::size_type end = m_name_end(d, next, size);
                m_set_element(d + next, end - next, size - next);
                m_pos = next;
                return *this;
            }
        }
        path::m_path_iterator_increment(*this);
        return *this;
    }
    iterator operator++(int) {
        iterator tmp(*this);
        path::m_path_iterator_increment(*this);
        return tmp;
    }
    ///@}
    /// Steps to the previous element.
    ///@{
    iterator& operator--() {
        path::m_path_iterator_decrement(*this);
        return *this;
    }
    iterator operator--(int) {
        iterator tmp(*this);
        path::m_path_iterator_decrement(*this);
        return tmp;
    }
    ///@}
    /// Same path object and same position; the element text is not compared.
    ///@{
    friend bool operator==(const iterator& lhs, const iterator& rhs) noexcept {
        return lhs.m_path_ptr == rhs.m_path_ptr && lhs.m_pos == rhs.m_pos;
    }
    friend bool operator!=(const iterator& lhs, const iterator& rhs) noexcept {
        return !(lhs == rhs);
    }
    ///@}

private:
    friend class path;

    // Where the name at pos of the size characters at d ends: the next separator or size.
    static string_type::size_type m_name_end(const char* d, string_type::size_type pos,
                                             string_type::size_type size) noexcept {
        const void* sep = std::memchr(d + pos, '/', size - pos);
        return sep ? static_cast<string_type::size_type>(static_cast<const char*>(sep) - d) : size;
    }

    // Replaces the element's text with the n characters at p (never inside the element),
    // reusing its storage; `avail` characters from p on belong to the path's text. A short
    // element is copied with as many characters as the storage holds (fewer where the text
    // ends), the rest then cut off: the copy's length hardly varies from step to step, so the
    // copying takes the same course every time. Large storage (after a long element) gets the
    // exact copy, which costs less there.
    void m_set_element(const char* p, string_type::size_type n, string_type::size_type avail) {
        string_type& e = m_current.m_pathname;
        e.clear();
        const string_type::size_type cap = e.capacity();
        if (n > cap || cap > 64) {
            e.append(p, n);
            return;
        }
        e.append(p, cap < avail ? cap : avail);
        e.erase(e.begin() + static_cast<difference_type>(n), e.end());
    }

    path m_current;
    const path* m_path_ptr;
    string_type::size_type m_pos;
};

namespace detail {
/// The constant paths "." and "..", built on first use. The library itself no longer calls
/// dot_dot_path(); it stays, exported since 1.0, for the programs that do.
///@{
KORVO_FILESYSTEM_DECL const path& dot_path();
KORVO_FILESYSTEM_DECL const path& dot_dot_path();
///@}
/// Three-way comparison of two element ranges: -1, 0 or 1. path::compare() compares the texts
/// without iterating, so only callers outside the library use this one.
/// The ends are taken by value, as the exported symbol has always had them.
KORVO_FILESYSTEM_DECL int lex_compare(path::iterator first1, path::iterator last1,
                                      path::iterator first2, path::iterator last2);
} // namespace detail

/// lhs with rhs appended as /= appends it.
inline path operator/(const path& lhs, const path& rhs) {
    path result(lhs);
    result /= rhs;
    return result;
}

/// Exchanges the texts.
inline void swap(path& lhs, path& rhs) noexcept {
    lhs.swap(rhs);
}

namespace detail {
/// What compare() gives when the first characters of two texts differ: the first elements
/// then differ in their first character. 0 when the first characters do not tell.
inline int first_character_order(const path::string_type& a, const path::string_type& b) noexcept {
    if (a.empty() || b.empty() || a[0] == b[0])
        return 0;
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
}
/// True when the texts end in different characters, neither a separator: their last elements
/// then end differently, so the paths are not equal.
inline bool last_characters_differ(const path::string_type& a,
                                   const path::string_type& b) noexcept {
    return !a.empty() && !b.empty() && a.back() != b.back() && a.back() != '/' && b.back() != '/';
}
} // namespace detail

/// Comparison by compare(): element-wise, so that "a/b" equals "a//b". The first and last
/// characters settle many comparisons without the call.
///@{
inline bool operator==(const path& lhs, const path& rhs) noexcept {
    if (detail::last_characters_differ(lhs.native(), rhs.native()) ||
        detail::first_character_order(lhs.native(), rhs.native()))
        return false;
    return lhs.compare(rhs) == 0;
}
inline bool operator!=(const path& lhs, const path& rhs) noexcept {
    return !(lhs == rhs);
}
inline bool operator<(const path& lhs, const path& rhs) noexcept {
    if (const int c = detail::first_character_order(lhs.native(), rhs.native()))
        return c < 0;
    return lhs.compare(rhs) < 0;
}
inline bool operator<=(const path& lhs, const path& rhs) noexcept {
    if (const int c = detail::first_character_order(lhs.native(), rhs.native()))
        return c < 0;
    return lhs.compare(rhs) <= 0;
}
inline bool operator>(const path& lhs, const path& rhs) noexcept {
    if (const int c = detail::first_character_order(lhs.native(), rhs.native()))
        return c > 0;
    return lhs.compare(rhs) > 0;
}
inline bool operator>=(const path& lhs, const path& rhs) noexcept {
    if (const int c = detail::first_character_order(lhs.native(), rhs.native()))
        return c > 0;
    return lhs.compare(rhs) >= 0;
}
///@}
#if KORVO_FILESYSTEM_HAS_THREE_WAY
/// From C++20 on, compare() as an ordering: weak, since equal paths may differ in text ("a/b",
/// "a//b").
inline std::weak_ordering operator<=>(const path& lhs, const path& rhs) noexcept {
    const int c = lhs.compare(rhs);
    return c < 0   ? std::weak_ordering::less
           : c > 0 ? std::weak_ordering::greater
                   : std::weak_ordering::equivalent;
}
#endif

/// Consistent with ==: paths that compare equal hash equal.
KORVO_FILESYSTEM_DECL std::size_t hash_value(const path& p) noexcept;

/// Write and read the path as std::quoted does ('"' delimiters, '\\' escape).
///@{
KORVO_FILESYSTEM_DECL std::ostream& operator<<(std::ostream& os, const path& p);
KORVO_FILESYSTEM_DECL std::istream& operator>>(std::istream& is, path& p);
///@}

} // namespace filesystem
} // namespace korvo

/// Hashes as hash_value() does, so that paths serve as keys of unordered containers.
template <>
struct std::hash<korvo::filesystem::path> {
    /// hash_value(p).
    std::size_t operator()(const korvo::filesystem::path& p) const noexcept {
        return korvo::filesystem::hash_value(p);
    }
};

#endif
