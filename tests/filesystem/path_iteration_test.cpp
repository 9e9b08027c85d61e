// SPDX-License-Identifier: MIT (see LICENSE)
// Path iteration, element-wise comparison and hashing.
#include <korvo/filesystem/path.hpp>

#include "support/interpose.hpp"

#include "support/texts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fs = korvo::filesystem;

namespace {

using element_list = std::vector<std::pair<std::size_t, std::string>>;
using korvo_test::within_allocations;

// A position is a byte offset into text, not an element index: in "a//b/" the element "b" stands
// at 3 and the final "." at 4, on the last separator.
struct sequence_case {
    const char* text;
    element_list elements; // position: element
};

// Exactly two leading separators and a name form one element, as "//net". Three or more collapse
// to a single "/" placed on the last of them, so "///a" starts at 2. In "//net//" the separators
// after the name are the root directory, which is why no "." follows.
const std::vector<sequence_case>& sequences() {
    static const std::vector<sequence_case> cases = {
        {"", {}},
        {"/", {{0, "/"}}},
        {"//", {{0, "//"}}},
        {"///", {{2, "/"}}},
        {"a", {{0, "a"}}},
        {"a/", {{0, "a"}, {1, "."}}},
        {"a/b", {{0, "a"}, {2, "b"}}},
        {"a//b/", {{0, "a"}, {3, "b"}, {4, "."}}},
        {"/a", {{0, "/"}, {1, "a"}}},
        {"/a/", {{0, "/"}, {1, "a"}, {2, "."}}},
        {"///a", {{2, "/"}, {3, "a"}}},
        {"//net", {{0, "//net"}}},
        {"//net/", {{0, "//net"}, {5, "/"}}},
        {"//net/a", {{0, "//net"}, {5, "/"}, {6, "a"}}},
        {"//net//a/", {{0, "//net"}, {5, "/"}, {7, "a"}, {8, "."}}},
        {"//net//", {{0, "//net"}, {5, "/"}}},
        {".", {{0, "."}}},
        {"./", {{0, "."}, {1, "."}}},
        {"/..", {{0, "/"}, {1, ".."}}},
        // Beyond the worked examples.
        {"////", {{3, "/"}}},
        {"a///", {{0, "a"}, {3, "."}}},
        {"//a/", {{0, "//a"}, {3, "/"}}},
        {"///a//b//", {{2, "/"}, {3, "a"}, {6, "b"}, {8, "."}}},
        {"..//../x.y", {{0, ".."}, {4, ".."}, {7, "x.y"}}},
    };
    return cases;
}

// The iterators of a forward walk, begin() first, end() excluded.
std::vector<fs::path::iterator> forward_walk(const fs::path& p) {
    // The result is indexed by element number, so a test can compare any later walk with it. The
    // callers keep p alive while they use the iterators.
    std::vector<fs::path::iterator> its;
    for (fs::path::iterator it = p.begin(); it != p.end(); ++it) {
        its.push_back(it);
        // No table text has more than four elements. The limit turns an increment that never
        // reaches the end into a failure instead of a hang.
        if (its.size() > 64) {
            ADD_FAILURE() << "no end in sight";
            break;
        }
    }
    return its;
}

TEST(path_iteration, forward_iteration_gives_each_element) {
    for (const sequence_case& c : sequences()) {
        SCOPED_TRACE(std::string("path '") + c.text + "'");
        const fs::path p(c.text);
        const std::vector<fs::path::iterator> its = forward_walk(p);
        // This must stop the test on a mismatch, because the loop below indexes the expected
        // elements with the walk's count.
        ASSERT_EQ(its.size(), c.elements.size());
        for (std::size_t i = 0; i < its.size(); ++i) {
            EXPECT_EQ(its[i]->native(), c.elements[i].second) << "element " << i;
            // The table's positions: each element is the text found there, except the "." of
            // a trailing separator, which sits on that separator.
            const auto& [pos, text] = c.elements[i];
            // In "a/" the "." has position 1, the last byte, which is a '/', so there is no dot to
            // compare. In "." the byte at position 0 is a real dot, and the comparison is made.
            if (text == "." && pos + 1 == p.size() && p.native()[pos] == '/')
                continue;
            EXPECT_EQ(p.native().compare(pos, text.size(), text), 0) << "element " << i;
        }
        // The end holds an empty element.
        fs::path::iterator end = p.begin();
        // As many steps as there are elements must land exactly on the end. For the empty path
        // that is no step at all, since begin() is already the end.
        std::advance(end, static_cast<long>(its.size()));
        EXPECT_TRUE(end == p.end());
        EXPECT_TRUE(end->empty());
        EXPECT_TRUE(p.end()->empty());
    }
}

// Names around the element's storage sizes, longer and shorter ones in turn, each at the end of
// the text too: every step gives the name, whatever the storage held before.
TEST(path_iteration, names_of_every_length_follow_each_other) {
    // Long and short lengths alternate, as in 200 followed by 7, so a step that failed to shorten
    // the stored element would show. Each name repeats its own letter, from 'a' to 'o', which
    // makes leftovers of an earlier name visible in the comparison.
    const std::size_t lengths[] = {1, 15, 16, 2, 31, 3, 64, 65, 1, 30, 200, 7, 14, 100, 1};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(lengths); ++i)
        names.push_back(std::string(lengths[i], static_cast<char>('a' + i)));
    // Growing the path by one name at a time puts every name last once for each ending, where no
    // further separator marks its end or only a trailing one does.
    for (std::size_t count = 1; count <= names.size(); ++count)
        for (const char* trail : {"", "/"}) {
            std::string text;
            for (std::size_t i = 0; i < count; ++i)
                text += "/" + names[i];
            text += trail;
            const fs::path p(text);
            std::vector<std::string> seen;
            for (const fs::path& e : p)
                seen.push_back(e.native());
            // The text starts with a separator, so the root "/" comes before the names, and a
            // trailing separator adds the "." element.
            std::vector<std::string> want{"/"};
            want.insert(want.end(), names.begin(), names.begin() + static_cast<long>(count));
            if (*trail)
                want.emplace_back(".");
            ASSERT_EQ(seen, want) << "'" << text << "'";
        }
}

TEST(path_iteration, backward_iteration_mirrors_forward) {
    for (const sequence_case& c : sequences()) {
        SCOPED_TRACE(std::string("path '") + c.text + "'");
        const fs::path p(c.text);
        const std::vector<fs::path::iterator> its = forward_walk(p);
        ASSERT_EQ(its.size(), c.elements.size());
        fs::path::iterator it = p.end();
        // The test reads i before decrementing it, so the body sees the last index down to 0 and
        // the unsigned value never wraps inside it. An empty path skips the loop, and the checks
        // below then compare end() with begin().
        for (std::size_t i = its.size(); i-- > 0;) {
            --it;
            EXPECT_EQ(it->native(), c.elements[i].second) << "element " << i;
            // Same position as the forward walk's iterator (equality compares positions).
            EXPECT_TRUE(it == its[i]) << "element " << i;
        }
        EXPECT_TRUE(it == p.begin());
        EXPECT_EQ(it->native(), p.begin()->native());
    }
}

TEST(path_iteration, steps_undo_each_other) {
    for (const sequence_case& c : sequences()) {
        SCOPED_TRACE(std::string("path '") + c.text + "'");
        const fs::path p(c.text);
        for (const fs::path::iterator& it : forward_walk(p)) {
            // The walk leaves out the end, so one increment is allowed from every iterator here.
            // From the last element it reaches the end, whose element is empty, and the step back
            // must rebuild the text.
            fs::path::iterator step = it;
            ++step;
            --step;
            EXPECT_TRUE(step == it);
            EXPECT_EQ(step->native(), it->native());
            // Stepping back from begin() would trip the assertion, so the opposite order is tried
            // on the later elements only.
            if (it != p.begin()) {
                fs::path::iterator back = it;
                --back;
                ++back;
                EXPECT_TRUE(back == it);
                EXPECT_EQ(back->native(), it->native());
            }
        }
    }
}

TEST(path_iteration, the_iterator_is_bidirectional_and_holds_its_element) {
    using it_t = fs::path::iterator;
    // Algorithms choose their method by this category; std::prev, used below, needs a
    // bidirectional iterator.
    static_assert(std::is_same_v<std::iterator_traits<it_t>::iterator_category,
                                 std::bidirectional_iterator_tag>);
    static_assert(std::is_same_v<std::iterator_traits<it_t>::value_type, const fs::path>);
    static_assert(std::is_same_v<std::iterator_traits<it_t>::difference_type, long>);
    static_assert(std::is_same_v<decltype(*std::declval<it_t>()), const fs::path&>);
    static_assert(std::is_same_v<fs::path::const_iterator, it_t>);

    const fs::path p("/a/b");
    it_t it = p.begin();
    // The postfix forms must return an iterator with its own copy of the element, so that old
    // still reads "/" after it has moved on to "a".
    it_t old = it++;
    EXPECT_EQ(old->native(), "/");
    EXPECT_EQ(it->native(), "a");
    old = it--;
    EXPECT_EQ(old->native(), "a");
    EXPECT_EQ(it->native(), "/");
    EXPECT_EQ(&*it, it.operator->());

    EXPECT_EQ(std::distance(p.begin(), p.end()), 3);
    EXPECT_EQ(std::prev(p.end())->native(), "b");
    // The element lives in the iterator: it stays valid while that iterator is unchanged.
    it_t walker = p.begin();
    // The reference points into walker. Advancing a copy must leave it alone, so two iterators may
    // not share the storage of their element.
    const fs::path& first = *walker;
    it_t copy = walker;
    ++copy;
    EXPECT_EQ(first.native(), "/");
    EXPECT_EQ(copy->native(), "a");

    std::vector<std::string> ranged;
    // The temporary path lives until the loop ends. The texts are copied out because each step
    // replaces the element that e refers to.
    for (const fs::path& e : fs::path("x//y/"))
        ranged.push_back(e.native());
    EXPECT_EQ(ranged, (std::vector<std::string>{"x", "y", "."}));
}

TEST(path_iteration, iterators_of_different_paths_differ) {
    const fs::path a("a/b"), b("a/b");
    // The two paths have the same text, yet their iterators are unequal: an iterator belongs to
    // one path object, and position alone does not make two of them equal.
    EXPECT_FALSE(a.begin() == b.begin());
    EXPECT_TRUE(a.begin() != b.begin());
    EXPECT_FALSE(a.end() == b.end());
    EXPECT_TRUE(a.begin() == a.begin());
    // Equality is by position, not by element text: "a" and "a" at different places differ.
    const fs::path twice("a/a");
    EXPECT_TRUE(twice.begin() != std::next(twice.begin()));
}

TEST(path_iteration, increment_past_end_asserts) {
#ifdef NDEBUG
    // With NDEBUG defined nothing would stop the bad step, so there is no death to expect.
    GTEST_SKIP() << "assertions are compiled out";
#else
    const fs::path p("a/b");
    fs::path::iterator it = p.end();
    // The statement runs in a child process, so the iterator here does not move. The parentheses
    // are escaped because the expected message is a regular expression.
    EXPECT_DEATH(++it, "path::basic_iterator increment past end\\(\\)");
    const fs::path empty;
    // An empty path begins at its end, so the very first increment is already one too many.
    fs::path::iterator e = empty.begin();
    EXPECT_DEATH(e++, "path::basic_iterator increment past end\\(\\)");
#endif
}

TEST(path_iteration, decrement_past_begin_asserts) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    // Including paths whose first element does not stand at position 0.
    for (const char* text : {"a/b", "/a", "///a", "////", "//net/a", ""}) {
        SCOPED_TRACE(text);
        const fs::path p(text);
        // For "///a" begin() stands at 2 and for "////" at 3, so comparing the position with 0
        // would not be enough to detect the beginning.
        fs::path::iterator it = p.begin();
        // The child process takes the failing step, which leaves it at begin() for the postfix
        // form on the next line.
        EXPECT_DEATH(--it, "path::iterator decrement past begin\\(\\)");
        EXPECT_DEATH(it--, "path::iterator decrement past begin\\(\\)");
    }
#endif
}

// The order is compared for equality, not by sign, so compare has to return exactly -1, 0 or 1.
struct order_case {
    const char* lhs;
    const char* rhs;
    int order; // -1, 0 or 1
};

// Whole elements are compared, and a sequence or element that is a prefix of the other sorts
// first. So "a/b" comes before "a.b", because "a" is a prefix of "a.b", although the byte '/'
// (0x2F) is greater than '.' (0x2E). Likewise "//net" comes after "/net", since its first element
// "//net" is longer than "/".
const order_case orders[] = {
    {"a/b", "a//b", 0},
    {"//net/a", "//net//a", 0},
    {"a/", "a//", 0},
    {"a/", "a/.", 0}, // a trailing separator is the element "."
    {"///a", "/a", 0},
    {"", "", 0},
    {"a/b", "a/b/", -1},
    {"a", "a/", -1},
    {"/a", "a", -1},
    {"/", "//", -1},
    {"a/b", "a.b", -1},
    {"A", "a", -1},
    {"", "a", -1},
    {"", "/", -1},
    {"a/b", "a/c", -1},
    {"a/b/c", "a/b", 1},
    {"b", "a/z", 1},
    // Bytes compare as unsigned values: 0xE9 sorts after every ASCII letter.
    {"\xe9", "z", 1},
    {"a/\xe9/x", "a/z/x", 1},
    {"//net", "/net", 1},
    {"a/./b", "a/b", -1},
};

TEST(path_iteration, comparison_orders_element_by_element) {
    for (const order_case& c : orders) {
        SCOPED_TRACE(std::string("'") + c.lhs + "' vs '" + c.rhs + "'");
        const fs::path l(c.lhs), r(c.rhs);
        EXPECT_EQ(l.compare(r), c.order);
        // Swapping the sides must flip the sign, so each row also covers the opposite case and the
        // table need not list it.
        EXPECT_EQ(r.compare(l), -c.order);
        EXPECT_EQ(l.compare(std::string(c.rhs)), c.order);
        EXPECT_EQ(l.compare(c.rhs), c.order);
        // The walk over both element sequences must give the same answer as the member function,
        // which the exhaustive tests below rely on as their reference.
        EXPECT_EQ(fs::detail::lex_compare(l.begin(), l.end(), r.begin(), r.end()), c.order);
        EXPECT_EQ(l == r, c.order == 0);
        EXPECT_EQ(l != r, c.order != 0);
        EXPECT_EQ(l < r, c.order < 0);
        EXPECT_EQ(l <= r, c.order <= 0);
        EXPECT_EQ(l > r, c.order > 0);
        EXPECT_EQ(l >= r, c.order >= 0);
        EXPECT_EQ(l.compare(l), 0);
    }
    const fs::path p("x");
    // The operand of noexcept is not evaluated; this is checked when the test is compiled.
    static_assert(noexcept(p.compare(p)));
    static_assert(noexcept(p == p));
}

// compare skips the text two paths share; on every pair of short texts over the characters that
// shape elements it gives what walking both element sequences from the start gives.
TEST(path_iteration, compare_agrees_with_the_element_walk_on_every_short_text) {
    const std::vector<std::string> texts = korvo_test::all_texts("/ab.", 4);
    // Longer shared prefixes in front of both, and after a network root name.
    std::vector<fs::path> paths;
    // The prefixes end in a separator, so a text that starts with one makes a run across the join:
    // "x/yy/" with "/a" and with "a" have equal elements but differ in bytes right where the
    // shared text ends.
    for (const std::string& t : texts)
        for (const char* prefix : {"", "x/yy/", "//net/q/", "/a//b/"})
            paths.emplace_back(prefix + t);
    for (const fs::path& l : paths)
        for (const fs::path& r : paths) {
            const int walk = fs::detail::lex_compare(l.begin(), l.end(), r.begin(), r.end());
            // The first disagreement ends the test, as one fault could otherwise report a great
            // many pairs.
            ASSERT_EQ(l.compare(r), walk) << "'" << l.native() << "' vs '" << r.native() << "'";
        }
}

// Characters below the separator and above 0x7F order elements as unsigned octets do.
TEST(path_iteration, compare_orders_octets_around_the_separator_as_the_element_walk) {
    // Both '-' (0x2D) and '.' (0x2E) sort below '/' (0x2F), where plain byte order goes wrong: it
    // puts "a-" before "a/", while by elements "a" comes before "a-". The byte 0xE9 would be
    // negative in a signed char and sort first if it were not compared as unsigned.
    std::vector<fs::path> paths;
    for (const std::string& t : korvo_test::all_texts("/a-.\xe9", 3))
        for (const char* prefix : {"", "x/", "/"})
            paths.emplace_back(prefix + t);
    for (const fs::path& l : paths)
        for (const fs::path& r : paths) {
            const int walk = fs::detail::lex_compare(l.begin(), l.end(), r.begin(), r.end());
            ASSERT_EQ(l.compare(r), walk) << "'" << l.native() << "' vs '" << r.native() << "'";
        }
}

// The operators, which settle some pairs by their first and last characters without calling
// compare, give what compare gives.
TEST(path_iteration, operators_agree_with_compare_on_every_short_text) {
    // The prefix "//net" has no separator at its end, so the text may either lengthen the root
    // name, as in "//neta", or end it, as in "//net/a".
    std::vector<fs::path> paths;
    for (const std::string& t : korvo_test::all_texts("/a.b", 4))
        for (const char* prefix : {"", "//net", "/a//b/"})
            paths.emplace_back(prefix + t);
    for (const fs::path& l : paths)
        for (const fs::path& r : paths) {
            // The result of compare is the reference for all six operators, so a shortcut in any
            // one of them that settles a pair differently is found.
            const int c = l.compare(r);
            ASSERT_EQ(l == r, c == 0) << "'" << l.native() << "' vs '" << r.native() << "'";
            ASSERT_EQ(l != r, c != 0) << "'" << l.native() << "' vs '" << r.native() << "'";
            ASSERT_EQ(l < r, c < 0) << "'" << l.native() << "' vs '" << r.native() << "'";
            ASSERT_EQ(l <= r, c <= 0) << "'" << l.native() << "' vs '" << r.native() << "'";
            ASSERT_EQ(l > r, c > 0) << "'" << l.native() << "' vs '" << r.native() << "'";
            ASSERT_EQ(l >= r, c >= 0) << "'" << l.native() << "' vs '" << r.native() << "'";
        }
}

// Stepping forward, which takes the usual steps in the header, gives the elements and positions
// that stepping back from the end gives, on every short text over the characters that shape
// elements.
TEST(path_iteration, forward_and_backward_steps_agree_on_every_short_text) {
    for (const std::string& t : korvo_test::all_texts("/a.", 7))
        for (const char* prefix : {"", "//net", "//net/x"}) {
            // After "//net" the text can extend the root name or start the root directory; after
            // "//net/x" it continues a file name. Without a prefix it covers leading separators
            // too.
            const fs::path p(prefix + t);
            std::vector<fs::path::iterator> forward;
            for (auto it = p.begin(); it != p.end(); ++it)
                forward.push_back(it);
            std::size_t i = forward.size();
            // The decrement is in the body because the element before the end is the first one to
            // visit, and begin() must be visited but not stepped back from.
            for (auto it = p.end(); it != p.begin();) {
                --it;
                // If the backward walk had more elements than the forward one, i would wrap below
                // 0 and index outside the vector. The check after the loop finds the opposite
                // case, too few elements.
                ASSERT_GT(i, 0u) << "'" << p.native() << "'";
                --i;
                ASSERT_TRUE(it == forward[i]) << "'" << p.native() << "' element " << i;
                // Iterators are equal when their positions are, so the text each one holds has to
                // be compared separately.
                ASSERT_EQ(it->native(), forward[i]->native()) << "'" << p.native() << "'";
            }
            ASSERT_EQ(i, 0u) << "'" << p.native() << "'";
            auto end = p.begin();
            std::advance(end, static_cast<long>(forward.size()));
            EXPECT_TRUE(end == p.end() && end->empty()) << "'" << p.native() << "'";
        }
}

TEST(path_iteration, lex_compare_works_on_subranges) {
    // The elements are "/", "x", "y", "z" and "q", "y", "z". Dropping only the root leaves "x"
    // against "q", which gives 1.
    const fs::path a("/x/y/z"), b("q/y/z");
    // From the second element on, the two are equal.
    EXPECT_EQ(fs::detail::lex_compare(std::next(a.begin()), a.end(), b.begin(), b.end()), 1);
    // Two steps into a and one into b leave "y", "z" on both sides.
    EXPECT_EQ(
        fs::detail::lex_compare(std::next(a.begin(), 2), a.end(), std::next(b.begin()), b.end()),
        0);
    // Two empty ranges are equal, an empty one sorts before any other, and a range that lacks only
    // the last element of the other sorts before it.
    EXPECT_EQ(fs::detail::lex_compare(a.begin(), a.begin(), b.begin(), b.begin()), 0);
    EXPECT_EQ(fs::detail::lex_compare(a.begin(), a.begin(), b.begin(), b.end()), -1);
    EXPECT_EQ(fs::detail::lex_compare(a.begin(), std::prev(a.end()), a.begin(), a.end()), -1);
}

TEST(path_iteration, ordered_containers_see_element_equality) {
    // "a/b" is equivalent to "a//b", so only one of them stays, and the test expects the text
    // listed first. "a/b/" is kept as a separate key because of its final "." element.
    const std::set<fs::path> ordered = {"a//b", "a/b", "b", "/a", "a/b/"};
    std::vector<std::string> texts;
    for (const fs::path& p : ordered)
        texts.push_back(p.native());
    EXPECT_EQ(texts, (std::vector<std::string>{"/a", "a//b", "a/b/", "b"}));
}

TEST(path_iteration, hash_agrees_with_equality) {
    for (const order_case& c : orders) {
        // Only equal paths are bound to have equal hashes, so the rows with a nonzero order say
        // nothing here.
        if (c.order != 0)
            continue;
        SCOPED_TRACE(std::string("'") + c.lhs + "' vs '" + c.rhs + "'");
        EXPECT_EQ(fs::hash_value(fs::path(c.lhs)), fs::hash_value(fs::path(c.rhs)));
        EXPECT_EQ(std::hash<fs::path>()(fs::path(c.lhs)), fs::hash_value(fs::path(c.rhs)));
    }
    const fs::path p("x");
    static_assert(noexcept(fs::hash_value(p)));

    // The four texts form two groups: "a", "b" without and with a final ".". Lookups must find a
    // group through a spelling that was never inserted, which works only if hash and equality
    // ignore the same differences.
    std::unordered_set<fs::path> set = {"a/b", "a//b", "a///b/", "a/b//"};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(fs::path("a////b")), 1u);
    EXPECT_EQ(set.count(fs::path("a/b/.")), 1u);
    EXPECT_EQ(set.count(fs::path("a/b/c")), 0u);
}

TEST(path_iteration, hash_separates_different_paths) {
    // Not required of a hash, but a fixed function should tell these apart: element
    // boundaries, order and the trailing "." all matter.
    const std::vector<fs::path> paths = {"",     "/",  "//",  "a",   "a/b", "ab", "b/a",    "a/",
                                         "a/b/", "/a", "//a", "../", "..",  ".",  "//net/a"};
    // Equal hashes would merge in the set, so its size matches the number of paths only if no two
    // collide. "ab" and "a/b" differ in boundaries, "a/b" and "b/a" in order.
    std::set<std::size_t> hashes;
    for (const fs::path& p : paths)
        hashes.insert(fs::hash_value(p));
    EXPECT_EQ(hashes.size(), paths.size());
}

TEST(path_iteration, comparison_compares_in_place) {
    // Elements longer than any short-string buffer: copying one would allocate.
    const fs::path a("/first-long-element-name//second-long-element-name/third-long-element/");
    // This has the same elements as a: the three leading separators are one "/", and the written
    // "." matches the one that a gets from its trailing separator.
    const fs::path b("///first-long-element-name/second-long-element-name//third-long-element/.");
    // The last name is the third element of a with an X added, so a is the smaller one, and that
    // is known only after the two long elements before it have been compared.
    const fs::path c("/first-long-element-name/second-long-element-name/third-long-elementX");
    // The starting values are ones the checks below reject: 2 is no result of compare, and the two
    // hashes differ.
    int ab = 2, ac = 2;
    bool equal = false;
    std::size_t ha = 0, hb = 1;
    // The paths are built beforehand, as their long texts need allocations themselves. Inside, the
    // budget is zero for comparing, testing equality and hashing.
    EXPECT_TRUE(within_allocations(0, [&] {
        ab = a.compare(b);
        ac = a.compare(c);
        equal = a == b;
        ha = fs::hash_value(a);
        hb = std::hash<fs::path>()(b);
    }));
    EXPECT_EQ(ab, 0);
    EXPECT_EQ(ac, -1);
    EXPECT_TRUE(equal);
    EXPECT_EQ(ha, hb);
}

} // namespace
