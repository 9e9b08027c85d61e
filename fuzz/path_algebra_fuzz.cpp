// SPDX-License-Identifier: MIT (see LICENSE)
// The path algebra against a model of its documented rules. The input holds up to three paths
// separated by newlines. Each path is decomposed, walked both ways, rebuilt, normalized, modified
// and streamed; pairs and triples are compared, appended and related.
#include <korvo/filesystem/path.hpp>

#include "fuzz_support.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = korvo::filesystem;
using korvo_fuzz::show;

// The model: the rules rewritten over a parse of the text into its elements, sharing no code
// with the library.
namespace model {

constexpr std::size_t npos = std::string::npos;

bool sep(char c) {
    return c == '/';
}

// pos is the element's offset in the parsed text. For a root directory or the "." of a trailing
// separator it is the offset of a separator, since no text of their own stands there.
struct element {
    std::size_t pos;
    std::string text;
};

// The elements stand in a fixed order: root name if any, root directory if any, the names, then
// the "." of a trailing separator. spread() relies on it to skip the root by index.
struct parsed {
    std::string root_name;
    bool root_directory = false;
    // The separator a parent path keeps as its root directory: 0 for a leading run, the one
    // that ends a network name.
    std::size_t root_separator = npos;
    // Where the relative path begins: past the root and the separators after it.
    std::size_t relative_start = 0;
    // The last element is the "." of a trailing separator.
    bool trailing_separator = false;
    std::vector<element> elements;
};

// One pass from left to right, i being the first byte not yet taken. "//net/a//b/" gives the root
// name "//net", a root separator at 5, a relative start at 6, and the elements "//net" (0), "/"
// (5), "a" (6), "b" (9) and "." (10).
parsed parse(const std::string& s) {
    parsed p;
    const std::size_t n = s.size();
    std::size_t i = 0;
    // Exactly two leading separators make a root name; a third sends the text to the next branch.
    // So "//net" has a root name, "///net" has only a root directory, and "//" is a root name
    // without a root directory.
    if (n >= 2 && sep(s[0]) && sep(s[1]) && (n == 2 || !sep(s[2]))) {
        // "//" alone, or a network name: "//" and what follows up to the next separator.
        std::size_t k = 2;
        while (k < n && !sep(s[k]))
            ++k;
        p.root_name = s.substr(0, k);
        p.elements.push_back({0, p.root_name});
        if (k < n) {
            p.root_directory = true;
            p.root_separator = k;
            p.elements.push_back({k, "/"});
        }
        i = k;
    } else if (n > 0 && sep(s[0])) {
        // A leading run of one, or three or more, separators: the root directory stands at its
        // last separator.
        std::size_t j = 0;
        while (j < n && sep(s[j]))
            ++j;
        p.root_directory = true;
        p.root_separator = 0;
        // The element sits at the end of the run while root_separator stays at its start: "///a"
        // has "/" at 2 and root separator 0, which is why its parent path shrinks to a single "/".
        p.elements.push_back({j - 1, "/"});
        i = j;
    }
    // Separators right after the root belong to it.
    while (i < n && sep(s[i]))
        ++i;
    // For a text that is all root, such as "//net//", this equals the size. The loop below then
    // does not run, so separators after a root produce no "." element.
    p.relative_start = i;
    while (i < n) {
        std::size_t e = i;
        while (e < n && !sep(s[e]))
            ++e;
        p.elements.push_back({i, s.substr(i, e - i)});
        std::size_t j = e;
        while (j < n && sep(s[j]))
            ++j;
        // e < n means a separator ended the name, and j == n that nothing follows the run. However
        // long the run, it gives one "." placed at the text's last byte.
        if (e < n && j == n) {
            p.elements.push_back({n - 1, "."});
            p.trailing_separator = true;
        }
        i = j;
    }
    return p;
}

std::vector<std::string> texts(const parsed& p) {
    std::vector<std::string> out;
    for (const element& e : p.elements)
        out.push_back(e.text);
    return out;
}

// The root separators collapse to one here: "///a" gives "/", and "//net//a" gives "//net/".
std::string root_path(const parsed& p) {
    return p.root_name + (p.root_directory ? "/" : "");
}

// The last element, whatever its kind: "." for "a/", "/" for "///" and "//net" for "//net".
std::string filename(const parsed& p) {
    return p.elements.empty() ? std::string() : p.elements.back().text;
}

std::string filename(const std::string& s) {
    return filename(parse(s));
}

bool all_separators(const std::string& s) {
    for (char c : s)
        if (!sep(c))
            return false;
    return true;
}

// The text before the file name, without the separators between them; a root directory stays.
std::string parent_path(const std::string& s, const parsed& p) {
    // This also catches the empty text, for which all_separators() is true, so back() below is not
    // called on an empty string or an empty element list.
    if (all_separators(s))
        return std::string();
    // A file name that a trailing separator stands for (".", or the root directory) is placed
    // at the last separator.
    const std::size_t fpos = sep(s.back()) ? s.size() - 1 : p.elements.back().pos;
    std::size_t end = fpos;
    // Drops the separators before the file name but stops at the root's own. "a//b" goes from 3 to
    // 1 and gives "a"; "/a" stops at once and keeps "/"; "//net//" starts at 6, stops at the root
    // separator 5 and gives "//net/".
    while (end > 0 && sep(s[end - 1]) && end - 1 != p.root_separator)
        --end;
    return s.substr(0, end);
}

std::string parent_path(const std::string& s) {
    return parent_path(s, parse(s));
}

// stem() and extension() split a name at its last dot, so together they give back the whole name.
// A leading dot counts as well: ".profile" has an empty stem and the extension ".profile". "." and
// ".." are all stem.
std::string stem(const std::string& name) {
    if (name == "." || name == "..")
        return name;
    const std::size_t dot = name.rfind('.');
    return dot == npos ? name : name.substr(0, dot);
}

std::string extension(const std::string& name) {
    if (name == "." || name == "..")
        return std::string();
    const std::size_t dot = name.rfind('.');
    return dot == npos ? std::string() : name.substr(dot);
}

// This looks at the end of the text, not at the parsed file name: "a/.." holds, "a.." does not,
// "../" does not, and "//.." does although it parses as a root name.
bool filename_is_dot_dot(const std::string& s) {
    const std::size_t n = s.size();
    return n >= 2 && s.compare(n - 2, 2, "..") == 0 && (n == 2 || sep(s[n - 3]));
}

// operator/=: one separator between a non-empty text not ending in one and a text not
// beginning with one.
std::string append(std::string a, const std::string& b) {
    // An empty right side adds nothing, not even a separator. A right side starting with a
    // separator does not replace the left one: "a" and "/b" give "a/b", "a/" and "/b" give "a//b".
    if (b.empty())
        return a;
    if (!sep(b[0]) && !a.empty() && !sep(a.back()))
        a += '/';
    return a + b;
}

// The extension is cut by length from the end of the text. That holds for a trailing separator
// too, whose file name "." has no extension: "a.txt" with "gz" gives "a.gz", while "a/" with "x"
// gives "a/.x".
std::string replace_extension(const std::string& s, const std::string& ext) {
    std::string r = s.substr(0, s.size() - extension(filename(s)).size());
    if (ext.empty())
        return r;
    if (ext[0] != '.')
        r += '.';
    return r + ext;
}

// The same elements with every separator run made longer, where that keeps the structure.
std::string spread(const parsed& p) {
    // A root directory without a root name is written with three separators, because two would
    // turn the next name into a network name. "/a" becomes "///a", "//net/a" becomes "//net//a"
    // and "a/b/" becomes "a//b//".
    std::string s = p.root_name;
    if (p.root_directory)
        s += p.root_name.empty() ? "///" : "//";
    // The root is already written, so i starts past its one or two elements.
    std::size_t i = p.root_name.empty() ? 0 : 1;
    if (p.root_directory)
        ++i;
    // The "." of a trailing separator is held back from the names and written as separators after
    // the loop.
    const std::size_t names = p.elements.size() - (p.trailing_separator ? 1 : 0);
    for (; i < names; ++i) {
        if (!s.empty() && !sep(s.back()))
            s += "//";
        s += p.elements[i].text;
    }
    if (p.trailing_separator)
        s += "//";
    return s;
}

// The first differing element decides, and a path that leads the other is less. This is not the
// order of the texts: "a/b" comes before "a-b" because "a" is less than "a-b", although '/' is the
// greater character. The result is exactly -1, 0 or 1, which pair() relies on.
int compare(const parsed& a, const parsed& b) {
    std::size_t i = 0;
    for (; i < a.elements.size() && i < b.elements.size(); ++i) {
        const int c = a.elements[i].text.compare(b.elements[i].text);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    if (i == a.elements.size())
        return i == b.elements.size() ? 0 : -1;
    return 1;
}

std::string lexically_normal(const std::string& s) {
    if (s.empty())
        return s;
    const std::vector<element> e = parse(s).elements;
    // A text that is not empty has at least one element, so the early return above keeps this from
    // wrapping around.
    const std::size_t last = e.size() - 1;
    std::string result;
    for (std::size_t i = 0; i < e.size(); ++i) {
        // Only a "." strictly inside the path is dropped. "./a" stays as it is, and "a/" becomes
        // "a/." because its last element is kept.
        if (e[i].text == "." && i != 0 && i != last)
            continue;
        // ".." cancels the last name in the result. After the root, a "." or another ".." there is
        // nothing to cancel, so it is appended: "/.." and "../.." stay as they are.
        if (!result.empty() && e[i].text == "..") {
            const std::string lf = filename(result);
            if (!lf.empty() && lf != "." && lf != "/" && lf != "..") {
                result = parent_path(result);
                // When ".." has emptied the result and only a final "." is left, a "." takes the
                // place of the cancelled name: "a/../" gives "./.", whereas "a/.." ends up empty
                // and is returned as ".".
                if (result.empty() && i + 1 == last && e[last].text == ".")
                    result = append(result, ".");
                continue;
            }
        }
        result = append(result, e[i].text);
    }
    return result.empty() ? std::string(".") : result;
}

// Skips the common leading elements, then writes one ".." for each element left in base and
// appends what is left of s: "a/b" against "a/c/d" gives "../../b". A trailing separator's "."
// counts as an element, so "a/b" against "a/" gives "../b".
std::string lexically_relative(const std::string& s, const std::string& base) {
    const std::vector<element> a = parse(s).elements;
    const std::vector<element> b = parse(base).elements;
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i].text == b[i].text)
        ++i;
    // This has to come before the test for equal paths: two empty paths share no element and give
    // an empty text, not ".".
    if (i == 0)
        return std::string();
    if (i == a.size() && i == b.size())
        return ".";
    std::string result;
    for (std::size_t j = i; j < b.size(); ++j)
        result = append(result, "..");
    for (std::size_t j = i; j < a.size(); ++j)
        result = append(result, a[j].text);
    return result;
}

// std::quoted: '"' delimiters, '"' and '\\' escaped with '\\'.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace model

std::string show_list(const std::vector<std::string>& v) {
    std::string out = "[";
    for (const std::string& s : v)
        out += (out.size() > 1 ? ", " : "") + show(s);
    return out + "]";
}

std::string got(const std::string& s, const std::string& expected, const std::string& actual) {
    return "path " + show(s) + "\n  expected " + show(expected) + "\n  got      " + show(actual);
}

// The macro reads a variable named s at the place of use, the source text shown in the message.
// Both sides are copied into strings first, so expr may return a reference into a temporary path
// and is evaluated once.
#define CHECK_TEXT(expr, expected)                                                                 \
    do {                                                                                           \
        const std::string check_actual_ = (expr);                                                  \
        const std::string check_expected_ = (expected);                                            \
        KORVO_FUZZ_CHECK(check_actual_ == check_expected_,                                         \
                         std::string(#expr) + ": " + got(s, check_expected_, check_actual_));      \
    } while (false)

// Compares the native texts, not the paths, because path equality ignores the length of separator
// runs and would hide a wrong cut.
void decomposition(const std::string& s, const fs::path& p, const model::parsed& m) {
    const std::string name = model::filename(m);
    CHECK_TEXT(p.root_name().native(), m.root_name);
    CHECK_TEXT(p.root_directory().native(), m.root_directory ? "/" : "");
    CHECK_TEXT(p.root_path().native(), model::root_path(m));
    CHECK_TEXT(p.relative_path().native(), s.substr(m.relative_start));
    const std::string parent = model::parent_path(s, m);
    CHECK_TEXT(p.parent_path().native(), parent);
    CHECK_TEXT(p.filename().native(), name);
    CHECK_TEXT(p.stem().native(), model::stem(name));
    CHECK_TEXT(p.extension().native(), model::extension(name));

    // The root directory alone decides is_absolute, so "//net" is expected to be relative and
    // "//net/" absolute.
    const struct {
        const char* query;
        bool got;
        bool expected;
    } queries[] = {
        {"has_root_name", p.has_root_name(), !m.root_name.empty()},
        {"has_root_directory", p.has_root_directory(), m.root_directory},
        {"has_root_path", p.has_root_path(), !model::root_path(m).empty()},
        {"has_relative_path", p.has_relative_path(), m.relative_start < s.size()},
        {"has_parent_path", p.has_parent_path(), !parent.empty()},
        {"has_filename", p.has_filename(), !name.empty()},
        {"has_stem", p.has_stem(), !model::stem(name).empty()},
        {"has_extension", p.has_extension(), !model::extension(name).empty()},
        {"is_absolute", p.is_absolute(), m.root_directory},
        {"is_relative", p.is_relative(), !m.root_directory},
        {"filename_is_dot", p.filename_is_dot(), name == "."},
        {"filename_is_dot_dot", p.filename_is_dot_dot(), model::filename_is_dot_dot(s)},
        {"empty", p.empty(), s.empty()},
    };
    for (const auto& q : queries)
        KORVO_FUZZ_CHECK(q.got == q.expected, std::string(q.query) + " of " + show(s) + " is " +
                                                  (q.got ? "true" : "false"));
}

// The parent path is shorter than the path, and its elements lead the path's. It has one element
// less, except for a root name followed by separators alone ("//net//"): there it only drops
// separators of the root directory and keeps both elements. Callers that walk up by parent
// paths (create_directories, weakly_canonical) must not count on an element per step.
void parent_structure(const std::string& s, const fs::path& p, const model::parsed& m) {
    // An empty path has no shorter parent and no element to lose, so neither property below
    // applies to it.
    if (s.empty())
        return;
    const fs::path parent = p.parent_path();
    KORVO_FUZZ_CHECK(parent.size() < s.size(),
                     "parent path " + show(parent.native()) + " of " + show(s) + " is not shorter");
    const std::vector<std::string> elements = model::texts(m);
    std::vector<std::string> lead;
    for (const fs::path& e : parent)
        lead.push_back(e.native());
    // same holds when at least two separators follow the root name and nothing else does.
    // "//net//" has 7 bytes, 5 of them the name: its parent "//net/" has equal elements. "//net/"
    // has 6, and its parent "//net" loses one.
    const bool same = !m.root_name.empty() && m.root_directory && m.relative_start == s.size() &&
                      s.size() >= m.root_name.size() + 2;
    // The count is compared first, so std::equal cannot read past the end of the expected
    // elements.
    KORVO_FUZZ_CHECK(lead.size() + (same ? 0 : 1) == elements.size() &&
                         std::equal(lead.begin(), lead.end(), elements.begin()),
                     "elements of the parent path " + show_list(lead) + " of " + show(s));
    KORVO_FUZZ_CHECK(same == (parent == p), "parent path " + show(parent.native()) + " of " +
                                                show(s) + (same ? " differs" : " is equal"));
}

void iteration(const std::string& s, const fs::path& p, const model::parsed& m) {
    const std::vector<std::string> expected = model::texts(m);
    std::vector<fs::path::iterator> forward;
    std::vector<std::string> elements;
    for (fs::path::iterator it = p.begin(); it != p.end(); ++it) {
        // Checked before each push, so an iterator that does not reach end() fails here instead of
        // looping without limit.
        KORVO_FUZZ_CHECK(elements.size() < expected.size(),
                         "too many elements in " + show(s) + ": " + show_list(elements));
        forward.push_back(it);
        elements.push_back(it->native());
    }
    // From here on forward and elements are as long as the model's list, and the loops below index
    // both with the same k.
    KORVO_FUZZ_CHECK(elements == expected, "elements of " + show(s) + "\n  expected " +
                                               show_list(expected) + "\n  got      " +
                                               show_list(elements));
    KORVO_FUZZ_CHECK(expected.empty() == (p.begin() == p.end()), "begin() == end() for " + show(s));

    // Backwards from end(): the same iterators (same positions) and elements in reverse.
    fs::path::iterator it = p.end();
    // The test reads k before lowering it, so the unsigned counter visits the last element down to
    // 0 and a path without elements skips the loop.
    for (std::size_t k = forward.size(); k-- > 0;) {
        fs::path::iterator before = it--;
        KORVO_FUZZ_CHECK(before != it, "decrement did not move in " + show(s));
        KORVO_FUZZ_CHECK(it == forward[k] && *it == *forward[k] && it->native() == elements[k],
                         "walking back over " + show(s) + ", element " + std::to_string(k) +
                             " is " + show(it->native()));
    }
    KORVO_FUZZ_CHECK(it == p.begin(), "walking back over " + show(s) + " did not reach begin()");

    // --(++it) is it; the postfix forms give the old iterator.
    for (std::size_t k = 0; k < forward.size(); ++k) {
        fs::path::iterator j = forward[k];
        const fs::path::iterator old = j++;
        KORVO_FUZZ_CHECK(old == forward[k], "it++ result in " + show(s));
        // The last element has no successor in forward; its increment has to land on end().
        KORVO_FUZZ_CHECK(k + 1 == forward.size() ? j == p.end() : j == forward[k + 1],
                         "++ from element " + std::to_string(k) + " of " + show(s));
        --j;
        KORVO_FUZZ_CHECK(j == forward[k] && j->native() == elements[k],
                         "--(++it) at element " + std::to_string(k) + " of " + show(s));
    }
}

void rebuilding(const std::string& s, const fs::path& p, const model::parsed& m) {
    // root_path() / relative_path(): the path, with the root's separator run made single.
    const fs::path joined = p.root_path() / p.relative_path();
    // Only the root is made single; runs further on survive: "///a//b" gives "/a//b".
    CHECK_TEXT(joined.native(), model::root_path(m) + s.substr(m.relative_start));
    KORVO_FUZZ_CHECK(joined == p, "root_path() / relative_path() != path for " + show(s));

    // Joining the elements with /= may change the text but not the elements: "a/" is rebuilt as
    // "a/.". So paths and hashes are compared here, not texts.
    fs::path rejoined;
    for (const fs::path& e : p)
        rejoined /= e;
    KORVO_FUZZ_CHECK(rejoined == p && fs::hash_value(rejoined) == fs::hash_value(p),
                     "elements re-joined " + show(rejoined.native()) + " != " + show(s));

    // Longer separator runs are invisible to comparison and hashing.
    const fs::path spread(model::spread(m));
    // Tests the model against itself first, so a failure of the next check is not caused by a
    // spread text with other elements.
    KORVO_FUZZ_CHECK(model::texts(model::parse(spread.native())) == model::texts(m),
                     "model: spread " + show(spread.native()) + " of " + show(s));
    KORVO_FUZZ_CHECK(spread == p && p.compare(spread) == 0 && !(spread != p) &&
                         fs::hash_value(spread) == fs::hash_value(p) &&
                         std::hash<fs::path>()(spread) == fs::hash_value(p),
                     show(spread.native()) + " is not equal to " + show(s));
}

void normalization(const std::string& s, const fs::path& p) {
    const fs::path n = p.lexically_normal();
    CHECK_TEXT(n.native(), model::lexically_normal(s));
    // Normalizing twice must change nothing more.
    CHECK_TEXT(n.lexically_normal().native(), n.native());
}

// Most of these calls pass a path its own text, or a part of it, as the argument. The result has
// to be built from the text as it was before the call, even though the call changes or moves that
// text.
void own_text_modifiers(const std::string& s, const fs::path& p) {
    {
        fs::path q = p;
        q.remove_filename();
        CHECK_TEXT(q.native(), model::parent_path(s));
    }
    {
        fs::path q = p;
        q.remove_trailing_separator();
        // One separator goes, not the whole run: "a//" becomes "a/".
        CHECK_TEXT(q.native(), !s.empty() && s.back() == '/' ? s.substr(0, s.size() - 1) : s);
    }
    {
        fs::path q = p;
        const fs::path& self = q;
        q /= self;
        CHECK_TEXT(q.native(), model::append(s, s));
        fs::path r = p;
        r /= r.native();
        CHECK_TEXT(r.native(), model::append(s, s));
    }
    {
        fs::path q = p;
        // The extension is cut from the very text that is to be added: "a.b" has to become
        // "a.a.b", not "a.a".
        q.replace_extension(q);
        CHECK_TEXT(q.native(), model::replace_extension(s, s));
        fs::path r = p;
        r.replace_filename(r);
        CHECK_TEXT(r.native(), model::append(model::parent_path(s), s));
    }
    {
        fs::path q = p;
        // Returns where the separator was added, or 0 for none. The two cannot be confused, since
        // an empty path gets no separator: "a" gives 1 and "a/" gives 0.
        const std::size_t at = q.m_append_separator_if_needed();
        const bool adds = !s.empty() && s.back() != '/';
        CHECK_TEXT(q.native(), adds ? s + "/" : s);
        KORVO_FUZZ_CHECK(at == (adds ? s.size() : 0), "m_append_separator_if_needed on " + show(s) +
                                                          " gave " + std::to_string(at));
    }

    // /= with a pointer into the path's own text: the zero-terminated text there, as it was.
    std::vector<std::size_t> offsets;
    // Each offset copies the path twice, so the work grows with the square of the length. Short
    // texts try every offset, longer ones at most eight.
    if (s.size() <= 32) {
        for (std::size_t k = 0; k <= s.size(); ++k)
            offsets.push_back(k);
    } else {
        // find() and rfind() give npos when there is no separator, and the bound below drops it.
        for (std::size_t k : {std::size_t(0), std::size_t(1), s.size() / 3, s.size() / 2,
                              s.size() - 1, s.size(), s.find('/'), s.rfind('/')})
            if (k <= s.size())
                offsets.push_back(k);
    }
    for (std::size_t k : offsets) {
        fs::path q = p;
        // k may equal the size: the pointer then stands on the terminator and nothing is appended.
        // The input may hold zero bytes, and the text ends at the first one from k on, so the
        // expected value is built from the same pointer.
        q /= q.c_str() + k;
        CHECK_TEXT(q.native(), model::append(s, std::string(s.c_str() + k)));

        // The separator at k is erased when one follows it, unless k is 0 or past the end.
        fs::path r = p;
        r.m_erase_redundant_separator(k);
        // Only the position and the byte after k are tested, not the byte at k itself: "a//b" with
        // 1 gives "a/b", and "ab/c" with 1 gives "a/c".
        const bool erases = k != 0 && k + 1 < s.size() && s[k + 1] == '/';
        CHECK_TEXT(r.native(), erases ? s.substr(0, k) + s.substr(k + 1) : s);
    }
}

void streaming(const std::string& s, const fs::path& p) {
    std::ostringstream out;
    out << p;
    CHECK_TEXT(out.str(), model::quoted(s));
    std::istringstream in(out.str());
    // A starting value that differs from nearly every input shows up a read that succeeds without
    // storing anything.
    fs::path q("unchanged");
    in >> q;
    // Only failure counts; reaching the end of the stream while reading is allowed.
    KORVO_FUZZ_CHECK(!in.fail(), "reading back " + show(out.str()) + " failed");
    CHECK_TEXT(q.native(), s);
}

// The text is parsed once for the checks that need its structure; the later ones take the text and
// let the model parse it again.
void one(const std::string& s) {
    const fs::path p(s);
    const model::parsed m = model::parse(s);
    decomposition(s, p, m);
    parent_structure(s, p, m);
    iteration(s, p, m);
    rebuilding(s, p, m);
    normalization(s, p);
    own_text_modifiers(s, p);
    streaming(s, p);
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

void pair(const std::string& s, const std::string& t) {
    const fs::path a(s);
    const fs::path b(t);
    const auto both = [&] { return show(s) + " and " + show(t); };

    const int c = a.compare(b);
    // Asks for the same value, not just the same sign, so compare() has to return exactly -1, 0 or
    // 1.
    KORVO_FUZZ_CHECK(c == model::compare(model::parse(s), model::parse(t)),
                     "compare of " + both() + " is " + std::to_string(c));
    KORVO_FUZZ_CHECK(sign(b.compare(a)) == -sign(c), "compare is not antisymmetric for " + both());
    KORVO_FUZZ_CHECK(fs::detail::lex_compare(a.begin(), a.end(), b.begin(), b.end()) == c,
                     "lex_compare disagrees with compare for " + both());
    KORVO_FUZZ_CHECK((a == b) == (c == 0) && (a != b) == (c != 0) && (a < b) == (c < 0) &&
                         (a <= b) == (c <= 0) && (a > b) == (c > 0) && (a >= b) == (c >= 0),
                     "operators disagree with compare for " + both());
    // Checked in one direction only, since unequal paths may share a hash value.
    KORVO_FUZZ_CHECK(c != 0 || fs::hash_value(a) == fs::hash_value(b),
                     "equal paths hash differently: " + both());
    // The pointer form stops at the first zero byte of t, so it is held against a path made from
    // the text cut there, while the string form has to see all of t.
    KORVO_FUZZ_CHECK(a.compare(t) == c &&
                         a.compare(t.c_str()) == a.compare(fs::path(std::string(t.c_str()))),
                     "compare with a text disagrees for " + both());

    {
        fs::path q = a;
        q /= b;
        CHECK_TEXT(q.native(), model::append(s, t));
        CHECK_TEXT((a / b).native(), model::append(s, t));
        fs::path r = a;
        r /= t.c_str();
        CHECK_TEXT(r.native(), model::append(s, std::string(t.c_str())));
    }
    {
        fs::path q = a;
        // concat and += join the texts with no separator between them: "a" and "b" give "ab",
        // where /= gives "a/b".
        q.concat(b);
        CHECK_TEXT(q.native(), s + t);
        fs::path r = a;
        r += b;
        r += t;
        CHECK_TEXT(r.native(), s + t + t);
    }
    {
        fs::path q = a;
        q.replace_extension(b);
        CHECK_TEXT(q.native(), model::replace_extension(s, t));
        fs::path r = a;
        r.replace_filename(b);
        CHECK_TEXT(r.native(), model::append(model::parent_path(s), t));
    }
    CHECK_TEXT(a.lexically_relative(b).native(), model::lexically_relative(s, t));
}

// Runs through all 27 ordered choices, repeated paths included, so the order in which the caller
// passes the three does not matter.
void triple(const fs::path& a, const fs::path& b, const fs::path& c) {
    const fs::path* v[] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const fs::path& x = *v[i];
                const fs::path& y = *v[j];
                const fs::path& z = *v[k];
                if (x.compare(y) <= 0 && y.compare(z) <= 0)
                    KORVO_FUZZ_CHECK(x.compare(z) <= 0,
                                     "compare is not transitive: " + show(x.native()) +
                                         " <= " + show(y.native()) + " <= " + show(z.native()));
            }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // cut() returns three strings whatever the input, so the indexes below are valid and an empty
    // input still tests the empty path.
    const std::vector<std::string> pieces = korvo_fuzz::cut(data, size, 3);
    for (const std::string& s : pieces)
        one(s);
    // The first two pieces go in both orders, because appending, replacing and relating treat
    // their two sides differently.
    pair(pieces[0], pieces[1]);
    pair(pieces[1], pieces[0]);
    pair(pieces[0], pieces[2]);
    pair(pieces[1], pieces[2]);
    // Transitivity needs equal and near paths too: add a path equal to the first one.
    const fs::path a(pieces[0]);
    // The same elements under another text where the path has a separator to lengthen: "x/y" gives
    // "x//y". With a2 between a and b, an order that tells equal paths apart breaks transitivity.
    const fs::path a2(model::spread(model::parse(pieces[0])));
    const fs::path b(pieces[1]);
    const fs::path c(pieces[2]);
    triple(a, b, c);
    triple(a, a2, b);
    return 0;
}
