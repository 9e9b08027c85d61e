// SPDX-License-Identifier: MIT (see LICENSE)
// What a C++20 program gets beside the C++17 interface: the iterators as ranges, char8_t text
// and operator<=>. Built as C++20 where the compiler can; each part where its library has it.
#include <korvo/filesystem.hpp>

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = korvo::filesystem;

using cxx20 = korvo_test::temp_dir_test;

#if defined(__cpp_lib_ranges)
#include <ranges>
// clang before 15 cannot compile the views of libstdc++ 12 (over any range); the concepts and
// the algorithms it can.
#if defined(__clang__) && __clang_major__ < 15 && defined(__GLIBCXX__)
#define KORVO_TEST_VIEWS 0
#else
#define KORVO_TEST_VIEWS 1
#endif

static_assert(std::ranges::input_range<fs::directory_iterator>);
static_assert(std::ranges::view<fs::directory_iterator>);
static_assert(std::ranges::borrowed_range<fs::directory_iterator>);
static_assert(std::ranges::input_range<fs::recursive_directory_iterator>);
static_assert(std::ranges::view<fs::recursive_directory_iterator>);
static_assert(std::ranges::borrowed_range<fs::recursive_directory_iterator>);
static_assert(!std::ranges::forward_range<fs::directory_iterator>); // single pass
#endif

TEST_F(cxx20, the_iterators_are_ranges) {
#if !defined(__cpp_lib_ranges)
    GTEST_SKIP() << "this standard library has no ranges (__cpp_lib_ranges)";
#else
    korvo_test::make_tree(dir, {"a.txt", "b.log", "sub/c.txt", "sub/deep/d.txt", "sub/e.log"});
    auto txt = [](const fs::directory_entry& e) { return e.path().extension() == ".txt"; };
    auto name = [](const fs::directory_entry& e) { return e.path().filename().string(); };

    // Borrowed: the iterator found on a temporary listing stays usable after it.
    auto it = std::ranges::find_if(fs::directory_iterator(dir),
                                   [](const fs::directory_entry& e) { return e.is_directory(); });
    ASSERT_NE(it, fs::directory_iterator());
    EXPECT_EQ(it->path().filename(), "sub");
    EXPECT_EQ(std::ranges::count_if(fs::recursive_directory_iterator(dir), txt), 3);

#if KORVO_TEST_VIEWS
    std::vector<std::string> top;
    for (const std::string& n :
         fs::directory_iterator(dir) | std::views::filter(txt) | std::views::transform(name))
        top.push_back(n);
    EXPECT_EQ(top, std::vector<std::string>{"a.txt"});

    std::vector<std::string> all;
    std::ranges::copy(fs::recursive_directory_iterator(dir) | std::views::filter(txt) |
                          std::views::transform(name),
                      std::back_inserter(all));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a.txt", "c.txt", "d.txt"}));
#else
    (void)name;
#endif
#endif
}

TEST(cxx20_path, char8_text_is_stored_unchanged) {
#if !(defined(__cpp_char8_t) && defined(__cpp_lib_char8_t))
    GTEST_SKIP() << "this compiler or library has no char8_t text";
#else
    const std::u8string text = u8"caf\u00e9/\u65e5\u672c";
    const fs::path from_string(text), from_pointer(text.c_str()),
        from_view{std::u8string_view(text)};
    for (const fs::path* p : {&from_string, &from_pointer, &from_view}) {
        EXPECT_EQ(p->native(), "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC");
        EXPECT_TRUE(p->u8string() == text); // gtest prints no u8string
        EXPECT_EQ(p->wstring(), L"caf\u00e9/\u65e5\u672c");
    }
    EXPECT_EQ(fs::path(u8"a") / u8"b", "a/b");
    // Bytes that are no UTF-8 pass both ways untouched, as narrow text does.
    const std::u8string raw = {char8_t(0xff), u8'/', char8_t(0xc0), char8_t(0x80)};
    EXPECT_EQ(fs::path(raw).native(), "\xff/\xc0\x80");
    EXPECT_TRUE(fs::path(raw).u8string() == raw);
    EXPECT_TRUE(fs::path(std::u8string()).empty());
#endif
}

TEST(cxx20_path, three_way_comparison_agrees_with_compare) {
#if !KORVO_FILESYSTEM_HAS_THREE_WAY
    GTEST_SKIP() << "this compiler has no operator<=>";
#else
    const char* cases[][2] = {{"a", "b"}, {"a/b", "a//b"}, {"a/b", "a/b/"}, {"a", "a/b"},
                              {"/", "a"}, {"", "a"},       {"b", "a"},      {"a/c", "a/b/c"}};
    for (const auto& c : cases) {
        const fs::path l = c[0], r = c[1];
        const int want = l.compare(r);
        const std::weak_ordering got = l <=> r;
        EXPECT_EQ(got < 0, want < 0) << c[0] << " <=> " << c[1];
        EXPECT_EQ(got == 0, want == 0) << c[0] << " <=> " << c[1];
        EXPECT_EQ(got > 0, want > 0) << c[0] << " <=> " << c[1];
        const std::weak_ordering entries = fs::directory_entry(l) <=> fs::directory_entry(r);
        EXPECT_EQ(entries, got) << c[0] << " <=> " << c[1];
    }
#endif
}
