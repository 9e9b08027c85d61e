// SPDX-License-Identifier: MIT (see LICENSE)
// The differences a programmer coming from std::filesystem meets, each answered by both libraries
// on this machine and printed as the Markdown table that docs/guide.md holds between the markers
// <!-- differences:begin --> and <!-- differences:end -->.
//
//   korvo_differences [--peer EXE]                  prints the table
//   korvo_differences [--peer EXE] --check GUIDE    exits 1 unless GUIDE holds exactly that table
//   korvo_differences [--peer EXE] --update GUIDE   writes the table into GUIDE
//   korvo_differences --std-answers                 prints "call<TAB>std's answer" per row
//
// With --peer, EXE is this program built against the second standard library (the bench-libcxx
// preset): run in its own process with --std-answers, its answers fill a fourth column where they
// differ from the first library's. Without it, --check compares the first three columns.
//
// Each cell is computed; only the names of options and return types are read off the types. The
// walk over an unreadable directory runs in a child that drops to uid/gid 65534 when run as
// root, since root may open any directory.
#include <korvo/filesystem.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kfs = korvo::filesystem;
namespace sfs = std::filesystem;
namespace errc = korvo::system::errc;
using kcode = korvo::system::error_code;

namespace {

// find_table looks for both markers exactly as spelled here. The table starts on the line after
// this one and ends where the end marker begins.
const char begin_marker[] = "<!-- differences:begin -->";
const char end_marker[] = "<!-- differences:end -->";

// The cells hold finished Markdown. `call` is also the key by which table() finds the peer's
// answer, so it must be the same text in both builds: no measured value, no tab, and no " | ", at
// which first_three_columns splits.
struct row {
    std::string call;
    std::string korvo;
    std::string standard;
};

// Text as a C++ string literal would show it: quoted, with other than printable ASCII escaped.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned char, so that a byte from 0x80 up does not turn negative, which would print
    // with extra digits. Tabs and newlines are escaped as well, so a quoted path can't break a
    // table row.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            // Two hexadecimal digits for each byte: 0xC3 becomes \xC3 and a null byte becomes
            // \x00.
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

// Nothing in `s` is escaped here: a backtick inside it would end the code span early.
std::string code(const std::string& s) {
    return "`" + s + "`";
}
// Overloaded for both path types, so a row can be written the same way for each library. It shows
// the stored bytes, without any normalising.
std::string lit(const kfs::path& p) {
    return code(quoted(p.native()));
}
std::string lit(const sfs::path& p) {
    return code(quoted(p.native()));
}
std::string boolean(bool b) {
    return code(b ? "true" : "false");
}

// Zero has no name. A value without a case comes out as its number, as ELOOP does, so a new row
// may call for a new case here.
std::string errno_name(int ev) {
    switch (ev) {
    case 0:
        return "";
    case EPERM:
        return "EPERM";
    case ENOENT:
        return "ENOENT";
    case EIO:
        return "EIO";
    case EACCES:
        return "EACCES";
    case EEXIST:
        return "EEXIST";
    case ENOTDIR:
        return "ENOTDIR";
    case EISDIR:
        return "EISDIR";
    case EINVAL:
        return "EINVAL";
    case ENOTEMPTY:
        return "ENOTEMPTY";
    case EXDEV:
        return "EXDEV";
    default:
        return std::to_string(ev);
    }
}

// "`system:2` (ENOENT)", "`system:0`".
template <class Code>
std::string error(const Code& ec) {
    // The text comes from the code's own operator<<, so the category's name shows in the cell. The
    // template needs only that operator and value(), which lets it serve the error codes of both
    // libraries.
    std::ostringstream os;
    os << ec;
    std::string s = code(os.str());
    if (ec.value() != 0)
        s += " (" + errno_name(ec.value()) + ")";
    return s;
}
// The code left after a call that was given one already holding `before`.
template <class Code>
std::string left(const Code& ec, const Code& before) {
    // Equality with `before` is tested first. With EIO held before, an unchanged EIO reads
    // "untouched", a zero reads "cleared", and a new ENOENT is shown with no remark. A call that
    // itself failed with EIO would look untouched.
    std::string s = "ec " + error(ec);
    if (ec == before)
        s += ", untouched";
    else if (!ec)
        s += ", cleared";
    return s;
}

std::string count(std::uintmax_t n) {
    // The largest value is what std's functions return for a failure, uintmax_t(-1). It is put in
    // words instead of twenty digits.
    if (n == std::numeric_limits<std::uintmax_t>::max())
        return "all bits set";
    return code(std::to_string(n));
}

// A fresh directory, removed with everything in it at the end.
class scratch {
public:
    // mkdtemp replaces the six X's in place and creates the directory with mode 0700, which is why
    // it needs a writable string. Without a directory nothing can be measured, so a failure ends
    // the program with status 2.
    explicit scratch(const std::string& parent) {
        std::string tmpl = parent + "/korvo-differences-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        m_dir = tmpl;
    }
    // Two copies would share one directory, and the first to be destroyed would remove it under
    // the other.
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    // Uses the overload with an error code, since a destructor must not throw. A failed removal is
    // ignored.
    ~scratch() {
        std::error_code ec;
        sfs::remove_all(m_dir, ec);
    }

    // Joins text only and creates nothing. The result is a plain string, so it can be given to
    // either library or to a system call. An empty name gives the directory with a trailing slash.
    std::string operator/(const std::string& name) const { return m_dir + "/" + name; }

    // Creates the file or empties an existing one. The temporary stream is closed at the end of
    // its statement, so the text is in the file before the path is returned. metadata_rows counts
    // on the default text being 4 bytes long.
    std::string file(const std::string& name, const std::string& text = "text") const {
        std::ofstream(*this / name) << text;
        return *this / name;
    }
    // Makes only the last component, so a parent must be made first. The umask applies to the
    // mode.
    std::string dir(const std::string& name) const {
        ::mkdir((*this / name).c_str(), 0755);
        return *this / name;
    }

private:
    std::string m_dir;
};

// Uses lstat, so a symbolic link is judged as itself and not as its target. A failure of any kind
// reads as "gone".
std::string file_kind(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0)
        return "gone";
    return S_ISDIR(st.st_mode) ? "a directory" : "kept";
}

//
// The path algebra.
//

void lexical_rows(std::vector<row>& rows) {
    // The rows of this function compare text handling only and touch no file, which is why it
    // needs no scratch directory.
    rows.push_back(
        {"`path(\".bashrc\")`: `stem()`, `extension()`",
         lit(kfs::path(".bashrc").stem()) + ", " + lit(kfs::path(".bashrc").extension()),
         lit(sfs::path(".bashrc").stem()) + ", " + lit(sfs::path(".bashrc").extension())});
    {
        // replace_extension changes the path it is called on, so each library works on an object
        // of its own.
        kfs::path k(".bashrc");
        sfs::path s(".bashrc");
        rows.push_back({"`path(\".bashrc\").replace_extension(\".txt\")`",
                        lit(k.replace_extension(".txt")), lit(s.replace_extension(".txt"))});
    }
    rows.push_back(
        {"`path(\"a\") / \"/b\"`", lit(kfs::path("a") / "/b"), lit(sfs::path("a") / "/b")});
    rows.push_back({"`path(\"a\") / \"\"`", lit(kfs::path("a") / ""), lit(sfs::path("a") / "")});

    for (const char* p : {"a/b/", "/"}) {
        const kfs::path k(p);
        const sfs::path s(p);
        rows.push_back({"`path(" + quoted(p) + ")`: `filename()`, `has_filename()`",
                        lit(k.filename()) + ", " + boolean(k.has_filename()),
                        lit(s.filename()) + ", " + boolean(s.has_filename())});
    }
    {
        // Each element is quoted before joining, so an empty one stays visible as `""`. For std,
        // "a/b/" gives three elements: "a", "b" and an empty last one.
        std::string k, s;
        for (const kfs::path& e : kfs::path("a/b/"))
            k += (k.empty() ? "" : " ") + lit(e);
        for (const sfs::path& e : sfs::path("a/b/"))
            s += (s.empty() ? "" : " ") + lit(e);
        rows.push_back({"The elements of `path(\"a/b/\")`", k, s});
    }
    rows.push_back({"`path(\"a/b/\") == path(\"a/b/.\")`",
                    boolean(kfs::path("a/b/") == kfs::path("a/b/.")),
                    boolean(sfs::path("a/b/") == sfs::path("a/b/."))});
    {
        // Four separate objects, because remove_filename changes its path in place.
        kfs::path k1("a/b/"), k2("/");
        sfs::path s1("a/b/"), s2("/");
        rows.push_back({"`remove_filename()` of `\"a/b/\"`, of `\"/\"`",
                        lit(k1.remove_filename()) + ", " + lit(k2.remove_filename()),
                        lit(s1.remove_filename()) + ", " + lit(s2.remove_filename())});
    }
    rows.push_back({"`path(\"/\").parent_path()`", lit(kfs::path("/").parent_path()),
                    lit(sfs::path("/").parent_path())});
    rows.push_back(
        {"`path(\"//net/a\")`: `root_name()`, `relative_path()`",
         lit(kfs::path("//net/a").root_name()) + ", " + lit(kfs::path("//net/a").relative_path()),
         lit(sfs::path("//net/a").root_name()) + ", " + lit(sfs::path("//net/a").relative_path())});

    // The inputs cover a leading dot, the parent of the root, a name cancelled by "..", a lone dot
    // and a trailing slash. By std's rules they become "a", "/", "a/", "." and "a/b/".
    for (const char* p : {"./a", "/..", "a/b/..", "./", "a/b/"})
        rows.push_back({"`path(" + quoted(p) + ").lexically_normal()`",
                        lit(kfs::path(p).lexically_normal()),
                        lit(sfs::path(p).lexically_normal())});

    // Each pair is a path and its base: nothing in common, a base that differs by a trailing
    // slash, and a dot inside the base. By std's rules the results are "../../a/b", "." and
    // "../b".
    const char* const relative[][2] = {{"a/b", "c/d"}, {"a/b", "a/b/"}, {"a/b", "a/./c"}};
    for (const auto& pair : relative)
        rows.push_back(
            {"`path(" + quoted(pair[0]) + ").lexically_relative(" + quoted(pair[1]) + ")`",
             lit(kfs::path(pair[0]).lexically_relative(pair[1])),
             lit(sfs::path(pair[0]).lexically_relative(pair[1]))});
    rows.push_back({"`path(\"a/b\").lexically_proximate(\"c/d\")`",
                    lit(kfs::path("a/b").lexically_proximate("c/d")),
                    lit(sfs::path("a/b").lexically_proximate("c/d"))});
}

//
// Operations.
//

void status_rows(std::vector<row>& rows, const scratch& tmp) {
    // Only a name: no row may ever create it, since later rows in the same scratch directory also
    // rely on its absence.
    const std::string missing = tmp / "missing";
    // A code that held a failure before shows whether the call clears it.
    const kcode k_before(EIO, korvo::system::system_category());
    // Both codes start from the same EIO, which `left` later compares with what the call leaves
    // behind.
    const std::error_code s_before(EIO, std::system_category());
    {
        kcode k = k_before;
        std::error_code s = s_before;
        const bool kr = kfs::exists(missing, k);
        const bool sr = sfs::exists(missing, s);
        rows.push_back({"`exists(missing, ec)`", boolean(kr) + ", " + left(k, k_before),
                        boolean(sr) + ", " + left(s, s_before)});
    }
    {
        // Starts again from the held failure, so that the outcome of exists() can't carry over
        // into this answer.
        kcode k = k_before;
        std::error_code s = s_before;
        const bool kr = kfs::is_directory(missing, k);
        const bool sr = sfs::is_directory(missing, s);
        rows.push_back({"`is_directory(missing, ec)`", boolean(kr) + ", " + left(k, k_before),
                        boolean(sr) + ", " + left(s, s_before)});
    }
    {
        // The category of a failed system call, and what compares equal to it.
        kcode k;
        std::error_code s;
        kfs::rename(missing, tmp / "other", k);
        sfs::rename(missing, tmp / "other", s);
        // Comparing with the enumerator asks for the portable condition, while comparing with
        // make_error_code asks for the same category as well. In std a failed system call reports
        // the system category and make_error_code gives the generic one, so the two answers can
        // differ for a single failure.
        const bool k_cond = k == errc::no_such_file_or_directory;
        const bool k_code = k == errc::make_error_code(errc::no_such_file_or_directory);
        const bool s_cond = s == std::errc::no_such_file_or_directory;
        const bool s_code = s == std::make_error_code(std::errc::no_such_file_or_directory);
        rows.push_back({"`rename(missing, x, ec)`; then `ec == errc::no_such_file_or_directory`; "
                        "`ec == make_error_code(errc::no_such_file_or_directory)`",
                        error(k) + "; " + boolean(k_cond) + "; " + boolean(k_code),
                        error(s) + "; " + boolean(s_cond) + "; " + boolean(s_code)});
    }
    {
        // Fixed names outside the scratch directory, because what() can quote the paths: a random
        // name would change the table on every run.
        const std::string from = "/nonexistent/a", to = "/nonexistent/b";
        std::string k, s;
        // The string is filled only by the handler, so an empty cell would mean that the call
        // returned without throwing.
        try {
            kfs::rename(from, to);
        } catch (const kfs::filesystem_error& e) {
            k = code(e.what());
        }
        try {
            sfs::rename(from, to);
        } catch (const sfs::filesystem_error& e) {
            s = code(e.what());
        }
        rows.push_back({"`what()` of `rename(\"/nonexistent/a\", \"/nonexistent/b\")`", k, s});
    }
}

void attribute_rows(std::vector<row>& rows, const scratch& tmp) {
    {
        // The same file at a whole second and half a second later.
        const std::string whole = tmp.file("whole"), half = tmp.file("half");
        // utimensat takes the access time first and the modification time second. Both are set to
        // the same value.
        const timespec t0[2] = {{1700000000, 0}, {1700000000, 0}};
        const timespec t1[2] = {{1700000000, 500000000}, {1700000000, 500000000}};
        ::utimensat(AT_FDCWD, whole.c_str(), t0, 0);
        ::utimensat(AT_FDCWD, half.c_str(), t1, 0);
        const std::time_t k = kfs::last_write_time(half);
        // The epoch of std's file_time_type is left to the library, so the time is shown as a
        // distance from the file at the whole second: 500000000 ns when the half second is kept.
        const auto s = sfs::last_write_time(half) - sfs::last_write_time(whole);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(s).count();
        rows.push_back(
            {"`last_write_time` of a file modified at 1700000000.5 s",
             code(std::to_string(k)) + ": `std::time_t`, whole seconds",
             "`file_time_type`, " + code(std::to_string(ns)) + " ns later than at 1700000000 s"});
    }
    {
        const std::string file = tmp.file("perms");
        // The call is expected to succeed here, so the row shows what success does to a code that
        // already holds a failure.
        const kcode k_before(EIO, korvo::system::system_category());
        const std::error_code s_before(EIO, std::system_category());
        kcode k = k_before;
        std::error_code s = s_before;
        kfs::permissions(file, kfs::perms(0644), k);
        sfs::permissions(file, sfs::perms(0644), s);
        rows.push_back({"`permissions(file, 0644, ec)` succeeding, `ec` holding EIO before",
                        left(k, k_before), left(s, s_before)});
    }
    {
        const std::string dir = tmp.dir("sized");
        kcode k;
        std::error_code s;
        // The number and the code are both shown, since the value returned beside a failure is
        // part of the difference.
        const std::uintmax_t kn = kfs::file_size(dir, k);
        const std::uintmax_t sn = sfs::file_size(dir, s);
        rows.push_back({"`file_size(directory, ec)`", count(kn) + ", " + error(k),
                        count(sn) + ", " + error(s)});
    }
    {
        const std::string missing = tmp / "missing";
        kcode k;
        std::error_code s;
        const std::uintmax_t kn = kfs::hard_link_count(missing, k);
        const std::uintmax_t sn = sfs::hard_link_count(missing, s);
        // The codes are reused because this row reports only the returned values. The two
        // libraries name the capacity differently: total_bytes and capacity.
        const kfs::space_counts ks = kfs::space(missing, k);
        const sfs::space_info ss = sfs::space(missing, s);
        rows.push_back({"Failure values of `hard_link_count`, `space` (its capacity)",
                        count(kn) + ", " + count(ks.total_bytes),
                        count(sn) + ", " + count(ss.capacity)});
    }
}

// The additions with nanoseconds and full metadata, beside std's nearest calls.
void metadata_rows(std::vector<row>& rows, const scratch& tmp) {
    {
        // Set by each library's own form, read back by each.
        const std::string kf = tmp.file("k_time"), sf = tmp.file("s_time"), whole = tmp.file("w");
        // `whole` serves as the reference point for std: its time is set by the system call, then
        // read in std's own clock.
        const timespec t0[2] = {{1700000000, 0}, {1700000000, 0}};
        ::utimensat(AT_FDCWD, whole.c_str(), t0, 0);
        // Built from seconds since the epoch of file_time's own clock, with no reference file.
        // Both libraries are meant to store 1700000000.25 s.
        const kfs::file_time t =
            kfs::file_time(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(250);
        kfs::last_write_time(kf, t);
        // Adds the quarter second to a time read back from a file, which avoids converting between
        // clocks.
        sfs::last_write_time(sf, sfs::last_write_time(whole) + std::chrono::milliseconds(250));
        // The remainder of a division by one second keeps only the fraction: 1700000000.25 s
        // leaves 250 ms, printed as 250000000 ns.
        const auto k =
            kfs::metadata(kf).last_write_time.time_since_epoch() % std::chrono::seconds(1);
        const auto s = sfs::last_write_time(sf) - sfs::last_write_time(whole);
        using std::chrono::nanoseconds;
        // Worked out from the type, so the cell names system_clock only while that really is
        // file_time's clock.
        constexpr bool k_system =
            std::is_same<kfs::file_time::clock, std::chrono::system_clock>::value;
        rows.push_back(
            {"`last_write_time(file, t)` at 1700000000.25 s, read back",
             std::string(k_system ? "`file_time` on `system_clock`" : "`file_time`") + ", " +
                 code(std::to_string(std::chrono::duration_cast<nanoseconds>(k).count())) +
                 " ns past the second, by `metadata(file).last_write_time`",
             "`file_time_type`, " +
                 code(std::to_string(std::chrono::duration_cast<nanoseconds>(s).count())) +
                 " ns past the second"});
    }
    {
        // The second hard link makes the expected link count 2, and the default text makes the
        // size 4.
        const std::string f = tmp.file("meta");
        ::link(f.c_str(), (tmp / "meta2").c_str());
        const kfs::file_metadata m = kfs::metadata(f);
        // An inode number changes with each new file, so the row doesn't print it or the device.
        // It says only whether both agree with stat.
        struct stat st;
        ::stat(f.c_str(), &st);
        rows.push_back({"`metadata(file)` of a file of 4 bytes with two names",
                        "size " + count(m.size) + ", allocated " + count(m.allocated) +
                            " bytes, links " + count(m.hard_links) + ", owner " + count(m.owner) +
                            ", group " + count(m.group) + ", device and inode as `stat`'s: " +
                            boolean(m.device == st.st_dev && m.inode == st.st_ino) +
                            ", birth time known: " + boolean(m.birth_time.has_value()),
                        "none; `file_size` " + count(sfs::file_size(f)) +
                            " and `hard_link_count` " + count(sfs::hard_link_count(f)) +
                            ", one call each"});
    }
}

// The forms of the copy that predate copy_options, and those with copy_options (as std's).
void copy_rows(std::vector<row>& rows, const scratch& tmp) {
    {
        const std::string from = tmp.file("from"), to = tmp.file("to");
        kcode k, k_skip;
        std::error_code s, s_skip;
        kfs::copy_file(from, to, k);
        // Both libraries are given the same existing target. The plain form comes first, then the
        // one that is told to skip.
        const bool sr = sfs::copy_file(from, to, s);
        const bool kr_skip = kfs::copy_file(from, to, kfs::copy_options::skip_existing, k_skip);
        const bool sr_skip = sfs::copy_file(from, to, sfs::copy_options::skip_existing, s_skip);
        // decltype does not evaluate its operand, so no further copy is made. It only asks what
        // the form without options returns.
        constexpr bool k_void = std::is_void<decltype(kfs::copy_file(from, to, k))>::value;
        // Checked while compiling: a change to either value stops the build instead of altering
        // the table unnoticed.
        static_assert(kfs::copy_option::refuse_existing == 0 &&
                          kfs::copy_option::overwrite_existing == 1,
                      "the two copy_option values");
        rows.push_back(
            {"`copy_file(from, to, ec)` onto an existing file; the same with "
             "`copy_options::skip_existing`",
             std::string(k_void ? "returns `void`" : "returns a value") + ", " + error(k) + "; " +
                 boolean(kr_skip) + ", " + error(k_skip),
             boolean(sr) + ", " + error(s) + "; " + boolean(sr_skip) + ", " + error(s_skip)});
    }
    // Counts direct children only, and with std's iterator for both libraries, so that the
    // measuring itself is the same on either side.
    auto entries = [](const std::string& p) {
        int n = 0;
        for (const auto& e : sfs::directory_iterator(p)) {
            (void)e;
            ++n;
        }
        return code(std::to_string(n)) + (n == 1 ? " entry" : " entries");
    };
    {
        // Each call copies to a name that does not exist yet. As the source holds one file, the
        // count tells whether its contents came along or only the directory was made.
        const std::string dir = tmp.dir("tree");
        tmp.file("tree/inside");
        kfs::copy(dir, tmp / "k_copy");
        kfs::copy(dir, tmp / "k_copy_none", kfs::copy_options::none);
        sfs::copy(dir, tmp / "s_copy");
        rows.push_back({"`copy(dir, new_dir)`, `dir` holding one file; the same with "
                        "`copy_options::none`",
                        "`new_dir` made with " + entries(tmp / "k_copy") + "; with " +
                            entries(tmp / "k_copy_none") + " by `copy_options::none`",
                        "`new_dir` made with " + entries(tmp / "s_copy")});
    }
    {
        const std::string file = tmp.file("loose");
        // Each call gets an empty directory of its own, so a file found there can only come from
        // that call.
        const std::string kdir = tmp.dir("k_into"), kdir_none = tmp.dir("k_into_none"),
                          sdir = tmp.dir("s_into");
        kcode k, k_none;
        std::error_code s;
        kfs::copy(file, kdir, k);
        kfs::copy(file, kdir_none, kfs::copy_options::none, k_none);
        sfs::copy(file, sdir, s);
        // Looks for the source's own name, "loose", inside the directory, apart from what the
        // error code says.
        auto into = [](const std::string& d) {
            return ::access((d + "/loose").c_str(), F_OK) == 0 ? ", copied into it"
                                                               : ", nothing copied";
        };
        rows.push_back({"`copy(file, existing_dir, ec)`; the same with `copy_options::none`",
                        error(k) + into(kdir) + "; " + error(k_none) + into(kdir_none),
                        error(s) + into(sdir)});
    }
    {
        // Run as root, a copy of another user's set-id program is root's own.
        std::string k = "not measured: needs root", s = k;
        const std::string theirs = tmp.file("theirs");
        // The owner is changed before the mode, because a chown may clear the set-id bits of a
        // program. If the process isn't root or a step fails, both cells keep the "not measured"
        // text.
        if (::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0 &&
            ::chmod(theirs.c_str(), 06755) == 0) {
            auto mode = [](const std::string& p) {
                // Zeroed first, so that a failed lstat gives a mode of no bits and not whatever
                // was in memory.
                struct stat st {};
                ::lstat(p.c_str(), &st);
                char text[16];
                // The mask 07777 keeps the set-id and sticky bits beside the permissions: a copy
                // with both set-id bits reads `06755`, one without them `0755`.
                std::snprintf(text, sizeof text, "`0%o`", unsigned(st.st_mode & 07777));
                return std::string(text);
            };
            // Fixed for the two copies so that the answer does not depend on the caller's umask,
            // and restored straight after.
            const mode_t mask = ::umask(022);
            kfs::copy_file(theirs, tmp / "k_theirs", kfs::copy_options::none);
            sfs::copy_file(theirs, tmp / "s_theirs", sfs::copy_options::none);
            ::umask(mask);
            k = "mode " + mode(tmp / "k_theirs") + ", owned by root";
            s = "mode " + mode(tmp / "s_theirs") + ", owned by root";
        }
        rows.push_back({"`copy_file(theirs, to, copy_options::none)` run as root, `theirs` another "
                        "user's file at `06755`, umask `022`",
                        k, s});
    }
    {
        // 64 MiB with one 64 KiB extent.
        const std::string from = tmp / "sparse";
        {
            // The inner block closes the stream, so the 64 KiB are in the file before truncate
            // extends it to 64 MiB without writing more.
            std::ofstream out(from, std::ios::binary);
            out << std::string(65536, 'x');
        }
        ::truncate(from.c_str(), 64 << 20);
        kfs::copy_file(from, tmp / "k_sparse", kfs::copy_options::none);
        sfs::copy_file(from, tmp / "s_sparse", sfs::copy_options::none);
        auto allocated = [](const std::string& p) {
            struct stat st;
            ::stat(p.c_str(), &st);
            // st_blocks counts units of 512 bytes. One 64 KiB extent is 128 of them, shown as 64
            // KiB, while a copy with its holes filled in would show about 65536 KiB.
            return count(static_cast<std::uintmax_t>(st.st_blocks) * 512 / 1024) + " KiB";
        };
        rows.push_back({"`copy_file` of a 64 MiB file holding one 64 KiB extent: the copy's "
                        "allocated storage",
                        allocated(tmp / "k_sparse"), allocated(tmp / "s_sparse")});
    }
    {
        // A mirror refreshed: the same copy run again onto its own result.
        const std::string dir = tmp.dir("mirrored");
        // The link's target is the relative name "f", so it resolves inside the source and inside
        // a mirror alike.
        tmp.file("mirrored/f");
        ::symlink("f", (tmp / "mirrored/l").c_str());
        kcode k;
        std::error_code s;
        const auto ko = kfs::copy_options::recursive | kfs::copy_options::copy_symlinks |
                        kfs::copy_options::update_existing;
        const auto so = sfs::copy_options::recursive | sfs::copy_options::copy_symlinks |
                        sfs::copy_options::update_existing;
        // The first run makes the mirror and throws if it fails. Only the second run, which meets
        // a file and a link already in place, supplies the code for the row.
        kfs::copy(dir, tmp / "k_mirror", ko);
        kfs::copy(dir, tmp / "k_mirror", ko, k);
        sfs::copy(dir, tmp / "s_mirror", so);
        sfs::copy(dir, tmp / "s_mirror", so, s);
        rows.push_back({"`copy(dir, mirror, options, ec)` with `recursive`, `copy_symlinks`, "
                        "`update_existing`, run "
                        "a second time, `dir` holding a link",
                        error(k), error(s)});
    }
    {
        // Times kept: std has no option for them.
        const std::string from = tmp.file("timed");
        // Half a second is included so that a time kept only to the whole second would not pass
        // for the source's.
        const timespec t[2] = {{1700000000, 500000000}, {1700000000, 500000000}};
        ::utimensat(AT_FDCWD, from.c_str(), t, 0);
        kfs::copy_file(from, tmp / "k_timed", kfs::copy_options::preserve_times);
        sfs::copy_file(from, tmp / "s_timed", sfs::copy_options::none);
        auto when = [](const std::string& p) {
            struct stat st;
            ::stat(p.c_str(), &st);
            // Both fields must match exactly. Any other time is put down to the copy.
            return st.st_mtim.tv_sec == 1700000000 && st.st_mtim.tv_nsec == 500000000
                       ? std::string("the source's, 1700000000.5 s")
                       : std::string("the time of the copy");
        };
        rows.push_back({"Modification time of `copy_file(from, to, copy_options::preserve_times)`; "
                        "std, which has no such option, with `none`",
                        when(tmp / "k_timed"), when(tmp / "s_timed")});
    }
}

void other_operation_rows(std::vector<row>& rows, const scratch& tmp) {
    {
        // A regular file stands where the call is asked for a directory.
        const std::string file = tmp.file("plain");
        kcode k;
        std::error_code s;
        const bool kr = kfs::create_directories(file, k);
        const bool sr = sfs::create_directories(file, s);
        rows.push_back({"`create_directories(existing_file, ec)`", boolean(kr) + ", " + error(k),
                        boolean(sr) + ", " + error(s)});
    }
    {
        const kfs::path cwd = kfs::current_path();
        // Puts the working directory into words, so that the table is the same wherever the
        // program is started. The form with a trailing slash has its own wording, since that slash
        // is a difference worth showing.
        auto what = [&](const std::string& p) {
            if (p == cwd.native())
                return std::string("the working directory");
            if (p == cwd.native() + "/")
                return std::string("the working directory and a `/`");
            return lit(kfs::path(p));
        };
        kcode k;
        // Each std call has a code of its own, because both outcomes are shown in the same cell.
        std::error_code s, sa;
        const kfs::path kc = kfs::canonical("", k);
        const sfs::path sc = sfs::canonical("", s);
        const sfs::path sab = sfs::absolute("", sa);
        rows.push_back(
            {"`absolute(\"\")`; `canonical(\"\", ec)`",
             what(kfs::absolute("").native()) + "; " + what(kc.native()) + ", " + error(k),
             what(sab.native()) + ", " + error(sa) + "; " + what(sc.native()) + ", " + error(s)});
    }
    {
        const std::string victim = tmp.file("victim");
        // The length 5 is given because the text begins with a null byte, at which the plain
        // constructor would stop. A system call reads the name only up to that byte and would see
        // the path of `victim` itself.
        const std::string name = victim + std::string("\0.tmp", 5);
        kcode k;
        std::error_code s;
        const bool kr = kfs::remove(name, k);
        const std::string k_after = file_kind(victim);
        // Made again because korvo's call may have removed it. Its fate was recorded just before,
        // so std starts from the same state.
        tmp.file("victim");
        const bool sr = sfs::remove(name, s);
        const std::string s_after = file_kind(victim);
        rows.push_back({"`remove(\"victim\\0.tmp\", ec)` with `victim` existing",
                        boolean(kr) + ", " + error(k) + "; `victim` " + k_after,
                        boolean(sr) + ", " + error(s) + "; `victim` " + s_after});
    }
    {
        // A link to a directory, named with a trailing separator.
        auto left = [&](const std::string& d) {
            // Within this block the name `left` means this lambda, which hides the function
            // template used for error codes above.
            int n = 0;
            for (const auto& e : sfs::directory_iterator(d)) {
                (void)e;
                ++n;
            }
            return code(std::to_string(n)) + (n == 1 ? " entry" : " entries");
        };
        // Each library gets its own target and link, since either call may empty the directory
        // behind it.
        tmp.dir("k_target");
        tmp.file("k_target/inside");
        tmp.dir("s_target");
        tmp.file("s_target/inside");
        ::symlink((tmp / "k_target").c_str(), (tmp / "k_link").c_str());
        ::symlink((tmp / "s_target").c_str(), (tmp / "s_link").c_str());
        kcode k;
        std::error_code s;
        // The trailing slash makes the system resolve the link to its directory. The entries left
        // in the target show whether the call went through the link.
        const std::uintmax_t kn = kfs::remove_all(tmp / "k_link/", k);
        const std::uintmax_t sn = sfs::remove_all(tmp / "s_link/", s);
        // std's failure value, uintmax_t(-1), is printed as 0 in this row. The error code next to
        // it tells a failure from a removal that found nothing.
        rows.push_back({"`remove_all(\"link/\", ec)`, `link` a symbolic link to a directory "
                        "holding one file",
                        code(std::to_string(kn)) + ", " + error(k) + "; the target keeps " +
                            left(tmp / "k_target"),
                        code(std::to_string(sn == std::uintmax_t(-1) ? 0 : sn)) + ", " + error(s) +
                            "; the target keeps " + left(tmp / "s_target")});
    }
    {
        // Both read TMPDIR first.
        const std::string file = tmp.file("tmpdir_file");
        const char* saved = std::getenv("TMPDIR");
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned. After that `saved` is only tested for null, to choose between restoring the
        // variable and unsetting it.
        const std::string old = saved ? saved : "";
        ::setenv("TMPDIR", file.c_str(), 1);
        kcode k;
        std::error_code s;
        // Both calls report through a code, so that a failure goes on to the lines that restore
        // TMPDIR.
        const kfs::path kp = kfs::temp_directory_path(k);
        const sfs::path sp = sfs::temp_directory_path(s);
        if (saved)
            ::setenv("TMPDIR", old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        auto what = [&](const std::string& p) {
            // The file lies in the scratch directory, whose name is random, so the path is
            // replaced by words.
            return p == file ? std::string("the rejected `$TMPDIR`") : lit(kfs::path(p));
        };
        rows.push_back({"`temp_directory_path(ec)` with `TMPDIR` naming a file",
                        what(kp.native()) + ", " + error(k), what(sp.native()) + ", " + error(s)});
    }
}

//
// The additions for writes that never lose data, against std's nearest calls.
//

std::string first_line(const std::string& p) {
    // A file that is missing or empty gives an empty line, shown as `""`. Callers that must tell
    // the two apart check for the file first.
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return lit(kfs::path(line));
}

std::string octal_mode(const std::string& p) {
    struct stat st;
    // Looks at the name itself, without following a link. The mask drops the file type, so that
    // 040755 is shown as `0755`.
    if (::lstat(p.c_str(), &st) != 0)
        return "gone";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0%o", static_cast<unsigned>(st.st_mode & 07777));
    return code(buf);
}

void safe_write_rows(std::vector<row>& rows, const scratch& tmp) {
    {
        // A successful rename uses up its source, so each library has a pair of its own. The
        // contents "new" and "old" show whether `b` was replaced.
        const std::string ka = tmp.file("k_a", "new"), kb = tmp.file("k_b", "old");
        const std::string sa = tmp.file("s_a", "new"), sb = tmp.file("s_b", "old");
        kcode k;
        std::error_code s;
        kfs::rename(ka, kb, kfs::rename_options::no_replace, k);
        sfs::rename(sa, sb, s);
        rows.push_back({"`rename(a, existing_b, ec)`; korvo with `rename_options::no_replace`",
                        error(k) + ", `b` holds " + first_line(kb),
                        error(s) + ", `b` holds " + first_line(sb)});
    }
    {
        const std::string ka = tmp.file("x_k_a", "a"), kb = tmp.file("x_k_b", "b");
        const std::string sa = tmp.file("x_s_a", "a"), sb = tmp.file("x_s_b", "b");
        kcode k;
        std::error_code s;
        kfs::rename(ka, kb, kfs::rename_options::exchange, k);
        sfs::rename(sa, sb, s);
        // Tests for `a` first, since first_line would show a missing file like an empty one. After
        // an exchange `a` holds "b" and `b` holds "a"; after a plain rename `a` holds nothing and
        // `b` holds "a".
        auto held = [](const std::string& a, const std::string& b) {
            return "`a` holds " + (::access(a.c_str(), F_OK) == 0 ? first_line(a) : "nothing") +
                   ", `b` " + first_line(b);
        };
        rows.push_back({"`rename(a, existing_b, ec)`; korvo with `rename_options::exchange`",
                        error(k) + ", " + held(ka, kb), error(s) + ", " + held(sa, sb)});
    }
    {
        // A second hard link shows whether the name got a new file or the old one was rewritten.
        const std::string kp = tmp.file("hl_k", "old"), wp = tmp.file("hl_w", "old"),
                          sp = tmp.file("hl_s", "old");
        ::link(kp.c_str(), (tmp / "hard_k_link").c_str());
        ::link(wp.c_str(), (tmp / "hard_w_link").c_str());
        ::link(sp.c_str(), (tmp / "hard_s_link").c_str());
        // One source serves the two file copies. write_file_atomically is given the same text
        // directly.
        const std::string from = tmp.file("new_contents", "new");
        // If `p` is rewritten in place, its second link reads "new" as well. If a new file takes
        // over the name, the link still reads "old".
        kfs::copy_file(from, kp,
                       kfs::copy_options::overwrite_existing | kfs::copy_options::atomic_replace);
        kfs::write_file_atomically(wp, "new");
        sfs::copy_file(from, sp, sfs::copy_options::overwrite_existing);
        rows.push_back(
            {"Replacing `p`, which has a second hard link, by `copy_file(new, p, "
             "copy_options::overwrite_existing)`; korvo with `| copy_options::atomic_replace`, "
             "then by `write_file_atomically(p, \"new\")`",
             "`p` holds " + first_line(kp) + ", the link " + first_line(tmp / "hard_k_link") +
                 "; `p` holds " + first_line(wp) + ", the link " + first_line(tmp / "hard_w_link"),
             "`p` holds " + first_line(sp) + ", the link " + first_line(tmp / "hard_s_link")});
    }
    {
        const std::string p = tmp.file("lockfile");
        // Stays in scope, and so keeps the lock, until the row has been written.
        kfs::file_lock first(p);
        first.lock();
        bool second = true;
        // The second attempt opens the path through a lock object of its own. The thread is joined
        // at once, so `second` is read only after it was set.
        std::thread([&] { second = kfs::file_lock(p).try_lock(); }).join();
        rows.push_back({"A second thread's `file_lock(p).try_lock()` while a first holds the lock",
                        boolean(second), "no file locks"});
    }
    {
        const std::string parent = tmp.dir("scratch_parent");
        // Set so that the modes in the cell do not depend on the caller's umask. It is restored
        // once everything has been created.
        const mode_t old = ::umask(022);
        const kfs::path kd = kfs::create_temporary_directory(parent);
        // A named object, so that its file can still be looked at when the row is built below.
        const kfs::temporary_file kf(parent);
        const std::string sd = parent + "/s_scratch";
        sfs::create_directory(sd);
        std::error_code s;
        // The same name a second time shows how std reports a directory that is already there.
        const bool again = sfs::create_directory(sd, s);
        ::umask(old);
        const std::string name = kd.filename().native();
        // The name is 6 characters of "korvo-" and 16 hexadecimal digits, 22 in all. When it fits,
        // words stand in for it, as the digits change on each run. When it does not, the cell
        // shows the real name.
        const bool random = name.size() == 22 && name.compare(0, 6, "korvo-") == 0 &&
                            name.find_first_not_of("0123456789abcdef", 6) == std::string::npos;
        rows.push_back(
            {"A scratch directory under umask 022: korvo `create_temporary_directory(dir)`; std "
             "`create_directory(dir / name)`, then again",
             "mode " + octal_mode(kd.native()) + ", named " +
                 (random ? std::string("`korvo-` and 16 random digits") : lit(kd.filename())) +
                 "; a `temporary_file(dir)`: mode " + octal_mode(kf.path().native()),
             "mode " + octal_mode(sd) + "; again " + boolean(again) + ", " + error(s)});
    }
}

//
// The recursive walk over a directory it may not open.
//

// Runs `body` in a child without privileges (uid/gid 65534 when run as root) and returns what
// it wrote, or a note when the child could not run.
std::string unprivileged(const std::function<std::string()>& body) {
    // The child's text comes back through a pipe, since nothing else it changes in memory after
    // the fork can be seen here.
    int fds[2];
    if (::pipe(fds) != 0)
        return "not measured: no pipe";
    // Empties the stdio buffers before the fork, so the child does not inherit pending output that
    // could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return "not measured: no fork";
    // The child never returns into the caller's code: it ends by _exit, without running exit
    // handlers or the destructors of objects the parent still owns.
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        // Groups are given up before the user id, because after setuid the process would no longer
        // have the right to change them. Only a root process does this; others run `body` as they
        // are.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            out = "not measured: cannot drop privileges";
        } else {
            // An exception becomes text for the cell. If it left this function in the child, it
            // would unwind through a copy of the parent's stack.
            try {
                out = body();
            } catch (const std::exception& e) {
                out = std::string("not measured: ") + e.what();
            }
        }
        // write may take only part of the text, so the loop goes on from where it stopped. It
        // gives up on an error.
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // Reading ends once the child has gone, as the parent has closed its own writing end. It comes
    // before waitpid: a child with more text than the pipe holds would otherwise wait for a reader
    // while the parent waited for the child.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // Collects the child, trying again when a signal interrupts the wait. The status is not looked
    // at: the text alone is the result.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

// A tree whose only entry is a directory nobody may open.
template <class Walk>
std::string walk_locked(Walk walk) {
    return unprivileged([&] {
        // Made inside the child, so that the directory belongs to the unprivileged user. One made
        // by root would have mode 0700 and be closed to it. The destructor runs when the lambda
        // returns, before the child ends.
        scratch tmp("/tmp");
        tmp.dir("locked");
        tmp.file("locked/inside");
        ::chmod((tmp / "locked").c_str(), 0);
        // The mode is restored after the walk and before the scratch directory is destroyed, since
        // `inside` could not be removed from a directory with mode 0. The empty name passes the
        // root with a trailing slash.
        std::string out = walk(tmp / "");
        ::chmod((tmp / "locked").c_str(), 0755);
        return out;
    });
}

void walk_rows(std::vector<row>& rows) {
    const std::string k = walk_locked([](const std::string& root) {
        kcode ec;
        kfs::recursive_directory_iterator it(root, ec), end;
        // The iterator starts on `locked`, and the first increment has to open it. The guard ends
        // the loop after 100 steps, should a walk neither fail nor finish.
        for (int guard = 0; !ec && it != end && guard < 100; ++guard)
            it.increment(ec);
        if (!ec)
            return std::string("no failure");
        std::string out = error(ec) + ", ";
        // Compares with the end first, because an end iterator must not be dereferenced.
        auto on_locked = [&] { return it != end && it->path().filename() == "locked"; };
        out += on_locked() ? "stays on the entry" : "leaves the entry";
        // Counts the increments that fail while the iterator still stands on `locked`: 3 means
        // that it is stuck there, 0 that it moved on or stopped failing.
        int again = 0;
        for (int i = 0; i < 3; ++i) {
            it.increment(ec);
            if (ec && on_locked())
                ++again;
        }
        out += "; " + std::to_string(again) + " of 3 further increments fail the same way";
        // Withdraws the request to enter `locked`, so the next increment shows whether the walk
        // can go past it.
        it.disable_recursion_pending();
        it.increment(ec);
        out += ec ? "; still failing after `disable_recursion_pending()`"
                  : "; `disable_recursion_pending()` then passes it";
        return out;
    });
    // The same tree and the same guard as for korvo, but made anew in another child.
    const std::string s = walk_locked([](const std::string& root) {
        std::error_code ec;
        sfs::recursive_directory_iterator it(root, ec), end;
        for (int guard = 0; !ec && it != end && guard < 100; ++guard)
            it.increment(ec);
        if (!ec)
            return std::string("no failure");
        // The end is tested first here too, so the path is read only from an iterator that still
        // has an entry.
        return error(ec) + ", " +
               (it == end ? "becomes the end iterator" : "stays on " + lit(it->path().filename()));
    });
    rows.push_back({"`increment(ec)` failing to open a subdirectory (EACCES)", k, s});

    // A link to the walk's own root, followed.
    scratch tmp("/tmp");
    // The walk starts in `d`. There `up` leads to the directory above, which holds `d` again and
    // also `back`, a second way into it, so following links can go round without end.
    tmp.file("f");
    tmp.dir("d");
    ::symlink("..", (tmp / "d/up").c_str());
    ::symlink("d", (tmp / "back").c_str());
    std::string kw;
    {
        kfs::walk_options o;
        o.follow_links = true;
        kcode ec;
        int n = 0, loops = 0;
        // The comparison adds 1 for each entry that carries ELOOP. `n` counts these entries too,
        // as they are delivered like the others.
        for (const kfs::walk_entry& e : kfs::walk(tmp / "d", o, ec)) {
            ++n;
            loops += e.error() == kcode(ELOOP, korvo::system::system_category());
        }
        kw = ec ? error(ec)
                : "ends after " + std::to_string(n) + " entries, " + std::to_string(loops) +
                      " delivered with ELOOP, not entered";
    }
    std::string sw;
    {
        std::error_code ec;
        sfs::recursive_directory_iterator it(tmp / "d",
                                             sfs::directory_options::follow_directory_symlink, ec),
            end;
        // The limit of 100000 entries keeps the row finite even if the walk never notices the
        // loop.
        int n = 0;
        for (; !ec && it != end && n < 100000; it.increment(ec))
            ++n;
        // Three outcomes, tested in this order: an error with the number of entries before it, a
        // walk cut off at the limit, and a walk that ended by itself.
        sw = ec            ? error(ec) + " after " + std::to_string(n) + " entries"
             : n == 100000 ? "still going after 100000 entries"
                           : "ends after " + std::to_string(n) + " entries";
    }
    // Thread counts of the tree operations.
    {
        // A scratch directory of its own, apart from the looping tree above.
        scratch t("/tmp");
        t.dir("src");
        for (int i = 0; i < 50; ++i)
            t.file("src/f" + std::to_string(i));
        kfs::copy(t / "src", t / "k", kfs::copy_options::recursive, {}, 4);
        // For std the count includes the directory itself, so 50 files give 51.
        const std::uintmax_t removed = kfs::remove_all(t / "k", {}, 4);
        sfs::copy(t / "src", t / "s", sfs::copy_options::recursive);
        const std::uintmax_t std_removed = sfs::remove_all(t / "s");
        rows.push_back(
            {"`copy(src, dst, recursive, {}, 4)`, `remove_all(dst, {}, 4)`, `src` holding "
             "50 files",
             "the files copied on 4 threads; " + std::to_string(removed) + " removed on 4 threads",
             "no thread count: `copy(src, dst, recursive)`, `remove_all(dst)` on the "
             "calling thread, " +
                 std::to_string(std_removed) + " removed"});
    }
    rows.push_back({"`walk(d, {follow_links})` (korvo), `recursive_directory_iterator(d, "
                    "follow_directory_symlink, ec)` (std), `d` holding `up -> ..` whose parent "
                    "holds `f`, `d` and `back -> d`",
                    kw, sw});
}

//
// Wide text.
//

void text_rows(std::vector<row>& rows) {
    // Four wide characters, the last one outside ASCII, so the conversion to bytes has to choose
    // an encoding. In UTF-8 the cell would read "caf\xC3\xA9".
    const std::wstring wide = L"caf\u00e9";
    std::string k;
    try {
        // The size of the text converted back shows whether the round trip keeps the four
        // characters.
        const kfs::path p(wide);
        k = lit(p) + ", back to " + std::to_string(p.wstring().size()) + " wide characters";
    } catch (const std::exception& e) {
        k = std::string("throws: ") + e.what();
    }
    std::string s;
    try {
        // Whether this works is up to the library and the locale. The program sets no global
        // locale, so the one named in the message is the classic "C" locale it starts with.
        const sfs::path p(wide);
        s = lit(p);
    } catch (const sfs::filesystem_error&) {
        s = "throws `filesystem_error` in the global locale " + code(quoted(std::locale().name()));
    }
    rows.push_back({"`path(L\"caf\\u00e9\")`", k, s});
}

// What a name or a link leading out of a directory does: beneath a handle, and by path.
void handle_rows(std::vector<row>& rows, const scratch& tmp) {
    // `outside` and `inside` are neighbours in the scratch directory. From `inside` there are two
    // ways out: the name ".." and the link `l`, which holds the absolute path of `outside`.
    tmp.dir("outside");
    tmp.file("outside/secret", "secret");
    const std::string dir = tmp.dir("inside");
    ::symlink((tmp / "outside").c_str(), (dir + "/l").c_str());
    // One handle on `inside` serves the three rows below. The std side of each row builds a path
    // from `dir` instead.
    const kfs::directory_handle h(dir);
    {
        kcode k;
        const kfs::file_descriptor fd = kfs::open_file(h, "../outside/secret", O_RDONLY, 0, k);
        std::string text;
        // The system resolves "..", so the stream opens the file outside and reads its only word,
        // "secret".
        std::ifstream(sfs::path(dir) / "../outside/secret") >> text;
        rows.push_back(
            {"Reading `\"../outside/secret\"` below `dir`: `open_file(directory_handle(dir), "
             "rel, O_RDONLY, 0, ec)`; `std::ifstream(dir / rel)`",
             std::string(fd ? "opened" : "nothing opened") + ", " + error(k),
             "reads " + lit(kfs::path(text))});
    }
    {
        kcode k;
        // The last component is an ordinary file in both calls. What differs is the link `l` on
        // the way to it.
        const kfs::file_status ks = kfs::status(h, "l/secret", k);
        std::error_code s;
        const sfs::file_status ss = sfs::status(sfs::path(dir) / "l/secret", s);
        rows.push_back(
            {"`status` of `\"l/secret\"` below `dir`, `l` a link to a directory outside "
             "it: beneath a handle; `status(dir / rel)`",
             std::string(ks.type() == kfs::status_unavailable ? "`status_unavailable`" : "found") +
                 ", " + error(k),
             std::string(ss.type() == sfs::file_type::regular ? "a regular file" : "not found") +
                 ", followed out, " + error(s)});
    }
    {
        // What each call leaves in the directory outside.
        auto held = [&] {
            // `outside` starts with one entry, "secret", so each scratch directory made through
            // the link adds one to the count.
            int n = 0;
            for (const auto& e : sfs::directory_iterator(tmp / "outside")) {
                (void)e;
                ++n;
            }
            return "the outside directory holds " + code(std::to_string(n)) +
                   (n == 1 ? " entry" : " entries");
        };
        kcode k;
        const kfs::path kd = kfs::create_temporary_directory(h, "l", k);
        // Counted before std's call, which may add an entry of its own and blur what korvo's call
        // left behind.
        const std::string kc = held();
        std::error_code s;
        const bool made = sfs::create_directory(sfs::path(dir) / "l" / "scratch", s);
        rows.push_back({"A scratch directory in `\"l\"` below `dir`, `l` a link to a directory "
                        "outside it: `create_temporary_directory(directory_handle(dir), \"l\", "
                        "ec)`; std `create_directory(dir / \"l\" / name, ec)`",
                        lit(kd) + ", " + error(k) + "; " + kc,
                        boolean(made) + ", " + error(s) + "; " + held()});
    }
}

std::vector<row> measure() {
    // Shared by the functions that take it, so a new row must choose names that are not in use
    // yet. It lasts until the rows are returned, and then everything in it is removed.
    scratch tmp(sfs::temp_directory_path().native());
    std::vector<row> rows;
    // The order of these calls is the order of the table, and --check compares the text exactly:
    // moving a call means that the guide must be updated.
    lexical_rows(rows);
    status_rows(rows, tmp);
    attribute_rows(rows, tmp);
    metadata_rows(rows, tmp);
    copy_rows(rows, tmp);
    other_operation_rows(rows, tmp);
    handle_rows(rows, tmp);
    safe_write_rows(rows, tmp);
    walk_rows(rows);
    text_rows(rows);
    return rows;
}

// Written into the heading by table() and searched for by check_or_update, which recognises a
// table with four columns by it.
const char* const peer_heading = "std::filesystem of libc++, where it differs";

// The peer's answers, by call, read from `exe --std-answers`.
std::vector<std::pair<std::string, std::string>> peer_answers(const std::string& exe) {
    // popen hands the command to a shell. The single quotes keep a path with spaces in one piece.
    const std::string command = "'" + exe + "' --std-answers";
    FILE* in = ::popen(command.c_str(), "r");
    if (!in) {
        std::cerr << "cannot run " << exe << '\n';
        std::exit(2);
    }
    std::string text;
    char buf[4096];
    // Reads to the end before closing, so the peer can't be stopped halfway through its output.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        text.append(buf, n);
    // The result holds the peer's exit status. Anything but zero ends the program, so that answers
    // from a run that failed never get into the table.
    if (::pclose(in) != 0) {
        std::cerr << exe << " --std-answers failed\n";
        std::exit(2);
    }
    std::vector<std::pair<std::string, std::string>> answers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first tab, the one that main writes between the call and the answer. A
        // line without a tab is skipped.
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            answers.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return answers;
}

// The Markdown table; with a peer, a fourth column holds its answer where it differs.
std::string table(const std::string& peer) {
    const std::vector<row> rows = measure();
    // Without a peer the third heading names no library. first_three_columns has to produce
    // exactly this heading and separator.
    if (peer.empty()) {
        std::string out = "| Call | korvo | std::filesystem |\n|---|---|---|\n";
        for (const row& r : rows)
            out += "| " + r.call + " | " + r.korvo + " | " + r.standard + " |\n";
        return out;
    }
    const auto answers = peer_answers(peer);
    std::string out = "| Call | korvo | std::filesystem of libstdc++ | " +
                      std::string(peer_heading) + " |\n|---|---|---|---|\n";
    for (const row& r : rows) {
        // Stays as it is when the peer sent no row with this call, for instance when the peer was
        // built from other rows. An empty cell means that the peer gave the same answer as the
        // first library.
        std::string other = "(not measured)";
        for (const auto& a : answers)
            if (a.first == r.call)
                other = a.second == r.standard ? "" : a.second;
        out += "| " + r.call + " | " + r.korvo + " | " + r.standard + " | " + other + " |\n";
    }
    return out;
}

// A four-column table cut to its first three columns, as table("") writes them.
std::string first_three_columns(const std::string& held) {
    std::istringstream in(held);
    std::string out;
    bool heading = true;
    for (std::string line; std::getline(in, line);) {
        // The cells are split at " | ", which no cell holds.
        std::vector<std::string> cells;
        // Skips the "| " that opens the row. The last cell ends in " |" with no space after it, so
        // it is never collected: "| a | b | c | d |" gives the cells a, b and c.
        std::size_t from = 2;
        for (std::size_t at; (at = line.find(" | ", from)) != std::string::npos; from = at + 3)
            cells.push_back(line.substr(from, at - from));
        // Handled before the cells are counted, since the separator line contains no " | " and
        // would look like a row with too few columns.
        if (line.rfind("|---", 0) == 0) {
            out += "|---|---|---|\n";
            continue;
        }
        if (cells.size() < 3)
            return held; // not a four-column table
        // The first row's third heading names libstdc++ in the wide table. It is changed to the
        // heading that table("") writes.
        if (heading)
            cells[2] = "std::filesystem";
        heading = false;
        out += "| " + cells[0] + " | " + cells[1] + " | " + cells[2] + " |\n";
    }
    return out;
}

// The text between the marker lines of `guide`; npos positions when a marker is missing.
bool find_table(const std::string& guide, std::size_t& first, std::size_t& last) {
    const std::size_t b = guide.find(begin_marker);
    if (b == std::string::npos)
        return false;
    // The table begins after the end of the marker's line. Both positions are looked for from `b`
    // on, so an end marker earlier in the guide is not taken.
    first = guide.find('\n', b);
    last = guide.find(end_marker, b);
    // `last` lies before `first` when both markers stand on one line, which leaves no room for a
    // table. The positions have a meaning only when the result is true.
    if (first == std::string::npos || last == std::string::npos || last < first)
        return false;
    ++first;
    return true;
}

// Returns 0 when the guide matches or was written, 1 when the table differs, and 2 when the guide
// can't be read or lacks its markers.
int check_or_update(const std::string& mode, const std::string& file, const std::string& peer) {
    std::ifstream in(file);
    if (!in) {
        std::cerr << "cannot read " << file << '\n';
        return 2;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    std::string guide = buf.str();
    std::size_t first = 0, last = 0;
    if (!find_table(guide, first, last)) {
        std::cerr << file << " has no " << begin_marker << " ... " << end_marker << " section\n";
        return 2;
    }
    // Measured only once the guide is known to have a place for the table, so a wrong file name is
    // reported at once.
    const std::string now = table(peer);
    if (mode == "--update") {
        // Only the span between the markers changes. The new table ends in a newline, so the end
        // marker stays on a line of its own. The guide is already in memory when the stream below
        // empties the file.
        guide.replace(first, last - first, now);
        std::ofstream(file) << guide;
        return 0;
    }
    std::string held = guide.substr(first, last - first);
    // Without a peer there is nothing to compare the fourth column with, so the held table is
    // narrowed and a note says so. A guide with three columns is compared as it is.
    if (peer.empty() && held.find(peer_heading) != std::string::npos) {
        std::cerr << "no --peer: the column of the second standard library is not checked\n";
        held = first_three_columns(held);
    }
    if (held == now)
        return 0;
    std::cerr << file << ": the differences table is not what this machine measures now.\n"
              << "Regenerate it with: korvo_differences --update " << file << "\n\n";
    // The rows that changed: those held but no longer measured, then those measured anew.
    auto lines = [](const std::string& text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            v.push_back(line);
        return v;
    };
    // The rows are compared as whole lines, wherever they stand. If only their order changed, the
    // check still fails, but no row is listed.
    const std::vector<std::string> old_rows = lines(held), new_rows = lines(now);
    auto contains = [](const std::vector<std::string>& v, const std::string& line) {
        for (const std::string& x : v)
            if (x == line)
                return true;
        return false;
    };
    for (const std::string& line : old_rows)
        if (!contains(new_rows, line))
            std::cerr << "- " << line << '\n';
    for (const std::string& line : new_rows)
        if (!contains(old_rows, line))
            std::cerr << "+ " << line << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Accepted only as the sole argument. Every row is measured as usual, but only std's side is
    // printed, in the form that peer_answers reads.
    if (args.size() == 1 && args[0] == "--std-answers") {
        for (const row& r : measure())
            std::cout << r.call << '\t' << r.standard << '\n';
        return 0;
    }
    std::string peer;
    // Taken off the front first, so what follows is parsed the same way with or without a peer.
    // "--peer" without a program after it stays in the list and ends in the usage message.
    if (args.size() >= 2 && args[0] == "--peer") {
        peer = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() == 2 && (args[0] == "--check" || args[0] == "--update"))
        return check_or_update(args[0], args[1], peer);
    // Whatever is left was not understood. Status 2 keeps this apart from the 1 of a table that no
    // longer matches.
    if (!args.empty()) {
        std::cerr << "usage: " << argv[0]
                  << " [--peer EXE] [--check GUIDE | --update GUIDE] | --std-answers\n";
        return 2;
    }
    std::cout << table(peer);
    return 0;
}
