// Paths whose text holds a NUL: the system would read a shorter name, so every operation refuses
// them with EINVAL and changes nothing, while the lexical algebra keeps every byte.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::sys_code;

namespace {

using embedded_nul_test = korvo_test::temp_dir_test;

std::string with_nul(const std::string& head, const char* tail) {
    return head + '\0' + tail;
}

} // namespace

TEST(embedded_nul, lexical_algebra_keeps_every_byte) {
    const fs::path p(std::string("a\0.tmp", 6));
    EXPECT_EQ(p.native().size(), 6u);
    EXPECT_EQ(p.extension().native(), ".tmp");
    EXPECT_EQ(p.stem().native(), std::string("a\0", 2));
    EXPECT_EQ((fs::path("d") / p).native(), std::string("d/a\0.tmp", 8));
}

// Each row's NUL path cut at the NUL names an existing file, directory or link of the fixture,
// so a call that reached the system would act on it.
TEST_F(embedded_nul_test, every_operation_refuses_the_path_and_changes_nothing) {
    korvo_test::write_file(in("a"), "A");
    korvo_test::make_dir(in("d"));
    korvo_test::write_file(in("d/f"), "F");
    korvo_test::make_symlink("a", in("l"));
    korvo_test::make_dir(in("x"));
    const std::string a = with_nul(in("a"), ".tmp");
    const std::string d = with_nul(in("d"), "/../x");
    const std::string l = with_nul(in("l"), "/../../x");
    const std::string fresh = with_nul(in("n"), "/../x");
    const std::string good = in("a");
    const std::string target = in("t");
    const std::string before = korvo_test::snapshot(dir);

    using op = std::function<void(error_code*)>;
    struct row {
        const char* message;
        std::string p1, p2;
        op call;
    };
    // Each call runs the throwing form for a null code and the other form otherwise.
    const row rows[] = {
        {"korvo::filesystem::status", a, "",
         [&](error_code* ec) { ec ? (void)fs::status(a, *ec) : (void)fs::status(a); }},
        {"korvo::filesystem::status", l, "",
         [&](error_code* ec) {
             ec ? (void)fs::symlink_status(l, *ec) : (void)fs::symlink_status(l);
         }},
        {"korvo::filesystem::status", d, "",
         [&](error_code* ec) { ec ? (void)fs::exists(d, *ec) : (void)fs::exists(d); }},
        {"korvo::filesystem::status", d, "",
         [&](error_code* ec) { ec ? (void)fs::is_directory(d, *ec) : (void)fs::is_directory(d); }},
        {"korvo::filesystem::file_size", a, "",
         [&](error_code* ec) { ec ? (void)fs::file_size(a, *ec) : (void)fs::file_size(a); }},
        {"korvo::filesystem::hard_link_count", a, "",
         [&](error_code* ec) {
             ec ? (void)fs::hard_link_count(a, *ec) : (void)fs::hard_link_count(a);
         }},
        {"korvo::filesystem::last_write_time", a, "",
         [&](error_code* ec) { ec ? fs::last_write_time(a, 1, *ec) : fs::last_write_time(a, 1); }},
        {"korvo::filesystem::is_empty", d, "",
         [&](error_code* ec) { ec ? (void)fs::is_empty(d, *ec) : (void)fs::is_empty(d); }},
        {"korvo::filesystem::equivalent", a, good,
         [&](error_code* ec) {
             ec ? (void)fs::equivalent(a, good, *ec) : (void)fs::equivalent(a, good);
         }},
        {"korvo::filesystem::equivalent", good, a,
         [&](error_code* ec) {
             ec ? (void)fs::equivalent(good, a, *ec) : (void)fs::equivalent(good, a);
         }},
        {"korvo::filesystem::space", d, "",
         [&](error_code* ec) { ec ? (void)fs::space(d, *ec) : (void)fs::space(d); }},
        {"korvo::filesystem::resize_file", a, "",
         [&](error_code* ec) { ec ? fs::resize_file(a, 0, *ec) : fs::resize_file(a, 0); }},
        {"korvo::filesystem::rename", a, target,
         [&](error_code* ec) { ec ? fs::rename(a, target, *ec) : fs::rename(a, target); }},
        {"korvo::filesystem::rename", good, d,
         [&](error_code* ec) { ec ? fs::rename(good, d, *ec) : fs::rename(good, d); }},
        {"korvo::filesystem::permissions", a, "",
         [&](error_code* ec) {
             ec ? fs::permissions(a, fs::no_perms, *ec) : fs::permissions(a, fs::no_perms);
         }},
        {"korvo::filesystem::create_directory", fresh, "",
         [&](error_code* ec) {
             ec ? (void)fs::create_directory(fresh, *ec) : (void)fs::create_directory(fresh);
         }},
        {"korvo::filesystem::create_directories", with_nul(in("n/m"), "/x"), "",
         [&](error_code* ec) {
             const fs::path p = with_nul(in("n/m"), "/x");
             ec ? (void)fs::create_directories(p, *ec) : (void)fs::create_directories(p);
         }},
        {"korvo::filesystem::create_symlink", with_nul("a", "b"), target,
         [&](error_code* ec) {
             const fs::path t = with_nul("a", "b");
             ec ? fs::create_symlink(t, target, *ec) : fs::create_symlink(t, target);
         }},
        {"korvo::filesystem::create_directory_symlink", good, fresh,
         [&](error_code* ec) {
             ec ? fs::create_directory_symlink(good, fresh, *ec)
                : fs::create_directory_symlink(good, fresh);
         }},
        {"korvo::filesystem::create_hard_link", a, target,
         [&](error_code* ec) {
             ec ? fs::create_hard_link(a, target, *ec) : fs::create_hard_link(a, target);
         }},
        {"korvo::filesystem::status", a, "",
         [&](error_code* ec) { ec ? fs::copy(a, target, *ec) : fs::copy(a, target); }},
        {"korvo::filesystem::copy_file", good, d,
         [&](error_code* ec) { ec ? fs::copy(good, d, *ec) : fs::copy(good, d); }},
        {"korvo::filesystem::copy_file", a, target,
         [&](error_code* ec) { ec ? fs::copy_file(a, target, *ec) : fs::copy_file(a, target); }},
        {"korvo::filesystem::copy_file", good, with_nul(in("d/f"), ""),
         [&](error_code* ec) {
             const fs::path t = with_nul(in("d/f"), "");
             const auto o = fs::copy_option::overwrite_existing;
             ec ? fs::copy_file(good, t, o, *ec) : fs::copy_file(good, t, o);
         }},
        {"korvo::filesystem::copy_directory", d, target,
         [&](error_code* ec) {
             ec ? fs::copy_directory(d, target, *ec) : fs::copy_directory(d, target);
         }},
        {"korvo::filesystem::read_symlink", l, "",
         [&](error_code* ec) {
             ec ? fs::copy_symlink(l, target, *ec) : fs::copy_symlink(l, target);
         }},
        {"korvo::filesystem::remove", a, "",
         [&](error_code* ec) { ec ? (void)fs::remove(a, *ec) : (void)fs::remove(a); }},
        {"korvo::filesystem::remove_all", d, "",
         [&](error_code* ec) { ec ? (void)fs::remove_all(d, *ec) : (void)fs::remove_all(d); }},
        {"korvo::filesystem::current_path", d, "",
         [&](error_code* ec) { ec ? fs::current_path(d, *ec) : fs::current_path(d); }},
        {"korvo::filesystem::read_symlink", l, "",
         [&](error_code* ec) { ec ? (void)fs::read_symlink(l, *ec) : (void)fs::read_symlink(l); }},
        {"korvo::filesystem::canonical", l, "",
         [&](error_code* ec) { ec ? (void)fs::canonical(l, *ec) : (void)fs::canonical(l); }},
        {"korvo::filesystem::weakly_canonical", d, "",
         [&](error_code* ec) {
             ec ? (void)fs::weakly_canonical(d, *ec) : (void)fs::weakly_canonical(d);
         }},
        {"korvo::filesystem::relative", d, "",
         [&](error_code* ec) {
             ec ? (void)fs::relative(d, "/", *ec) : (void)fs::relative(d, "/");
         }},
        {"korvo::filesystem::directory_iterator::construct", d, "",
         [&](error_code* ec) {
             ec ? (void)fs::directory_iterator(d, *ec) : (void)fs::directory_iterator(d);
         }},
        {"korvo::filesystem::directory_iterator::construct", d, "",
         [&](error_code* ec) {
             ec ? (void)fs::recursive_directory_iterator(d, *ec)
                : (void)fs::recursive_directory_iterator(d);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                if constexpr (sizeof...(ec) == 0)
                    r.call(nullptr);
                else
                    r.call(&ec...);
            },
            r.message, sys_code(EINVAL), r.p1, r.p2);
        EXPECT_EQ(korvo_test::snapshot(dir), before);
    }
    // Nothing was made either.
    EXPECT_FALSE(korvo_test::path_exists(target));
    EXPECT_FALSE(korvo_test::path_exists(in("n")));
}

TEST_F(embedded_nul_test, entries_answer_their_status_queries_with_the_refusal) {
    korvo_test::make_dir(in("d"));
    const fs::directory_entry entry(with_nul(in("d"), "/x"));
    error_code ec;
    EXPECT_EQ(entry.status(ec).type(), fs::status_unavailable);
    EXPECT_EQ(ec, sys_code(EINVAL));
    EXPECT_EQ(entry.symlink_status(ec).type(), fs::status_unavailable);
    EXPECT_EQ(ec, sys_code(EINVAL));
    korvo_test::expect_fs_error([&] { entry.status(); }, "korvo::filesystem::status",
                                sys_code(EINVAL), entry.path().native());
}
