// SPDX-License-Identifier: MIT (see LICENSE)
// The public interface as callers write it: every header, and each name and form with its type.
// The forms with an error_code are noexcept where nothing but a failure to allocate can escape.
// Most checks are made at compile time; a few forms are also run.
#include <korvo/filesystem.hpp>
#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>
#include <korvo/filesystem/directory.hpp>
#include <korvo/filesystem/exception.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/operations.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/filesystem/path_traits.hpp>
#include <korvo/filesystem/portability.hpp>
#include <korvo/system/error_code.hpp>
#include <korvo/system/system_error.hpp>

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <locale>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace fs = korvo::filesystem;
namespace ks = korvo::system;

// The expression has exactly this type.
#define CHECK_FORM(expr, type) static_assert(std::is_same_v<decltype(expr), type>, #expr)
// ... and cannot throw.
#define CHECK_NOTHROW_FORM(expr, type)                                                             \
    CHECK_FORM(expr, type);                                                                        \
    static_assert(noexcept(expr), #expr " is noexcept")

// Pins the public interface of the library by naming each form in a compile-time check. Most
// checks put an expression inside decltype or noexcept, which never evaluate it, so the test
// bodies mainly supply objects of the right type and constness, and a changed signature stops the
// build instead of failing a test. The EXPECT lines are the part that runs; one test builds a
// small tree in the fixture's temporary directory. The first check fixes the version formula:
// 1.2.3 would be 1 * 100000 + 2 * 100 + 3 = 100203, so minor stays below 1000 and patch below 100.
static_assert(KORVO_FILESYSTEM_VERSION == KORVO_FILESYSTEM_VERSION_MAJOR * 100000 +
                                              KORVO_FILESYSTEM_VERSION_MINOR * 100 +
                                              KORVO_FILESYSTEM_VERSION_PATCH);

namespace {

using api_surface = korvo_test::temp_dir_test;

// A category of a caller's own, with each of the protected constructors.
class counted_category : public ks::error_category {
public:
    // Hands the base an identity, so two objects of this class compare equal although their
    // addresses differ. The constructor has to stay constexpr, because constant_category below is
    // a constexpr object.
    constexpr counted_category() noexcept : ks::error_category(0x1234) {}
    const char* name() const noexcept override { return "counted"; }
    // Overrides the string form alone. The test also reads this text through the base's buffer
    // form, so that form has to reach this override: 3 gives "count 3" either way.
    std::string message(int ev) const override { return "count " + std::to_string(ev); }
};

// Built without an identity, so the base can tell two objects apart by address alone. The test
// relies on this: two instances with the same name and the same message still compare unequal.
class anonymous_category : public ks::error_category {
public:
    anonymous_category() noexcept = default;
    const char* name() const noexcept override { return "anonymous"; }
    std::string message(int) const override { return "anonymous"; }
};

// A literal type: the identity constructor is constexpr.
constexpr counted_category constant_category;

// Each errc name of the standard, with the same number.
#define CHECK_ERRC(name)                                                                           \
    static_assert(static_cast<int>(ks::errc::name) == static_cast<int>(std::errc::name), #name)

// Compared with std::errc and not with literal numbers, because errno values differ between
// platforms. A name missing from ks::errc fails to compile here. A name that is later added to
// std::errc goes unnoticed until a line for it is added to this list.
CHECK_ERRC(address_family_not_supported);
CHECK_ERRC(address_in_use);
CHECK_ERRC(address_not_available);
CHECK_ERRC(already_connected);
CHECK_ERRC(argument_list_too_long);
CHECK_ERRC(argument_out_of_domain);
CHECK_ERRC(bad_address);
CHECK_ERRC(bad_file_descriptor);
CHECK_ERRC(bad_message);
CHECK_ERRC(broken_pipe);
CHECK_ERRC(connection_aborted);
CHECK_ERRC(connection_already_in_progress);
CHECK_ERRC(connection_refused);
CHECK_ERRC(connection_reset);
CHECK_ERRC(cross_device_link);
CHECK_ERRC(destination_address_required);
CHECK_ERRC(device_or_resource_busy);
CHECK_ERRC(directory_not_empty);
CHECK_ERRC(executable_format_error);
CHECK_ERRC(file_exists);
CHECK_ERRC(file_too_large);
CHECK_ERRC(filename_too_long);
CHECK_ERRC(function_not_supported);
CHECK_ERRC(host_unreachable);
CHECK_ERRC(identifier_removed);
CHECK_ERRC(illegal_byte_sequence);
CHECK_ERRC(inappropriate_io_control_operation);
CHECK_ERRC(interrupted);
CHECK_ERRC(invalid_argument);
CHECK_ERRC(invalid_seek);
CHECK_ERRC(io_error);
CHECK_ERRC(is_a_directory);
CHECK_ERRC(message_size);
CHECK_ERRC(network_down);
CHECK_ERRC(network_reset);
CHECK_ERRC(network_unreachable);
CHECK_ERRC(no_buffer_space);
CHECK_ERRC(no_child_process);
CHECK_ERRC(no_link);
CHECK_ERRC(no_lock_available);
CHECK_ERRC(no_message_available);
CHECK_ERRC(no_message);
CHECK_ERRC(no_protocol_option);
CHECK_ERRC(no_space_on_device);
CHECK_ERRC(no_stream_resources);
CHECK_ERRC(no_such_device_or_address);
CHECK_ERRC(no_such_device);
CHECK_ERRC(no_such_file_or_directory);
CHECK_ERRC(no_such_process);
CHECK_ERRC(not_a_directory);
CHECK_ERRC(not_a_socket);
CHECK_ERRC(not_a_stream);
CHECK_ERRC(not_connected);
CHECK_ERRC(not_enough_memory);
CHECK_ERRC(not_supported);
CHECK_ERRC(operation_canceled);
CHECK_ERRC(operation_in_progress);
CHECK_ERRC(operation_not_permitted);
CHECK_ERRC(operation_not_supported);
// On Linux this has the same number as resource_unavailable_try_again, since EWOULDBLOCK equals
// EAGAIN there; not_supported and operation_not_supported share a number in the same way. Each
// name is held to its own std counterpart, so shared numbers do no harm, but a switch over the
// enumerators could not list both names of a pair.
CHECK_ERRC(operation_would_block);
CHECK_ERRC(owner_dead);
CHECK_ERRC(permission_denied);
CHECK_ERRC(protocol_error);
CHECK_ERRC(protocol_not_supported);
CHECK_ERRC(read_only_file_system);
CHECK_ERRC(resource_deadlock_would_occur);
CHECK_ERRC(resource_unavailable_try_again);
CHECK_ERRC(result_out_of_range);
CHECK_ERRC(state_not_recoverable);
CHECK_ERRC(stream_timeout);
CHECK_ERRC(text_file_busy);
CHECK_ERRC(timed_out);
CHECK_ERRC(too_many_files_open_in_system);
CHECK_ERRC(too_many_files_open);
CHECK_ERRC(too_many_links);
CHECK_ERRC(too_many_symbolic_link_levels);
CHECK_ERRC(value_too_large);
CHECK_ERRC(wrong_protocol_type);

// The objects declared first serve as operands for the checks. Only the EXPECT lines at the end
// compare and format real values, with the two categories defined above.
TEST_F(api_surface, the_error_layer_offers_each_name_with_its_form) {
    const ks::error_category& cat = ks::system_category();
    // Const on purpose: each call checked on code must be a const member or accept a const
    // argument. The members that modify a code, assign and clear, are checked on mutable_code.
    const ks::error_code code;
    const ks::error_condition cond(0, ks::generic_category());
    ks::error_code mutable_code;
    // Eight bytes are exactly enough for the text read back below: "count 3" has seven characters
    // and needs one more for the terminating null. A longer text such as "count 10" would no
    // longer fit whole, so a change to that expectation has to change this size too.
    char buffer[8];

    // A category is passed around by reference, and one without an identity is known by its
    // address. A copy would therefore be a different category that compares unequal to its source.
    static_assert(!std::is_copy_constructible_v<ks::error_category>);
    static_assert(!std::is_copy_assignable_v<ks::error_category>);
    CHECK_NOTHROW_FORM(cat.name(), const char*);
    CHECK_NOTHROW_FORM(cat.default_error_condition(1), ks::error_condition);
    CHECK_NOTHROW_FORM(cat.equivalent(1, cond), bool);
    CHECK_NOTHROW_FORM(cat.equivalent(code, 1), bool);
    CHECK_FORM(cat.message(1), std::string);
    // This form writes into the caller's buffer and is held to noexcept, while the form above
    // returns a std::string and may fail to allocate. A category that builds its text as a string
    // must not let that failure escape from here, or std::terminate is called.
    CHECK_NOTHROW_FORM(cat.message(1, buffer, sizeof buffer), const char*);
    CHECK_NOTHROW_FORM(cat.failed(1), bool);
    CHECK_NOTHROW_FORM(cat == cat, bool);
    CHECK_NOTHROW_FORM(cat != cat, bool);
    CHECK_NOTHROW_FORM(cat < cat, bool);
    CHECK_NOTHROW_FORM(ks::generic_category(), const ks::error_category&);
    CHECK_NOTHROW_FORM(ks::system_category(), const ks::error_category&);

    static_assert(std::is_nothrow_default_constructible_v<ks::error_code>);
    static_assert(std::is_nothrow_constructible_v<ks::error_code, int, const ks::error_category&>);
    static_assert(!std::is_convertible_v<ks::error_code, bool>); // explicit operator bool
    CHECK_NOTHROW_FORM(code.value(), int);
    CHECK_NOTHROW_FORM(code.category(), const ks::error_category&);
    CHECK_FORM(code.message(), std::string);
    CHECK_NOTHROW_FORM(mutable_code.assign(1, cat), void);
    CHECK_NOTHROW_FORM(mutable_code.clear(), void);
    CHECK_NOTHROW_FORM(code.default_error_condition(), ks::error_condition);
    // is_convertible above looks at implicit conversion alone, so it is false for an explicit
    // operator bool. The cast here and the negation on the next line are the uses that an explicit
    // operator still allows.
    CHECK_NOTHROW_FORM(static_cast<bool>(code), bool);
    CHECK_NOTHROW_FORM(!code, bool);
    CHECK_NOTHROW_FORM(code == code, bool);
    CHECK_NOTHROW_FORM(code != code, bool);
    // A code and a condition are compared in both orders and with both operators. Before C++20
    // each order needs an overload of its own; from C++20 on the compiler also tries reversed
    // candidates, and these lines fail if that makes a call ambiguous.
    CHECK_NOTHROW_FORM(code == cond, bool);
    CHECK_NOTHROW_FORM(cond == code, bool);
    CHECK_NOTHROW_FORM(code != cond, bool);
    CHECK_NOTHROW_FORM(cond != code, bool);

    static_assert(
        std::is_nothrow_constructible_v<ks::error_condition, int, const ks::error_category&>);
    CHECK_NOTHROW_FORM(cond.value(), int);
    CHECK_NOTHROW_FORM(cond.category(), const ks::error_category&);
    CHECK_FORM(cond.message(), std::string);
    CHECK_NOTHROW_FORM(cond == cond, bool);
    CHECK_NOTHROW_FORM(cond != cond, bool);

    CHECK_NOTHROW_FORM(ks::errc::make_error_code(ks::errc::file_exists), ks::error_code);
    CHECK_NOTHROW_FORM(ks::errc::make_error_condition(ks::errc::file_exists), ks::error_condition);
    // The type of the enumerators is errc_t; errc is the scope that holds it and the two make
    // functions. A caller's function that takes an error name therefore declares its parameter as
    // errc::errc_t.
    static_assert(std::is_same_v<decltype(ks::errc::file_exists), ks::errc::errc_t>);

    static_assert(std::is_base_of_v<std::runtime_error, ks::system_error>);
    static_assert(std::is_constructible_v<ks::system_error, ks::error_code, const std::string&>);
    static_assert(
        std::is_constructible_v<ks::system_error, int, const ks::error_category&, const char*>);
    const ks::system_error se(code, "m");
    CHECK_NOTHROW_FORM(se.code(), const ks::error_code&);
    // The text is composed from the message and the code on first use, which can fail to allocate.
    // It can still be noexcept because what() then falls back to the plain runtime_error text.
    CHECK_NOTHROW_FORM(se.what(), const char*);

    // A caller's categories: the identity rule and the address rule.
    static const counted_category other_instance;
    static const anonymous_category a, b;
    // constant_category lives at namespace scope and other_instance in this function, so the two
    // addresses differ and the shared identity has to make them equal. The next line is the
    // opposite case, where neither object has an identity.
    EXPECT_TRUE(constant_category == other_instance);
    EXPECT_FALSE(a == b);
    EXPECT_EQ(ks::error_code(3, constant_category).message(), "count 3");
    // counted_category declares message(int), which hides the inherited overload that takes a
    // buffer. The call on the next line has to go through a reference to the base to find it.
    const ks::error_category& base = constant_category;
    EXPECT_STREQ(base.message(3, buffer, sizeof buffer), "count 3");
    EXPECT_TRUE(ks::errc::make_error_code(ks::errc::no_such_file_or_directory) ==
                ks::errc::make_error_condition(ks::errc::no_such_file_or_directory));
}

TEST_F(api_surface, filesystem_error_offers_each_constructor_and_accessor) {
    const fs::path p("p");
    const ks::error_code code(5, ks::system_category());
    static_assert(std::is_base_of_v<ks::system_error, fs::filesystem_error>);
    static_assert(
        std::is_constructible_v<fs::filesystem_error, const std::string&, ks::error_code>);
    static_assert(std::is_constructible_v<fs::filesystem_error, const std::string&, const fs::path&,
                                          ks::error_code>);
    static_assert(std::is_constructible_v<fs::filesystem_error, const std::string&, const fs::path&,
                                          const fs::path&, ks::error_code>);
    // The runtime may copy an exception object while throwing or catching it, and an exception
    // that escapes such a copy ends the program. New members of filesystem_error must therefore
    // keep its copy constructor from throwing, even if they hold strings or paths.
    static_assert(std::is_nothrow_copy_constructible_v<fs::filesystem_error>);
    const fs::filesystem_error e("m", p, p, code);
    CHECK_NOTHROW_FORM(e.code(), const ks::error_code&);
    CHECK_NOTHROW_FORM(e.path1(), const fs::path&);
    CHECK_NOTHROW_FORM(e.path2(), const fs::path&);
    CHECK_NOTHROW_FORM(e.what(), const char*);
    // The two-path constructor is run once to see that the second path is really stored, not just
    // accepted.
    EXPECT_EQ(e.path2().native(), "p");
}

TEST_F(api_surface, path_offers_each_member_with_its_form) {
    using cvt_t = fs::path::codecvt_type;
    // These four lines fix the POSIX form of a path: bytes in a std::string, separated by '/'.
    // Wide text is not stored; it passes through the codecvt facet on its way in and out.
    static_assert(std::is_same_v<fs::path::value_type, char>);
    static_assert(std::is_same_v<fs::path::string_type, std::string>);
    static_assert(std::is_same_v<cvt_t, std::codecvt<wchar_t, char, std::mbstate_t>>);
    static_assert(fs::path::preferred_separator == '/');

    // Construction and assignment.
    static_assert(std::is_nothrow_default_constructible_v<fs::path>);
    // std::vector moves its elements when it grows only if the move cannot throw or no copy is
    // possible. Without this property a growing vector of paths would copy each string.
    static_assert(std::is_nothrow_move_constructible_v<fs::path>);
    // is_convertible asks for implicit conversion, so a function that takes a const path& can be
    // called with any of the types listed here. The forms with two arguments further down are
    // checked with is_constructible, which does not ask for that.
    static_assert(std::is_convertible_v<const char*, fs::path>);
    // A template constructor deduces char* as a type of its own, so a check for const char* does
    // not cover it. The assignments below repeat the pair for the same reason.
    static_assert(std::is_convertible_v<char*, fs::path>);
    static_assert(std::is_convertible_v<std::string, fs::path>);
    static_assert(std::is_convertible_v<std::string_view, fs::path>);
    static_assert(std::is_convertible_v<const wchar_t*, fs::path>);
    static_assert(std::is_convertible_v<std::wstring, fs::path>);
    // Two pointers mean a range, begin and end, and not two strings to be joined. The checks that
    // follow ask the same of string and vector iterators, whose characters need no terminating
    // null.
    static_assert(std::is_constructible_v<fs::path, const char*, const char*>);
    static_assert(std::is_constructible_v<fs::path, std::string::const_iterator,
                                          std::string::const_iterator>);
    static_assert(std::is_constructible_v<fs::path, std::vector<char>::iterator,
                                          std::vector<char>::iterator>);
    static_assert(std::is_constructible_v<fs::path, const wchar_t*, const cvt_t&>);
    static_assert(std::is_constructible_v<fs::path, const std::wstring&, const cvt_t&>);
    static_assert(std::is_assignable_v<fs::path&, const char*>);
    static_assert(std::is_assignable_v<fs::path&, char*>);
    static_assert(std::is_assignable_v<fs::path&, const std::string&>);
    static_assert(std::is_assignable_v<fs::path&, std::string_view>);
    static_assert(std::is_assignable_v<fs::path&, const wchar_t*>);
    static_assert(std::is_assignable_v<fs::path&, const std::wstring&>);

    fs::path p("a/b.c");
    // A const view of p. Observers are checked through cp, which proves that they are const
    // members, and modifiers through p.
    const fs::path& cp = p;
    // A writable array, so text and text + 1 are char*, while ctext gives const char*. The text is
    // one character long, so adding 1 gives the end of the range.
    char text[] = "x";
    const char* ctext = "x";
    const std::string str = "x";
    std::wstring wide;
    const cvt_t& cvt = fs::path::codecvt();
    CHECK_FORM(p.assign(text, text + 1), fs::path&);
    CHECK_FORM(p.assign(ctext, ctext + 1), fs::path&);
    CHECK_FORM(p.assign(str.begin(), str.end()), fs::path&);
    CHECK_FORM(p.assign(wide, cvt), fs::path&);

    // Observers.
    CHECK_NOTHROW_FORM(cp.native(), const std::string&);
    // All three spellings return a reference to a string, not a copy, which is possible because
    // the generic format of a POSIX path is the native one. The reference must not be used after
    // the path is gone or modified. wstring() below has to convert and so returns by value.
    CHECK_NOTHROW_FORM(cp.string(), const std::string&);
    CHECK_NOTHROW_FORM(cp.generic_string(), const std::string&);
    CHECK_NOTHROW_FORM(cp.c_str(), const char*);
    CHECK_NOTHROW_FORM(cp.size(), std::string::size_type);
    CHECK_NOTHROW_FORM(cp.empty(), bool);
    CHECK_FORM(cp.wstring(), std::wstring);
    CHECK_FORM(cp.wstring(cvt), std::wstring);

    // Appending and modifiers.
    CHECK_FORM(p /= cp, fs::path&);
    // These operands are not evaluated, so p still holds "a/b.c" after this whole block. A check
    // that really ran one of them would change the value that later lines start from.
    CHECK_FORM(p /= ctext, fs::path&);
    CHECK_FORM(p /= str, fs::path&);
    CHECK_FORM(cp / cp, fs::path);
    CHECK_FORM(p += cp, fs::path&);
    CHECK_FORM(p += ctext, fs::path&);
    CHECK_FORM(p += str, fs::path&);
    CHECK_FORM(p += 'x', fs::path&);
    CHECK_FORM(p.concat(cp), fs::path&);
    // Callers can reach this function and the next one despite the m_ prefix, so they count as
    // interface here. Renaming them or making them private breaks the build.
    CHECK_FORM(p.m_append_separator_if_needed(), std::string::size_type);
    CHECK_FORM(p.m_erase_redundant_separator(0), void);
    CHECK_FORM(p.remove_trailing_separator(), fs::path&);
    CHECK_FORM(p.remove_filename(), fs::path&);
    CHECK_FORM(p.replace_extension(cp), fs::path&);
    CHECK_FORM(p.replace_extension(), fs::path&);
    CHECK_FORM(p.replace_filename(cp), fs::path&);
    CHECK_FORM(p.make_preferred(), fs::path&);
    CHECK_NOTHROW_FORM(p.clear(), void);
    CHECK_NOTHROW_FORM(p.swap(p), void);
    // Unqualified and without a using-declaration for std::swap, so argument-dependent lookup has
    // to find a swap in the namespace of path. Generic code that swaps in the usual way gets the
    // same function.
    CHECK_NOTHROW_FORM(swap(p, p), void);

    // Decomposition and queries.
    CHECK_FORM(cp.root_name(), fs::path);
    CHECK_FORM(cp.root_directory(), fs::path);
    CHECK_FORM(cp.root_path(), fs::path);
    CHECK_FORM(cp.relative_path(), fs::path);
    CHECK_FORM(cp.parent_path(), fs::path);
    CHECK_FORM(cp.filename(), fs::path);
    CHECK_FORM(cp.stem(), fs::path);
    CHECK_FORM(cp.extension(), fs::path);
    // The parts above are returned as new paths and may allocate, but the questions about them are
    // noexcept. If one of these were written by building the part and testing it for empty, a
    // failed allocation would call std::terminate.
    CHECK_NOTHROW_FORM(cp.has_root_name(), bool);
    CHECK_NOTHROW_FORM(cp.has_root_directory(), bool);
    CHECK_NOTHROW_FORM(cp.has_root_path(), bool);
    CHECK_NOTHROW_FORM(cp.has_relative_path(), bool);
    CHECK_NOTHROW_FORM(cp.has_parent_path(), bool);
    CHECK_NOTHROW_FORM(cp.has_filename(), bool);
    CHECK_NOTHROW_FORM(cp.has_stem(), bool);
    CHECK_NOTHROW_FORM(cp.has_extension(), bool);
    CHECK_NOTHROW_FORM(cp.is_absolute(), bool);
    CHECK_NOTHROW_FORM(cp.is_relative(), bool);
    CHECK_NOTHROW_FORM(cp.filename_is_dot(), bool);
    CHECK_NOTHROW_FORM(cp.filename_is_dot_dot(), bool);
    CHECK_FORM(fs::detail::dot_path(), const fs::path&);
    CHECK_FORM(fs::detail::dot_dot_path(), const fs::path&);

    // Comparison, hashing, streams.
    CHECK_NOTHROW_FORM(cp.compare(cp), int);
    // Only the comparison with another path is held to noexcept. The forms that take a string
    // leave room for making a path of it first, which can fail to allocate.
    CHECK_FORM(cp.compare(str), int);
    CHECK_FORM(cp.compare(ctext), int);
    // Equality goes by elements, so "a//b" equals "a/b", and still it must not throw. The
    // comparison has to work on the two texts in place; building a path for each element could
    // fail to allocate inside a noexcept function.
    CHECK_NOTHROW_FORM(cp == cp, bool);
    CHECK_NOTHROW_FORM(cp != cp, bool);
    CHECK_NOTHROW_FORM(cp < cp, bool);
    CHECK_NOTHROW_FORM(cp <= cp, bool);
    CHECK_NOTHROW_FORM(cp > cp, bool);
    CHECK_NOTHROW_FORM(cp >= cp, bool);
    // Unordered containers need equal keys to have equal hashes. Because "a//b" and "a/b" are
    // equal, the hash has to follow the elements and not the raw text. This line checks the type
    // and noexcept, not that agreement.
    CHECK_NOTHROW_FORM(fs::hash_value(cp), std::size_t);
    CHECK_NOTHROW_FORM(std::hash<fs::path>()(cp), std::size_t);
    // declval supplies a stream without constructing one. It may be used only in unevaluated
    // operands, so this form cannot be moved into a check that runs.
    CHECK_FORM(std::declval<std::ostream&>() << cp, std::ostream&);
    CHECK_FORM(std::declval<std::istream&>() >> p, std::istream&);
    CHECK_FORM(fs::detail::lex_compare(cp.begin(), cp.end(), cp.begin(), cp.end()), int);

    // Lexical algorithms.
    CHECK_FORM(cp.lexically_normal(), fs::path);
    CHECK_FORM(cp.lexically_relative(cp), fs::path);

    // Iteration.
    using it_t = fs::path::iterator;
    // Both names are one type, and dereferencing it gives a const path&, so the elements of a path
    // cannot be changed while iterating over it.
    static_assert(std::is_same_v<fs::path::const_iterator, it_t>);
    static_assert(std::is_same_v<std::iterator_traits<it_t>::iterator_category,
                                 std::bidirectional_iterator_tag>);
    CHECK_FORM(cp.begin(), it_t);
    CHECK_FORM(cp.end(), it_t);
    it_t it = cp.begin();
    CHECK_FORM(*it, const fs::path&);
    CHECK_FORM(it->native(), const std::string&);
    CHECK_FORM(++it, it_t&);
    // it stands at begin(), where a real decrement would step outside the path. Inside decltype
    // nothing moves, so the checks need no valid position.
    CHECK_FORM(--it, it_t&);
    CHECK_FORM(it++, it_t);
    CHECK_FORM(it--, it_t);
    CHECK_NOTHROW_FORM(it == it, bool);
    CHECK_NOTHROW_FORM(it != it, bool);

    // The path locale.
    CHECK_FORM(fs::path::codecvt(), const cvt_t&);
    // Run for real, this would replace the locale used to convert wide paths for the whole process
    // and could change the outcome of other tests. As an unevaluated operand it leaves the locale
    // alone.
    CHECK_FORM(fs::path::imbue(std::locale()), std::locale);

    // Narrow and wide conversion.
    std::string narrow;
    const wchar_t* wtext = L"x";
    // Narrow text to a narrow string needs no facet. The two forms below cross between char and
    // wchar_t, in either direction, and take the facet that does the conversion. All three write
    // to a string given by the caller and return nothing.
    CHECK_FORM(fs::path_traits::convert(ctext, ctext + 1, narrow), void);
    CHECK_FORM(fs::path_traits::convert(ctext, ctext + 1, wide, cvt), void);
    CHECK_FORM(fs::path_traits::convert(wtext, wtext + 1, narrow, cvt), void);
    CHECK_NOTHROW_FORM(fs::codecvt_error_category(), const ks::error_category&);
    static_assert(std::is_base_of_v<cvt_t, fs::detail::utf8_codecvt_facet>);
    // By the convention of the standard facets the size_t is the reference count argument: with 0
    // the locale that holds the facet deletes it, with any other value its owner has to.
    static_assert(std::is_constructible_v<fs::detail::utf8_codecvt_facet, std::size_t>);

    // A few forms run: the text of a range and the ranged for.
    std::vector<std::string> elements;
    for (const fs::path& e : fs::path("/a//b"))
        elements.push_back(e.native());
    // The root directory is an element of its own, and the doubled separator adds no empty
    // element: "/a//b" gives "/", "a" and "b".
    EXPECT_EQ(elements, (std::vector<std::string>{"/", "a", "b"}));
    const std::vector<char> chars = {'x', '/', 'y'};
    EXPECT_EQ(fs::path(chars.begin(), chars.end()).native(), "x/y");
    // p still holds "a/b.c" here, so this also shows that assign replaces the old text. The range
    // starts one past 'x' and leaves '/' and 'y'.
    EXPECT_EQ(p.assign(chars.begin() + 1, chars.end()).native(), "/y");
}

// The numbers are part of the interface: callers may store them or be compiled against them. A new
// enumerator put in the middle would shift the ones after it and fail here; note that other_file
// is 10 and does not directly follow socket_file at 8.
TEST_F(api_surface, status_values_have_their_numbers_and_operators) {
    // Every enumerator, by its number.
    static_assert(fs::status_unavailable == 0 && fs::missing_file == 1 && fs::regular_file == 2 &&
                  fs::directory_file == 3 && fs::symlink_file == 4 && fs::block_file == 5 &&
                  fs::character_file == 6 && fs::fifo_file == 7 && fs::socket_file == 8 &&
                  fs::other_file == 10);
    // The permission values are the octal mode bits, so owner_all is 0400 + 0200 + 0100 = 0700.
    // perms_mask, 07777, is 0xFFF, and add_perms, 0x1000, is the next bit above it, so the three
    // modifiers can be combined with any mode without touching its bits. perms_unknown, 0xFFFF,
    // overlaps both groups and has to be compared as a whole value, not tested bit by bit.
    static_assert(fs::no_perms == 0 && fs::owner_read == 0400 && fs::owner_write == 0200 &&
                  fs::owner_exe == 0100 && fs::owner_all == 0700 && fs::group_read == 040 &&
                  fs::group_write == 020 && fs::group_exe == 010 && fs::group_all == 070 &&
                  fs::others_read == 04 && fs::others_write == 02 && fs::others_exe == 01 &&
                  fs::others_all == 07 && fs::all_access == 0777 && fs::set_user_id == 04000 &&
                  fs::set_group_id == 02000 && fs::sticky_bit == 01000 && fs::perms_mask == 07777 &&
                  fs::perms_unknown == 0xFFFF && fs::add_perms == 0x1000 &&
                  fs::remove_perms == 0x2000 && fs::link_perms == 0x4000);
    fs::perms prms = fs::owner_read;
    // The enumerators convert to int, and the built-in operators would give int, which does not
    // convert back to perms. The library's own operators keep the type, so a combination can be
    // passed on without a cast.
    CHECK_NOTHROW_FORM(prms | prms, fs::perms);
    CHECK_NOTHROW_FORM(prms & prms, fs::perms);
    CHECK_NOTHROW_FORM(prms |= prms, fs::perms&);
    CHECK_NOTHROW_FORM(~prms, fs::perms);
    CHECK_NOTHROW_FORM(!prms, bool);

    constexpr fs::file_status unknown;
    constexpr fs::file_status typed(fs::regular_file);
    constexpr fs::file_status both(fs::regular_file, fs::owner_read);
    static_assert(unknown.type() == fs::status_unavailable && typed.type() == fs::regular_file &&
                  both.permissions() == fs::owner_read);
    static_assert(!std::is_convertible_v<fs::file_type, fs::file_status>); // explicit
    // A status made from a type alone has a type present but is not known: status_known wants the
    // permissions as well. As these are constant expressions, the query functions have to stay
    // constexpr.
    static_assert(fs::type_present(typed) && !fs::permissions_present(typed) &&
                  !fs::status_known(typed) && fs::status_known(both) && fs::exists(both) &&
                  fs::is_regular_file(both) && !fs::is_directory(both) && !fs::is_symlink(both) &&
                  !fs::is_other(both));

    // decltype of a plain member access gives the type the member was declared with. An extra pair
    // of parentheses around the expression would turn it into an rvalue reference and fail the
    // check.
    CHECK_FORM(fs::space_counts().total_bytes, std::uintmax_t);
    CHECK_FORM(fs::space_counts().free_bytes, std::uintmax_t);
    CHECK_FORM(fs::space_counts().available_bytes, std::uintmax_t);

    // copy_option lives in detail and is named from the namespace above.
    static_assert(std::is_same_v<fs::copy_option, fs::detail::copy_option>);
    static_assert(fs::copy_option::overwrite_existing != fs::copy_option::refuse_existing);

    constexpr fs::link_option both_options = fs::link_descent | fs::skip_descent_once;
    static_assert((both_options & fs::link_descent) == fs::link_descent);
    static_assert((both_options & fs::skip_descent_once) == fs::skip_descent_once);
    // Shows that the two flags have no bit in common, with no_link_descent as the empty set. The
    // masks above would not reveal an overlap, since they hold for overlapping flags too.
    static_assert((fs::link_descent & fs::skip_descent_once) == fs::no_link_descent);
}

TEST_F(api_surface, each_operation_has_both_forms_with_their_types) {
    // An empty path is enough, because none of the operations below is carried out. Turned into
    // real calls, this list would rename, copy, remove and change directory, so a check that runs
    // belongs in a test that uses the fixture's directory.
    const fs::path p;
    ks::error_code ec;
    const std::time_t t = 0;
    const std::uintmax_t size = 0;

    // The operations come in pairs, one form without an error_code and one with it. CHECK_FORM
    // does not claim that a form can throw; it just does not ask for noexcept. If a form with a
    // code is moved to CHECK_NOTHROW_FORM, its implementation must no longer allocate, or must
    // handle the failure itself.
    CHECK_FORM(fs::status(p), fs::file_status);
    CHECK_NOTHROW_FORM(fs::status(p, ec), fs::file_status);
    CHECK_FORM(fs::symlink_status(p), fs::file_status);
    CHECK_NOTHROW_FORM(fs::symlink_status(p, ec), fs::file_status);
    CHECK_FORM(fs::exists(p), bool);
    CHECK_NOTHROW_FORM(fs::exists(p, ec), bool);
    CHECK_FORM(fs::is_directory(p), bool);
    CHECK_NOTHROW_FORM(fs::is_directory(p, ec), bool);
    CHECK_FORM(fs::is_regular_file(p), bool);
    CHECK_NOTHROW_FORM(fs::is_regular_file(p, ec), bool);
    CHECK_FORM(fs::is_symlink(p), bool);
    CHECK_NOTHROW_FORM(fs::is_symlink(p, ec), bool);
    CHECK_FORM(fs::is_other(p), bool);
    CHECK_NOTHROW_FORM(fs::is_other(p, ec), bool);

    CHECK_FORM(fs::file_size(p), std::uintmax_t);
    CHECK_NOTHROW_FORM(fs::file_size(p, ec), std::uintmax_t);
    CHECK_FORM(fs::hard_link_count(p), std::uintmax_t);
    CHECK_NOTHROW_FORM(fs::hard_link_count(p, ec), std::uintmax_t);
    CHECK_FORM(fs::last_write_time(p), std::time_t);
    CHECK_NOTHROW_FORM(fs::last_write_time(p, ec), std::time_t);
    // One name both reads and writes the time: with a path alone it returns the time, with a
    // second value it sets it and returns nothing. The type of that value, time_t here and
    // file_time below, picks the overload.
    CHECK_FORM(fs::last_write_time(p, t), void);
    CHECK_NOTHROW_FORM(fs::last_write_time(p, t, ec), void);
    // Times with nanoseconds, on the system clock, and the metadata record.
    static_assert(std::is_same_v<fs::file_time::clock, std::chrono::system_clock>);
    static_assert(std::is_same_v<fs::file_time::duration, std::chrono::nanoseconds>);
    // file_time counts nanoseconds, while the tick of system_clock depends on the standard library
    // and may be coarser. The explicit cast compiles in either case; an implicit conversion to a
    // coarser tick would not.
    CHECK_FORM(std::chrono::time_point_cast<std::chrono::system_clock::duration>(fs::file_time()),
               std::chrono::system_clock::time_point);
    const fs::file_time ft;
    CHECK_FORM(fs::last_write_time(p, ft), void);
    CHECK_NOTHROW_FORM(fs::last_write_time(p, ft, ec), void);
    CHECK_FORM(fs::set_file_times(p, ft, ft), void);
    CHECK_NOTHROW_FORM(fs::set_file_times(p, ft, ft, ec), void);
    CHECK_FORM(fs::metadata(p), fs::file_metadata);
    CHECK_NOTHROW_FORM(fs::metadata(p, ec), fs::file_metadata);
    CHECK_FORM(fs::symlink_metadata(p), fs::file_metadata);
    CHECK_NOTHROW_FORM(fs::symlink_metadata(p, ec), fs::file_metadata);
    const fs::file_metadata md;
    // md is const, but decltype of a member access gives the declared type without const. The
    // optional leaves room for a file whose birth time cannot be had, so callers have to test it
    // before use.
    CHECK_FORM(md.birth_time, std::optional<fs::file_time>);
    CHECK_NOTHROW_FORM(md.status(), fs::file_status);
    CHECK_NOTHROW_FORM(md.same_file(md), bool);
    CHECK_FORM(fs::is_empty(p), bool);
    CHECK_NOTHROW_FORM(fs::is_empty(p, ec), bool);
    CHECK_FORM(fs::equivalent(p, p), bool);
    CHECK_NOTHROW_FORM(fs::equivalent(p, p, ec), bool);
    CHECK_FORM(fs::space(p), fs::space_counts);
    CHECK_NOTHROW_FORM(fs::space(p, ec), fs::space_counts);
    CHECK_FORM(fs::resize_file(p, size), void);
    CHECK_NOTHROW_FORM(fs::resize_file(p, size, ec), void);
    CHECK_FORM(fs::rename(p, p), void);
    CHECK_NOTHROW_FORM(fs::rename(p, p, ec), void);
    CHECK_NOTHROW_FORM(fs::possible_large_file_size_support(), bool);
    CHECK_FORM(fs::permissions(p, fs::owner_read), void);
    CHECK_NOTHROW_FORM(fs::permissions(p, fs::owner_read, ec), void);

    CHECK_FORM(fs::create_directory(p), bool);
    CHECK_NOTHROW_FORM(fs::create_directory(p, ec), bool);
    CHECK_FORM(fs::create_directories(p), bool);
    CHECK_FORM(fs::create_directories(p, ec), bool); // builds the parent paths
    CHECK_FORM(fs::create_symlink(p, p), void);
    CHECK_NOTHROW_FORM(fs::create_symlink(p, p, ec), void);
    CHECK_FORM(fs::create_directory_symlink(p, p), void);
    CHECK_NOTHROW_FORM(fs::create_directory_symlink(p, p, ec), void);
    CHECK_FORM(fs::create_hard_link(p, p), void);
    CHECK_NOTHROW_FORM(fs::create_hard_link(p, p, ec), void);

    // The copies that read a link or copy bytes allocate.
    CHECK_FORM(fs::copy(p, p), void);
    CHECK_FORM(fs::copy(p, p, ec), void);
    CHECK_FORM(fs::copy_file(p, p), void);
    CHECK_FORM(fs::copy_file(p, p, ec), void);
    CHECK_FORM(fs::copy_file(p, p, fs::copy_option::overwrite_existing), void);
    CHECK_FORM(fs::copy_file(p, p, fs::copy_option::overwrite_existing, ec), void);
    CHECK_FORM(fs::copy_directory(p, p), void);
    // Held to noexcept, unlike the copies around it, so its implementation must not start to
    // allocate.
    CHECK_NOTHROW_FORM(fs::copy_directory(p, p, ec), void);
    CHECK_FORM(fs::copy_symlink(p, p), void);
    CHECK_FORM(fs::copy_symlink(p, p, ec), void);
    const fs::copy_options keep = fs::copy_options::preserve_times |
                                  fs::copy_options::preserve_owner |
                                  fs::copy_options::skip_owner_errors;
    // Each value is a single bit, 1 << 10, 1 << 11 and 1 << 13, so the options can be combined
    // without hiding one another; the three in keep add up to 11264. The bit between them, 4096,
    // is not checked here.
    static_assert(static_cast<std::uint32_t>(fs::copy_options::preserve_times) == 1024 &&
                  static_cast<std::uint32_t>(fs::copy_options::preserve_owner) == 2048 &&
                  static_cast<std::uint32_t>(fs::copy_options::skip_owner_errors) == 8192);
    const fs::progress_observer observer;
    const fs::copy_error_handler on_error;
    CHECK_FORM(fs::copy(p, p, keep, observer, on_error), void);
    CHECK_FORM(fs::copy(p, p, keep, observer, on_error, ec), void);
    // Braces have no type of their own, so the handler in fifth place has to decide the overload.
    // The form of copy that takes a thread count in that place must not accept a handler, or this
    // call becomes ambiguous.
    CHECK_FORM(fs::copy(p, p, keep, {}, on_error), void);

    CHECK_FORM(fs::remove(p), bool);
    CHECK_NOTHROW_FORM(fs::remove(p, ec), bool);
    CHECK_FORM(fs::remove_all(p), std::uintmax_t);
    CHECK_FORM(fs::remove_all(p, ec), std::uintmax_t);

    CHECK_FORM(fs::current_path(), fs::path);
    CHECK_FORM(fs::current_path(ec), fs::path);
    // The same name reads the working directory when it gets no path and sets it when it gets one.
    // The setter can be noexcept; the getters build a path to return and are not held to it.
    CHECK_FORM(fs::current_path(p), void);
    CHECK_NOTHROW_FORM(fs::current_path(p, ec), void);
    CHECK_FORM(fs::initial_path(), fs::path);
    CHECK_FORM(fs::initial_path(ec), fs::path);
    CHECK_FORM(fs::temp_directory_path(), fs::path);
    CHECK_FORM(fs::temp_directory_path(ec), fs::path);
    CHECK_FORM(fs::read_symlink(p), fs::path);
    CHECK_FORM(fs::read_symlink(p, ec), fs::path);

    CHECK_FORM(fs::absolute(p), fs::path);
    CHECK_FORM(fs::absolute(p, p), fs::path);
    CHECK_FORM(fs::system_complete(p), fs::path);
    CHECK_FORM(fs::system_complete(p, ec), fs::path);
    CHECK_FORM(fs::canonical(p), fs::path);
    CHECK_FORM(fs::canonical(p, ec), fs::path);
    CHECK_FORM(fs::canonical(p, p), fs::path);
    CHECK_FORM(fs::canonical(p, p, ec), fs::path);
    CHECK_FORM(fs::weakly_canonical(p), fs::path);
    CHECK_FORM(fs::weakly_canonical(p, ec), fs::path);
    CHECK_FORM(fs::relative(p), fs::path);
    CHECK_FORM(fs::relative(p, ec), fs::path);
    CHECK_FORM(fs::relative(p, p), fs::path);
    CHECK_FORM(fs::relative(p, p, ec), fs::path);

    CHECK_FORM(fs::unique_path(), fs::path);
    CHECK_FORM(fs::unique_path(p), fs::path);
    // A single argument is either a model or an error_code, and its type alone decides. Had
    // error_code a conversion to path, or path one from it, the forms would be easy to confuse.
    CHECK_FORM(fs::unique_path(ec), fs::path);
    CHECK_FORM(fs::unique_path(p, ec), fs::path);

    const std::string name = "x";
    CHECK_FORM(fs::native(name), bool);
    CHECK_FORM(fs::portable_posix_name(name), bool);
    CHECK_FORM(fs::windows_name(name), bool);
    CHECK_FORM(fs::portable_name(name), bool);
    CHECK_FORM(fs::portable_directory_name(name), bool);
    CHECK_FORM(fs::portable_file_name(name), bool);
}

TEST_F(api_surface, entries_and_iterators_offer_each_member_with_its_form) {
    const fs::path p;
    ks::error_code ec;
    const fs::file_status st;

    fs::directory_entry entry;
    const fs::directory_entry& ce = entry;
    static_assert(std::is_nothrow_default_constructible_v<fs::directory_entry>);
    static_assert(std::is_constructible_v<fs::directory_entry, const fs::path&>);
    static_assert(std::is_constructible_v<fs::directory_entry, const fs::path&, fs::file_status,
                                          fs::file_status>);
    CHECK_FORM(entry.assign(p), void);
    CHECK_FORM(entry.assign(p, st, st), void);
    CHECK_FORM(entry.replace_filename(p), void);
    CHECK_FORM(entry.replace_filename(p, st, st), void);
    CHECK_NOTHROW_FORM(ce.path(), const fs::path&);
    // The conversion gives a reference to the path inside the entry, not a temporary. It is valid
    // as long as the entry is, and assigning to the entry changes what it shows.
    CHECK_NOTHROW_FORM(static_cast<const fs::path&>(ce), const fs::path&);
    CHECK_FORM(ce.status(), fs::file_status);
    CHECK_NOTHROW_FORM(ce.status(ec), fs::file_status);
    CHECK_FORM(ce.symlink_status(), fs::file_status);
    CHECK_NOTHROW_FORM(ce.symlink_status(ec), fs::file_status);
    // These two take a pointer to the code where status() and symlink_status() take a reference,
    // and they are not held to noexcept. As public names they have to keep that signature.
    CHECK_FORM(ce.m_get_status(&ec), fs::file_status);
    CHECK_FORM(ce.m_get_symlink_status(&ec), fs::file_status);
    CHECK_FORM(ce.metadata(), fs::file_metadata);
    CHECK_NOTHROW_FORM(ce.metadata(ec), fs::file_metadata);
    CHECK_FORM(ce.symlink_metadata(), fs::file_metadata);
    CHECK_NOTHROW_FORM(ce.symlink_metadata(ec), fs::file_metadata);
    // An entry also converts to a path, which has comparisons of its own. These six lines fail to
    // compile if the two sets of operators ever compete for a pair of entries.
    CHECK_FORM(ce == ce, bool);
    CHECK_FORM(ce != ce, bool);
    CHECK_FORM(ce < ce, bool);
    CHECK_FORM(ce <= ce, bool);
    CHECK_FORM(ce > ce, bool);
    CHECK_FORM(ce >= ce, bool);
    CHECK_FORM(std::declval<std::ostream&>() << ce, std::ostream&);
    std::string text;
    CHECK_FORM(fs::path_traits::dispatch(ce, text), void);
    CHECK_FORM(fs::path_traits::dispatch(ce, text, fs::path::codecvt()), void);

    using dir_it = fs::directory_iterator;
    static_assert(std::is_nothrow_default_constructible_v<dir_it>);
    static_assert(std::is_constructible_v<dir_it, const fs::path&>);
    static_assert(!std::is_convertible_v<const fs::path&, dir_it>); // explicit
    static_assert(std::is_nothrow_constructible_v<dir_it, const fs::path&, ks::error_code&>);
    // An input iterator allows a single pass: once one copy is advanced, the others may no longer
    // be used to read. Algorithms that need to go over a range twice cannot take it.
    static_assert(
        std::is_same_v<std::iterator_traits<dir_it>::iterator_category, std::input_iterator_tag>);
    // Default-constructed, so this is the end iterator. Advancing or dereferencing it for real
    // would be an error; the checks below just ask for types.
    dir_it it;
    CHECK_NOTHROW_FORM(it.increment(ec), dir_it&);
    CHECK_FORM(++it, dir_it&);
    CHECK_FORM(*it, fs::directory_entry&);
    CHECK_FORM(it->path(), const fs::path&);
    CHECK_NOTHROW_FORM(it == it, bool);
    CHECK_NOTHROW_FORM(it != it, bool);
    // Found by argument-dependent lookup, as a ranged for does with a class that has no begin and
    // end members. They return iterators by value and are noexcept, so copying an iterator must
    // not throw.
    CHECK_NOTHROW_FORM(begin(it), dir_it);
    CHECK_NOTHROW_FORM(end(it), dir_it);

    using rec_it = fs::recursive_directory_iterator;
    static_assert(std::is_nothrow_default_constructible_v<rec_it>);
    static_assert(std::is_constructible_v<rec_it, const fs::path&>);
    static_assert(std::is_constructible_v<rec_it, const fs::path&, fs::link_option>);
    static_assert(
        std::is_nothrow_constructible_v<rec_it, const fs::path&, fs::link_option, ks::error_code&>);
    // The options may be left out while the error_code is kept. In the full form the code stays
    // last, after the options.
    static_assert(std::is_nothrow_constructible_v<rec_it, const fs::path&, ks::error_code&>);
    rec_it r;
    CHECK_NOTHROW_FORM(r.increment(ec), rec_it&);
    CHECK_FORM(++r, rec_it&);
    CHECK_FORM(*r, fs::directory_entry&);
    CHECK_FORM(r->path(), const fs::path&);
    CHECK_FORM(r.level(), int);
    CHECK_FORM(r.depth(), int);
    CHECK_FORM(r.options(), fs::link_option);
    CHECK_FORM(r.pop(), void);
    CHECK_NOTHROW_FORM(r.pop(ec), void);
    CHECK_FORM(r.disable_recursion_pending(), void);
    CHECK_FORM(r.recursion_pending(), bool);
    CHECK_NOTHROW_FORM(r == r, bool);
    CHECK_NOTHROW_FORM(r != r, bool);
    CHECK_NOTHROW_FORM(begin(r), rec_it);
    CHECK_NOTHROW_FORM(end(r), rec_it);
}

TEST_F(api_surface, ranged_for_and_copy_options_work_as_callers_write_them) {
    // Each string gives a path, then '=' and the file's contents, and the directories on the way
    // are made too. d ends up with the file g, which holds "old", and the directory sub, whose
    // file f holds "new".
    korvo_test::make_tree(dir, {"d/sub/f=new", "d/g=old"});

    std::set<std::string> listed;
    for (const fs::directory_entry& e : fs::directory_iterator(in("d")))
        listed.insert(e.path().native());
    // Collected in a set because a directory is read in no fixed order. The result has two
    // entries: "." and ".." are left out, and sub is listed but not entered.
    EXPECT_EQ(listed, (std::set<std::string>{in("d/sub"), in("d/g")}));

    std::set<std::string> walked;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(in("d")))
        walked.insert(e.path().native());
    // The recursive walk adds d/sub/f to the two entries above. The starting directory d is not
    // part of its own listing.
    EXPECT_EQ(walked, (std::set<std::string>{in("d/sub"), in("d/sub/f"), in("d/g")}));

    ks::error_code ec;
    fs::copy_file(in("d/sub/f"), in("d/g"), ec);
    // Two codes are equal only if value and category both match, so this asks for EEXIST from the
    // system category itself. The next line checks that the refused copy left the target's
    // contents alone.
    EXPECT_EQ(ec, ks::error_code(EEXIST, ks::system_category()));
    EXPECT_EQ(korvo_test::read_file(in("d/g")), "old");
    fs::copy_file(in("d/sub/f"), in("d/g"), fs::copy_option::overwrite_existing, ec);
    // ec still held EEXIST when the second copy began, so this also proves that a successful call
    // clears the code it is given.
    EXPECT_FALSE(ec);
    EXPECT_EQ(korvo_test::read_file(in("d/g")), "new");
}

} // namespace

TEST_F(api_surface, safe_writes_temporaries_and_locks_offer_both_forms) {
    const fs::path p;
    ks::error_code ec;
    const std::string_view data;
    using fs::durability;
    using fs::rename_options;
    CHECK_FORM(fs::rename(p, p, rename_options::no_replace), void);
    CHECK_NOTHROW_FORM(fs::rename(p, p, rename_options::exchange, ec), void);
    // Checks that combining options keeps their type. It says nothing about whether a rename
    // accepts the two together.
    CHECK_FORM(rename_options::no_replace | rename_options::exchange, rename_options);
    CHECK_FORM(fs::write_file_atomically(p, data), void);
    CHECK_FORM(fs::write_file_atomically(p, data, durability::relaxed), void);
    CHECK_FORM(fs::write_file_atomically(p, data, ec), void);
    CHECK_FORM(fs::write_file_atomically(p, data, durability::full, ec), void);
    CHECK_FORM(fs::create_temporary_directory(), fs::path);
    CHECK_FORM(fs::create_temporary_directory(p), fs::path);
    CHECK_FORM(fs::create_temporary_directory(p, p), fs::path);
    CHECK_FORM(fs::create_temporary_directory(ec), fs::path);
    CHECK_FORM(fs::create_temporary_directory(p, ec), fs::path);
    CHECK_FORM(fs::create_temporary_directory(p, p, ec), fs::path);
    const fs::directory_handle h;
    // With a handle the directory is named relative to it, and that path is required: there is no
    // check here for a handle alone, whereas the forms above can do without a path.
    CHECK_FORM(fs::create_temporary_directory(h, p), fs::path);
    CHECK_FORM(fs::create_temporary_directory(h, p, p), fs::path);
    CHECK_FORM(fs::create_temporary_directory(h, p, ec), fs::path);
    CHECK_FORM(fs::create_temporary_directory(h, p, p, ec), fs::path);

    // The owners move and are not copied.
    static_assert(std::is_nothrow_move_constructible_v<fs::atomic_file> &&
                  std::is_nothrow_move_assignable_v<fs::atomic_file> &&
                  !std::is_copy_constructible_v<fs::atomic_file>);
    // Two copies of an owner would both answer for the same file, directory or lock, and the first
    // to be destroyed would take it from the other. A move that cannot throw lets an owner be
    // returned from a function or kept in a vector.
    static_assert(std::is_nothrow_move_constructible_v<fs::temporary_file> &&
                  std::is_nothrow_move_assignable_v<fs::temporary_file> &&
                  !std::is_copy_constructible_v<fs::temporary_file>);
    static_assert(std::is_nothrow_move_constructible_v<fs::temporary_directory> &&
                  std::is_nothrow_move_assignable_v<fs::temporary_directory> &&
                  !std::is_copy_constructible_v<fs::temporary_directory>);
    static_assert(std::is_nothrow_move_constructible_v<fs::file_lock> &&
                  std::is_nothrow_move_assignable_v<fs::file_lock> &&
                  !std::is_copy_constructible_v<fs::file_lock>);
    // The code is spelled as error_code& because the trait treats a plain type as a temporary,
    // which cannot bind to a non-const reference. Without the ampersand these checks would fail
    // for constructors that exist.
    static_assert(
        std::is_constructible_v<fs::atomic_file, const fs::path&> &&
        std::is_constructible_v<fs::atomic_file, const fs::path&, durability> &&
        std::is_constructible_v<fs::atomic_file, const fs::path&, ks::error_code&> &&
        std::is_constructible_v<fs::atomic_file, const fs::path&, durability, ks::error_code&>);
    static_assert(std::is_constructible_v<fs::temporary_file, ks::error_code&> &&
                  std::is_constructible_v<fs::temporary_file, const fs::path&, ks::error_code&> &&
                  std::is_constructible_v<fs::temporary_file, const fs::path&, const fs::path&,
                                          ks::error_code&> &&
                  std::is_constructible_v<fs::temporary_directory, ks::error_code&> &&
                  std::is_constructible_v<fs::temporary_directory, const fs::path&, const fs::path&,
                                          ks::error_code&>);
    // Beneath a handle: (h, rel_dir), (h, rel_dir, model), each also with a code.
    using handle = const fs::directory_handle&;
    static_assert(
        std::is_constructible_v<fs::temporary_file, handle, const fs::path&> &&
        std::is_constructible_v<fs::temporary_file, handle, const fs::path&, const fs::path&> &&
        std::is_constructible_v<fs::temporary_file, handle, const fs::path&, ks::error_code&> &&
        std::is_constructible_v<fs::temporary_file, handle, const fs::path&, const fs::path&,
                                ks::error_code&> &&
        std::is_constructible_v<fs::temporary_directory, handle, const fs::path&> &&
        std::is_constructible_v<fs::temporary_directory, handle, const fs::path&,
                                const fs::path&> &&
        std::is_constructible_v<fs::temporary_directory, handle, const fs::path&,
                                ks::error_code&> &&
        std::is_constructible_v<fs::temporary_directory, handle, const fs::path&, const fs::path&,
                                ks::error_code&>);
    static_assert(std::is_constructible_v<fs::file_lock, const fs::path&, ks::error_code&> &&
                  std::is_constructible_v<fs::file_lock, int, ks::error_code&>);

    // Really constructed, and destroyed at the end of the test, without having been given a file.
    // The destructor has to cope with that state, and so does that of the lock l below.
    fs::atomic_file f;
    CHECK_FORM(f.write(data), void);
    CHECK_NOTHROW_FORM(f.write(data, ec), void);
    CHECK_FORM(f.commit(), void);
    // Takes a code but is not held to noexcept, unlike write above. A caller that wants no
    // exception at all still has to allow for a failed allocation here.
    CHECK_FORM(f.commit(ec), void);
    // Has neither a code parameter nor an exception to report with, so a caller cannot learn from
    // it whether the cleanup failed.
    CHECK_NOTHROW_FORM(f.discard(), void);
    CHECK_NOTHROW_FORM(f.native_handle(), int);
    CHECK_NOTHROW_FORM(f.target(), const fs::path&);

    fs::file_lock l;
    // lock(), try_lock() and unlock() can be called without arguments and have the return types of
    // a standard mutex, so std::unique_lock and std::lock_guard can manage a file_lock. An added
    // parameter needs a default value to keep that working.
    CHECK_FORM(l.lock(), void);
    CHECK_NOTHROW_FORM(l.lock(fs::lock_type::shared, ec), void);
    CHECK_FORM(l.try_lock(), bool);
    CHECK_NOTHROW_FORM(l.try_lock(fs::lock_type::shared, ec), bool);
    CHECK_FORM(l.try_lock_for(std::chrono::seconds(1)), bool);
    // Not held to noexcept although it takes a code: the duration is of the caller's type, and
    // arithmetic on it is not guaranteed to be free of exceptions.
    CHECK_FORM(l.try_lock_for(std::chrono::seconds(1), fs::lock_type::shared, ec), bool);
    CHECK_FORM(l.unlock(), void);
    CHECK_NOTHROW_FORM(l.unlock(ec), void);
    CHECK_NOTHROW_FORM(l.owns_lock(), bool);
}

TEST_F(api_surface, walks_and_thread_counts_offer_both_forms) {
    const fs::path p;
    ks::error_code ec;
    // Const and without an initializer, which compiles for a plain struct only if each member has
    // a default value. Those defaults are read back at the end of this test.
    const fs::walk_options o;
    const fs::walk_visitor v;
    const fs::progress_observer obs;
    CHECK_FORM(fs::walk(p), fs::walk_range);
    CHECK_FORM(fs::walk(p, o), fs::walk_range);
    CHECK_FORM(fs::walk(p, o, ec), fs::walk_range);
    // The visitor decides the result: without one, walk returns a range for the caller to iterate
    // over; with one, it returns nothing and the entries go to the visitor.
    CHECK_FORM(fs::walk(p, o, v), void);
    CHECK_FORM(fs::walk(p, o, v, ec), void);
    // The count is written 4u because threads are counted in an unsigned type, as in walk_options.
    // In the copy below the same argument sits where another overload takes an error handler, so
    // its type has to tell the two apart.
    CHECK_FORM(fs::remove_all(p, obs, 4u), std::uintmax_t);
    CHECK_FORM(fs::remove_all(p, obs, 4u, ec), std::uintmax_t);
    CHECK_FORM(fs::copy(p, p, fs::copy_options::recursive, obs, 4u), void);
    CHECK_FORM(fs::copy(p, p, fs::copy_options::recursive, obs, 4u, ec), void);
    // An entry of a walk is a directory_entry with its depth, its listed type and its error.
    const fs::walk_entry e;
    static_assert(std::is_base_of_v<fs::directory_entry, fs::walk_entry>);
    CHECK_NOTHROW_FORM(e.depth(), int);
    CHECK_NOTHROW_FORM(e.type(), fs::file_type);
    CHECK_NOTHROW_FORM(e.error(), const ks::error_code&);
    // Called on a const entry, so code that is handed a const walk_entry& can still ask for a
    // subtree to be skipped. It must remain a const member.
    CHECK_NOTHROW_FORM(e.prune(), void);
    CHECK_FORM(e.status(), fs::file_status);
    CHECK_NOTHROW_FORM(e.status(ec), fs::file_status);
    CHECK_FORM(e.symlink_status(), fs::file_status);
    CHECK_NOTHROW_FORM(e.symlink_status(ec), fs::file_status);
    CHECK_NOTHROW_FORM(e.file_size(ec), std::uintmax_t);
    static_assert(std::is_same_v<std::iterator_traits<fs::walk_iterator>::iterator_category,
                                 std::input_iterator_tag>);
    // Defaults: below the root, unlimited, as listed, on one thread.
    EXPECT_EQ(o.min_depth, 1);
    EXPECT_EQ(o.max_depth, INT_MAX);
    EXPECT_TRUE(o.order == fs::walk_order::listed);
    EXPECT_EQ(o.threads, 1u);
    // One expectation for five flags: it fails if any of them defaults to true, but the message
    // does not say which. A new flag that is meant to be off has to be added to the expression.
    EXPECT_FALSE(o.follow_links || o.contents_first || o.same_filesystem ||
                 o.skip_permission_denied || o.ordered);
}
