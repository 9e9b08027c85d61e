// SPDX-License-Identifier: MIT (see LICENSE)
// Every workload in three variants, measured in one process: this library, the standard
// library's filesystem, and a hand-written POSIX floor doing the same job the most direct way.
// Each (workload, variant) pair is registered once per round; within a round the variants of a
// workload run back to back, in an order that rotates from round to round, so the rounds pair
// up in time. bench/compare runs this and prints the medians and the paired ratios.
//
//   korvo_bench [--rounds=N] [google benchmark flags]
//
// Fixtures live under a temporary directory (in TMPDIR, else /tmp) that is removed at exit.
#include <korvo/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <ftw.h>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
namespace sfs = std::filesystem;

namespace {

// Leaves through std::exit, so function-local statics are still destroyed: once fixture() has made
// its directory, a failure here also removes the temporary tree. The status is 2, while main
// returns 1 for unrecognized arguments.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "korvo_bench: %s\n", what.c_str());
    std::exit(2);
}

// The message is built by the caller even when the check passes, so this belongs in the verify
// functions and not inside a timed loop.
void check(bool ok, const std::string& what) {
    if (!ok)
        die("check failed: " + what);
}

// Deterministic pseudo-random numbers, so every run measures the same inputs.
struct rng {
    // The shifts and xors in next() map zero to zero, so the state has to start nonzero. Each
    // generator function makes its own rng from this seed, which keeps its data independent of
    // what ran earlier.
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // In [lo, hi].
    unsigned in(unsigned lo, unsigned hi) {
        // Needs lo <= hi, and a range narrower than the whole of unsigned, because hi - lo + 1
        // would otherwise wrap to zero and become the divisor. For example in(0, 19) takes next()
        // % 20 and yields 0 to 19.
        return lo + static_cast<unsigned>(next() % (hi - lo + 1));
    }
};

//
// Lexical inputs: 20,000 paths, each sharing a random part of the previous one's elements, as
// neighbours in a listing do. Some are absolute, some hold "." and "..", doubled or trailing
// separators; none has a root name.
//

const std::vector<std::string>& path_texts() {
    // Built once, on the first call, and shared by reference from then on. The korvo, std and
    // floor variants all draw on this one vector, so index i means the same path for each of them.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> names;
        {
            const std::string vocabulary =
                "usr lib x86_64-linux-gnu include share doc src korvo filesystem operations.hpp "
                "libkorvo_filesystem.so.1 README.md a b build CMakeFiles tests "
                "very_long_directory_name main.cpp archive.tar.gz home user projects .profile "
                "config v1.2.3 data images photo_0001.jpeg Makefile out tmp . .. x node_modules";
            std::size_t i = 0;
            while (i < vocabulary.size()) {
                // After the last word find() returns npos; min() clamps that to the end of the
                // string, and i = j + 1 then steps past the end and stops the loop.
                const std::size_t j = std::min(vocabulary.find(' ', i), vocabulary.size());
                names.push_back(vocabulary.substr(i, j - i));
                i = j + 1;
            }
        }
        const unsigned name_count = static_cast<unsigned>(names.size());
        rng r;
        std::vector<std::string> out;
        std::vector<std::string> elems;
        bool absolute = true;
        while (out.size() < 20000) {
            // At most size - 1 elements survive, so at least one is replaced each time. With the
            // cap of 12 below, keep is at most 11, which leaves room for at least one new element:
            // no path comes out empty, as floor_decompose requires.
            const unsigned keep =
                elems.empty() ? 0 : r.in(0, static_cast<unsigned>(elems.size()) - 1);
            elems.resize(keep);
            // Whether the path is absolute is drawn again only when nothing is kept. A path that
            // shares elements with its predecessor therefore shares the leading separator too, and
            // the two have a real common prefix.
            if (keep == 0)
                absolute = r.in(0, 1) == 0;
            const unsigned add = r.in(1, 5);
            for (unsigned i = 0; i < add && elems.size() < 12; ++i)
                elems.push_back(names[r.in(0, name_count - 1)]);
            std::string s = absolute ? "/" : "";
            for (std::size_t i = 0; i < elems.size(); ++i) {
                // About one separator in 33 is doubled. The leading "/" is added apart from this
                // and is never doubled, so no text starts with "//", which could be read as a root
                // name.
                if (i)
                    s += r.in(0, 32) == 0 ? "//" : "/";
                s += elems[i];
            }
            // One path in 20 gets a trailing separator, which exercises the "." element in
            // floor_decompose and floor_cursor.
            if (r.in(0, 19) == 0)
                s += '/';
            out.push_back(std::move(s));
        }
        return out;
    }();
    return texts;
}

template <class Path>
const std::vector<Path>& paths_of() {
    // One vector for each Path type, in the order of path_texts(). The benchmarks fetch it before
    // their timing loop, so converting the 20,000 texts is not part of the measurement.
    static const std::vector<Path> v(path_texts().begin(), path_texts().end());
    return v;
}

// The floor's lexical algebra over raw text, for the inputs above: no root name, and at least
// one character that is not a separator.
struct floor_parts {
    std::string filename, parent, stem, extension;
};

// Splits s in one backward scan for the last separator and one for the last period. e becomes the
// length of the parent. s must not be empty, since back() is read at once. The strings in out are
// overwritten, so a caller may reuse one floor_parts, as verify_lexical does.
void floor_decompose(const std::string& s, floor_parts& out) {
    std::string_view name;
    std::size_t e;
    // A trailing separator counts as a file name of ".". For "a/b/" e starts at 3, s[2] is not a
    // separator, and the parent is "a/b".
    if (s.back() == '/') {
        name = ".";
        e = s.size() - 1;
    } else {
        const char* slash = static_cast<const char*>(::memrchr(s.data(), '/', s.size()));
        // e starts just after the last separator, or at 0 when there is none, which gives an empty
        // parent. "a//b" starts with e = 3 and the loop below cuts it to 1, parent "a"; "/a"
        // starts at 1 and stays there, parent "/".
        e = slash ? static_cast<std::size_t>(slash - s.data()) + 1 : 0;
        name = std::string_view(s).substr(e);
    }
    // The separators before the file name go, a root directory stays.
    while (e > 1 && s[e - 1] == '/')
        --e;
    out.filename.assign(name);
    out.parent.assign(s.data(), e);
    // "." and ".." are names in their own right: without this case the period search would split
    // them into a stem and an extension.
    if (name == "." || name == "..") {
        out.stem.assign(name);
        out.extension.clear();
    } else {
        const char* dot = static_cast<const char*>(::memrchr(name.data(), '.', name.size()));
        // The last period decides: "archive.tar.gz" has it at 11 and splits into "archive.tar" and
        // ".gz". ".profile" has it at 0, so the stem is empty and the extension is the whole name.
        // Without a period d is the full length and the extension is empty.
        const std::size_t d = dot ? static_cast<std::size_t>(dot - name.data()) : name.size();
        out.stem.assign(name.substr(0, d));
        out.extension.assign(name.substr(d));
    }
}

// Elements: "/" for a leading run of separators, each name, "." for a trailing separator.
struct floor_cursor {
    // A view, not a copy: the text must outlive the cursor and the elements that next() hands out,
    // which point into it, apart from the literals "/" and ".".
    std::string_view s;
    std::size_t i = 0;
    // Separates a leading run of separators, which is an element, from a later run, which merely
    // divides names. Once the first call is over, a separator at i is treated as a divider.
    bool started = false;
    // The next element, or false at the end.
    bool next(std::string_view& e) {
        // For "a//b/" the calls give "a" (i = 1), then skip to 3 and give "b" (i = 4), then meet
        // the end after the last separator and give ".". For "/" alone the first call yields the
        // root and leaves i at the end, so no "." follows.
        const std::size_t n = s.size();
        if (!started) {
            started = true;
            if (n && s[0] == '/') {
                while (i < n && s[i] == '/')
                    ++i;
                e = "/";
                return true;
            }
        }
        if (i >= n)
            return false;
        if (s[i] == '/') {
            while (i < n && s[i] == '/')
                ++i;
            if (i == n) {
                e = ".";
                // Puts i beyond the end so that the next call returns false and "." is given once.
                i = n + 1;
                return true;
            }
        }
        const void* q = std::memchr(s.data() + i, '/', n - i);
        const std::size_t j =
            q ? static_cast<std::size_t>(static_cast<const char*>(q) - s.data()) : n;
        e = s.substr(i, j - i);
        i = j;
        return true;
    }
};

// Compares element by element, so the number of separators between names does not matter: "a//b"
// and "a/b" are equal. When one path runs out first, the shorter one orders lower. The result is
// normalized to -1, 0 or 1.
int floor_compare(std::string_view a, std::string_view b) {
    floor_cursor ca{a}, cb{b};
    std::string_view ea, eb;
    for (;;) {
        const bool ha = ca.next(ea), hb = cb.next(eb);
        if (!ha || !hb)
            return ha == hb ? 0 : (ha ? 1 : -1);
        const int c = ea.compare(eb);
        if (c)
            return c < 0 ? -1 : 1;
    }
}

// Holds the floor to korvo's results for every input before anything is timed, so that their times
// stand for the same work. It also fills path_texts() and the korvo vector ahead of the
// benchmarks. A mismatch ends the program through check().
void verify_lexical() {
    const auto& texts = path_texts();
    const auto& kp = paths_of<fs::path>();
    floor_parts parts;
    std::size_t elements = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        floor_decompose(texts[i], parts);
        check(parts.filename == kp[i].filename().native(), "floor filename of " + texts[i]);
        check(parts.parent == kp[i].parent_path().native(), "floor parent of " + texts[i]);
        check(parts.stem == kp[i].stem().native(), "floor stem of " + texts[i]);
        check(parts.extension == kp[i].extension().native(), "floor extension of " + texts[i]);
        floor_cursor c{texts[i]};
        std::string_view e;
        auto it = kp[i].begin();
        while (c.next(e)) {
            // The end test comes first because the iterator may not be dereferenced there. The
            // check after the loop catches the opposite case, in which korvo has elements left
            // over.
            check(it != kp[i].end() && it->native() == e, "floor elements of " + texts[i]);
            ++it;
            ++elements;
        }
        check(it == kp[i].end(), "floor element count of " + texts[i]);
        if (i + 1 < texts.size()) {
            const int k = kp[i].compare(kp[i + 1]);
            // path::compare promises just a sign, so its result is reduced to -1, 0 or 1 before it
            // is set against floor_compare.
            check((k > 0) - (k < 0) == floor_compare(texts[i], texts[i + 1]),
                  "floor compare of " + texts[i] + " and " + texts[i + 1]);
        }
    }
    std::printf("lexical inputs: %zu paths, %zu elements\n", texts.size(), elements);
}

//
// Lexical workloads.
//

template <class Path>
void decompose(benchmark::State& state) {
    // Fetched before the loop so that building the paths stays untimed. DoNotOptimize keeps the
    // compiler from dropping results that nothing else reads.
    const auto& paths = paths_of<Path>();
    for (auto _ : state)
        for (const Path& p : paths) {
            benchmark::DoNotOptimize(p.filename());
            benchmark::DoNotOptimize(p.parent_path());
            benchmark::DoNotOptimize(p.stem());
            benchmark::DoNotOptimize(p.extension());
        }
}

void decompose_floor(benchmark::State& state) {
    const auto& texts = path_texts();
    for (auto _ : state)
        for (const std::string& s : texts) {
            // New strings for each part, as the path queries return new paths.
            floor_parts parts;
            floor_decompose(s, parts);
            benchmark::DoNotOptimize(parts);
        }
}

// Iterate every path, then == and < against the next one.
template <class Path>
void iterate_compare(benchmark::State& state) {
    const auto& paths = paths_of<Path>();
    for (auto _ : state) {
        for (const Path& p : paths)
            for (const auto& e : p)
                benchmark::DoNotOptimize(e);
        // Neighbours share leading elements by construction, so many comparisons have to go past
        // the first element before they are decided.
        for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
            benchmark::DoNotOptimize(paths[i] == paths[i + 1]);
            benchmark::DoNotOptimize(paths[i] < paths[i + 1]);
        }
    }
}

void iterate_compare_floor(benchmark::State& state) {
    const auto& texts = path_texts();
    for (auto _ : state) {
        // Each element copied into the iterator's own string, as the path iterator holds it.
        std::string current;
        // One string serves all the elements, so its buffer is reused once it has grown, and the
        // loop measures copying more than allocating.
        for (const std::string& s : texts) {
            floor_cursor c{s};
            std::string_view e;
            while (c.next(e)) {
                current.assign(e.data(), e.size());
                benchmark::DoNotOptimize(current);
            }
        }
        for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
            // Two separate comparisons, matching the == and < that the path variants evaluate on
            // each pair.
            benchmark::DoNotOptimize(floor_compare(texts[i], texts[i + 1]) == 0);
            benchmark::DoNotOptimize(floor_compare(texts[i], texts[i + 1]) < 0);
        }
    }
}

// The everyday walk: a path made from text and iterated once.
template <class Path>
void construct_iterate(benchmark::State& state) {
    const auto& texts = path_texts();
    for (auto _ : state)
        for (const std::string& s : texts)
            for (const auto& e : Path(s))
                benchmark::DoNotOptimize(e);
}

void construct_iterate_floor(benchmark::State& state) {
    const auto& texts = path_texts();
    for (auto _ : state)
        for (const std::string& s : texts) {
            // Stands for the text that constructing a path from s stores. It must stay alive while
            // c is used, as the cursor and its elements are views into it.
            const std::string copy(s);
            floor_cursor c{copy};
            std::string_view e;
            while (c.next(e))
                benchmark::DoNotOptimize(e);
        }
}

template <class Path>
void normal(benchmark::State& state) {
    const auto& paths = paths_of<Path>();
    for (auto _ : state)
        for (const Path& p : paths)
            benchmark::DoNotOptimize(p.lexically_normal());
}

template <class Path>
void relative(benchmark::State& state) {
    const auto& paths = paths_of<Path>();
    for (auto _ : state)
        for (std::size_t i = 0; i + 1 < paths.size(); ++i)
            benchmark::DoNotOptimize(paths[i].lexically_relative(paths[i + 1]));
}

//
// UTF-8: 1 MiB of mixed text, 70 % of the characters ASCII in short runs, 30 % of two to four
// octets.
//

void put_utf8(std::string& s, std::uint32_t c) {
    // Encodes one code point, with the length chosen by its range. U+20AC falls in the three-octet
    // case and gives E2 82 AC. The caller must pass a value up to 0x10FFFF that is not a
    // surrogate; nothing is checked here.
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Builds the text in chunks of 1 to 6 ASCII characters followed by 1 or 2 longer ones, on average
// 3.5 to 1.5, which makes the 70 % share. The alphabet has no separator and no null character, so
// the text is a single path element and the C conversion functions read it to its end.
const std::string& utf8_text() {
    static const std::string text = [] {
        static const char ascii[] =
            "abcdefghijklmnopqrstuvwxyz0123456789._-ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        rng r;
        std::string s;
        const std::size_t limit = 1 << 20;
        for (;;) {
            std::string chunk;
            // sizeof counts the terminating null, so the last usable index is sizeof ascii - 2.
            for (unsigned n = r.in(1, 6); n; --n)
                chunk += ascii[r.in(0, sizeof ascii - 2)];
            for (unsigned n = r.in(1, 2); n; --n) {
                switch (r.in(2, 4)) {
                case 2:
                    put_utf8(chunk, r.in(0x80, 0x7FF));
                    break;
                case 3: {
                    std::uint32_t c;
                    // Draws again for 0xD800 to 0xDFFF: surrogates are not characters, and a
                    // strict UTF-8 decoder refuses their encoding.
                    do
                        c = r.in(0x800, 0xFFFF);
                    while (c >= 0xD800 && c <= 0xDFFF);
                    put_utf8(chunk, c);
                    break;
                }
                default:
                    put_utf8(chunk, r.in(0x10000, 0x10FFFF));
                }
            }
            // A chunk that does not fit is dropped whole, so the text never ends inside a
            // character. A chunk has at most 6 + 2 * 4 = 14 octets, so the text falls at most 13
            // octets short of the limit.
            if (s.size() + chunk.size() > limit)
                break;
            s += chunk;
        }
        return s;
    }();
    return text;
}

const std::wstring& wide_text() {
    // Korvo's own conversion produces this reference; verify_utf8 compares it with mbstowcs before
    // the benchmarks use it as input.
    static const std::wstring w = fs::path(utf8_text()).wstring();
    return w;
}

const std::u32string& wide_text32() {
    // Copies unit by unit, which gives valid UTF-32 because wchar_t holds a whole character here.
    static const std::u32string w(wide_text().begin(), wide_text().end());
    return w;
}

std::wstring floor_widen(const std::string& s) {
    // A character takes at least one octet, so s.size() wide characters plus the terminator are
    // enough. The conversion follows the LC_CTYPE locale that main sets, and it stops at the first
    // null character.
    std::unique_ptr<wchar_t[]> buf(new wchar_t[s.size() + 1]);
    const std::size_t n = std::mbstowcs(buf.get(), s.c_str(), s.size() + 1);
    if (n == static_cast<std::size_t>(-1))
        die("mbstowcs failed");
    return std::wstring(buf.get(), n);
}

std::string floor_narrow(const std::wstring& w) {
    // Four octets is the longest UTF-8 form, hence 4 * size plus the terminator. As in
    // floor_widen, a result of -1 means that a character could not be converted, and the length is
    // otherwise the count without the terminator.
    std::unique_ptr<char[]> buf(new char[4 * w.size() + 1]);
    const std::size_t n = std::wcstombs(buf.get(), w.c_str(), 4 * w.size() + 1);
    if (n == static_cast<std::size_t>(-1))
        die("wcstombs failed");
    return std::string(buf.get(), n);
}

// Checks both directions for all three variants against the same text. It needs the UTF-8 locale
// to be set already, because the floor functions depend on it.
void verify_utf8() {
    const std::string& s = utf8_text();
    const std::wstring& w = wide_text();
    check(floor_widen(s) == w, "mbstowcs agrees with korvo's widening");
    check(floor_narrow(w) == s, "wcstombs agrees with korvo's narrowing");
    check(fs::path(w).native() == s, "korvo's narrowing round-trips");
    check(sfs::path(s).u32string() == wide_text32(), "std's widening agrees");
    check(sfs::path(wide_text32()).native() == s, "std's narrowing agrees");
    std::size_t ascii = 0;
    for (wchar_t c : w)
        ascii += c < 0x80;
    std::printf("utf-8 input: %zu octets, %zu characters, %.1f %% ASCII\n", s.size(), w.size(),
                100.0 * static_cast<double>(ascii) / static_cast<double>(w.size()));
}

// The standard library's path converts wide text with the classic locale's facet, which takes
// ASCII only; its 32-bit form (UTF-32, as wchar_t is here) converts as UTF-8.
void widen_korvo(benchmark::State& state) {
    // The path is made once outside the loop, so only the conversion to wide text, with the string
    // it returns, is timed.
    const fs::path p(utf8_text());
    for (auto _ : state)
        benchmark::DoNotOptimize(p.wstring());
}

void widen_std(benchmark::State& state) {
    const sfs::path p(utf8_text());
    for (auto _ : state)
        benchmark::DoNotOptimize(p.u32string());
}

void widen_floor(benchmark::State& state) {
    const std::string& s = utf8_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(floor_widen(s));
}

void narrow_korvo(benchmark::State& state) {
    const std::wstring& w = wide_text();
    for (auto _ : state) {
        // Here the conversion happens in the constructor, so the path has to be created inside the
        // loop.
        fs::path p(w);
        benchmark::DoNotOptimize(p);
    }
}

void narrow_std(benchmark::State& state) {
    const std::u32string& w = wide_text32();
    for (auto _ : state) {
        sfs::path p(w);
        benchmark::DoNotOptimize(p);
    }
}

void narrow_floor(benchmark::State& state) {
    const std::wstring& w = wide_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(floor_narrow(w));
}

//
// Filesystem fixtures.
//

int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
    // Called by nftw for each entry; a nonzero return ends the walk.
    return ::remove(p);
}

// FTW_DEPTH reports a directory after its contents, so it is empty by the time it is removed.
// FTW_PHYS keeps the walk from following links, which matters because the walk fixture holds links
// to "..". 64 limits the descriptors that nftw keeps open.
void remove_tree(const std::string& p) {
    ::nftw(p.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS);
}

void make_dir(const std::string& p) {
    // An existing directory is accepted because walk() asks for each outer directory once per
    // subdirectory. The parent must exist already.
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
        die("mkdir " + p + ": " + std::strerror(errno));
}

// Creates the file relative to an open directory, so the long path is not resolved again for each
// of the many files. At most 64 octets are written whatever the size asked for; callers pass 0 to
// 63, and walk_bytes relies on these sizes being exact.
void make_file(int dirfd, const char* name, std::size_t size) {
    const int fd = ::openat(dirfd, name, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die(std::string("create ") + name + ": " + std::strerror(errno));
    static const char bytes[64] = {};
    if (size && ::write(fd, bytes, std::min(size, sizeof bytes)) < 0)
        die(std::string("write ") + name + ": " + std::strerror(errno));
    ::close(fd);
}

// The caller owns the descriptor: it closes it, or hands it to walk_floor_dir or remove_floor_dir,
// which close it through closedir.
int open_dir(const std::string& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        die("open " + p + ": " + std::strerror(errno));
    return fd;
}

// Each accessor builds its tree on first use and remembers the path; an empty string means not
// built yet. build_removal_tree is the exception and builds anew on every call, because the
// measured operation destroys the tree.
class fixtures {
public:
    ~fixtures() { remove(); }

    const std::string& root() {
        if (m_root.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvo-bench-XXXXXX";
            // mkdtemp replaces the X characters in place, so it needs the writable buffer. m_root
            // is set only after it succeeds, so remove() never acts on a directory that was not
            // created.
            if (!::mkdtemp(templ.data()))
                die("mkdtemp: " + std::string(std::strerror(errno)));
            m_root = templ;
        }
        return m_root;
    }

    // May run twice: main calls it and the destructor calls it again, finding m_root empty. It
    // forgets the root alone and not the other cached paths, so it has to come after the last use
    // of any fixture.
    void remove() {
        if (!m_root.empty())
            remove_tree(m_root);
        m_root.clear();
    }

    // A flat directory of 100,000 empty files.
    const std::string& listing() {
        if (m_listing.empty()) {
            m_listing = root() + "/listing";
            make_dir(m_listing);
            const int dfd = open_dir(m_listing);
            char name[32];
            for (int i = 0; i < 100000; ++i) {
                std::snprintf(name, sizeof name, "entry-%06d.dat", i);
                make_file(dfd, name, 0);
            }
            ::close(dfd);
        }
        return m_listing;
    }

    // 20 directories of 20 directories of 250 entries: 248 small files, a link to a file and a
    // link to a directory; 100,420 entries in all.
    const std::string& walk() {
        if (m_walk.empty()) {
            m_walk = root() + "/walk";
            make_dir(m_walk);
            char name[32];
            for (int i = 0; i < 20; ++i)
                for (int j = 0; j < 20; ++j) {
                    const std::string d1 = m_walk + "/dir" + std::to_string(i);
                    make_dir(d1);
                    const std::string d2 = d1 + "/sub" + std::to_string(j);
                    make_dir(d2);
                    const int dfd = open_dir(d2);
                    for (int k = 0; k < 248; ++k) {
                        std::snprintf(name, sizeof name, "file-%03d.txt", k);
                        // Sizes cycle through 0 to 63, so a wrong or missed size shows up in the
                        // total that walk_bytes predicts.
                        make_file(dfd, name, static_cast<std::size_t>(k % 64));
                    }
                    // Both links are relative. "link-to-dir" points at the directory above, so a
                    // walk that followed it would enter the same subtree again; the exact entry
                    // count reveals that.
                    if (::symlinkat("file-000.txt", dfd, "link-to-file") != 0 ||
                        ::symlinkat("..", dfd, "link-to-dir") != 0)
                        die("symlink in " + d2);
                    ::close(dfd);
                }
        }
        return m_walk;
    }
    static constexpr std::uintmax_t walk_entries = 20 + 20 * 20 + 20 * 20 * 250;
    // In each of the 400 directories k runs from 0 to 247: three full cycles of 0 to 63 (2016
    // each) and a last part of 0 to 55 (1540), so 7588 octets, or 3,035,200 in all. Links add
    // nothing.
    static constexpr std::uintmax_t walk_bytes = 20 * 20 * (3 * (63 * 64 / 2) + (55 * 56 / 2));

    // A tree of exactly 20,000 entries: the root, 20 directories, 19,979 files.
    std::string build_removal_tree() {
        const std::string top = root() + "/removal";
        make_dir(top);
        char name[32];
        // 20 * 999 would be 19,980, one too many, so this counter leaves the last directory with
        // 998 files.
        int files = 19979;
        for (int i = 0; i < 20; ++i) {
            const std::string d = top + "/d" + std::to_string(i);
            make_dir(d);
            const int dfd = open_dir(d);
            for (int k = 0; k < 999 && files > 0; ++k, --files) {
                std::snprintf(name, sizeof name, "f%04d", k);
                make_file(dfd, name, 0);
            }
            ::close(dfd);
        }
        return top;
    }

    // 256 MiB of patterned bytes.
    const std::string& copy_source() {
        if (m_copy_source.empty()) {
            m_copy_source = root() + "/copy-source";
            const int fd =
                ::open(m_copy_source.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
            std::vector<char> block(1 << 20);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 131 + (i >> 11));
            for (int i = 0; i < 256; ++i)
                if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                    die("write copy source");
            ::close(fd);
        }
        return m_copy_source;
    }
    // Matches the 256 blocks of 1 MiB written above; copy_file_bench compares the size of the copy
    // with it, so change both together.
    static constexpr off_t copy_size = off_t(256) << 20;

    // <root>/canon/a/b/c/x/e/f with <root>/canon/a/b/c/lnk -> x.
    const std::string& canonical_base() {
        if (m_canon.empty()) {
            m_canon = root() + "/canon";
            std::string d = m_canon;
            // d grows by one suffix per step, and the empty first one creates the base itself. The
            // parents therefore exist before their children.
            for (const char* e : {"", "/a", "/b", "/c", "/x", "/e", "/f"})
                make_dir(d += e);
            if (::symlink("x", (m_canon + "/a/b/c/lnk").c_str()) != 0)
                die("symlink lnk");
        }
        return m_canon;
    }

private:
    std::string m_root, m_listing, m_walk, m_copy_source, m_canon;
};

// A function-local static: created on first use and destroyed at normal exit, including an exit
// through die().
fixtures& fixture() {
    static fixtures f;
    return f;
}

//
// Listing and walking.
//

void list_korvo(benchmark::State& state) {
    const fs::path dir(fixture().listing());
    for (auto _ : state) {
        std::size_t n = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            benchmark::DoNotOptimize(e.path());
            ++n;
        }
        // The count proves that the whole directory was read; a wrong one marks the run as failed
        // instead of reporting a time for less work.
        if (n != 100000)
            state.SkipWithError("wrong entry count");
    }
}

void list_std(benchmark::State& state) {
    const sfs::path dir(fixture().listing());
    for (auto _ : state) {
        std::size_t n = 0;
        for (const sfs::directory_entry& e : sfs::directory_iterator(dir)) {
            benchmark::DoNotOptimize(e.path());
            ++n;
        }
        if (n != 100000)
            state.SkipWithError("wrong entry count");
    }
}

void list_floor(benchmark::State& state) {
    const std::string& dir = fixture().listing();
    for (auto _ : state) {
        std::size_t n = 0;
        DIR* d = ::opendir(dir.c_str());
        // The prefix is written once. Each entry cuts the string back to base and appends its
        // name, so the full path that the iterators offer is produced without a new string per
        // entry.
        std::string entry = dir + '/';
        const std::size_t base = entry.size();
        while (const dirent* r = ::readdir(d)) {
            if (r->d_name[0] == '.' &&
                (r->d_name[1] == 0 || (r->d_name[1] == '.' && r->d_name[2] == 0)))
                continue;
            entry.resize(base);
            entry += r->d_name;
            benchmark::DoNotOptimize(entry);
            ++n;
        }
        ::closedir(d);
        if (n != 100000)
            state.SkipWithError("wrong entry count");
    }
}

// Every entry's link status, and the size of each regular file.
void walk_korvo(benchmark::State& state) {
    const fs::path dir(fixture().walk());
    for (auto _ : state) {
        std::uintmax_t n = 0, bytes = 0;
        for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
            // The entry keeps the size of its lstat: no second call.
            if (fs::is_regular_file(it->symlink_status()))
                bytes += it->file_size();
            ++n;
        }
        if (n != fixtures::walk_entries || bytes != fixtures::walk_bytes)
            state.SkipWithError("wrong walk");
    }
}

void walk_std(benchmark::State& state) {
    const sfs::path dir(fixture().walk());
    for (auto _ : state) {
        std::uintmax_t n = 0, bytes = 0;
        for (const sfs::directory_entry& e : sfs::recursive_directory_iterator(dir)) {
            // The link status reports a link as a link, so "link-to-file" is counted as an entry
            // but adds no size, as walk_bytes expects.
            if (sfs::is_regular_file(e.symlink_status()))
                bytes += e.file_size();
            ++n;
        }
        if (n != fixtures::walk_entries || bytes != fixtures::walk_bytes)
            state.SkipWithError("wrong walk");
    }
}

// Takes over dfd: fdopendir makes it part of the stream and closedir closes it, but until then it
// still serves as the base for fstatat and openat. The totals are added to n and bytes, which the
// recursion shares.
void walk_floor_dir(int dfd, std::uintmax_t& n, std::uintmax_t& bytes) {
    DIR* d = ::fdopendir(dfd);
    while (const dirent* r = ::readdir(d)) {
        const char* name = r->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        ++n;
        struct stat st;
        // Without AT_SYMLINK_NOFOLLOW, "link-to-dir" would look like a directory and
        // "link-to-file" would add its target's size.
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            bytes += static_cast<std::uintmax_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                walk_floor_dir(sub, n, bytes);
        }
    }
    ::closedir(d);
}

void walk_floor(benchmark::State& state) {
    const std::string& dir = fixture().walk();
    for (auto _ : state) {
        std::uintmax_t n = 0, bytes = 0;
        // The directory is opened anew in each iteration because the walk closes the descriptor it
        // is given.
        walk_floor_dir(open_dir(dir), n, bytes);
        if (n != fixtures::walk_entries || bytes != fixtures::walk_bytes)
            state.SkipWithError("wrong walk");
    }
}

//
// Operations that change the disk: timed by hand, the preparation left out.
//

template <class Prepare, class Body>
void timed(benchmark::State& state, Prepare prepare, Body body) {
    // prepare() runs before every body() and outside the two clock readings. Nothing runs after
    // the last body(), so its result is still on disk for the caller to check. The workload must
    // be registered with manual_time set, since that is what makes the library use
    // SetIterationTime.
    for (auto _ : state) {
        prepare();
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Returns how many entries were removed below dfd, not counting the directory itself, which the
// caller removes by name. Like walk_floor_dir it takes over the descriptor.
std::uintmax_t remove_floor_dir(int dfd) {
    std::uintmax_t n = 0;
    DIR* d = ::fdopendir(dfd);
    while (const dirent* r = ::readdir(d)) {
        const char* name = r->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat st;
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                n += remove_floor_dir(sub);
            // Comes after the recursion because AT_REMOVEDIR succeeds only on an empty directory.
            if (::unlinkat(dfd, name, AT_REMOVEDIR) == 0)
                ++n;
        } else if (::unlinkat(dfd, name, 0) == 0) {
            ++n;
        }
    }
    ::closedir(d);
    return n;
}

// Variant 0 is korvo, 1 is std and anything else the floor, the order of workload::variants. top
// is filled in by the untimed step and read by the timed one.
void remove_all_bench(benchmark::State& state, int variant) {
    std::string top;
    timed(
        state, [&] { top = fixture().build_removal_tree(); },
        [&] {
            std::uintmax_t n = 0;
            if (variant == 0) {
                n = fs::remove_all(top);
            } else if (variant == 1) {
                n = sfs::remove_all(top);
            } else {
                // The recursion counts 19,979 files and 20 directories; the root removed below
                // makes it 20,000, the number that both remove_all functions return.
                n = remove_floor_dir(open_dir(top));
                if (::rmdir(top.c_str()) == 0)
                    ++n;
            }
            if (n != 20000)
                state.SkipWithError("wrong removal count");
        });
}

void copy_floor(const char* from, const char* to) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(in, &st);
    // The target takes the source's mode, less the umask. O_EXCL makes an existing target an
    // error, so copy_file_bench must unlink it before each copy.
    const int out = ::open(to, O_CREAT | O_WRONLY | O_TRUNC | O_EXCL | O_CLOEXEC, st.st_mode);
    if (in < 0 || out < 0)
        die("copy floor open");
    std::unique_ptr<char[]> buf(new char[65536]);
    for (;;) {
        const ssize_t r = ::read(in, buf.get(), 65536);
        if (r <= 0)
            break;
        // write may take fewer octets than offered, so the rest of the buffer is offered again
        // until all r octets are out.
        for (ssize_t w = 0; w < r;) {
            const ssize_t k = ::write(out, buf.get() + w, static_cast<std::size_t>(r - w));
            if (k <= 0)
                die("copy floor write");
            w += k;
        }
    }
    ::close(in);
    ::close(out);
}

void copy_file_bench(benchmark::State& state, int variant) {
    const std::string& from = fixture().copy_source();
    const std::string to = fixture().root() + "/copy-target";
    // Without the unlink, every copy after the first would fail, since copy_file without options
    // treats an existing target as an error.
    timed(
        state, [&] { ::unlink(to.c_str()); },
        [&] {
            if (variant == 0)
                fs::copy_file(from, to);
            else if (variant == 1)
                sfs::copy_file(from, to);
            else
                copy_floor(from.c_str(), to.c_str());
        });
    // Looks at the copy left by the last iteration, then removes it so that the next variant
    // starts without a target.
    struct stat st;
    if (::stat(to.c_str(), &st) != 0 || st.st_size != fixtures::copy_size)
        state.SkipWithError("wrong copy");
    ::unlink(to.c_str());
}

std::string chain_path() {
    std::string p = fixture().root() + "/chain";
    for (int i = 1; i <= 12; ++i)
        p += "/level" + std::to_string(i);
    return p;
}

// Works from the deepest level up, as rmdir needs empty directories, and shortens its own copy of
// the path. Twelve steps match the levels of chain_path, so "/chain" itself stays. Missing levels
// are passed over, which lets it run before anything has been created.
void remove_chain(std::string p) {
    for (int i = 0; i < 12; ++i) {
        ::rmdir(p.c_str());
        p.erase(p.rfind('/'));
    }
}

void create_floor(const std::string& p) {
    std::string prefix;
    prefix.reserve(p.size());
    // Tries each prefix from the top down: for "/tmp/x" that is "/tmp", then "/tmp/x". Starting at
    // 1 skips the leading separator, and running up to p.size() includes the last level. EEXIST is
    // the normal answer for the ancestors that are already there.
    for (std::size_t i = 1; i <= p.size(); ++i)
        if (i == p.size() || p[i] == '/') {
            prefix.assign(p, 0, i);
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
                die("mkdir " + prefix);
        }
}

void create_directories_bench(benchmark::State& state, int variant) {
    // The parent of the chain is made up front and stays, so each iteration creates exactly the 12
    // levels. make_dir accepts it when the function runs again.
    make_dir(fixture().root() + "/chain");
    const std::string p = chain_path();
    timed(
        state, [&] { remove_chain(p); },
        [&] {
            if (variant == 0)
                fs::create_directories(p);
            else if (variant == 1)
                sfs::create_directories(p);
            else
                create_floor(p);
        });
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        state.SkipWithError("chain not created");
    remove_chain(p);
}

std::string canonical_input() {
    // Mixes ".", ".." and the link lnk -> x; it resolves to <root>/canon/a/b/c/x/e/f.
    return fixture().canonical_base() + "/a/./b/../b/c/lnk/e/./f";
}

void canonical_korvo(benchmark::State& state) {
    const fs::path p(canonical_input());
    for (auto _ : state)
        benchmark::DoNotOptimize(fs::canonical(p));
}

void canonical_std(benchmark::State& state) {
    const sfs::path p(canonical_input());
    for (auto _ : state)
        benchmark::DoNotOptimize(sfs::canonical(p));
}

void canonical_floor(benchmark::State& state) {
    const std::string p = canonical_input();
    // With a buffer supplied by the caller, realpath does not allocate its result; the buffer must
    // hold PATH_MAX octets.
    char buf[PATH_MAX];
    for (auto _ : state)
        benchmark::DoNotOptimize(::realpath(p.c_str(), buf));
}

// Compares with realpath's answer, not a fixed string, because the temporary directory may itself
// be reached through links. It also builds the fixture before any timing.
void verify_canonical() {
    char buf[PATH_MAX];
    const std::string p = canonical_input();
    check(::realpath(p.c_str(), buf) != nullptr, "realpath of the canonical input");
    check(fs::canonical(p).native() == buf, "korvo's canonical agrees with realpath");
    check(sfs::canonical(p).native() == buf, "std's canonical agrees with realpath");
}

//
// Registration.
//

struct workload {
    const char* name;
    // The position is the meaning: register_rounds pairs these with variant_names by index and
    // skips an empty function.
    std::function<void(benchmark::State&)> variants[3]; // korvo, std, floor; empty: none
    // Must be true for a workload that runs through timed(), and false for the others, which never
    // set an iteration time.
    bool manual_time;
    double min_time;
};

std::vector<workload> workloads() {
    // The numbers passed by the lambdas must agree with their position in the list, or a time
    // would be reported under the wrong name. The two workloads with {} have no floor counterpart.
    return {
        {"decomposition", {decompose<fs::path>, decompose<sfs::path>, decompose_floor}, false, 0.2},
        {"iteration_comparison",
         {iterate_compare<fs::path>, iterate_compare<sfs::path>, iterate_compare_floor},
         false,
         0.2},
        {"construct_iterate",
         {construct_iterate<fs::path>, construct_iterate<sfs::path>, construct_iterate_floor},
         false,
         0.2},
        {"lexically_normal", {normal<fs::path>, normal<sfs::path>, {}}, false, 0.2},
        {"lexically_relative", {relative<fs::path>, relative<sfs::path>, {}}, false, 0.2},
        {"listing_100k", {list_korvo, list_std, list_floor}, false, 0.3},
        {"walk_100k_sizes", {walk_korvo, walk_std, walk_floor}, false, 0.3},
        {"remove_all_20k",
         {[](benchmark::State& s) { remove_all_bench(s, 0); },
          [](benchmark::State& s) { remove_all_bench(s, 1); },
          [](benchmark::State& s) { remove_all_bench(s, 2); }},
         true,
         0.1},
        {"copy_file_256MiB",
         {[](benchmark::State& s) { copy_file_bench(s, 0); },
          [](benchmark::State& s) { copy_file_bench(s, 1); },
          [](benchmark::State& s) { copy_file_bench(s, 2); }},
         true,
         0.2},
        {"create_directories_12",
         {[](benchmark::State& s) { create_directories_bench(s, 0); },
          [](benchmark::State& s) { create_directories_bench(s, 1); },
          [](benchmark::State& s) { create_directories_bench(s, 2); }},
         true,
         0.1},
        {"canonical", {canonical_korvo, canonical_std, canonical_floor}, false, 0.2},
        {"widen_1MiB", {widen_korvo, widen_std, widen_floor}, false, 0.2},
        {"narrow_1MiB", {narrow_korvo, narrow_std, narrow_floor}, false, 0.2},
    };
}

void register_rounds(int rounds) {
    static const char* const variant_names[3] = {"korvo", "std", "floor"};
    static const std::vector<workload> all = workloads();
    for (int r = 0; r < rounds; ++r)
        for (const workload& w : all)
            for (int k = 0; k < 3; ++k) {
                // Round 0 runs korvo, std, floor; round 1 std, floor, korvo; round 2 floor, korvo,
                // std. Over three rounds each variant takes each place once, so drift or cache
                // effects do not always favour the same one.
                const int v = (k + r) % 3;
                if (!w.variants[v])
                    continue;
                // Gives names such as "listing_100k/korvo/round:1", which keep workload, variant
                // and round apart in the output.
                const std::string name = std::string(w.name) + "/" + variant_names[v] +
                                         "/round:" + std::to_string(r + 1);
                auto* b = benchmark::RegisterBenchmark(name.c_str(), w.variants[v]);
                b->Unit(benchmark::kMicrosecond)->MinTime(w.min_time);
                // Both choices measure elapsed time rather than processor time, so waiting for the
                // disk counts.
                if (w.manual_time)
                    b->UseManualTime();
                else
                    b->UseRealTime();
            }
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 1;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        // The option is taken out of argv here, since the benchmark library would report it as
        // unrecognized. Text that is not a number reads as 0 and is raised to 1; if the option is
        // repeated, the last one counts.
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // The floor converts with the C library under a UTF-8 locale.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8") && !std::setlocale(LC_CTYPE, "C.utf8"))
        die("no C.UTF-8 locale");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The checks come after the locale is set, which verify_utf8 needs, and before any benchmark
    // runs, so a disagreement between variants stops the program before a time is printed.
    verify_lexical();
    verify_utf8();
    verify_canonical();
    register_rounds(rounds);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the fixtures before returning; the destructor then has nothing left to do.
    fixture().remove();
    return 0;
}
