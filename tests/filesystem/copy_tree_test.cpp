// SPDX-License-Identifier: MIT (see LICENSE)
// Copies with copy_options: copy_file's existing-target rules and its kernel copy with the loop
// behind it, copy of single entries and of whole trees (compared entry by entry), refusal to copy
// onto itself, trees swapped under the copy, the progress observer, and remove_all's observer.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/swapper.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = korvo::filesystem;
using fs::copy_options;
using korvo::system::error_code;
using korvo::system::generic_category;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

const char copy_message[] = "korvo::filesystem::copy";
const char copy_file_message[] = "korvo::filesystem::copy_file";

// The code expected when an observer returns false. It lets a caller tell a requested stop from a
// failure of the file system.
const error_code cancelled(ECANCELED, generic_category());

// n bytes that differ from position to position.
std::string bytes(std::size_t n, std::uint32_t seed = 7) {
    std::string s(n, '\0');
    for (char& c : s) {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so the same seed
        // gives the same bytes on every run.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 9 bits and the cast keeps the lower 8, that is bits 23 to 30, which
        // repeat far less soon than the lowest bits of such a generator. With seed 7 the first
        // state is 1025555898, and shifted by 23 that is 122, the byte 'z'.
        c = static_cast<char>(seed >> 23);
    }
    return s;
}

// The lines of tree_of: one per entry, relative path first.
std::vector<std::string>* listed = nullptr;
// Length of the root path, which list_one cuts off the front of what nftw hands it. An nftw
// callback gets no pointer of the caller's, so this, `listed` and `listed_modes` carry the state;
// two runs of tree_of must not overlap.
std::size_t listed_root = 0;
bool listed_modes = true;

// Called by nftw for each entry and appends one line to `listed`. Returning 0 keeps the walk
// going; another value would end it.
int list_one(const char* p, const struct stat* st, int, struct FTW*) {
    std::ostringstream line;
    // With the root "/tmp/x", length 6, the path "/tmp/x/d/g" leaves "/d/g", and substr(1) drops
    // the slash. The root itself leaves an empty string and is written as ".". This needs a root
    // passed without a trailing slash.
    const std::string rel = p + listed_root;
    line << (rel.empty() ? "." : rel.substr(1));
    if (S_ISDIR(st->st_mode))
        line << "/";
    if (listed_modes)
        line << " " << std::oct << (st->st_mode & 07777) << std::dec;
    if (S_ISLNK(st->st_mode)) {
        line << " -> " << korvo_test::link_text(p);
    } else if (S_ISREG(st->st_mode)) {
        const std::string content = korvo_test::read_file(p);
        // Contents of up to 40 bytes appear as they are, so tests can write them in expected lists
        // and search for them. Longer ones are reduced to size and hash, which is enough to
        // compare two trees within one run.
        if (content.size() <= 40)
            line << " = " << content;
        else
            line << " = " << content.size() << " bytes #" << std::hash<std::string>()(content);
    } else if (!S_ISDIR(st->st_mode)) {
        // A fifo or device is only named, because reading it could block.
        line << " other";
    }
    listed->push_back(line.str());
    return 0;
}

// Every entry below and including root (links not followed), sorted, one line each: relative
// path ("." for root, "/" after a directory), permission bits (unless `modes` is false), and a
// file's contents or a link's text. No times or sizes of directories: a copy compares equal.
std::vector<std::string> tree_of(const std::string& root, bool modes = true) {
    std::vector<std::string> lines;
    listed = &lines;
    listed_root = root.size();
    listed_modes = modes;
    ::nftw(root.c_str(), list_one, 16, FTW_PHYS);
    listed = nullptr;
    // nftw reports entries in the order the directories hold them, which can differ between a tree
    // and its copy.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// tree_of without modes and without the root's own line.
std::vector<std::string> shape_of(const std::string& root) {
    std::vector<std::string> lines = tree_of(root, false);
    // Without modes a directory as root gives exactly the line "./". A root that is a file has a
    // line starting with ". = " and keeps it.
    lines.erase(std::remove(lines.begin(), lines.end(), "./"), lines.end());
    return lines;
}

// A file with exactly these permission bits, whatever the mask.
void put(const std::string& p, const std::string& content, mode_t mode = 0644) {
    korvo_test::write_file(p, content, mode);
    // The mode given at creation is cut by the process mask: under the fixture's 027, 0604 would
    // come out as 0600. chmod is not subject to the mask.
    EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// Uses lstat, so a link yields its own inode and not that of the file it names. The tests rely on
// this to tell a hard link from a symbolic one.
ino_t inode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// The lowest free descriptor: unchanged by a call that closes everything it opened.
int lowest_free_fd() {
    // dup returns the lowest number not in use. A descriptor leaked between two calls would occupy
    // that number, and the second result would be higher.
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

// Sets a file's modification time, in whole seconds from now.
void age(const std::string& p, int seconds) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    // utimensat takes the access time first and the modification time second; both get the same
    // value here. A negative `seconds` puts the file in the past.
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Whether this file system copies the file `p` in the kernel (else the loop does).
bool kernel_copies(const std::string& p) {
    const int in = ::open(p.c_str(), O_RDONLY);
    const std::string to = p + ".probe";
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // Copies one byte as a trial, so `p` must hold at least one: for an empty file the call
    // returns 0 and the answer would be false. O_EXCL above makes the probe file a new one, and it
    // is unlinked again afterwards.
    const bool ok = in >= 0 && out >= 0 && ::copy_file_range(in, nullptr, out, nullptr, 1, 0) == 1;
    ::close(in);
    ::close(out);
    ::unlink(to.c_str());
    return ok;
}

// Whether any regular file below root holds `marker`.
bool any_file_holds(const std::string& root, const std::string& marker) {
    // Searches the lines of tree_of, so a marker is found only in files of at most 40 bytes; of
    // longer ones the line holds just size and hash. Links are listed by their text and not read
    // through.
    for (const std::string& line : tree_of(root, false))
        if (line.find(marker) != std::string::npos)
            return true;
    return false;
}

// Runs each test under the mask 027, which cuts group write and all bits for others, so a copy
// that left its mode to the mask would show. The mask belongs to the whole process and is put back
// afterwards, or it would reach tests of other fixtures.
class copy_tree : public korvo_test::temp_dir_test {
protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        m_umask = ::umask(027); // copies get the source's bits whatever the mask
    }
    void TearDown() override {
        ::umask(m_umask);
        // The base class is torn down last, in the reverse of the order in SetUp.
        temp_dir_test::TearDown();
    }

    // f, d/g, an empty e, and links lf -> f and ld -> d.
    std::string small_tree(const std::string& name) {
        // The modes differ from entry to entry so that a mixed-up or masked mode is visible. The
        // link texts are relative, which makes a copied link point into the copy and not back to
        // the source.
        const std::string s = in(name);
        korvo_test::make_dir(s);
        put(s + "/f", "file f", 0640);
        korvo_test::make_dir(s + "/d", 0750);
        put(s + "/d/g", "file g", 0604);
        korvo_test::make_dir(s + "/e", 0700);
        korvo_test::make_symlink("f", s + "/lf");
        korvo_test::make_symlink("d", s + "/ld");
        return s;
    }

private:
    mode_t m_umask = 022;
};

} // namespace

TEST_F(copy_tree, copy_options_is_a_bit_set) {
    // The values are powers of two, so options combine without overlap, and 512 is the first bit
    // without a meaning. The copy_file test passes it to get EINVAL.
    static_assert(static_cast<unsigned>(copy_options::none) == 0, "");
    static_assert(static_cast<unsigned>(copy_options::skip_existing) == 1, "");
    static_assert(static_cast<unsigned>(copy_options::overwrite_existing) == 2, "");
    static_assert(static_cast<unsigned>(copy_options::update_existing) == 4, "");
    static_assert(static_cast<unsigned>(copy_options::recursive) == 8, "");
    static_assert(static_cast<unsigned>(copy_options::copy_symlinks) == 16, "");
    static_assert(static_cast<unsigned>(copy_options::skip_symlinks) == 32, "");
    static_assert(static_cast<unsigned>(copy_options::directories_only) == 64, "");
    static_assert(static_cast<unsigned>(copy_options::create_symlinks) == 128, "");
    static_assert(static_cast<unsigned>(copy_options::create_hard_links) == 256, "");
    // In numbers: 8 | 16 is 24; masking with 8 gives 8 back, while toggling or clearing 8 leaves
    // 16.
    constexpr copy_options both = copy_options::recursive | copy_options::copy_symlinks;
    static_assert((both & copy_options::recursive) == copy_options::recursive, "");
    static_assert((both ^ copy_options::recursive) == copy_options::copy_symlinks, "");
    static_assert((both & ~copy_options::recursive) == copy_options::copy_symlinks, "");
    // The compound operators at run time: 0 becomes 1, then 9, then 8 once skip_existing is
    // cleared, and 0 after the last toggle.
    copy_options o = copy_options::none;
    o |= copy_options::skip_existing;
    o |= copy_options::recursive;
    o &= ~copy_options::skip_existing;
    EXPECT_EQ(o, copy_options::recursive);
    o ^= copy_options::recursive;
    EXPECT_EQ(o, copy_options::none);
}

//
// copy_file
//

TEST_F(copy_tree, copy_file_applies_the_existing_target_rules_in_both_forms) {
    const std::string from = in("src");
    put(from, "new bytes", 0751);
    struct {
        const char* name;
        copy_options options;
        int target_age; // seconds from now of an existing target; 0: no target
        bool copied;
    } cases[] = {
        {"fresh, none", copy_options::none, 0, true},
        {"fresh, skip", copy_options::skip_existing, 0, true},
        {"existing, skip", copy_options::skip_existing, -100, false},
        {"existing, overwrite", copy_options::overwrite_existing, 100, true},
        {"older, update", copy_options::update_existing, -100, true},
        {"newer, update", copy_options::update_existing, 100, false},
        {"fresh, update", copy_options::update_existing, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is set to the present before each case, since the ages of the targets count
        // from now: -100 makes a target older than the source, 100 makes it newer.
        age(from, 0);
        // Form 0 throws and form 1 reports through a code. Each gets a target name of its own,
        // because the file made by the first would count as existing for the second.
        for (int form = 0; form < 2; ++form) {
            const std::string to = in(std::string(c.name) + (form ? " code" : " throw"));
            if (c.target_age) {
                // These 20 characters are longer than the 9 of "new bytes", so an overwrite that
                // did not truncate would leave a tail behind.
                put(to, "old, longer contents", 0600);
                age(to, c.target_age);
            }
            bool copied = false;
            if (form) {
                error_code ec = stale();
                copied = fs::copy_file(from, to, c.options, ec);
                EXPECT_FALSE(ec) << ec.message();
            } else {
                copied = fs::copy_file(from, to, c.options);
            }
            EXPECT_EQ(copied, c.copied);
            EXPECT_EQ(korvo_test::read_file(to), c.copied ? "new bytes" : "old, longer contents");
            // An overwritten target takes the source's bits as well. The mask would turn 0751 into
            // 0750, so the last bit shows that they are set explicitly.
            EXPECT_EQ(korvo_test::mode_of(to), c.copied ? 0751u : 0600u);
        }
    }
    EXPECT_EQ(korvo_test::read_file(from), "new bytes");
}

TEST_F(copy_tree, copy_file_refuses_what_it_cannot_copy_in_both_forms) {
    const std::string from = in("src");
    korvo_test::write_file(from, "source", 0640);
    korvo_test::write_file(in("old"), "old");
    ASSERT_EQ(::link(from.c_str(), in("hard").c_str()), 0);
    korvo_test::make_symlink(from, in("link_to_src"));
    korvo_test::make_dir(in("dir"));
    korvo_test::make_fifo(in("fifo"));
    const copy_options overwrite = copy_options::overwrite_existing;
    // The rows fall into groups: an existing target without an option, one file under two names,
    // targets and sources of the wrong kind, absent paths, and arguments that are invalid in
    // themselves. Source and target being one file is refused even with overwrite, because
    // truncating the target would empty the source. The last path holds a NUL, where a system call
    // would stop reading and see just "t7".
    struct {
        std::string from, to;
        copy_options options;
        int err;
    } cases[] = {
        {from, in("old"), copy_options::none, EEXIST},
        {from, from, overwrite, EEXIST},
        {from, in("hard"), overwrite, EEXIST},
        {from, in("link_to_src"), overwrite, EEXIST},
        {in("link_to_src"), from, copy_options::update_existing, EEXIST},
        {from, in("dir"), overwrite, EISDIR},
        {from, in("fifo"), overwrite, EEXIST},
        {in("dir"), in("t1"), copy_options::none, EISDIR},
        {in("fifo"), in("t2"), copy_options::none, ENOSYS}, // refused, not opened: no blocking
        {in("missing"), in("t3"), copy_options::none, ENOENT},
        {from, in("no_dir/t4"), copy_options::none, ENOENT},
        {from, in("t5"), copy_options::skip_existing | copy_options::overwrite_existing, EINVAL},
        {from, in("t6"), static_cast<copy_options>(512), EINVAL},
        {from, std::string("t7\0x", 4), copy_options::none, EINVAL},
    };
    // Taken once before the loop: the refused copies may neither create t1 to t6 nor touch the
    // existing targets, and the comparison at the end covers them all.
    const std::string before = korvo_test::snapshot(dir);
    const int fd = lowest_free_fd();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        expect_failure_in_both_forms(
            [&](auto&... ec) { EXPECT_FALSE(fs::copy_file(c.from, c.to, c.options, ec...)); },
            copy_file_message, sys_code(c.err), c.from, c.to);
    }
    EXPECT_EQ(lowest_free_fd(), fd);
    EXPECT_EQ(korvo_test::snapshot(dir), before);
}

// A dangling link is followed, as std's copy_file follows the target: the file it names is made.
TEST_F(copy_tree, copy_file_through_a_dangling_link_makes_the_file_it_names) {
    korvo_test::write_file(in("src"), "data", 0644);
    korvo_test::make_symlink("made", in("link"));
    EXPECT_TRUE(fs::copy_file(in("src"), in("link"), copy_options::none));
    // The link stays a link. Its relative text "made" is resolved in the directory of the link,
    // which is where the new file appears.
    EXPECT_TRUE(korvo_test::is_link(in("link")));
    EXPECT_EQ(korvo_test::read_file(in("made")), "data");
}

TEST_F(copy_tree, copy_file_copies_in_the_kernel_and_falls_back_to_the_loop_where_refused) {
    const std::string content = bytes(20 * 1024 * 1024 + 12345);
    korvo_test::write_file(in("big"), content, 0600);
    if (KORVO_TEST_PORTABLE_FALLBACKS) {
        // Built as for a C library without copy_file_range: the loop copies it all.
        korvo_test::interposer ip;
        EXPECT_TRUE(fs::copy_file(in("big"), in("by_loop"), copy_options::none));
        EXPECT_EQ(ip.count(sys::copy_file_range), 0);
        EXPECT_GE(ip.count(sys::read), 2);
        EXPECT_TRUE(korvo_test::read_file(in("by_loop")) == content);
        return;
    }
    // On a file system that clones, the clone would spare the byte copy: refused here.
    {
        korvo_test::interposer ip;
        ip.fail(sys::ioctl, EOPNOTSUPP, 0, -1);
        EXPECT_TRUE(fs::copy_file(in("big"), in("by_kernel"), copy_options::none));
        EXPECT_GE(ip.count(sys::copy_file_range), 2); // 8 MiB asked per call, and the end
        if (kernel_copies(in("big"))) {
            EXPECT_LE(ip.count(sys::copy_file_range), 5);
            EXPECT_EQ(ip.count(sys::read), 0);
        }
    }
    EXPECT_TRUE(korvo_test::read_file(in("by_kernel")) == content);

    struct {
        const char* name;
        int err;
        int after; // kernel calls that succeed first
    } cases[] = {
        {"EXDEV", EXDEV, 0},        {"ENOSYS", ENOSYS, 0},
        {"EINVAL", EINVAL, 0},      {"EOPNOTSUPP", EOPNOTSUPP, 0},
        {"EXDEV midway", EXDEV, 1}, {"an early end", 0, 0}, // the loop reads on to the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string to = in(std::string("by loop ") + c.name);
        korvo_test::interposer ip;
        ip.fail(sys::ioctl, EOPNOTSUPP, 0, -1);
        ip.fail(sys::copy_file_range, c.err, c.after);
        error_code ec = stale();
        EXPECT_TRUE(fs::copy_file(in("big"), to, copy_options::none, ec));
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(ip.count(sys::copy_file_range), c.after + 1); // refused once: not asked again
        EXPECT_GE(ip.count(sys::read), 2);
        EXPECT_TRUE(korvo_test::read_file(to) == content);
    }

    // Any other failure is the copy's, with both paths; the bytes copied stay.
    korvo_test::interposer ip;
    expect_failure_in_both_forms(
        [&](auto&... ec) {
            ::unlink(in("failed").c_str());
            ip.clear_faults();
            ip.fail(sys::ioctl, EOPNOTSUPP, 0, -1);
            ip.fail(sys::copy_file_range, EIO, 1);
            EXPECT_FALSE(fs::copy_file(in("big"), in("failed"), copy_options::none, ec...));
        },
        copy_file_message, sys_code(EIO), in("big"), in("failed"));
    const std::string partial = korvo_test::read_file(in("failed"));
    EXPECT_LT(partial.size(), content.size());
    EXPECT_TRUE(partial == content.substr(0, partial.size()));
}

// A generated file reads as empty by its size; its bytes are read all the same.
TEST_F(copy_tree, copy_file_reads_a_file_whose_size_says_empty) {
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    EXPECT_TRUE(fs::copy_file("/proc/self/status", in("status"), copy_options::none));
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // "Name:". The rest of the status can change from one read to the next and is not compared.
    EXPECT_EQ(korvo_test::read_file(in("status")).rfind("Name:", 0), 0u);
}

//
// copy of single entries
//

TEST_F(copy_tree, copy_of_one_entry_follows_its_options) {
    const std::string s = small_tree("s");
    korvo_test::make_dir(in("into"));
    korvo_test::make_fifo(in("fifo"));
    korvo_test::write_file(in("file"), "old");
    // Without recursive, a directory hands over just its entries that are not directories: f and
    // lf arrive in t8, while d, e and ld, which leads to a directory, do not. Another option in
    // place of none, as for t9, makes a directory copy do nothing. A single file whose target is a
    // directory goes inside it under its own name.
    struct {
        const char* name;
        std::string from, to;
        copy_options options;
        std::vector<std::string> made; // shape_of(to); empty: nothing at `to`
    } cases[] = {
        {"file", s + "/f", in("t1"), copy_options::none, {}},
        {"file into a directory", s + "/f", in("into"), copy_options::none, {"f = file f"}},
        {"followed link", s + "/lf", in("t2"), copy_options::none, {}},
        {"copied link", s + "/lf", in("t3"), copy_options::copy_symlinks, {}},
        {"skipped link", s + "/lf", in("t4"), copy_options::skip_symlinks, {}},
        {"symbolic link made", s + "/f", in("t5"), copy_options::create_symlinks, {}},
        {"hard link made", s + "/f", in("t6"), copy_options::create_hard_links, {}},
        {"file, directories only", s + "/f", in("t7"), copy_options::directories_only, {}},
        {"directory, only what is not one",
         s,
         in("t8"),
         copy_options::none,
         {"f = file f", "lf = file f"}},
        {"directory, other option", s, in("t9"), copy_options::overwrite_existing, {}},
        {"directory, recursive",
         s,
         in("t10"),
         copy_options::recursive,
         {"d/", "d/g = file g", "e/", "f = file f", "ld/", "ld/g = file g", "lf = file f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        error_code ec = stale();
        fs::copy(c.from, c.to, c.options, ec);
        EXPECT_FALSE(ec) << ec.message();
        // A list is compared for directory targets only. The rows whose target becomes a file, a
        // link or nothing have an empty list, and the checks after the loop look at those targets
        // one by one.
        if (korvo_test::is_dir(c.to)) {
            EXPECT_EQ(shape_of(c.to), c.made);
        } else {
            EXPECT_TRUE(c.made.empty());
        }
    }
    EXPECT_EQ(korvo_test::read_file(in("t1")), "file f");
    EXPECT_EQ(korvo_test::mode_of(in("t1")), 0640u);
    EXPECT_EQ(korvo_test::read_file(in("t2")), "file f");
    EXPECT_FALSE(korvo_test::is_link(in("t2")));
    EXPECT_EQ(korvo_test::link_text(in("t3")), "f");
    EXPECT_FALSE(korvo_test::path_exists(in("t4")));
    // The new link holds the source path as it was passed in, unlike t3, which repeats the text
    // "f" of the link it copies.
    EXPECT_EQ(korvo_test::link_text(in("t5")), s + "/f");
    EXPECT_EQ(inode_of(in("t6")), inode_of(s + "/f"));
    EXPECT_FALSE(korvo_test::path_exists(in("t7")));
    // The new directory has the bits of its source; the mask alone would have left 0750.
    EXPECT_EQ(korvo_test::mode_of(in("t8")), 0755u);
    EXPECT_FALSE(korvo_test::path_exists(in("t9")));

    const std::string before = korvo_test::snapshot(dir);
    // Options exclude each other within a group: two rules for existing targets, two for links, or
    // two kinds of link to create give EINVAL. A NUL is refused even as the last character of a
    // path. The snapshot above already holds the targets made so far, so it also shows that these
    // calls changed none of them.
    struct {
        std::string from, to;
        copy_options options;
        int err;
    } refused[] = {
        {s + "/d", in("t11"), copy_options::create_symlinks, EISDIR},
        {s + "/ld", in("t12"), copy_options::create_symlinks, EINVAL},
        {in("fifo"), in("t13"), copy_options::none, ENOSYS},
        {in("missing"), in("t14"), copy_options::none, ENOENT},
        {s + "/f", in("fifo"), copy_options::overwrite_existing, EEXIST},
        {s + "/f", in("file"), copy_options::none, EEXIST},
        {s + "/d", in("file"), copy_options::recursive, EEXIST},
        {s + "/lf", in("file"), copy_options::copy_symlinks, EEXIST},
        {s + "/f", in("t15"), copy_options::skip_existing | copy_options::update_existing, EINVAL},
        {s + "/f", in("t16"), copy_options::copy_symlinks | copy_options::skip_symlinks, EINVAL},
        {s + "/f", in("t17"), copy_options::create_symlinks | copy_options::create_hard_links,
         EINVAL},
        {s + "/f", std::string("t18\0", 4), copy_options::none, EINVAL},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        expect_failure_in_both_forms([&](auto&... ec) { fs::copy(c.from, c.to, c.options, ec...); },
                                     copy_message, sys_code(c.err), c.from, c.to);
    }
    EXPECT_EQ(korvo_test::snapshot(dir), before);
}

//
// copy of trees
//

TEST_F(copy_tree, a_tree_of_a_few_hundred_entries_copies_entry_by_entry) {
    // 4 directories of 5 subdirectories, each with 12 files of several sizes and modes, four
    // links (relative, upwards, absolute, dangling) and an empty directory: 366 entries.
    const std::string src = in("src");
    korvo_test::make_dir(src, 0755);
    const mode_t dir_modes[] = {0755, 0555, 01777, 02750};
    // Mode 0 lets no ordinary user read the file, so copying this tree and listing it takes a
    // privileged process.
    const mode_t file_modes[] = {0644, 0600, 0755, 0400, 0, 04750};
    for (int a = 0; a < 4; ++a) {
        const std::string da = src + "/dir" + std::to_string(a);
        // Made with 0700 and given its final bits only after it is filled, as 0555 would keep an
        // ordinary user from adding entries.
        korvo_test::make_dir(da, 0700);
        for (int b = 0; b < 5; ++b) {
            const std::string db = da + "/sub" + std::to_string(b);
            korvo_test::make_dir(db, 0755);
            for (int i = 0; i < 12; ++i) {
                // Besides empty and one byte, the sizes sit at 64 KiB and one past it, where a
                // copy that works in blocks is likely to go wrong.
                const std::size_t sizes[] = {0, 1, 65536, 65537, 100};
                put(db + "/f" + std::to_string(i),
                    bytes(sizes[i % 5], static_cast<std::uint32_t>(a * 100 + b * 10 + i)),
                    file_modes[i % 6]);
            }
            korvo_test::make_symlink("f0", db + "/rel");
            korvo_test::make_symlink("../sub0/f1", db + "/up");
            korvo_test::make_symlink(src + "/dir0/sub0/f2", db + "/abs");
            korvo_test::make_symlink("nowhere", db + "/dangling");
            korvo_test::make_dir(db + "/empty", 0711);
            ::chmod(db.c_str(), 0751);
        }
        ::chmod(da.c_str(), dir_modes[a]); // read-only directories too: made writable while filled
    }
    put(src + "/big", bytes(3 * 65536 + 7), 0646);
    const std::vector<std::string> expected = tree_of(src);
    // The root and `big` make 2, the directories dir0 to dir3 add 4 and their subdirectories 20.
    // Each subdirectory holds 12 files, 4 links and 1 directory, and 20 times 17 is 340. A wrong
    // number here means that the tree was not built as intended, so the test stops.
    ASSERT_EQ(expected.size(), 366u);

    const copy_options options = copy_options::recursive | copy_options::copy_symlinks;
    fs::copy(src, in("thrown"), options);
    EXPECT_EQ(tree_of(in("thrown")), expected);

    error_code ec = stale();
    fs::copy(src, in("code"), options, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(tree_of(in("code")), expected);

    std::set<std::string> told;
    std::uintmax_t last = 0;
    fs::copy(src, in("observed"), options, [&](const fs::path& entry, std::uintmax_t so_far) {
        // The count may stay the same between reports, since links and directories add no bytes,
        // but it must not fall.
        EXPECT_GE(so_far, last);
        last = so_far;
        // insert reports false for a path already in the set, so an entry that is told twice fails
        // here.
        EXPECT_TRUE(told.insert(entry.native()).second) << entry.native();
        return true;
    });
    EXPECT_EQ(tree_of(in("observed")), expected);
    EXPECT_EQ(told.size(), expected.size()); // every entry, the top included
    EXPECT_TRUE(told.count(src) && told.count(src + "/dir3/sub4/empty"));
    // Of 12 files, three are empty, three hold 1 byte, and 65536, 65537 and 100 bytes occur twice
    // each: 262349 bytes per subdirectory. Twenty of them plus the 196615 bytes of `big` make
    // 5443595. Links copied as links add nothing.
    EXPECT_EQ(last, 20u * (3 * 1 + 2 * 65536 + 2 * 65537 + 2 * 100) + 3 * 65536 + 7);

    // The same tree copied again onto itself, as a whole and into a part of it.
    const std::vector<std::string> before = tree_of(src);
    expect_failure_in_both_forms([&](auto&... e) { fs::copy(src, src, options, e...); },
                                 copy_message, sys_code(EEXIST), src, src);
    // The target does not exist yet but would lie within the source, so the walk would keep
    // meeting its own output. It is refused through the directories above it.
    expect_failure_in_both_forms(
        [&](auto&... e) { fs::copy(src, src + "/dir0/sub0/inside", options, e...); }, copy_message,
        sys_code(EEXIST), src, src + "/dir0/sub0/inside");
    EXPECT_EQ(tree_of(src), before);
}

TEST_F(copy_tree, the_options_choose_what_a_tree_copy_makes) {
    const std::string s = small_tree("s");
    const std::vector<std::string> all_followed = {
        "d/", "d/g = file g", "e/", "f = file f", "ld/", "ld/g = file g", "lf = file f"};
    const copy_options r = copy_options::recursive;
    // In the rows limited to directories, a followed ld becomes an empty directory and lf, which
    // leads to a file, is left out. When links are copied both appear, since a link is then an
    // entry of its own, whatever it names.
    struct {
        const char* name;
        copy_options options;
        std::vector<std::string> made;
    } cases[] = {
        {"links followed", r, all_followed},
        {"links copied",
         r | copy_options::copy_symlinks,
         {"d/", "d/g = file g", "e/", "f = file f", "ld -> d", "lf -> f"}},
        {"links skipped",
         r | copy_options::skip_symlinks,
         {"d/", "d/g = file g", "e/", "f = file f"}},
        {"directories only", r | copy_options::directories_only, {"d/", "e/", "ld/"}},
        {"directories only, links copied",
         r | copy_options::directories_only | copy_options::copy_symlinks,
         {"d/", "e/", "ld -> d", "lf -> f"}},
        {"hard links", r | copy_options::create_hard_links, all_followed},
        {"hard links, links copied",
         r | copy_options::create_hard_links | copy_options::copy_symlinks,
         {"d/", "d/g = file g", "e/", "f = file f", "ld -> d", "lf -> f"}},
    };
    // Targets are numbered by row, from t0. The checks after the loop use t5, the "hard links"
    // row, so a row added before it shifts that name.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string to = in("t" + std::to_string(n++));
        fs::copy(s, to, c.options);
        EXPECT_EQ(shape_of(to), c.made);
        EXPECT_EQ(korvo_test::mode_of(to + "/d"), 0750u);
        // A scoped enumeration does not convert to bool, hence the comparison with none.
        if ((c.options & copy_options::create_hard_links) != copy_options::none) {
            EXPECT_EQ(inode_of(to + "/f"), inode_of(s + "/f"));
            EXPECT_EQ(inode_of(to + "/d/g"), inode_of(s + "/d/g"));
        } else if (korvo_test::path_exists(to + "/f")) {
            EXPECT_NE(inode_of(to + "/f"), inode_of(s + "/f"));
        }
    }
    EXPECT_EQ(inode_of(in("t5/lf")), inode_of(s + "/f")); // a followed link: linked as its file
    EXPECT_EQ(inode_of(in("t5/ld/g")), inode_of(s + "/d/g"));

    // Followed, a dangling link is a source that does not exist; the copy stops there.
    korvo_test::make_symlink("nowhere", s + "/dangling");
    expect_failure_in_both_forms(
        [&](auto&... ec) {
            // What the first form copied before it stopped is removed, or the second would find
            // existing files and fail with EEXIST.
            korvo_test::remove_tree(in("dangling"));
            fs::copy(s, in("dangling"), r, ec...);
        },
        copy_message, sys_code(ENOENT), s + "/dangling", in("dangling/dangling"));
}

TEST_F(copy_tree, a_tree_copied_onto_an_existing_one_follows_the_existing_target_rules) {
    const std::string s = small_tree("s");
    struct {
        const char* name;
        copy_options options;
        const char* f;  // what the target's f holds afterwards (newer than the source's)
        const char* dg; // what d/g holds (older)
    } cases[] = {
        {"skip", copy_options::skip_existing, "newer f", "older g"},
        {"overwrite", copy_options::overwrite_existing, "file f", "file g"},
        {"update", copy_options::update_existing, "newer f", "file g"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string to = in("t" + std::to_string(n++));
        korvo_test::make_dir(to);
        korvo_test::write_file(to + "/f", "newer f");
        age(to + "/f", 100);
        // 0700 differs from the 0750 of the source's d, so the later check can tell whether the
        // copy left the existing directory's bits alone.
        korvo_test::make_dir(to + "/d", 0700);
        korvo_test::write_file(to + "/d/g", "older g");
        // The source files were written a moment ago, so f is about 100 seconds newer than its
        // source and d/g 100 seconds older. Under update only d/g is therefore replaced.
        age(to + "/d/g", -100);
        korvo_test::make_dir(to + "/lf"); // a file's target that is a directory receives it

        fs::copy(s, to, copy_options::recursive | c.options);
        EXPECT_EQ(korvo_test::read_file(to + "/f"), c.f);
        EXPECT_EQ(korvo_test::read_file(to + "/d/g"), c.dg);
        EXPECT_EQ(korvo_test::read_file(to + "/lf/lf"), "file f");
        EXPECT_EQ(korvo_test::read_file(to + "/ld/g"), "file g");
        EXPECT_TRUE(korvo_test::is_dir(to + "/e"));
        EXPECT_EQ(korvo_test::mode_of(to + "/d"), 0700u); // an existing directory keeps its bits
        EXPECT_EQ(korvo_test::mode_of(to), 0755u);
    }

    // Without an option an existing file stops the copy.
    korvo_test::make_dir(in("plain"));
    korvo_test::write_file(in("plain/f"), "kept");
    error_code ec;
    fs::copy(s, in("plain"), copy_options::recursive, ec);
    // The test asks for the code and for the unchanged f, and not for what else was copied, since
    // that depends on the order in which the directory is read.
    EXPECT_EQ(ec, sys_code(EEXIST));
    EXPECT_EQ(korvo_test::read_file(in("plain/f")), "kept");
}

// Links in the target tree are never followed: a link where a directory or a file is to go is
// an existing entry of another kind.
TEST_F(copy_tree, links_in_the_target_tree_are_never_written_through) {
    const std::string s = small_tree("s");
    korvo_test::make_dir(in("outside"));
    korvo_test::make_dir(in("outside/d"));
    korvo_test::write_file(in("outside/f"), "outside");
    korvo_test::write_file(in("outside/d/g"), "outside");
    const std::string outside = korvo_test::snapshot(in("outside"));
    for (const char* name : {"d", "f"}) {
        SCOPED_TRACE(name);
        const std::string to = in(std::string("t_") + name);
        korvo_test::make_dir(to);
        // The link leads to an entry of the same kind as in the source, a directory for d and a
        // file for f. Following it would therefore succeed without an error, and "file g" or "file
        // f" would end up outside.
        korvo_test::make_symlink(in("outside/") + name, to + "/" + name);
        for (copy_options o : {copy_options::overwrite_existing, copy_options::skip_existing}) {
            // The entries before it are copied by the first attempt, and kept or replaced after.
            error_code ec;
            fs::copy(s, to, copy_options::recursive | o, ec);
            EXPECT_EQ(ec, sys_code(EEXIST));
            expect_failure_in_both_forms(
                [&](auto&... e) { fs::copy(s, to, copy_options::recursive | o, e...); },
                copy_message, sys_code(EEXIST), s + "/" + name, to + "/" + name);
        }
        // Even overwrite_existing does not replace the link by a file or directory of the same
        // name.
        EXPECT_TRUE(korvo_test::is_link(to + "/" + name));
    }
    EXPECT_EQ(korvo_test::snapshot(in("outside")), outside);
}

TEST_F(copy_tree, a_copy_onto_itself_is_refused_before_anything_is_written) {
    const std::string s = small_tree("s");
    korvo_test::make_dir(s + "/d/deeper");
    ASSERT_EQ(::link((s + "/f").c_str(), in("hard").c_str()), 0);
    korvo_test::make_symlink(s + "/d", in("link_to_d"));
    korvo_test::make_symlink(s, in("link_to_s"));
    const copy_options r = copy_options::recursive;
    const copy_options over = copy_options::overwrite_existing;
    // The first four rows name one file twice: directly, by a hard link, by a link, and with the
    // link itself as the source. The others put the target at or below the source, whether it
    // exists or not, with a trailing slash, or reached through a link from elsewhere. The last
    // shows that this also holds without recursive.
    struct {
        std::string from, to;
        copy_options options;
    } cases[] = {
        {s + "/f", s + "/f", over},
        {s + "/f", in("hard"), over},
        {s + "/f", s + "/lf", over},
        {s + "/lf", s + "/f", copy_options::copy_symlinks},
        {s, s, r},
        {s, in("link_to_s"), r},
        {s, s + "/d", r},
        {s, s + "/d/deeper", r | over},
        {s, s + "/d/new", r},
        {s, s + "/d/new/", r},
        {s, in("link_to_d/new"), r},
        {s, s + "/e/new", copy_options::none},
    };
    const std::string before = korvo_test::snapshot(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        // A new interposer for each row, so the two counts belong to this row alone.
        korvo_test::interposer ip;
        expect_failure_in_both_forms([&](auto&... ec) { fs::copy(c.from, c.to, c.options, ec...); },
                                     copy_message, sys_code(EEXIST), c.from, c.to);
        // Bytes reach a file either by write or by copy_file_range, so both counts must be 0. The
        // snapshot after the loop would show a directory that had been made.
        EXPECT_EQ(ip.count(sys::write), 0);
        EXPECT_EQ(ip.count(sys::copy_file_range), 0);
    }
    EXPECT_EQ(korvo_test::snapshot(dir), before);
}

// What no check before the walk can see: a followed link that leads into the target, or back up
// the source. Each is refused when the walk reaches it, before anything is written below it.
TEST_F(copy_tree, a_followed_link_back_into_the_branch_is_refused) {
    struct {
        const char* name;
        // When the link to `t` is made there is nothing at that path; it comes to life when the
        // copy creates its target. The text ".." is read in s/d and leads back to s, so following
        // it would go on as d/link/d/link without end.
        std::string link_text;
        int err;
    } cases[] = {
        {"into the target", in("t"), EEXIST}, // the target directory, read as a source
        {"up the source", "..", ELOOP},       // a cycle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string s = in(std::string("s ") + c.name);
        korvo_test::make_dir(s);
        korvo_test::make_dir(s + "/d");
        korvo_test::write_file(s + "/d/f");
        korvo_test::make_symlink(c.link_text, s + "/d/link");
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                // The target of the previous attempt must be gone, or its existing d/f would stop
                // the copy before the link is reached.
                korvo_test::remove_tree(in("t"));
                fs::copy(s, in("t"), copy_options::recursive, ec...);
            },
            copy_message, sys_code(c.err), s + "/d/link", in("t/d/link"));
        EXPECT_FALSE(korvo_test::path_exists(in("t/d/link")));
        // Copied as links, they are just links.
        fs::copy(s, in("as links ") + c.name,
                 copy_options::recursive | copy_options::copy_symlinks);
        EXPECT_EQ(korvo_test::link_text(in("as links ") + c.name + "/d/link"), c.link_text);
    }
}

TEST_F(copy_tree, the_walk_opens_everything_below_its_parent_without_following_links) {
    const std::string s = small_tree("s");
    // Set up after the source is built, so the directories made there do not count.
    korvo_test::interposer ip;
    fs::copy(s, in("t"), copy_options::recursive | copy_options::copy_symlinks);
    // Inside the tree nothing is reached by a path: no stat, lstat, open, mkdir by name.
    EXPECT_EQ(ip.count(sys::stat), 0);
    EXPECT_EQ(ip.count(sys::lstat), 0);
    EXPECT_EQ(ip.count(sys::open), 0);
    EXPECT_EQ(ip.count(sys::mkdir), 0);
    EXPECT_EQ(ip.count(sys::opendir), 0);
    for (const char* name : {"d", "f", "g"})
        EXPECT_EQ(ip.last_open_flags(name) & O_NOFOLLOW, O_NOFOLLOW) << name;
    EXPECT_EQ(shape_of(in("t")).size(), 6u);
}

// Each victim directory of one tree is swapped with a link to the outside as fast as the
// swappers go, while the tree is copied. Whichever side the swaps are on, the copy may stop
// with an error, but it never reads (no outside bytes in the copy) nor writes (the outside
// unchanged) outside its trees.
TEST_F(copy_tree, a_directory_swapped_for_a_link_is_never_followed_on_either_side) {
    const std::string outside = in("outside");
    korvo_test::make_dir(outside);
    korvo_test::make_dir(outside + "/inner");
    for (int i = 0; i < 10; ++i) {
        korvo_test::write_file(outside + "/f" + std::to_string(i), "outside secret");
        korvo_test::write_file(outside + "/inner/g" + std::to_string(i), "outside secret");
    }
    const std::string outside_before = korvo_test::snapshot(outside);

    for (int round = 0; round < 32; ++round) {
        // Even rounds swap in the source and odd ones in the target. The form changes every two
        // rounds, so each of the four combinations runs 8 times in 32 rounds.
        const bool target_side = round % 2 != 0;
        SCOPED_TRACE(std::to_string(round) + (target_side ? " target side" : " source side"));
        const std::string src = in("src");
        const std::string tgt = in("tgt");
        korvo_test::make_dir(src);
        auto victims = korvo_test::make_victims(src, outside, 8, "inside", !target_side);
        if (target_side) {
            korvo_test::make_dir(tgt);
            // The victims made in the source are dropped from the variable, so only the
            // directories of the target are swapped; the source stays still in these rounds.
            victims = korvo_test::make_victims(tgt, outside, 8, "old");
        }
        {
            // The block ends the swapper's life before the checks and the clean-up below, which
            // need the trees to hold still.
            korvo_test::swapper swaps(std::move(victims));
            // On the source side links are copied as links, because following a swapped-in link
            // would bring in outside bytes by request. On the target side the entries already
            // exist, so the copy needs leave to overwrite them.
            const copy_options options =
                copy_options::recursive |
                (target_side ? copy_options::overwrite_existing : copy_options::copy_symlinks);
            if (round % 4 < 2) {
                error_code ec;
                fs::copy(src, tgt, options, ec);
            } else {
                // A filesystem_error is an accepted outcome of a swap. An exception of another
                // type is not caught and fails the test.
                try {
                    fs::copy(src, tgt, options);
                } catch (const fs::filesystem_error&) {
                }
            }
        }

        ASSERT_EQ(korvo_test::snapshot(outside), outside_before);
        if (!target_side) {
            // Asked first, because a search through a target that does not exist would find
            // nothing and pass.
            ASSERT_TRUE(korvo_test::is_dir(tgt));
            ASSERT_FALSE(any_file_holds(tgt, "outside secret"));
        }
        korvo_test::remove_tree(src);
        korvo_test::remove_tree(tgt);
    }
}

//
// The observer
//

TEST_F(copy_tree, the_observer_stops_a_copy_midway_and_what_was_copied_stays) {
    const std::string s = in("s");
    korvo_test::make_dir(s);
    korvo_test::make_dir(s + "/sub", 0750);
    for (int i = 0; i < 20; ++i)
        korvo_test::write_file(s + "/sub/f" + std::to_string(i), "bytes");
    // The source has 22 entries: the top, sub and 20 files. The stops fall on the top, on sub,
    // among the files, and one entry before the end.
    for (int stop_at : {1, 2, 7, 21}) {
        SCOPED_TRACE(stop_at);
        for (int form = 0; form < 2; ++form) {
            const std::string to = in("t" + std::to_string(stop_at) + (form ? "code" : "throw"));
            int calls = 0;
            std::string last;
            const fs::progress_observer observer = [&](const fs::path& entry, std::uintmax_t) {
                last = entry.native();
                // Returns false on call number stop_at: for 2, the first call gives 1 < 2 and goes
                // on, the second gives 2 < 2 and stops.
                return ++calls < stop_at;
            };
            const int fd = lowest_free_fd();
            if (form) {
                error_code ec;
                fs::copy(s, to, copy_options::recursive, observer, ec);
                EXPECT_EQ(ec, cancelled);
            } else {
                try {
                    fs::copy(s, to, copy_options::recursive, observer);
                    ADD_FAILURE() << "not stopped";
                } catch (const fs::filesystem_error& e) {
                    EXPECT_EQ(e.code(), cancelled);
                    EXPECT_EQ(e.path1().native(), last);
                    // The part of the told path after the source is appended to the target, so
                    // "/sub/f3" below s is expected as "/sub/f3" below `to`.
                    EXPECT_EQ(e.path2().native(), to + last.substr(s.size()));
                }
            }
            // After it has returned false the observer is not called again.
            EXPECT_EQ(calls, stop_at);
            EXPECT_EQ(lowest_free_fd(), fd);
            // Exactly the entries told of are there, complete, and the directory has its bits.
            EXPECT_EQ(static_cast<int>(tree_of(to).size()), stop_at);
            // sub exists only from the second report on. Its 0750 shows that the bits are set even
            // though the copy stopped while filling it.
            if (stop_at > 1) {
                EXPECT_EQ(korvo_test::mode_of(to + "/sub"), 0750u);
            }
            for (const std::string& line : tree_of(to))
                if (line.find(" = ") != std::string::npos) {
                    EXPECT_NE(line.find(" = bytes"), std::string::npos) << line;
                }
        }
    }

    // An observer that throws: the exception passes through, nothing is left open.
    const int fd = lowest_free_fd();
    error_code ec;
    // The lambda needs its written return type, because a body that only throws would be deduced
    // to return void.
    EXPECT_THROW(
        fs::copy(
            s, in("thrown"), copy_options::recursive,
            [](const fs::path&, std::uintmax_t) -> bool { throw std::runtime_error("observer"); },
            ec),
        std::runtime_error);
    EXPECT_EQ(lowest_free_fd(), fd);
    // The top directory has its final bits although the exception passed through the copy.
    EXPECT_EQ(korvo_test::mode_of(in("thrown")), 0755u);
}

TEST_F(copy_tree, the_observer_follows_a_large_file_and_can_stop_it) {
    // A clone copies the whole file in one step: refused, the bytes are moved.
    korvo_test::interposer ip;
    ip.fail(sys::ioctl, EOPNOTSUPP, 0, -1);
    const std::string content = bytes(20 * 1024 * 1024);
    korvo_test::write_file(in("big"), content);
    std::vector<std::uintmax_t> seen;
    fs::copy(in("big"), in("copied"), copy_options::none,
             [&](const fs::path& entry, std::uintmax_t so_far) {
                 EXPECT_EQ(entry.native(), in("big"));
                 seen.push_back(so_far);
                 return true;
             });
    ASSERT_GE(seen.size(), 3u); // during the copy, then once it is complete
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), content.size());

    // Stopped during the file: the bytes copied so far stay, nothing more.
    expect_failure_in_both_forms(
        [&](auto&... ec) {
            ::unlink(in("stopped").c_str());
            fs::copy(
                in("big"), in("stopped"), copy_options::none,
                [](const fs::path&, std::uintmax_t) { return false; }, ec...);
        },
        copy_message, cancelled, in("big"), in("stopped"));
    const std::string partial = korvo_test::read_file(in("stopped"));
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), content.size());
    EXPECT_TRUE(partial == content.substr(0, partial.size()));

    // An empty observer is no observer.
    fs::copy(in("big"), in("unobserved"), copy_options::none, fs::progress_observer());
    EXPECT_TRUE(korvo_test::read_file(in("unobserved")) == content);
}

//
// Failures
//

TEST_F(copy_tree, a_failure_names_the_entry_and_stops_with_what_was_copied) {
    const std::string s = small_tree("s");
    korvo_test::write_file(s + "/d/h", bytes(100000));
    struct {
        const char* name;
        sys call;
        std::string only;  // the path argument the fault is limited to ("": any)
        std::string entry; // relative to the source and the target; "" for the top
    } cases[] = {
        {"opening a file", sys::openat, "g", "/d/g"},
        {"the source's status", sys::fstatat, s, ""},
        {"listing the top", sys::readdir, "", ""},
        {"the kernel copy", sys::copy_file_range, "", "?"}, // whichever file comes first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.call == sys::copy_file_range && KORVO_TEST_PORTABLE_FALLBACKS)
            continue; // built without the kernel copy
        const std::string to = in(std::string("t ") + c.name);
        const int fd = lowest_free_fd();
        korvo_test::interposer ip;
        ip.fail(sys::ioctl, EOPNOTSUPP, 0, -1); // no clone: the kernel copy runs
        ip.fail(c.call, EIO, 0, 1, c.only);
        std::string named_from, named_to;
        try {
            fs::copy(s, to, copy_options::recursive | copy_options::copy_symlinks);
            ADD_FAILURE() << "no failure";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), sys_code(EIO));
            named_from = e.path1().native();
            named_to = e.path2().native();
        }
        EXPECT_EQ(lowest_free_fd(), fd);
        if (c.entry != "?") {
            EXPECT_EQ(named_from, s + c.entry);
            EXPECT_EQ(named_to, to + c.entry);
        } else {
            // A file of the source, the same entry on both sides; its target was made.
            ASSERT_EQ(named_from.rfind(s + "/", 0), 0u) << named_from;
            EXPECT_EQ(named_to, to + named_from.substr(s.size()));
            EXPECT_TRUE(korvo_test::path_exists(named_to));
        }
        if (c.call == sys::openat) {
            // What came before stays; the file whose source could not be opened was not made.
            EXPECT_TRUE(korvo_test::is_dir(to + "/d"));
            EXPECT_FALSE(korvo_test::path_exists(to + "/d/g"));
        }

        korvo_test::remove_tree(to);
        ip.fail(c.call, EIO, 0, 1, c.only);
        error_code ec;
        fs::copy(s, to, copy_options::recursive | copy_options::copy_symlinks, ec);
        EXPECT_EQ(ec, sys_code(EIO));
    }
}

TEST_F(copy_tree, permission_failures_name_the_entry) {
    const std::string s = small_tree("s");
    korvo_test::write_file(s + "/secret", "x", 0);
    korvo_test::make_dir(s + "/locked", 0);
    korvo_test::make_dir(in("top"));
    korvo_test::make_dir(in("ro"));
    // Mode 0555 on the target's d allows it to be entered but not written to, so the copy gets as
    // far as d and fails on creating g.
    korvo_test::make_dir(in("ro/d"), 0555);
    // Done before the switch of identity, and after all entries are made, so that the unprivileged
    // user owns them and the bits set above are what holds it back.
    korvo_test::give_to_nobody(dir);
    korvo_test::run_unprivileged([&] {
        // An unreadable file, and an unreadable directory, of the source.
        for (const char* name : {"/secret", "/locked"}) {
            SCOPED_TRACE(name);
            const std::string from = s + name;
            expect_failure_in_both_forms(
                [&](auto&... ec) {
                    fs::copy(from, in("top") + name, copy_options::recursive, ec...);
                },
                copy_message, sys_code(EACCES), from, in("top") + name);
            EXPECT_FALSE(korvo_test::path_exists(in("top") + name)); // nothing made for it
        }
        // A target directory that cannot be written: its entry fails, with both paths.
        ::unlink((s + "/secret").c_str());
        ::rmdir((s + "/locked").c_str());
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                // skip_existing is needed because the second form finds what the first one has
                // copied; without it, those files would give EEXIST in place of EACCES.
                fs::copy(s, in("ro"), copy_options::recursive | copy_options::skip_existing, ec...);
            },
            copy_message, sys_code(EACCES), s + "/d/g", in("ro/d/g"));
    });
}

//
// remove_all's observer
//

TEST_F(copy_tree, remove_all_tells_the_observer_of_each_removal_and_can_be_stopped) {
    // Builds the top, a with x and y in it, a link to a, and an empty directory. The link must go
    // as one entry of its own, without its target being counted twice.
    const auto build = [&](const std::string& t) {
        korvo_test::make_dir(t);
        korvo_test::make_dir(t + "/a");
        korvo_test::write_file(t + "/a/x");
        korvo_test::write_file(t + "/a/y");
        korvo_test::make_symlink("a", t + "/link");
        korvo_test::make_dir(t + "/empty");
    }; // 6 entries
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form ? "code" : "throw");
        const std::string t = in("t");
        build(t);
        std::vector<std::pair<std::string, std::uintmax_t>> told;
        const fs::progress_observer record = [&](const fs::path& p, std::uintmax_t n) {
            told.emplace_back(p.native(), n);
            return true;
        };
        error_code ec = stale();
        const std::uintmax_t n = form ? fs::remove_all(t, record, ec) : fs::remove_all(t, record);
        EXPECT_EQ(n, 6u);
        if (form) {
            EXPECT_FALSE(ec);
        }
        EXPECT_FALSE(korvo_test::path_exists(t));
        ASSERT_EQ(told.size(), 6u);
        std::set<std::string> paths;
        for (std::size_t i = 0; i < told.size(); ++i) {
            // The count includes the entry being reported, so it runs from 1 to 6.
            EXPECT_EQ(told[i].second, i + 1);
            paths.insert(told[i].first);
        }
        // Compared as a set because the order among siblings is that of the directory.
        EXPECT_EQ(paths, (std::set<std::string>{t, t + "/a", t + "/a/x", t + "/a/y", t + "/link",
                                                t + "/empty"}));
        // A directory can be removed only once it is empty, so the top is the last one told.
        EXPECT_EQ(told.back().first, t);

        // A single file, and nothing at all.
        korvo_test::write_file(in("file"));
        told.clear();
        EXPECT_EQ(
            form ? fs::remove_all(in("file"), record, ec) : fs::remove_all(in("file"), record), 1u);
        EXPECT_EQ(told, (std::vector<std::pair<std::string, std::uintmax_t>>{{in("file"), 1}}));
        told.clear();
        // The file is already gone by now. A missing path is no failure: the result is 0 and the
        // observer hears nothing.
        EXPECT_EQ(
            form ? fs::remove_all(in("file"), record, ec) : fs::remove_all(in("file"), record), 0u);
        EXPECT_TRUE(told.empty());
    }

    // Stopped after k removals: exactly k are gone, and the count says so.
    for (int k : {1, 3, 6}) {
        SCOPED_TRACE(k);
        const std::string t = in("t");
        int calls = 0;
        std::string last;
        const fs::progress_observer stop = [&](const fs::path& p, std::uintmax_t) {
            last = p.native();
            // Stops with the k-th removal already done. With k = 6 nothing is left to remove, and
            // the call still ends with `cancelled`.
            return ++calls < k;
        };
        build(t);
        error_code ec;
        EXPECT_EQ(fs::remove_all(t, stop, ec), static_cast<std::uintmax_t>(k));
        EXPECT_EQ(ec, cancelled);
        // With k = 6 the top itself is gone, so the number left is taken as 0 without listing it.
        EXPECT_EQ(korvo_test::path_exists(t) ? static_cast<int>(tree_of(t).size()) : 0, 6 - k);
        korvo_test::remove_tree(t);

        build(t);
        // `stop` counts in this variable across calls, so it has to start from 0 again for the
        // throwing form.
        calls = 0;
        korvo_test::expect_fs_error([&] { fs::remove_all(t, stop); },
                                    "korvo::filesystem::remove_all", cancelled, last);
        EXPECT_EQ(korvo_test::path_exists(t) ? static_cast<int>(tree_of(t).size()) : 0, 6 - k);
        korvo_test::remove_tree(t);
    }

    // An empty observer is no observer; a path holding a NUL is refused before any removal.
    build(in("t"));
    EXPECT_EQ(fs::remove_all(in("t"), fs::progress_observer()), 6u);
    bool called = false;
    expect_failure_in_both_forms(
        [&](auto&... ec) {
            fs::remove_all(
                std::string("t\0x", 3),
                [&](const fs::path&, std::uintmax_t) { return called = true; }, ec...);
        },
        "korvo::filesystem::remove_all", sys_code(EINVAL), std::string("t\0x", 3));
    EXPECT_FALSE(called);
}

// A chain deeper than the target directories the copy keeps open, stopped deep inside: every
// directory it made, those whose descriptors it had closed too, has the source's bits, not the
// owner-only ones it was filled with.
TEST_F(copy_tree, a_deep_copy_stopped_early_gives_every_directory_made_its_bits) {
    const std::string src = in("src");
    korvo_test::make_dir(src);
    std::string d = src;
    for (int i = 0; i < 40; ++i) {
        d += "/c";
        korvo_test::make_dir(d, 0750);
        korvo_test::write_file(d + "/f");
    }
    for (bool with_code : {true, false}) {
        SCOPED_TRACE(with_code ? "error_code form" : "throwing form");
        const std::string dst = in(with_code ? "dst1" : "dst0");
        int made = 0;
        const fs::progress_observer stop_deep = [&](const fs::path& p, std::uintmax_t) {
            return std::count(p.native().begin(), p.native().end(), '/') <
                   static_cast<long>(std::count(src.begin(), src.end(), '/')) + 35;
        };
        error_code ec;
        if (with_code) {
            fs::copy(src, dst, copy_options::recursive, stop_deep, ec);
            EXPECT_EQ(
                ec, korvo::system::errc::make_error_code(korvo::system::errc::operation_canceled));
        } else {
            EXPECT_THROW(fs::copy(src, dst, copy_options::recursive, stop_deep),
                         fs::filesystem_error);
        }
        for (std::string t = dst + "/c"; korvo_test::is_dir(t); t += "/c") {
            EXPECT_EQ(korvo_test::mode_of(t), 0750u) << t;
            ++made;
        }
        EXPECT_GT(made, 30);
        EXPECT_LT(made, 40);
    }
}

namespace {

// A snapshot without the modification times, which differ between two copies made one after the
// other: each line's fourth field goes.
std::string without_times(const std::string& snapshot) {
    std::string out;
    std::size_t start = 0;
    while (start < snapshot.size()) {
        std::size_t end = snapshot.find('\n', start);
        if (end == std::string::npos)
            end = snapshot.size();
        std::string line = snapshot.substr(start, end - start);
        std::size_t field = 0;
        for (int i = 0; i < 3 && field != std::string::npos; ++i)
            field = line.find(' ', field == 0 && i == 0 ? 0 : field + 1);
        if (field != std::string::npos) {
            const std::size_t next = line.find(' ', field + 1);
            line.erase(field, next == std::string::npos ? std::string::npos : next - field);
        }
        out += line + '\n';
        start = end + 1;
    }
    return out;
}

} // namespace

// On threads a directory's files are made by the pool after its listing: a directory without
// write permission gets its bits only once they are in, also when its child is copied meanwhile.
TEST_F(copy_tree, a_read_only_directory_copied_on_threads_gets_its_bits_after_its_files) {
    korvo_test::make_tree(dir, {"src/ro/a=1", "src/ro/b=22", "src/ro/sub/c=333", "src/ro/z=4"});
    ASSERT_EQ(::chmod(in("src/ro/sub").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(in("src/ro").c_str(), 0555), 0);
    korvo_test::give_to_nobody(dir);
    korvo_test::run_unprivileged([&] {
        error_code ec = stale();
        fs::copy(in("src"), in("dst"), copy_options::recursive, {}, 4, ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(korvo_test::read_file(in("dst/ro/b")), "22");
        EXPECT_EQ(korvo_test::read_file(in("dst/ro/z")), "4");
        EXPECT_EQ(korvo_test::read_file(in("dst/ro/sub/c")), "333");
        for (const char* d : {"dst/ro", "dst/ro/sub"}) {
            struct stat st {};
            EXPECT_EQ(::stat(in(d).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0555u) << d;
        }
    });
}

// On several threads the copy makes exactly what it makes on one: the same entries, bytes, bits
// and links, each entry told to the observer once; the observer's stop and a file that cannot be
// read stop it, reported as on one thread.
TEST_F(copy_tree, a_copy_on_threads_makes_what_one_thread_makes) {
    const std::string src = in("src");
    for (int d = 0; d < 12; ++d) {
        const std::string sub = "src/d" + std::to_string(d);
        korvo_test::make_tree(dir, {sub + "/l -> f0", sub + "/e/"});
        for (int f = 0; f < 25; ++f)
            korvo_test::make_tree(
                dir, {sub + "/f" + std::to_string(f) + "=" + std::string(f * 100, 'x')});
    }
    korvo_test::write_file(in("src/big"), std::string(3 << 20, 'b'), 04755);
    ::chmod(in("src/d3").c_str(), 0750);
    const copy_options o = copy_options::recursive | copy_options::copy_symlinks;
    fs::copy(src, in("one"), o);
    const std::string expected = without_times(korvo_test::snapshot(in("one")));
    for (unsigned threads : {2u, 4u, 8u}) {
        SCOPED_TRACE(threads);
        const std::string to = in("par" + std::to_string(threads));
        std::mutex m;
        std::set<std::string> told;
        bool concurrent = false, inside = false;
        error_code ec = stale();
        fs::copy(
            src, to, o,
            [&](const fs::path& p, std::uintmax_t) {
                concurrent |= inside;
                inside = true;
                {
                    std::lock_guard<std::mutex> lock(m);
                    EXPECT_TRUE(told.insert(p.native()).second) << p;
                }
                inside = false;
                return true;
            },
            threads, ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(concurrent) << "the observer was called by two threads at once";
        EXPECT_TRUE(without_times(korvo_test::snapshot(to)) == expected) << "the copies differ";
        EXPECT_EQ(told.size(), 12u * 28 + 2);
        fs::copy(src, to + "-throwing", o, {}, threads);
        EXPECT_TRUE(without_times(korvo_test::snapshot(to + "-throwing")) == expected);
    }

    // Stopped by the observer: ECANCELED, and what was copied stays.
    error_code ec;
    fs::copy(
        src, in("stopped"), o, [](const fs::path&, std::uintmax_t) { return false; }, 4, ec);
    EXPECT_EQ(ec, korvo::system::errc::make_error_code(korvo::system::errc::operation_canceled));
    EXPECT_TRUE(korvo_test::is_dir(in("stopped")));

    // A file that cannot be read, as one not root: EACCES with its paths.
    korvo_test::give_to_nobody(dir);
    ASSERT_EQ(::chmod(in("src/d5/f7").c_str(), 0), 0);
    korvo_test::run_unprivileged([&] {
        error_code code;
        fs::copy(src, in("denied"), o, {}, 4, code);
        EXPECT_EQ(code, sys_code(EACCES));
        korvo_test::expect_fs_error([&] { fs::copy(src, in("denied2"), o, {}, 4); },
                                    "korvo::filesystem::copy", sys_code(EACCES), in("src/d5/f7"),
                                    in("denied2/d5/f7"));
    });
}

// A large file hands the rest of its directory's files to another thread: a directory of several
// large files and small ones is copied whole, each file told once.
TEST_F(copy_tree, the_files_after_a_large_one_go_to_another_thread) {
    korvo_test::make_dir(in("src"));
    for (int f = 0; f < 4; ++f)
        korvo_test::write_file(in("src/large" + std::to_string(f)),
                               std::string((2 << 20) + f, static_cast<char>('a' + f)));
    for (int f = 0; f < 6; ++f)
        korvo_test::write_file(in("src/small" + std::to_string(f)), std::string(f, 's'));
    fs::copy(in("src"), in("one"), copy_options::recursive);
    std::mutex m;
    std::set<std::string> told;
    error_code ec = stale();
    fs::copy(
        in("src"), in("four"), copy_options::recursive,
        [&](const fs::path& p, std::uintmax_t) {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_TRUE(told.insert(p.native()).second) << p;
            return true;
        },
        4, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(without_times(korvo_test::snapshot(in("four"))) ==
                without_times(korvo_test::snapshot(in("one"))));
    EXPECT_EQ(told.size(), 11u); // the ten files and the directory
}
