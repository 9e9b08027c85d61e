// Path storage, appending and the in-place modifiers that need no decomposition; streams.
#include <korvo/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = korvo::filesystem;

namespace {

// Longer than any short-string buffer, so that growing it moves the text.
const std::string long_text = "some/rather/long/directory/name/that/spills/the/buffer";

TEST(path_storage, stores_text_unchanged) {
    // The text mixes a backslash, a separator run, a byte outside ASCII, a control character and a
    // space. It has no zero byte, so the forms that stop at a terminator can carry all 12
    // characters too.
    const std::string odd("a\\b//./\xff\x01 c/", 12);
    EXPECT_EQ(fs::path(odd.c_str()).native(), odd);
    EXPECT_EQ(fs::path(odd).native(), odd);
    EXPECT_EQ(fs::path(std::string_view(odd)).native(), odd);
    EXPECT_EQ(fs::path(odd.data(), odd.data() + odd.size()).native(), odd);
    EXPECT_EQ(fs::path(odd.begin(), odd.end()).native(), odd);
    // Vector iterators show that a range need not come from a string or a pointer pair.
    const std::vector<char> chars(odd.begin(), odd.end());
    EXPECT_EQ(fs::path(chars.begin(), chars.end()).native(), odd);

    const fs::path p(odd);
    EXPECT_EQ(p.string(), odd);
    EXPECT_EQ(p.generic_string(), odd);
    EXPECT_STREQ(p.c_str(), odd.c_str());
    EXPECT_EQ(p.size(), odd.size());
    EXPECT_FALSE(p.empty());

    // A backslash is an ordinary character, not a separator.
    EXPECT_EQ(fs::path("a\\b").filename().native(), "a\\b");
}

TEST(path_storage, a_default_path_is_empty_and_clear_empties_one) {
    EXPECT_TRUE(fs::path().empty());
    EXPECT_EQ(fs::path().size(), 0u);
    EXPECT_STREQ(fs::path().c_str(), "");
    const char* text = "abc";
    // An empty range between two valid pointers is allowed, unlike the null pointers that assert
    // further down.
    EXPECT_TRUE(fs::path(text, text).empty());

    fs::path p("a/b");
    p.clear();
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.native(), "");
}

TEST(path_storage, assignment_from_each_source_replaces_the_text) {
    fs::path p("old");
    const char* ctext = "c/text";
    // A writable array decays to char* rather than const char*, so this covers assignment from a
    // non-const pointer.
    char mtext[] = "m/text";
    const std::string str = "s/text";
    const fs::path other("o/text");

    // The checks read the text through the value of the assignment expression, so what the
    // operator returns is tested along with the stored text.
    EXPECT_EQ((p = ctext).native(), "c/text");
    EXPECT_EQ((p = mtext).native(), "m/text");
    EXPECT_EQ((p = str).native(), "s/text");
    EXPECT_EQ((p = std::string_view("v/text")).native(), "v/text");
    EXPECT_EQ((p = other).native(), "o/text");
    EXPECT_EQ(other.native(), "o/text");
    EXPECT_EQ((p = std::string("r/value")).native(), "r/value");

    EXPECT_EQ(&p.assign(mtext, mtext + 3), &p);
    EXPECT_EQ(p.native(), "m/t");
    EXPECT_EQ(p.assign(mtext, mtext).native(), "");
    EXPECT_EQ(p.assign(ctext + 2, ctext + 6).native(), "text");

    fs::path a("a/b"), b("c/d");
    // The unqualified call finds the swap for paths through argument-dependent lookup.
    swap(a, b);
    EXPECT_EQ(a.native(), "c/d");
    EXPECT_EQ(b.native(), "a/b");
}

TEST(path_storage, assign_from_its_own_text_reads_it_before_replacing_it) {
    // The range may lie in the path's own text: it is read before the text is replaced.
    fs::path p(long_text);
    // Characters 5 up to 11 of the text are "rather". Clearing or overwriting the path before
    // reading them would destroy the source.
    p.assign(p.c_str() + 5, p.c_str() + 11);
    EXPECT_EQ(p.native(), "rather");

    fs::path q(long_text);
    // The cast changes just the pointer type, to reach assign with non-const pointers; nothing is
    // written through it.
    char* text = const_cast<char*>(q.c_str());
    q.assign(text, text + q.size());
    EXPECT_EQ(q.native(), long_text);
}

TEST(path_storage, a_range_of_null_pointers_asserts) {
#ifdef NDEBUG
    // With NDEBUG defined assert expands to nothing, so there would be no death to observe.
    GTEST_SKIP() << "assertions are compiled out";
#else
    const char* text = "abc";
    const char* none = nullptr;
    // EXPECT_DEATH runs the statement in a child process and searches its error output for the
    // pattern, here the parameter named by the failed assertion. One end of the range is null at a
    // time, so both are checked.
    EXPECT_DEATH(fs::path(none, text + 1), "from");
    EXPECT_DEATH(fs::path(text, none), "from_end");
    fs::path p;
    EXPECT_DEATH(p.assign(none, text + 1), "from");
#endif
}

// Two operands and the text expected from appending the second to the first.
struct append_case {
    const char* lhs;
    const char* rhs;
    const char* result;
};

// A separator goes in when both texts are non-empty, the left does not end in one and the right
// does not start with one. So "a" and "b" give "a/b", while "a/" and "/b" give "a//b": existing
// separators are not merged. A backslash does not count as one, hence "a/\b".
const append_case append_cases[] = {
    {"", "", ""},
    {"a", "", "a"},
    {"", "b", "b"},
    {"", "/b", "/b"},
    {"/", "b", "/b"},
    {"/", "/b", "//b"},
    {"a", "b", "a/b"},
    {"a/", "b", "a/b"},
    {"a", "/b", "a/b"},
    {"a", "//b", "a//b"},
    {"a//", "b", "a//b"},
    {"a/", "/b", "a//b"},
    {"//net", "a", "//net/a"},
    {"a/b", "c/d/", "a/b/c/d/"},
    {"a", ".", "a/."},
    {"..", "..", "../.."},
    {"a", "\\b", "a/\\b"},
};

TEST(path_storage, append_adds_a_separator_only_where_one_is_missing) {
    for (const append_case& c : append_cases) {
        SCOPED_TRACE(std::string("'") + c.lhs + "' / '" + c.rhs + "'");
        // Every form starts from a fresh left side, because /= changes it. Comparing addresses
        // checks that the operator returns the path itself and not a copy.
        fs::path by_path(c.lhs);
        EXPECT_EQ(&(by_path /= fs::path(c.rhs)), &by_path);
        EXPECT_EQ(by_path.native(), c.result);

        fs::path by_pointer(c.lhs);
        EXPECT_EQ(&(by_pointer /= c.rhs), &by_pointer);
        EXPECT_EQ(by_pointer.native(), c.result);

        fs::path by_string(c.lhs);
        EXPECT_EQ(&(by_string /= std::string(c.rhs)), &by_string);
        EXPECT_EQ(by_string.native(), c.result);

        // The binary operator must build a new path and leave both operands as they were.
        const fs::path lhs(c.lhs), rhs(c.rhs);
        EXPECT_EQ((lhs / rhs).native(), c.result);
        EXPECT_EQ(lhs.native(), c.lhs);
        EXPECT_EQ(rhs.native(), c.rhs);
    }
}

TEST(path_storage, append_of_the_path_itself_repeats_it) {
    // Through a reference, as a caller's code would reach it.
    fs::path p("a/b");
    const fs::path& same_p = p;
    p /= same_p;
    EXPECT_EQ(p.native(), "a/b/a/b");

    // With both sides empty there is no name to separate, so not even a separator is added.
    fs::path e;
    const fs::path& same_e = e;
    e /= same_e;
    EXPECT_EQ(e.native(), "");

    // Doubling the long text outgrows its buffer, so the source moves while it is being appended.
    fs::path l(long_text);
    const fs::path& same_l = l;
    l /= same_l;
    EXPECT_EQ(l.native(), long_text + "/" + long_text);

    // native() refers to the path's own string, so the string overload meets the same overlap.
    fs::path s(long_text);
    s /= s.native();
    EXPECT_EQ(s.native(), long_text + "/" + long_text);
}

TEST(path_storage, append_of_a_pointer_into_its_own_text_reads_the_old_text) {
    fs::path p("a/b");
    // The pointer is at the last "b". Adding the separator first turns the text into "a/b/",
    // overwriting the old terminator, and a later read from that pointer would find "b/" instead
    // of "b".
    p /= p.c_str() + 2;
    EXPECT_EQ(p.native(), "a/b/b");

    fs::path q("a/b");
    q /= q.c_str() + 1; // "/b": no separator added
    EXPECT_EQ(q.native(), "a/b/b");

    fs::path r("a/b");
    r /= r.c_str();
    EXPECT_EQ(r.native(), "a/b/a/b");

    fs::path end("a/b");
    end /= end.c_str() + end.size(); // the terminating zero: an empty text
    EXPECT_EQ(end.native(), "a/b");

    // The growing text moves to a new buffer; the appended text must still be the old one.
    fs::path l(long_text);
    // Offset 5 skips "some/", so the appended text starts at "rather".
    l /= l.c_str() + 5;
    EXPECT_EQ(l.native(), long_text + "/" + long_text.substr(5));

    // Another path's text is appended directly.
    const fs::path other(long_text);
    fs::path m("x");
    m /= other.c_str();
    EXPECT_EQ(m.native(), "x/" + long_text);
}

// The return value is the position of the added separator, which equals the old size: 5 for
// "//net". Zero means that none was added, and this is unambiguous because an empty path gets no
// separator.
TEST(path_storage, append_separator_if_needed_adds_one_only_after_a_name) {
    struct {
        const char* text;
        std::size_t returned;
        const char* after;
    } const cases[] = {
        {"a", 1, "a/"}, {"ab", 2, "ab/"}, {"a/", 0, "a/"},
        {"/", 0, "/"},  {"", 0, ""},      {"//net", 5, "//net/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path p(c.text);
        EXPECT_EQ(p.m_append_separator_if_needed(), c.returned);
        EXPECT_EQ(p.native(), c.after);
    }
}

// The character at pos goes when it and the next one are both separators: at 1 in "a//b" they are,
// at 2 the next is "b". Position 0 changes nothing, even in "//a", which fits the 0 that
// m_append_separator_if_needed returns when it added nothing. A position past the end is accepted
// and ignored.
TEST(path_storage, erase_redundant_separator_removes_one_of_a_pair) {
    struct {
        const char* text;
        std::size_t pos;
        const char* after;
    } const cases[] = {
        {"a//b", 1, "a/b"}, {"a///b", 1, "a//b"}, {"a//b", 2, "a//b"}, {"//a", 0, "//a"},
        {"a/", 1, "a/"}, // next character is the terminating zero
        {"a//", 1, "a/"},   {"a//", 5, "a//"},    {"", 0, ""},         {"a/b", 1, "a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.pos));
        fs::path p(c.text);
        p.m_erase_redundant_separator(c.pos);
        EXPECT_EQ(p.native(), c.after);
    }
}

// A single separator is dropped per call, so "a//" keeps one. A root directory gets no special
// treatment: "/" becomes empty.
TEST(path_storage, remove_trailing_separator_removes_one) {
    struct {
        const char* text;
        const char* after;
    } const cases[] = {
        {"", ""}, {"/", ""}, {"//", "/"}, {"a", "a"}, {"a/", "a"}, {"a//", "a/"}, {"/a/b/", "/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path p(c.text);
        EXPECT_EQ(&p.remove_trailing_separator(), &p);
        EXPECT_EQ(p.native(), c.after);
    }
}

TEST(path_storage, concat_adds_no_separator) {
    fs::path p("a");
    p += fs::path("b");
    EXPECT_EQ(p.native(), "ab");
    p += "/c";
    EXPECT_EQ(p.native(), "ab/c");
    p += std::string("/");
    EXPECT_EQ(p.native(), "ab/c/");
    // A single character has its own form of +=, and the separator it adds is not merged with the
    // one already there.
    p += '/';
    EXPECT_EQ(p.native(), "ab/c//");
    p.concat(fs::path("d"));
    EXPECT_EQ(p.native(), "ab/c//d");

    fs::path self(long_text);
    // As with appending, the source is the text being grown, here first as a path and then as a
    // pointer into it.
    self += self;
    EXPECT_EQ(self.native(), long_text + long_text);
    fs::path self_text(long_text);
    self_text += self_text.c_str();
    EXPECT_EQ(self_text.native(), long_text + long_text);
}

// The last element is removed and the replacement appended by the rules of /=. In "a/b/" the
// trailing separator stands for a last element ".", so b stays and the result is "a/b/c". An empty
// replacement leaves the parent, "a", and "/c" brings its own separator.
TEST(path_storage, replace_filename_replaces_the_last_element) {
    struct {
        const char* text;
        const char* replacement;
        const char* after;
    } const cases[] = {
        {"a/b", "c", "a/c"}, {"a", "c", "c"}, {"/a", "c", "/c"},    {"a/b/", "c", "a/b/c"},
        {"a/b", "", "a"},    {"", "c", "c"},  {"a/b", "/c", "a/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " <- " + c.replacement);
        fs::path p(c.text);
        EXPECT_EQ(&p.replace_filename(c.replacement), &p);
        EXPECT_EQ(p.native(), c.after);
    }
    // The replacement is the path as it was before the call.
    fs::path p("a/b");
    // The parent "a" is followed by the old text "a/b". Reading the argument after the filename
    // had been removed would give "a/a" instead.
    p.replace_filename(p);
    EXPECT_EQ(p.native(), "a/a/b");
}

// Quotes and backslashes within the text get a backslash in front, so the closing quote can be
// told from one that belongs to the path.
TEST(path_storage, output_writes_the_path_quoted) {
    struct {
        const char* text;
        const char* written;
    } const cases[] = {
        {"", "\"\""},
        {"a/b", "\"a/b\""},
        {"with space", "\"with space\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream out;
        out << fs::path(c.text);
        EXPECT_EQ(out.str(), c.written);

        // And reads back to the same text.
        std::istringstream in(out.str());
        // The earlier text makes sure that reading an empty quoted path really replaces it.
        fs::path read("previous");
        in >> read;
        EXPECT_FALSE(in.fail());
        EXPECT_EQ(read.native(), c.text);
    }
}

TEST(path_storage, input_reads_words_and_quoted_text) {
    // Leading blanks are skipped, and unquoted text ends at the next blank. Quoted text keeps its
    // blank and ends at the closing quote, so the pair of quotes right behind it is read as a
    // separate, empty path.
    std::istringstream in("  plain/word next \"quoted text\"\"\"");
    fs::path a, b, c, d;
    in >> a >> b >> c >> d;
    // The last path was empty before reading as well, so this check is what shows that its
    // extraction succeeded.
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(a.native(), "plain/word");
    EXPECT_EQ(b.native(), "next");
    EXPECT_EQ(c.native(), "quoted text");
    EXPECT_EQ(d.native(), "");

    // Nothing to read: the stream fails and the path keeps its text.
    std::istringstream empty("   ");
    fs::path keep("kept");
    empty >> keep;
    EXPECT_TRUE(empty.fail());
    EXPECT_EQ(keep.native(), "kept");
}

} // namespace
