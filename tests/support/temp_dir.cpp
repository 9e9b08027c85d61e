// SPDX-License-Identifier: MIT (see LICENSE)
// The temporary-directory fixture and the POSIX builders and inspectors of fixtures.
#include "temp_dir.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvo_test {

// Builds, inspects and deletes file trees with direct POSIX calls, reporting failed builders
// through the running test instead of a return value. The fixtures layer on this: the base SetUp
// sets the directory that later paths are formed from, and the derived one adds two trees and
// records the state of one of them, to be compared before removal. Whole-tree work goes through
// nftw callbacks. Since nftw passes them no user pointer, the snapshot shares its state through
// two file-level variables, so only one snapshot can run at a time.
void temp_dir_test::SetUp() {
    char tmpl[] = "/tmp/korvo-test-XXXXXX";
    char* made = ::mkdtemp(tmpl);
    ASSERT_NE(made, nullptr) << std::strerror(errno);
    // Resolved once so tests can compare against canonical results.
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(made, resolved), nullptr) << std::strerror(errno);
    dir = resolved;
}

void temp_dir_test::TearDown() {
    // TearDown runs even when SetUp stopped at a failed assertion; dir is then still empty and
    // there is no path to remove.
    if (!dir.empty())
        remove_tree(dir);
}

void write_file(const std::string& p, const std::string& content, mode_t mode) {
    // The umask applies to this mode, unlike in make_dir, and a file that already exists keeps the
    // mode it had.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        ADD_FAILURE() << "open " << p << ": " << std::strerror(errno);
        return;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        // A write may take only part of the data: if 4 of 10 bytes go out, the next call offers
        // the 6 from offset 4. Empty content never enters the loop, which leaves an empty file.
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ADD_FAILURE() << "write " << p << ": " << std::strerror(errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string read_file(const std::string& p) {
    std::string out;
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) {
        ADD_FAILURE() << "open " << p << ": " << std::strerror(errno);
        return out;
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

void make_dir(const std::string& p, mode_t mode) {
    if (::mkdir(p.c_str(), mode) != 0)
        ADD_FAILURE() << "mkdir " << p << ": " << std::strerror(errno);
    else if (::chmod(p.c_str(), mode) != 0) // not subject to the umask
        ADD_FAILURE() << "chmod " << p << ": " << std::strerror(errno);
}

void make_symlink(const std::string& target, const std::string& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0)
        ADD_FAILURE() << "symlink " << link << ": " << std::strerror(errno);
}

void make_fifo(const std::string& p) {
    if (::mkfifo(p.c_str(), 0644) != 0)
        ADD_FAILURE() << "mkfifo " << p << ": " << std::strerror(errno);
}

namespace {

// Makes every missing directory of p's parent chain below root.
void make_parents(const std::string& root, const std::string& rel) {
    // Stops at each slash, so for "a/b/f" it makes a, then a/b, and leaves f to the caller. A name
    // without a slash needs no parents.
    for (std::size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
        const std::string p = root + "/" + rel.substr(0, slash);
        if (!is_dir(p))
            make_dir(p);
    }
}

} // namespace

void make_tree(const std::string& root, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        // The first marker decides: a link's text may hold '=', a file's contents " -> ".
        const std::size_t arrow = entry.find(" -> ");
        const std::size_t equals = entry.find('=');
        // npos is the largest size_t, so an arrow with no '=' also passes. "l -> x=y" has the
        // arrow at 1 and '=' at 6, a link; "f=a -> b" has '=' at 1 and the arrow at 3, a file.
        const bool link = arrow != std::string::npos && arrow < equals;
        const bool file_with_contents = !link && equals != std::string::npos;
        std::string name = entry.substr(0, link ? arrow : equals);
        const bool directory = !link && !file_with_contents && !name.empty() && name.back() == '/';
        // The directory test above needs the trailing slash, so it is stripped only now; otherwise
        // make_parents would take the entry itself for a parent. A bare "/" ends up empty and is
        // reported.
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        if (name.empty()) {
            ADD_FAILURE() << "make_tree: no name in \"" << entry << "\"";
            continue;
        }
        make_parents(root, name);
        const std::string p = root + "/" + name;
        if (link)
            make_symlink(entry.substr(arrow + 4), p);
        else if (file_with_contents)
            write_file(p, entry.substr(equals + 1));
        else if (!directory)
            write_file(p);
        else if (!is_dir(p))
            make_dir(p);
    }
}

bool path_exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t mode_of(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        ADD_FAILURE() << "lstat " << p << ": " << std::strerror(errno);
        return 0;
    }
    return st.st_mode & 07777;
}

std::string link_text(const std::string& p) {
    char buf[65536];
    // readlink adds no terminating null, so the string's length comes from n.
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n < 0) {
        ADD_FAILURE() << "readlink " << p << ": " << std::strerror(errno);
        return std::string();
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

namespace {

// Points at the vector of the snapshot in progress, and is null outside one.
std::vector<std::string>* snapshot_lines = nullptr;
std::size_t snapshot_root_size = 0;

int snapshot_one(const char* p, const struct stat* st, int, struct FTW*) {
    std::ostringstream line;
    // Cutting off the root's length leaves "/a" for an entry a and an empty path for the root
    // itself. The octal mode includes the type bits, so a regular file with 0644 shows as 100644.
    line << (p + snapshot_root_size) << ' ' << std::oct << st->st_mode << std::dec << ' '
         << st->st_size << ' ' << st->st_mtim.tv_sec << '.' << st->st_mtim.tv_nsec;
    if (S_ISLNK(st->st_mode))
        line << " -> " << link_text(p);
    else if (S_ISREG(st->st_mode))
        line << " = " << read_file(p);
    snapshot_lines->push_back(line.str());
    return 0;
}

} // namespace

std::string snapshot(const std::string& root) {
    std::vector<std::string> lines;
    snapshot_lines = &lines;
    snapshot_root_size = root.size();
    ::nftw(root.c_str(), snapshot_one, 16, FTW_PHYS);
    snapshot_lines = nullptr;
    // The walk's order is not specified, so entries are sorted before joining; file contents with
    // line breaks stay whole within their entry.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines)
        all += l + '\n';
    return all;
}

namespace {

// Adds owner access to the existing bits, so 0055 becomes 0755; other entry types are left alone.
int open_up(const char* p, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR)
        ::chmod(p, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

// With FTW_DEPTH a directory arrives after its contents, when rmdir can succeed. Returning 0 keeps
// the walk going past an entry that could not be removed.
int remove_one(const char* p, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP || type == FTW_D || type == FTW_DNR)
        ::rmdir(p);
    else
        ::unlink(p);
    return 0;
}

int chown_one(const char* p, const struct stat*, int, struct FTW*) {
    ::lchown(p, 65534, 65534);
    return 0;
}

} // namespace

void remove_tree(const std::string& p) {
    // First pass: make every directory readable and searchable so the second can enter it.
    ::nftw(p.c_str(), open_up, 16, FTW_PHYS);
    ::nftw(p.c_str(), remove_one, 16, FTW_PHYS | FTW_DEPTH);
}

void give_to_nobody(const std::string& p) {
    ::nftw(p.c_str(), chown_one, 16, FTW_PHYS);
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // Not an ASSERT, which needs a function returning void.
    EXPECT_NE(d, nullptr) << dir;
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

void beneath_test::SetUp() {
    // Must come first, because in() reads the dir it sets.
    temp_dir_test::SetUp();
    outside = in("outside");
    root = in("root");
    make_dir(outside);
    make_dir(root);
    make_tree(outside, {"secret=outside", "dir/"});
    // Taken last, so the fixture's own building is part of the reference state.
    before = snapshot(outside);
}

void beneath_test::TearDown() {
    // Compared while the tree still exists; a mismatch does not stop the removal below.
    EXPECT_EQ(snapshot(outside), before) << "something outside changed";
    temp_dir_test::TearDown();
}

bool hex_named(const std::string& name, const std::string& prefix, std::size_t n) {
    // With prefix "t" and n 4, "t09aF" passes and "t09a" fails on size.
    if (name.size() != prefix.size() + n || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

} // namespace korvo_test
