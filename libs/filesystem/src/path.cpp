// The lexical algebra of path and the path locale.
#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>
#include <korvo/filesystem/path.hpp>

#include <cassert>
#include <cstring>
#include <locale>

namespace korvo {
namespace filesystem {

namespace {

using size_type = path::string_type::size_type;
constexpr size_type npos = path::string_type::npos;

inline bool is_separator(char c) noexcept { return c == '/'; }

// Where the root directory of the first `size` characters begins, or npos.
size_type root_directory_start(const std::string& s, size_type size) {
    // "//" alone is a root name without a root directory.
    if (size == 2 && is_separator(s[0]) && is_separator(s[1]))
        return npos;
    // A leading network name: the separator that ends it.
    if (size >= 3 && is_separator(s[0]) && is_separator(s[1]) && !is_separator(s[2])) {
        size_type pos = s.find('/', 2);
        return pos < size ? pos : npos;
    }
    if (size > 0 && is_separator(s[0]))
        return 0;
    return npos;
}

// Where the last element of the first `end` characters begins.
size_type filename_pos(const std::string& str, size_type end) {
    if (end == 2 && is_separator(str[0]) && is_separator(str[1]))
        return 0;
    if (end && is_separator(str[end - 1]))
        return end - 1;
    size_type pos = str.find_last_of('/', end - 1);
    if (pos == npos)
        return 0;
    if (pos == 1 && is_separator(str[0]))
        return 0;
    return pos + 1;
}

// True when the separator at pos belongs to the root directory.
bool is_root_separator(const std::string& str, size_type pos) {
    assert(!str.empty() && is_separator(str[pos]) && "precondition violation");
    while (pos > 0 && is_separator(str[pos - 1]))
        --pos;
    if (pos == 0)
        return true;
    if (pos < 3 || !is_separator(str[0]) || !is_separator(str[1]))
        return false;
    return str.find('/', 2) == pos;
}

// Position and length of the first element of the first `size` characters.
void first_element(const std::string& src, size_type& element_pos, size_type& element_size,
                   size_type size = npos) {
    if (size == npos)
        size = src.size();
    element_pos = 0;
    element_size = 0;
    if (src.empty())
        return;

    size_type cur = 0;
    if (size >= 2 && is_separator(src[0]) && is_separator(src[1]) &&
        (size == 2 || !is_separator(src[2]))) {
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
    while (cur < size && !is_separator(src[cur])) {
        ++cur;
        ++element_size;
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
    if (ptr < first || ptr >= first + m_pathname.size()) {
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
    m_pathname.erase(m_pathname.size() - extension().m_pathname.size());
    if (!new_extension.empty()) {
        if (new_extension.m_pathname[0] != dot)
            m_pathname.push_back(dot);
        m_pathname += new_extension.m_pathname;
    }
    return *this;
}

path& path::replace_filename(const path& replacement) {
    remove_filename();
    *this /= replacement;
    return *this;
}

path path::root_name() const {
    size_type pos, size;
    first_element(m_pathname, pos, size);
    if (size >= 2 && is_separator(m_pathname[pos]) && is_separator(m_pathname[pos + 1]))
        return path(m_pathname.substr(pos, size));
    return path();
}

path path::root_directory() const {
    size_type start = root_directory_start(m_pathname, m_pathname.size());
    return start == npos ? path() : path(m_pathname.substr(start, 1));
}

path path::root_path() const {
    path temp(root_name());
    if (!root_directory().empty())
        temp.m_pathname += root_directory().m_pathname;
    return temp;
}

path path::relative_path() const {
    size_type pos, size;
    first_element(m_pathname, pos, size);
    if (m_pathname.empty() || !is_separator(m_pathname[pos]))
        return *this;
    size_type start = pos + size;
    while (start < m_pathname.size() && is_separator(m_pathname[start]))
        ++start;
    return path(m_pathname.substr(start));
}

path::string_type::size_type path::m_parent_path_end() const {
    size_type end = filename_pos(m_pathname, m_pathname.size());
    bool was_separator = !m_pathname.empty() && is_separator(m_pathname[end]);
    size_type root = root_directory_start(m_pathname, end);
    while (end > 0 && end - 1 != root && is_separator(m_pathname[end - 1]))
        --end;
    return (end == 1 && root == 0 && was_separator) ? npos : end;
}

path path::parent_path() const {
    size_type end = m_parent_path_end();
    return end == npos ? path() : path(m_pathname.substr(0, end));
}

path path::filename() const {
    size_type pos = filename_pos(m_pathname, m_pathname.size());
    if (!m_pathname.empty() && pos && is_separator(m_pathname[pos]) &&
        !is_root_separator(m_pathname, pos))
        return detail::dot_path();
    return path(m_pathname.substr(pos));
}

path path::stem() const {
    path name(filename());
    if (name.m_pathname == "." || name.m_pathname == "..")
        return name;
    size_type pos = name.m_pathname.rfind(dot);
    if (pos != npos)
        name.m_pathname.erase(pos);
    return name;
}

path path::extension() const {
    path name(filename());
    if (name.m_pathname == "." || name.m_pathname == "..")
        return path();
    size_type pos = name.m_pathname.rfind(dot);
    return pos == npos ? path() : path(name.m_pathname.substr(pos));
}

bool path::filename_is_dot() const {
    path name(filename());
    return name.size() == 1 && name.m_pathname[0] == dot;
}

bool path::filename_is_dot_dot() const {
    size_type n = m_pathname.size();
    return n >= 2 && m_pathname[n - 1] == dot && m_pathname[n - 2] == dot &&
           (n == 2 || is_separator(m_pathname[n - 3]));
}

//
// Iteration and comparison.
//

path::iterator path::begin() const {
    iterator itr;
    itr.m_path_ptr = this;
    size_type element_size;
    first_element(m_pathname, itr.m_pos, element_size);
    itr.m_current = m_pathname.substr(itr.m_pos, element_size);
    return itr;
}

path::iterator path::end() const {
    iterator itr;
    itr.m_path_ptr = this;
    itr.m_pos = m_pathname.size();
    return itr;
}

void path::m_path_iterator_increment(iterator& it) {
    const string_type& text = it.m_path_ptr->m_pathname;
    assert(it.m_pos < text.size() && "path::basic_iterator increment past end()");

    it.m_pos += it.m_current.m_pathname.size();
    if (it.m_pos == text.size()) {
        it.m_current.clear();
        return;
    }

    const string_type& cur = it.m_current.m_pathname;
    bool was_net = cur.size() > 2 && is_separator(cur[0]) && is_separator(cur[1]) &&
                   !is_separator(cur[2]);

    if (is_separator(text[it.m_pos])) {
        if (was_net) {
            it.m_current.m_pathname.assign(1, separator);
            return;
        }
        while (it.m_pos != text.size() && is_separator(text[it.m_pos]))
            ++it.m_pos;
        if (it.m_pos == text.size() && !is_root_separator(text, it.m_pos - 1)) {
            --it.m_pos;
            it.m_current = detail::dot_path();
            return;
        }
    }

    size_type end_pos = text.find('/', it.m_pos);
    if (end_pos == npos)
        end_pos = text.size();
    it.m_current.m_pathname.assign(text, it.m_pos, end_pos - it.m_pos);
}

void path::m_path_iterator_decrement(iterator& it) {
    const string_type& text = it.m_path_ptr->m_pathname;
    assert(it.m_pos && "path::iterator decrement past begin()");

    size_type end_pos = it.m_pos;
    if (it.m_pos == text.size() && text.size() > 1 && is_separator(text[it.m_pos - 1]) &&
        !is_root_separator(text, it.m_pos - 1)) {
        --it.m_pos;
        it.m_current = detail::dot_path();
        return;
    }

    size_type root_dir_pos = root_directory_start(text, end_pos);
    while (end_pos > 0 && end_pos - 1 != root_dir_pos && is_separator(text[end_pos - 1]))
        --end_pos;

    it.m_pos = filename_pos(text, end_pos);
    it.m_current.m_pathname.assign(text, it.m_pos, end_pos - it.m_pos);
    if (it.m_pos == 0) {
        size_type element_size;
        first_element(text, it.m_pos, element_size);
        it.m_current.m_pathname.assign(text, it.m_pos, element_size);
    }
}

int path::compare(const path& p) const {
    return detail::lex_compare(begin(), end(), p.begin(), p.end());
}

namespace detail {

const path& dot_path() {
    static const path p(".");
    return p;
}

const path& dot_dot_path() {
    static const path p("..");
    return p;
}

int lex_compare(path::iterator first1, path::iterator last1, path::iterator first2,
                path::iterator last2) {
    for (; first1 != last1 && first2 != last2;) {
        int c = first1->native().compare(first2->native());
        if (c < 0)
            return -1;
        if (c > 0)
            return 1;
        ++first1;
        ++first2;
    }
    if (first1 == last1 && first2 == last2)
        return 0;
    return first1 == last1 ? -1 : 1;
}

} // namespace detail

//
// The path locale.
//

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
    return std::use_facet<codecvt_type>(path_locale());
}

std::locale path::imbue(const std::locale& loc) {
    std::locale temp(path_locale());
    path_locale() = loc;
    return temp;
}

} // namespace filesystem
} // namespace korvo
