// SPDX-License-Identifier: MIT (see LICENSE)
// The per-test temporary directory and the POSIX helpers that build and inspect fixtures in it.
// Nothing here goes through the library.
#ifndef KORVO_TESTS_SUPPORT_TEMP_DIR_HPP
#define KORVO_TESTS_SUPPORT_TEMP_DIR_HPP

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace korvo_test {

// Creates a directory under /tmp in SetUp and removes the whole tree in TearDown (restoring
// permissions first, never following links). `dir` is its absolute path without a trailing
// separator; `in(name)` is dir + "/" + name.
class temp_dir_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string in(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

// For the operations beneath a directory: root/ holds the tree a handle is on, outside/ beside it
// (a file "secret" holding "outside" and a directory "dir") must never change.
class beneath_test : public temp_dir_test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string outside;
    std::string root;
    std::string before; // the snapshot of outside/
};

// Whether name is prefix followed by exactly n hexadecimal digits, as a model's '%'s give.
bool hex_named(const std::string& name, const std::string& prefix, std::size_t n);

// Fixture builders; each fails the test (ADD_FAILURE) when the system call fails.
void write_file(const std::string& p, const std::string& content = std::string(),
                mode_t mode = 0644);
std::string read_file(const std::string& p);
void make_dir(const std::string& p, mode_t mode = 0755);
void make_symlink(const std::string& target, const std::string& link);
void make_fifo(const std::string& p);

// Builds a tree below root, one entry each, named relative to root: "a/" a directory, "l -> text"
// a symbolic link holding text, "f=contents" a file holding contents (the first of " -> " and '='
// decides), any other name an empty file. Missing parents are made as directories, so {"a/b/f"}
// makes a, a/b and the file; a directory named again is no error.
void make_tree(const std::string& root, const std::vector<std::string>& entries);

// Inspectors.
bool path_exists(const std::string& p); // lstat succeeds
// The names in a directory, without "." and "..", in the order it lists them.
std::vector<std::string> names_in(const std::string& dir);
bool is_dir(const std::string& p);    // lstat says directory
bool is_link(const std::string& p);   // lstat says symbolic link
mode_t mode_of(const std::string& p); // lstat's permission bits (07777)
std::string link_text(const std::string& p);

// Every entry below and including root, one sorted line each: relative path, type, permission
// bits, size, modification time, link text and file contents. Equal snapshots: nothing changed.
std::string snapshot(const std::string& root);

// Removes a tree without following links; directories are made accessible first.
void remove_tree(const std::string& p);
// Hands a tree to uid/gid 65534 (lchown, no links followed), so a dropped child can reach it.
void give_to_nobody(const std::string& p);

} // namespace korvo_test

#endif
