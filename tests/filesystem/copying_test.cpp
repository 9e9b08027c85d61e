// Copying: files through the 64 KiB loop, existing targets, directories, links, and copy's choice.
// The loop is shown with short writes and failing reads, writes and closes, and the target that is
// the source itself is refused.
#include <korvo/filesystem/operations.hpp>

#include "support/expect.hpp"
#include "support/interpose.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
using korvo::system::error_code;
using korvo_test::expect_failure_in_both_forms;
using korvo_test::expect_fs_error;
using korvo_test::stale;
using korvo_test::sys;
using korvo_test::sys_code;

namespace {

// Bytes that differ from position to position, so a misplaced block shows.
std::string pattern(std::size_t n) {
    // The same n gives the same bytes, and a shorter result is a prefix of a longer one, because
    // the generator starts from a fixed value. Tests can therefore rebuild the expected content
    // instead of storing it.
    std::string s(n, '\0');
    std::uint32_t x = 12345;
    for (auto& c : s) {
        // Unsigned 32-bit arithmetic wraps, which serves as the generator's modulus. The top byte
        // is taken because the low bits of such a generator repeat quickly: the lowest byte has a
        // period of 256, so all 64 KiB blocks would look alike and a swapped block would go
        // unnoticed.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The lowest free descriptor: unchanged by a call that closes everything it opened.
int next_fd() {
    // POSIX open returns the lowest unused descriptor, and it is released again at once. Comparing
    // the number before and after a call shows a leak only if the leaked descriptor is at or below
    // that free slot, which is where a newly opened one lands.
    const int fd = ::open("/dev/null", O_RDONLY);
    EXPECT_GE(fd, 0);
    ::close(fd);
    return fd;
}

// lstat does not follow a final link, so a link yields its own inode, not that of its target. The
// zeroed struct makes the result 0 if the call fails, after the failed expectation is recorded.
ino_t inode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// Sets the file-creation mask and puts the old one back.
class umask_guard {
public:
    // umask cannot fail and returns the previous mask, so one call both installs the new mask and
    // saves the old one. The mask belongs to the whole process, not to the test.
    explicit umask_guard(mode_t m) : m_old(::umask(m)) {}
    // Restoring in the destructor also covers a test that returns early from a fatal ASSERT, so
    // later tests in the same process do not inherit the mask.
    ~umask_guard() { ::umask(m_old); }
    umask_guard(const umask_guard&) = delete;
    umask_guard& operator=(const umask_guard&) = delete;

private:
    mode_t m_old;
};

// The base fixture supplies dir and in(), with which the tests build their paths.
class copying : public korvo_test::temp_dir_test {};

} // namespace

// The sizes sit on both sides of the block boundary. 65537 bytes arrive as 65536, then 1, then 0
// at the end: three reads and two writes. 200001 bytes are three full blocks (196608) and 3393
// more, so four writes and five reads. Mode 0640 has no bits in common with the mask 022 and must
// arrive unchanged.
TEST_F(copying, copy_file_copies_every_byte) {
    umask_guard mask(022);
    struct {
        std::size_t size;
        long reads;  // one per 64 KiB, and the one that sees the end
        long writes; // one per buffer when the system takes it whole
    } cases[] = {
        {0, 1, 0},     {1, 2, 1},         {65535, 2, 1},  {65536, 2, 1},
        {65537, 3, 2}, {3 * 65536, 4, 3}, {200001, 5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string from = in("src" + std::to_string(c.size));
        const std::string to = in("dst" + std::to_string(c.size));
        const std::string content = pattern(c.size);
        korvo_test::write_file(from, content, 0640);

        korvo_test::interposer ip;
        error_code ec = stale();
        fs::copy_file(from, to, ec);
        EXPECT_FALSE(ec);
        // The counts are checked before read_file opens files of its own, so they describe the
        // copy alone.
        EXPECT_EQ(ip.count(sys::read), c.reads);
        EXPECT_EQ(ip.count(sys::write), c.writes);
        EXPECT_EQ(ip.count(sys::close), 2);
        EXPECT_EQ(korvo_test::read_file(to), content);
        EXPECT_EQ(korvo_test::mode_of(to), 0640u);
        EXPECT_EQ(korvo_test::read_file(from), content);
    }
}

TEST_F(copying, a_new_target_takes_the_source_mode_less_the_mask) {
    umask_guard mask(027);
    korvo_test::write_file(in("src"), "x", 0777);
    fs::copy_file(in("src"), in("dst"), fs::copy_option::overwrite_existing);
    // 0777 with the bits of 027 removed is 0750. The overwrite option makes no difference to the
    // mode when the target has to be created.
    EXPECT_EQ(korvo_test::mode_of(in("dst")), 0750u);
    // A source reached through a link gives the mode of the file it names.
    korvo_test::make_symlink(in("src"), in("link"));
    fs::copy_file(in("link"), in("dst2"));
    EXPECT_FALSE(korvo_test::is_link(in("dst2")));
    EXPECT_EQ(korvo_test::mode_of(in("dst2")), 0750u);
    EXPECT_EQ(korvo_test::read_file(in("dst2")), "x");
}

TEST_F(copying, refuse_existing_leaves_the_target_alone) {
    korvo_test::write_file(in("src"), "new");
    korvo_test::write_file(in("old"), "old contents", 0600);
    korvo_test::make_dir(in("dir"));
    // O_EXCL does not follow a final link, so even a dangling one is an existing target.
    korvo_test::make_symlink(in("nowhere"), in("dangling"));

    // An ordinary file, a directory, a dangling link and the source itself must all give the same
    // EEXIST. With an empty pack the lambda calls the throwing overload, and with one error_code
    // the reporting overload, so one body serves both forms.
    for (const std::string& to : {in("old"), in("dir"), in("dangling"), in("src")}) {
        SCOPED_TRACE(to);
        expect_failure_in_both_forms(
            [&](auto&... ec) {
                fs::copy_file(in("src"), to, fs::copy_option::refuse_existing, ec...);
            },
            "korvo::filesystem::copy_file", sys_code(EEXIST), in("src"), to);
        // The forms without an option refuse too.
        expect_failure_in_both_forms([&](auto&... ec) { fs::copy_file(in("src"), to, ec...); },
                                     "korvo::filesystem::copy_file", sys_code(EEXIST), in("src"),
                                     to);
    }
    EXPECT_EQ(korvo_test::read_file(in("old")), "old contents");
    EXPECT_EQ(korvo_test::mode_of(in("old")), 0600u);
    // If the open had gone through the dangling link, the copy would have created the file that
    // link names.
    EXPECT_FALSE(korvo_test::path_exists(in("nowhere")));
    EXPECT_EQ(korvo_test::read_file(in("src")), "new");
}

TEST_F(copying, overwrite_truncates_another_file_and_keeps_its_mode) {
    umask_guard mask(022);
    const std::string content = pattern(70000);
    korvo_test::write_file(in("src"), content, 0644);
    // A target longer than the source shows whether truncation happens: without it, 130000 old
    // bytes would remain after the 70000 new ones. The target "other", at 100 bytes, covers growth
    // instead.
    korvo_test::write_file(in("long"), pattern(200000), 0600);
    korvo_test::write_file(in("other"), std::string(100, 'o'), 0640);
    korvo_test::make_symlink(in("other"), in("link_to_other"));
    // Only the identity of the file may count as "same file"; a target with matching size and
    // bytes must still be copied to, without EEXIST.
    korvo_test::write_file(in("same_bytes"), content, 0604); // equal contents, another file

    struct {
        std::string to;
        std::string written; // the file that receives the bytes
        mode_t mode;
    } cases[] = {
        {in("long"), in("long"), 0600},
        {in("link_to_other"), in("other"), 0640}, // a link is followed to its file
        {in("same_bytes"), in("same_bytes"), 0604},
        {in("fresh"), in("fresh"), 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        // Zero marks a target that does not exist yet ("fresh"), for which there is no earlier
        // inode to compare. For the link the inode is that of "other", the file it leads to.
        const ino_t ino = korvo_test::path_exists(c.written) ? inode_of(c.written) : 0;
        error_code ec = stale();
        fs::copy_file(in("src"), c.to, fs::copy_option::overwrite_existing, ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(korvo_test::read_file(c.written), content);
        EXPECT_EQ(korvo_test::mode_of(c.written), c.mode);
        if (ino) {
            EXPECT_EQ(inode_of(c.written), ino); // rewritten in place, not replaced
        }
    }
    EXPECT_TRUE(korvo_test::is_link(in("link_to_other")));
    EXPECT_EQ(korvo_test::read_file(in("src")), content);

    // Overwriting again with the throwing form.
    fs::copy_file(in("src"), in("long"), fs::copy_option::overwrite_existing);
    EXPECT_EQ(korvo_test::read_file(in("long")), content);
}

// Opening the target with truncation would empty the source before its first read; the copy
// must recognise the source on the open descriptors and refuse it untouched.
TEST_F(copying, overwrite_onto_the_source_itself_is_refused) {
    const std::string content = pattern(65537);
    korvo_test::write_file(in("src"), content, 0640);
    // A hard link shares the source's inode under a different name, so comparing paths or
    // resolving links could not detect it. The cases below depend on it, hence the fatal
    // assertion.
    ASSERT_EQ(::link(in("src").c_str(), in("hard").c_str()), 0);
    korvo_test::make_symlink(in("src"), in("sym"));
    // The link text is relative and is resolved from the directory holding the link, so this chain
    // ends at "src" after two steps.
    korvo_test::make_symlink("sym", in("sym_of_sym"));
    korvo_test::make_dir(in("d"));

    struct {
        std::string from, to;
    } cases[] = {
        {in("src"), in("src")},        {in("src"), in("hard")},     {in("hard"), in("src")},
        {in("src"), in("sym")},        {in("sym"), in("src")},      {in("sym"), in("sym")},
        {in("src"), in("sym_of_sym")}, {in("src"), in("d/../src")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        korvo_test::interposer ip;
        error_code ec;
        fs::copy_file(c.from, c.to, fs::copy_option::overwrite_existing, ec);
        EXPECT_EQ(ec, sys_code(EEXIST));
        // Two closes with no truncation and no write show that the refusal comes after both files
        // are open but before anything is changed. EEXIST is the same code that refuse_existing
        // gives.
        EXPECT_EQ(ip.count(sys::ftruncate), 0);
        EXPECT_EQ(ip.count(sys::write), 0);
        EXPECT_EQ(ip.count(sys::close), 2);
        expect_fs_error([&] { fs::copy_file(c.from, c.to, fs::copy_option::overwrite_existing); },
                        "korvo::filesystem::copy_file", sys_code(EEXIST), c.from, c.to);
        EXPECT_EQ(korvo_test::read_file(in("src")), content);
        EXPECT_EQ(korvo_test::mode_of(in("src")), 0640u);
    }
    EXPECT_TRUE(korvo_test::is_link(in("sym")));
}

TEST_F(copying, copy_file_failures_close_what_they_opened) {
    // A path through "file" fails with ENOTDIR, since a regular file cannot serve as a directory,
    // while an absent directory gives ENOENT. Opening a directory read-only succeeds, so its
    // EISDIR appears at the first read, by which time the target exists.
    korvo_test::write_file(in("src"), "data");
    korvo_test::make_dir(in("dir"));
    korvo_test::write_file(in("file"));

    struct {
        std::string from, to;
        int err;
        bool target_created;
    } cases[] = {
        {in("missing"), in("t1"), ENOENT, false},
        {in("file/x"), in("t2"), ENOTDIR, false},
        {in("src"), in("no_dir/t3"), ENOENT, false},
        {in("src"), in("file/t4"), ENOTDIR, false},
        {in("src"), "", ENOENT, false},
        // The kind of the source is not checked: a directory fails at its first read, after the
        // target was created.
        {in("dir"), in("t5"), EISDIR, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        // The target is unlinked before each of the two forms. Otherwise the "t5" left by one call
        // would make the next one with refuse_existing report EEXIST instead of EISDIR. For
        // targets that do not exist the unlink simply fails, and its result is ignored.
        for (fs::copy_option option :
             {fs::copy_option::refuse_existing, fs::copy_option::overwrite_existing}) {
            ::unlink(c.to.c_str());
            const int fd = next_fd();
            error_code ec;
            fs::copy_file(c.from, c.to, option, ec);
            EXPECT_EQ(ec, sys_code(c.err));
            EXPECT_EQ(next_fd(), fd);
            EXPECT_EQ(korvo_test::path_exists(c.to), c.target_created);
            ::unlink(c.to.c_str());
            expect_fs_error([&] { fs::copy_file(c.from, c.to, option); },
                            "korvo::filesystem::copy_file", sys_code(c.err), c.from, c.to);
        }
    }
}

TEST_F(copying, short_reads_and_writes_are_continued) {
    // One byte more than a block gives a full buffer and a one-byte buffer. With writes limited to
    // 65535, the first buffer needs 65535 + 1 and the second a single write, three in all. With
    // reads limited to 777, 84 full reads cover 65268 bytes, one more brings the last 269, and
    // another sees the end: 86 reads and 85 writes.
    const std::string content = pattern(65537);
    korvo_test::write_file(in("src"), content);

    struct {
        sys call;
        std::size_t limit;
        long reads, writes;
    } cases[] = {
        {sys::write, 1000, 3, 66 + 1}, // 65536 bytes take 66 writes, the last byte one more
        {sys::write, 65535, 3, 2 + 1},
        {sys::read, 777, 86, 85}, // each short read is written out before the next read
    };
    // A new target name is needed for each case because the form without an option refuses an
    // existing file.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string to = in("dst" + std::to_string(n++));
        korvo_test::interposer ip;
        ip.limit_bytes(c.call, c.limit);
        error_code ec;
        fs::copy_file(in("src"), to, ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(ip.count(sys::read), c.reads);
        EXPECT_EQ(ip.count(sys::write), c.writes);
        EXPECT_EQ(korvo_test::read_file(to), content);
    }
}

TEST_F(copying, failures_in_the_loop_still_close_both_files) {
    // Three whole blocks let a fault fall between blocks. The fourth field, "after", is the number
    // of calls that succeed first, so a third write failing after 2 leaves 131072 bytes. A second
    // read failing leaves 65536, since the first block is written out before the next read.
    const std::string content = pattern(3 * 65536);
    korvo_test::write_file(in("src"), content);

    struct {
        const char* name;
        sys call;
        int err;
        int after;
        std::size_t bytes_left; // what the partly written target holds
    } cases[] = {
        {"first read", sys::read, EIO, 0, 0},
        {"second read", sys::read, EIO, 1, 65536},
        {"first write", sys::write, ENOSPC, 0, 0},
        {"third write", sys::write, EFBIG, 2, 2 * 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string to = in(std::string("dst ") + c.name);
        // The inner block ends the interposer's life before the descriptor is probed again and the
        // target is read back.
        const int fd = next_fd();
        {
            korvo_test::interposer ip;
            ip.fail(c.call, c.err, c.after);
            error_code ec;
            fs::copy_file(in("src"), to, ec);
            EXPECT_EQ(ec, sys_code(c.err));
            EXPECT_EQ(ip.count(sys::close), 2);
        }
        EXPECT_EQ(next_fd(), fd);
        // The partly written target stays.
        EXPECT_EQ(korvo_test::read_file(to), content.substr(0, c.bytes_left));
    }

    // The throwing form reports the same way.
    korvo_test::interposer ip;
    ip.fail(sys::read, EIO);
    expect_fs_error([&] { fs::copy_file(in("src"), in("thrown")); }, "korvo::filesystem::copy_file",
                    sys_code(EIO), in("src"), in("thrown"));
    EXPECT_EQ(ip.count(sys::close), 2);
}

TEST_F(copying, a_write_that_moves_nothing_fails_instead_of_looping) {
    // With two blocks, the second write is the one that returns 0. Such a return sets no errno, so
    // copy_file must supply a code of its own, EIO. Exactly two writes show that it gives up at
    // once instead of trying again.
    const std::string content = pattern(2 * 65536);
    korvo_test::write_file(in("src"), content);
    korvo_test::interposer ip;
    ip.fail(sys::write, 0, 1, -1); // the first write goes out, then every write returns 0
    error_code ec;
    fs::copy_file(in("src"), in("dst"), ec);
    EXPECT_EQ(ec, sys_code(EIO));
    EXPECT_EQ(ip.count(sys::close), 2);
    EXPECT_EQ(ip.count(sys::write), 2);
    EXPECT_EQ(korvo_test::read_file(in("dst")), content.substr(0, 65536));
}

TEST_F(copying, a_failing_close_is_reported_after_both_closes) {
    // 1000 bytes fit in one buffer, so the data is complete before either close. The source is
    // closed first and the target second, and a failure of the first must not skip the second, or
    // the target's descriptor would leak.
    const std::string content = pattern(1000);
    korvo_test::write_file(in("src"), content);

    struct {
        const char* name;
        int close_after; // 0: the source's close, 1: the target's
        sys other;       // a failure before the closes, or sys::count_ for none
        int expected;
    } cases[] = {
        {"source close", 0, sys::count_, EIO},
        {"target close", 1, sys::count_, EIO},
        // The first failure is the one reported.
        {"read, then source close", 0, sys::read, ENOSPC},
        {"write, then target close", 1, sys::write, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string to = in(std::string("dst ") + c.name);
        const int fd = next_fd();
        {
            korvo_test::interposer ip;
            ip.fail(sys::close, EIO, c.close_after);
            // The earlier fault uses ENOSPC and the close uses EIO, so the code that comes back
            // tells which failure was kept.
            if (c.other != sys::count_)
                ip.fail(c.other, ENOSPC);
            error_code ec;
            fs::copy_file(in("src"), to, ec);
            EXPECT_EQ(ec, sys_code(c.expected));
            EXPECT_EQ(ip.count(sys::close), 2);
        }
        // This holds even in the cases where a close reported EIO: the descriptor must be free
        // again all the same.
        EXPECT_EQ(next_fd(), fd);
        // Only a failure of the close alone leaves a full copy behind; with an earlier read or
        // write fault the content is not compared.
        if (c.other == sys::count_) {
            EXPECT_EQ(korvo_test::read_file(to), content);
        }
    }
}

TEST_F(copying, a_failing_target_open_reports_the_open_not_the_close) {
    korvo_test::write_file(in("src"), "data");
    korvo_test::interposer ip;
    // The target cannot be opened because its directory is absent, which leaves the source as the
    // one file to close. That close fails with EIO, yet the earlier ENOENT must survive it.
    ip.fail(sys::close, EIO);
    error_code ec;
    fs::copy_file(in("src"), in("no_dir/dst"), ec);
    EXPECT_EQ(ec, sys_code(ENOENT));
    EXPECT_EQ(ip.count(sys::close), 1);
}

// The failures between the opens and the loop close what was opened and leave an existing target
// as it was.
TEST_F(copying, failures_before_the_loop_close_what_was_opened) {
    korvo_test::write_file(in("src"), "new");
    // The close counts reveal the order of steps: the source is opened and examined before the
    // target is opened, so a failing first fstat needs one close. The target's fstat and the
    // ftruncate come later and need two.
    struct {
        const char* name;
        sys call;
        int after;
        long closes;
    } cases[] = {
        {"source fstat", sys::fstat, 0, 1},
        {"target fstat", sys::fstat, 1, 2},
        {"ftruncate", sys::ftruncate, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is written anew for each case, so an earlier case cannot affect the
        // comparison at the end of this one.
        korvo_test::write_file(in("old"), "old contents");
        const int fd = next_fd();
        {
            korvo_test::interposer ip;
            ip.fail(c.call, EIO, c.after);
            error_code ec;
            fs::copy_file(in("src"), in("old"), fs::copy_option::overwrite_existing, ec);
            EXPECT_EQ(ec, sys_code(EIO));
            EXPECT_EQ(ip.count(sys::close), c.closes);
            EXPECT_EQ(ip.count(sys::read), 0);
        }
        EXPECT_EQ(next_fd(), fd);
        EXPECT_EQ(korvo_test::read_file(in("old")), "old contents");
    }

    // An allocation failure propagates from both forms before anything is opened.
    const fs::path from(in("src")), to(in("new"));
    for (bool with_code : {false, true}) {
        SCOPED_TRACE(with_code);
        korvo_test::interposer ip;
        ip.fail_allocations(0);
        error_code ec;
        EXPECT_THROW(with_code ? fs::copy_file(from, to, ec) : fs::copy_file(from, to),
                     std::bad_alloc);
        // The fault is lifted before the next expectation, since the test framework may need to
        // allocate as well.
        ip.clear_faults();
        EXPECT_EQ(ip.count(sys::open), 0);
    }
    EXPECT_FALSE(korvo_test::path_exists(in("new")));
}

TEST_F(copying, copy_directory_makes_an_empty_directory_with_the_source_mode) {
    umask_guard mask(022);
    korvo_test::make_dir(in("src"), 0750);
    korvo_test::write_file(in("src/inside"));
    korvo_test::make_dir(in("open"), 01777);
    korvo_test::make_symlink(in("src"), in("link_to_dir"));

    struct {
        std::string from, to;
        mode_t mode;
    } cases[] = {
        {in("src"), in("dst"), 0750},
        {in("open"), in("dst_open"), 01755}, // the mask applies; the sticky bit stays
        {in("link_to_dir"), in("dst_link"), 0750},
    };
    // The source is followed when it is a link, so "link_to_dir" yields a real directory with mode
    // 0750. For "open", 01777 less 022 is 01755.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        error_code ec = stale();
        fs::copy_directory(c.from, c.to, ec);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(korvo_test::is_dir(c.to));
        EXPECT_EQ(korvo_test::mode_of(c.to), c.mode);
    }
    EXPECT_FALSE(korvo_test::path_exists(in("dst/inside")));

    // The first failure relies on the "dst" made by the loop above.
    struct {
        std::string from, to;
        int err;
    } failures[] = {
        {in("src"), in("dst"), EEXIST}, // an existing directory is an error here
        {in("missing"), in("t"), ENOENT},
        {in("src"), in("no_dir/t"), ENOENT},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        expect_failure_in_both_forms([&](auto&... ec) { fs::copy_directory(c.from, c.to, ec...); },
                                     "korvo::filesystem::copy_directory", sys_code(c.err), c.from,
                                     c.to);
    }
}

TEST_F(copying, copy_symlink_copies_the_text_unchanged) {
    korvo_test::make_tree(dir, {"d/f"});
    // The copies are placed one level above "d", where the relative text "f" no longer leads to
    // "d/f"; the text must still be kept and not adjusted or normalised. A link's text need not
    // name anything, so the dangling and the very long one are valid too.
    struct {
        std::string text;
    } cases[] = {{"f"}, {"../d/./f"}, {in("d/f")}, {"nowhere/at/all"}, {std::string(1500, 'x')}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string from = in("d/l" + std::to_string(n));
        const std::string to = in("copy" + std::to_string(n++));
        korvo_test::make_symlink(c.text, from);
        error_code ec = stale();
        fs::copy_symlink(from, to, ec);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(korvo_test::is_link(to));
        EXPECT_EQ(korvo_test::link_text(to), c.text);
    }
    fs::copy_symlink(in("d/l0"), in("thrown"));
    EXPECT_EQ(korvo_test::link_text(in("thrown")), "f");
}

TEST_F(copying, copy_symlink_failures_keep_their_operations) {
    // The failing step names the operation in the error. Reading a regular file as a link gives
    // EINVAL with a single path, while a failed creation carries the text "text" as its first
    // path, not the path of the source link.
    korvo_test::make_tree(dir, {"file", "link -> text", "taken"});

    // Reading: the existing link's path alone.
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::copy_symlink(in("file"), in("new"), ec...); },
        "korvo::filesystem::read_symlink", sys_code(EINVAL), in("file"));
    EXPECT_FALSE(korvo_test::path_exists(in("new")));
    expect_fs_error([&] { fs::copy_symlink(in("missing"), in("new")); },
                    "korvo::filesystem::read_symlink", sys_code(ENOENT), in("missing"));

    // Creating: the text read and the new link's path.
    expect_failure_in_both_forms(
        [&](auto&... ec) { fs::copy_symlink(in("link"), in("taken"), ec...); },
        "korvo::filesystem::create_symlink", sys_code(EEXIST), "text", in("taken"));
    EXPECT_EQ(korvo_test::read_file(in("taken")), "");
}

TEST_F(copying, copy_chooses_by_the_kind_of_the_source) {
    umask_guard mask(022);
    korvo_test::write_file(in("file"), "contents", 0640);
    korvo_test::make_dir(in("dir"), 0700);
    korvo_test::make_tree(
        dir, {"dir/inside", "link_to_file -> file", "link_to_dir -> dir", "dangling -> nowhere"});

    // The same ec is used again for the links further down, so each successful call must leave it
    // without an error.
    error_code ec = stale();
    fs::copy(in("file"), in("file_copy"), ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(korvo_test::read_file(in("file_copy")), "contents");
    EXPECT_EQ(korvo_test::mode_of(in("file_copy")), 0640u);

    fs::copy(in("dir"), in("dir_copy"));
    EXPECT_TRUE(korvo_test::is_dir(in("dir_copy")));
    EXPECT_EQ(korvo_test::mode_of(in("dir_copy")), 0700u);
    // The directory is copied without its contents, as with copy_directory.
    EXPECT_FALSE(korvo_test::path_exists(in("dir_copy/inside")));

    // Links are copied as links, never followed.
    for (const char* name : {"link_to_file", "link_to_dir", "dangling"}) {
        SCOPED_TRACE(name);
        const std::string to = in(std::string(name) + "_copy");
        fs::copy(in(name), to, ec);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(korvo_test::is_link(to));
        EXPECT_EQ(korvo_test::link_text(to), korvo_test::link_text(in(name)));
    }

    // A regular file refuses an existing target; the errors are those of copy_file.
    korvo_test::write_file(in("taken"), "kept");
    expect_failure_in_both_forms([&](auto&... ec) { fs::copy(in("file"), in("taken"), ec...); },
                                 "korvo::filesystem::copy_file", sys_code(EEXIST), in("file"),
                                 in("taken"));
    EXPECT_EQ(korvo_test::read_file(in("taken")), "kept");
    expect_fs_error([&] { fs::copy(in("dir"), in("dir_copy")); },
                    "korvo::filesystem::copy_directory", sys_code(EEXIST), in("dir"),
                    in("dir_copy"));
}

TEST_F(copying, copy_refuses_other_kinds_and_missing_sources) {
    // Opening a FIFO for reading normally blocks until a writer appears, so copy has to refuse it
    // by its kind, before any attempt to open it.
    korvo_test::make_fifo(in("fifo"));
    korvo_test::write_file(in("file"));

    expect_failure_in_both_forms([&](auto&... ec) { fs::copy(in("fifo"), in("t"), ec...); },
                                 "korvo::filesystem::copy", sys_code(ENOSYS), in("fifo"), in("t"));
    error_code ec;
    fs::copy("/dev/null", in("t"), ec);
    EXPECT_EQ(ec, sys_code(ENOSYS));
    EXPECT_FALSE(korvo_test::path_exists(in("t")));

    // A missing source is ENOENT in both forms, with both paths.
    for (const std::string& missing : {in("missing"), in("file/x")}) {
        SCOPED_TRACE(missing);
        expect_failure_in_both_forms([&](auto&... ec) { fs::copy(missing, in("t"), ec...); },
                                     "korvo::filesystem::copy", sys_code(ENOENT), missing, in("t"));
    }
    EXPECT_FALSE(korvo_test::path_exists(in("t")));
}

TEST_F(copying, copy_lets_the_status_error_through) {
    korvo_test::make_tree(dir, {"locked/f"});
    korvo_test::give_to_nobody(dir);
    // Without search permission on "locked", the file inside cannot be examined. The tree is built
    // and handed over before the mode is taken away.
    ASSERT_EQ(::chmod(in("locked").c_str(), 0), 0);

    // The superuser is not stopped by permission bits, so EACCES can be expected only from an
    // unprivileged caller. The error keeps the status operation and the source path alone, unlike
    // the missing source above, which is reported by copy with both paths.
    korvo_test::run_unprivileged([&] {
        expect_failure_in_both_forms([&](auto&... ec) { fs::copy(in("locked/f"), in("t"), ec...); },
                                     "korvo::filesystem::status", sys_code(EACCES), in("locked/f"));
        EXPECT_FALSE(korvo_test::path_exists(in("t")));
    });
}

TEST_F(copying, copy_file_opens_both_files_close_on_exec) {
    korvo_test::write_file(in("src"), "x");
    korvo_test::interposer ip;
    fs::copy_file(in("src"), in("dst"));
    // Checking the flags of the open itself matters: setting close-on-exec afterwards would leave
    // a moment in which another thread could fork and exec, passing the descriptor to the new
    // program.
    EXPECT_TRUE(ip.last_open_flags(in("src")) & O_CLOEXEC);
    EXPECT_TRUE(ip.last_open_flags(in("dst")) & O_CLOEXEC);
}
