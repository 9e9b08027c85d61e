// Large and deep fixture trees built and inspected with POSIX calls relative to directory
// descriptors (so neither depth nor path length limits them), the count of open descriptors, and
// a forked child for tests that change process-wide limits or namespaces.
#ifndef KORVO_TESTS_SUPPORT_TREES_HPP
#define KORVO_TESTS_SUPPORT_TREES_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo_test {

// Descriptors open in this process (the entries of /proc/self/fd, less the one that lists them).
int open_descriptors();

// Fills the existing directory `root` with exactly `entries` entries: a chain of `depth`
// directories named "c" (root/c/c/...), then groups g<i>, each holding subdirectories of empty
// files, a symbolic link to ".." and files of its own, until the count is reached.
// Requires entries >= depth. Fails the test (ADD_FAILURE) when a call fails.
void build_tree(const std::string& root, std::size_t entries, std::size_t depth);

// Makes a chain of `depth` directories named `name` below the existing `root`; with a non-empty
// `file`, every directory of the chain also holds an empty file of that name. Only single names
// are handed to the system, so the chain may go past any path length.
void build_chain(const std::string& root, const std::string& name, std::size_t depth,
                 const std::string& file = std::string());

// Full paths of every entry below root (root itself excluded), as nftw lists them without
// following links. Paths must stay shorter than PATH_MAX.
std::vector<std::string> list_tree(const std::string& root);

// Entries below root (root itself excluded), counted through directory descriptors, one per
// level of the current branch; 0 when root cannot be opened.
std::uintmax_t count_entries(const std::string& root);

// Removes root and everything below it through directory descriptors, whatever the path length.
void remove_deep_tree(const std::string& root);

// Runs body in a forked child and waits for it. The current test fails when the child fails an
// assertion (the child prints it), throws, crashes or exits otherwise; it is skipped, with the
// reason given to skip_child, when the child calls that. Use it as the last statement of a test,
// since the skip returns from it only.
void run_in_child(const std::function<void()>& body);

// In a child of run_in_child: ends it and makes the test skip with the reason.
[[noreturn]] void skip_child(const std::string& reason);

} // namespace korvo_test

#endif
