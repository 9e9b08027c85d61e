// SPDX-License-Identifier: MIT (see LICENSE)
// The lexical algebra of path: appending, decomposition, iteration, comparison, normalization,
// relative paths, hashing and streams.
#include "path_ends.hpp"
#include "path_grammar.hpp"
#include "text_search.hpp"

#include <korvo/filesystem/path.hpp>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace korvo {
namespace filesystem {

namespace {

// Copies n characters; short copies, the usual ones for elements, without a call.
inline void copy_short(char* to, const char* from, size_type n) noexcept {
    if (n >= 8 && n <= 16) {
        // Two words that may overlap, both within the source.
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n < 4) {
        for (size_type i = 0; i < n; ++i)
            to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}

// A result text written in place: into a buffer on the stack when the caller's estimate of its
// length fits, else into a string sized once (grown only if the estimate was short). The result
// path is then built from it with one allocation at most.
class text_builder {
public:
    explicit text_builder(size_type estimate) {
        if (estimate > sizeof m_local) {
            m_heap.resize(estimate);
            m_data = &m_heap[0];
            m_cap = estimate;
        }
    }
    text_builder(const text_builder&) = delete;
    text_builder& operator=(const text_builder&) = delete;

    // Appends one element with the separator rule of operator/=; e never points into the
    // result, and `avail` characters from e's first one on may be read. A short element is
    // copied as a fixed block of 32 where the text and the buffer allow (what lies past the
    // element is overwritten later or cut off), so the copy takes the same course every time.
    void append(std::string_view e, size_type avail = 0) {
        if (e.empty())
            return;
        const bool sep = !is_separator(e[0]) && m_len && !is_separator(m_data[m_len - 1]);
        const size_type need = m_len + sep + e.size();
        if (need > m_cap)
            grow(need);
        if (sep)
            m_data[m_len++] = '/';
        if (e.size() <= 32 && avail >= 32 && m_len + 32 <= m_cap)
            std::memcpy(m_data + m_len, e.data(), 32);
        else
            copy_short(m_data + m_len, e.data(), e.size());
        m_len += e.size();
    }

    // Appends count ".." elements, as append(dot_dot_text) count times would.
    void append_dot_dots(size_type count) {
        const size_type need = m_len + 3 * count;
        if (need > m_cap)
            grow(need);
        for (size_type i = 0; i < count; ++i) {
            if (m_len && !is_separator(m_data[m_len - 1]))
                m_data[m_len++] = '/';
            m_data[m_len++] = '.';
            m_data[m_len++] = '.';
        }
    }

    std::string_view view() const noexcept { return std::string_view(m_data, m_len); }
    bool empty() const noexcept { return m_len == 0; }
    void truncate(size_type n) noexcept { m_len = n; }

    // The text written, as a path.
    path take() {
        if (m_data == m_local)
            return path(view());
        m_heap.resize(m_len);
        return path(std::move(m_heap));
    }

private:
    void grow(size_type need) {
        if (m_data == m_local) {
            m_heap.assign(m_local, m_len);
            m_heap.resize(2 * need);
        } else {
            m_heap.resize(2 * need);
        }
        m_data = &m_heap[0];
        m_cap = 2 * need;
    }

    char m_local[256];
    std::string m_heap;
    char* m_data = m_local;
    size_type m_cap = sizeof m_local;
    size_type m_len = 0;
};

// How many characters from e's first one on may be read: up to the end of the text s when e
// lies in it, else (the "." of a trailing separator) e's own.
inline size_type readable(const std::string& s, std::string_view e) noexcept {
    const std::less<const char*> before;
    if (!before(e.data(), s.data()) && before(e.data(), s.data() + s.size()))
        return s.size() - static_cast<size_type>(e.data() - s.data());
    return e.size();
}

// The first elements, advancing both texts in step, that differ or where one text ends.
std::pair<element, element> mismatch(const std::string& s1, element e1, const std::string& s2,
                                     element e2) noexcept {
    while (e1.pos != s1.size() && e2.pos != s2.size() && e1.text == e2.text) {
        e1 = next_elem(s1, e1);
        e2 = next_elem(s2, e2);
    }
    return {e1, e2};
}

// The element after a separator at pos - 1 that lies past the root: the next name, "." for a
// trailing separator run, or an empty view at the end (pos is then past the text).
std::string_view element_after(const std::string& s, size_type& pos) noexcept {
    if (pos > s.size())
        return std::string_view();
    while (pos < s.size() && is_separator(s[pos]))
        ++pos;
    if (pos == s.size()) {
        pos = s.size() + 1;
        return dot_text;
    }
    size_type end = find_separator(s, pos);
    if (end == npos)
        end = s.size();
    const std::string_view e(s.data() + pos, end - pos);
    pos = end;
    return e;
}

// Element-wise comparison of the two texts from pos on, pos - 1 being a separator past both
// roots, the text before pos shared.
int compare_from(const std::string& s1, const std::string& s2, size_type pos) noexcept {
    size_type p1 = pos, p2 = pos;
    for (;;) {
        const bool end1 = p1 >= s1.size() && (p1 > s1.size() || !is_separator(s1[p1 - 1]));
        const bool end2 = p2 >= s2.size() && (p2 > s2.size() || !is_separator(s2[p2 - 1]));
        if (end1 || end2)
            return end1 == end2 ? 0 : (end1 ? -1 : 1);
        const std::string_view e1 = element_after(s1, p1);
        const std::string_view e2 = element_after(s2, p2);
        const int c = e1.compare(e2);
        if (c)
            return c < 0 ? -1 : 1;
    }
}

} // namespace

//
// Storage and appending.
//

path& path::operator/=(const path& p) {
    if (p.empty())
        return *this;
    if (this == &p) {
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): p is *this, which changes
        path rhs(p);
        return *this /= rhs;
    }
    if (!is_separator(p.m_pathname[0]))
        m_append_separator_if_needed();
    m_pathname += p.m_pathname;
    return *this;
}

path& path::operator/=(const value_type* ptr) {
    if (!*ptr)
        return *this;
    const value_type* first = m_pathname.data();
    std::less<const value_type*> before;
    if (before(ptr, first) || !before(ptr, first + m_pathname.size())) {
        if (!is_separator(*ptr))
            m_append_separator_if_needed();
        m_pathname += ptr;
    } else {
        // ptr points into our own text, which the append may move.
        path rhs(ptr);
        if (!is_separator(rhs.m_pathname[0]))
            m_append_separator_if_needed();
        m_pathname += rhs.m_pathname;
    }
    return *this;
}

path::string_type::size_type path::m_append_separator_if_needed() {
    if (!m_pathname.empty() && !is_separator(m_pathname.back())) {
        size_type pos = m_pathname.size();
        m_pathname += preferred_separator;
        return pos;
    }
    return 0;
}

void path::m_erase_redundant_separator(string_type::size_type sep_pos) {
    // At sep_pos + 1 == size() the character read is the terminating zero.
    if (sep_pos && sep_pos < m_pathname.size() && is_separator(m_pathname[sep_pos + 1]))
        m_pathname.erase(sep_pos, 1);
}

path& path::remove_trailing_separator() {
    if (!m_pathname.empty() && is_separator(m_pathname.back()))
        m_pathname.erase(m_pathname.size() - 1);
    return *this;
}

//
// Decomposition.
//

path& path::remove_filename() {
    size_type end = m_parent_path_end();
    m_pathname.erase(end == npos ? 0 : end);
    return *this;
}

path& path::replace_extension(const path& new_extension) {
    if (&new_extension == this) {
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the erase changes it
        path copy(new_extension);
        return replace_extension(copy);
    }
    m_pathname.erase(m_pathname.size() - extension_of(m_pathname, filename_of(m_pathname)).size());
    if (!new_extension.empty()) {
        if (new_extension.m_pathname[0] != dot)
            m_pathname.push_back(dot);
        m_pathname += new_extension.m_pathname;
    }
    return *this;
}

path& path::replace_filename(const path& replacement) {
    if (&replacement == this) {
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): remove_filename changes it
        path copy(replacement);
        return replace_filename(copy);
    }
    remove_filename();
    *this /= replacement;
    return *this;
}

path path::root_name() const {
    return path(m_pathname.substr(0, root_name_size(m_pathname)));
}

path path::root_directory() const {
    return has_root_directory() ? path(separator_text) : path();
}

path path::root_path() const {
    const size_type name = root_name_size(m_pathname);
    const bool dir = has_root_directory();
    path result;
    result.m_pathname.reserve(name + dir);
    result.m_pathname.assign(m_pathname, 0, name);
    if (dir)
        result.m_pathname += separator;
    return result;
}

path path::relative_path() const {
    return path(m_pathname.substr(relative_path_start(m_pathname)));
}

path::string_type::size_type path::m_parent_path_end() const {
    return parent_path_end(m_pathname);
}

path path::parent_path() const {
    const size_type end = parent_path_end(m_pathname);
    return end == npos ? path() : path(std::string_view(m_pathname.data(), end));
}

path path::filename() const {
    return path(filename_of(m_pathname));
}

path path::stem() const {
    return path(stem_of(m_pathname, filename_of(m_pathname)));
}

path path::extension() const {
    return path(extension_of(m_pathname, filename_of(m_pathname)));
}

bool path::filename_is_dot() const noexcept {
    return filename_of(m_pathname) == dot_text;
}

bool path::filename_is_dot_dot() const noexcept {
    size_type n = m_pathname.size();
    return n >= 2 && m_pathname[n - 1] == dot && m_pathname[n - 2] == dot &&
           (n == 2 || is_separator(m_pathname[n - 3]));
}

bool path::has_root_name() const noexcept {
    return root_name_size(m_pathname) != 0;
}

bool path::has_root_directory() const noexcept {
    return root_directory_start(m_pathname, m_pathname.size()) != npos;
}

bool path::has_root_path() const noexcept {
    return has_root_name() || has_root_directory();
}

bool path::has_relative_path() const noexcept {
    return relative_path_start(m_pathname) < m_pathname.size();
}

bool path::has_parent_path() const noexcept {
    const size_type end = m_parent_path_end();
    return end != npos && end != 0;
}

bool path::has_stem() const noexcept {
    return !stem_of(m_pathname, filename_of(m_pathname)).empty();
}

bool path::has_extension() const noexcept {
    return !extension_of(m_pathname, filename_of(m_pathname)).empty();
}

//
// Iteration and comparison.
//

path::iterator path::begin() const {
    iterator itr;
    itr.m_path_ptr = this;
    const std::string& s = m_pathname;
    if (!s.empty() && !is_separator(s[0])) {
        // A relative path: its first name.
        const size_type n = std::min(find_separator(s, 0), s.size());
        itr.m_pos = 0;
        itr.m_set_element(s.data(), n, s.size());
        return itr;
    }
    if (s.size() == 1 || (s.size() > 1 && !is_separator(s[1]))) {
        // One leading separator: the root directory.
        itr.m_pos = 0;
        itr.m_set_element(s.data(), 1, s.size());
        return itr;
    }
    const element e = first_elem(s);
    itr.m_pos = e.pos;
    itr.m_set_element(e.text.data(), e.text.size(), readable(s, e.text));
    return itr;
}

path::iterator path::end() const {
    iterator itr;
    itr.m_path_ptr = this;
    itr.m_pos = m_pathname.size();
    return itr;
}

void path::m_path_iterator_increment(iterator& it) {
    assert(it.m_path_ptr && it.m_pos < it.m_path_ptr->m_pathname.size() &&
           "path::basic_iterator increment past end()");
    const string_type& text = it.m_path_ptr->m_pathname;
    const element e = next_elem(text, element{it.m_pos, it.m_current.m_pathname});
    it.m_pos = e.pos;
    it.m_set_element(e.text.data(), e.text.size(), readable(text, e.text));
}

void path::m_path_iterator_decrement(iterator& it) {
    // begin() is where the first element stands, which is not always position 0 ("///a").
    assert(it.m_path_ptr && it.m_pos != first_elem(it.m_path_ptr->m_pathname).pos &&
           "path::iterator decrement past begin()");
    const string_type& text = it.m_path_ptr->m_pathname;
    const element e = prev_elem(text, it.m_pos);
    it.m_pos = e.pos;
    it.m_set_element(e.text.data(), e.text.size(), readable(text, e.text));
}

int path::compare(const path& p) const noexcept {
    const string_type& s1 = m_pathname;
    const string_type& s2 = p.m_pathname;
    const size_type k = common_prefix(s1, s2);
    // Equal text has equal elements.
    if (k == s1.size() && k == s2.size())
        return 0;
    // Two names at k: the text before k is shared, so both elements holding k start at the same
    // place after equal elements and are named by text (never the "." of a trailing separator);
    // they first differ at k. At 0 the first elements differ in their first character.
    if (k < s1.size() && k < s2.size()) {
        const bool sep1 = is_separator(s1[k]);
        if (k == 0 || (!sep1 && !is_separator(s2[k])))
            return static_cast<unsigned char>(s1[k]) < static_cast<unsigned char>(s2[k]) ? -1 : 1;
        // A name runs up to k in both: the one whose name ends there has the shorter element.
        if (!is_separator(s1[k - 1]))
            return sep1 ? -1 : 1;
    } else if (k > 0 && !is_separator(s1[k - 1])) {
        // One text ends inside or at the end of a name the other goes on from: its element there
        // is shorter, or it has fewer elements.
        return k == s1.size() ? -1 : 1;
    }
    // The elements before the last separator of the shared text are the same in both: the walk
    // resumes after it, where the first difference lies.
    const size_type resume = k ? rfind_in(s1, '/', k) : npos;
    if (resume != npos && resume + 1 > relative_path_start(s1) &&
        resume + 1 > relative_path_start(s2))
        return compare_from(s1, s2, resume + 1);
    const auto [e1, e2] = mismatch(s1, first_elem(s1), s2, first_elem(s2));
    const bool end1 = e1.pos == s1.size();
    const bool end2 = e2.pos == s2.size();
    if (end1 || end2)
        return end1 == end2 ? 0 : (end1 ? -1 : 1);
    return e1.text.compare(e2.text) < 0 ? -1 : 1;
}

//
// Lexical normalization and relative paths.
//

path path::lexically_normal() const {
    const string_type& s = m_pathname;
    if (s.empty())
        return *this;

    // Separator runs shrink to one; only a final "." may add a character.
    text_builder out(s.size() + 1);
    const element first = first_elem(s);
    const size_type start = first.pos;
    const size_type last = prev_elem(s, s.size()).pos;
    element next{};
    for (element e = first; e.pos != s.size(); e = next) {
        next = next_elem(s, e);
        // A "." other than the first or the last element goes.
        if (e.text == dot_text && e.pos != start && e.pos != last)
            continue;
        if (!out.empty() && e.text == dot_dot_text) {
            // ".." folds the name before it.
            const std::string_view lf = filename_of(out.view());
            if (!lf.empty() && lf != dot_text && lf != separator_text && lf != dot_dot_text) {
                const size_type end = parent_path_end(out.view());
                out.truncate(end == npos ? 0 : end);
                // Keep the final "." of a trailing separator: "a/../" is "./.".
                if (out.empty() && next.pos != s.size() && next.pos == last &&
                    next.text == dot_text)
                    out.append(dot_text);
                continue;
            }
        }
        out.append(e.text, readable(s, e.text));
    }
    if (out.empty())
        out.append(dot_text);
    return out.take();
}

path path::lexically_relative(const path& base) const {
    const string_type& s = m_pathname;
    const string_type& b = base.m_pathname;
    // The elements before the last separator of the shared text, past both roots, are the same
    // in both: the walk resumes after it, past the first elements.
    const size_type k = common_prefix(s, b);
    const size_type resume = k ? rfind_in(s, '/', k) : npos;
    const bool skip =
        resume != npos && resume >= relative_path_start(s) && resume >= relative_path_start(b);
    element e1, e2;
    if (skip) {
        // An empty element standing at the separator: the next one is the first after its run.
        const element from{resume, std::string_view()};
        std::tie(e1, e2) = mismatch(s, next_elem(s, from), b, next_elem(b, from));
    } else {
        const element first1 = first_elem(s);
        const element first2 = first_elem(b);
        std::tie(e1, e2) = mismatch(s, first1, b, first2);
        // The very first elements differ, or one path is empty: no lexical relation.
        if (e1.pos == first1.pos && e2.pos == first2.pos)
            return path();
    }
    if (e1.pos == s.size() && e2.pos == b.size())
        return detail::dot_path();

    // One ".." for every element left in base, whatever it is.
    size_type ups = 0;
    for (element e = e2; e.pos != b.size(); e = next_elem(b, e))
        ++ups;
    text_builder out(3 * ups + (s.size() - e1.pos) + 1);
    out.append_dot_dots(ups);
    for (element e = e1; e.pos != s.size(); e = next_elem(s, e))
        out.append(e.text, readable(s, e.text));
    return out.take();
}

namespace detail {

size_type parent_path_end_of(std::string_view text) noexcept {
    return parent_path_end(text);
}

// Function-local statics: built once, also when first calls race.
const path& dot_path() {
    static const path p(".");
    return p;
}

const path& dot_dot_path() {
    static const path p("..");
    return p;
}

// The exported signature takes the ends by value.
// NOLINTBEGIN(performance-unnecessary-value-param)
int lex_compare(path::iterator first1, path::iterator last1, path::iterator first2,
                path::iterator last2) {
    // NOLINTEND(performance-unnecessary-value-param)
    for (; first1 != last1 && first2 != last2;) {
        int c = first1->native().compare(first2->native());
        if (c < 0)
            return -1;
        if (c > 0)
            return 1;
        assert(first2->native() == first1->native());
        ++first1;
        ++first2;
    }
    if (first1 == last1 && first2 == last2)
        return 0;
    return first1 == last1 ? -1 : 1;
}

} // namespace detail

//
// Hashing and streams.
//

std::size_t hash_value(const path& p) noexcept {
    // Element by element, so that texts equal by compare ("a/b", "a//b") hash equal.
    const path::string_type& s = p.native();
    std::size_t h = 0;
    for (element e = first_elem(s); e.pos != s.size(); e = next_elem(s, e))
        h ^= std::hash<std::string_view>()(e.text) +
             static_cast<std::size_t>(0x9e3779b97f4a7c15ULL) + (h << 6) + (h >> 2);
    return h;
}

std::ostream& operator<<(std::ostream& os, const path& p) {
    return os << std::quoted(p.string());
}

std::istream& operator>>(std::istream& is, path& p) {
    path::string_type text;
    is >> std::quoted(text);
    // A failed read leaves the path as it was.
    if (!is.fail())
        p = std::move(text);
    return is;
}
} // namespace filesystem
} // namespace korvo
