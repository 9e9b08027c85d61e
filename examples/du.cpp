// SPDX-License-Identifier: MIT (see LICENSE)
// Disk usage of each path given, default ".", as du -s reports it.
//
// korvo_du [--apparent-size] [PATH...]
// Prints "<size>\t<path>" per path: the storage allocated to every entry at and under it, in
// KiB rounded up, or with --apparent-size the sum of their sizes in bytes (as du -sb). Every
// entry counts, directories and symbolic links too; links are not followed, and a file with
// several names counts once, also across paths (a path counted already prints no line). Each entry
// costs one system call (its metadata, relative to the directory being listed). Directories that
// cannot be entered or read are reported on stderr and passed over; the exit status is then 1.
// While stderr is a terminal a progress line is redrawn there in place.
#include <korvo/filesystem.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = korvo::filesystem;
using korvo::system::error_code;

namespace {

// "N entries, B bytes" on stderr, redrawn at most ten times a second, only on a terminal.
class progress {
public:
    void update(std::uintmax_t entries, std::uintmax_t bytes) {
        if (!m_enabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (m_width > 0 && now - m_drawn < std::chrono::milliseconds(100))
            return;
        m_drawn = now;
        const std::string line =
            std::to_string(entries) + " entries, " + std::to_string(bytes) + " bytes";
        std::cerr << '\r' << line;
        m_width = line.size();
    }
    // Erases the line, so that what is printed next starts on a clean one.
    void clear() {
        if (m_width > 0)
            std::cerr << '\r' << std::string(m_width, ' ') << '\r';
        m_width = 0;
    }

private:
    const bool m_enabled = isatty(STDERR_FILENO) == 1;
    std::chrono::steady_clock::time_point m_drawn;
    std::string::size_type m_width = 0; // of the line on screen; 0 when none is
};

progress bar;

bool apparent = false;
// The files with several names already counted, and the paths given, by device and inode.
std::set<std::pair<std::uintmax_t, std::uintmax_t>> counted;

bool first_time(const fs::file_metadata& m) {
    return counted.insert({m.device, m.inode}).second;
}

// Whether the entry counts: not a further name of a file, nor a directory, counted already.
bool counts(const fs::file_metadata& m) {
    return (m.type != fs::directory_file && m.hard_links < 2) || first_time(m);
}

std::uintmax_t size_of(const fs::file_metadata& m) {
    return apparent ? m.size : m.allocated;
}

int help() {
    std::cout << "usage: korvo_du [--apparent-size] [PATH...]\n"
                 "Prints \"<size>\\t<path>\" for each PATH (default \".\"), as du -s does: the\n"
                 "storage allocated to every entry at and under it, in KiB rounded up; with\n"
                 "--apparent-size the sum of their sizes in bytes, as du -sb. Symbolic links are\n"
                 "never followed, a PATH that is one included; a file with several names counts\n"
                 "once, also across PATHs (a PATH counted already prints no line).\n"
                 "Unreadable directories are reported and passed over (status 1).\n";
    return 0;
}

void report(const fs::path& p, const error_code& ec) {
    bar.clear();
    std::cerr << "korvo_du: " << p.string() << ": " << ec.message() << " (" << ec << ")\n";
}

// Advances the walk, reporting each directory it cannot enter or read and going on past it.
// Returns false when it had to report.
bool step(fs::recursive_directory_iterator& it) {
    bool ok = true;
    for (;;) {
        try {
            ++it;
            return ok;
        } catch (const fs::filesystem_error& e) {
            ok = false;
            if (e.path1().empty()) {
                // A failed descent: the walk stays on that directory and would try it again.
                report(it->path(), e.code());
                it.disable_recursion_pending();
            } else {
                // A failed read, naming its directory: the next step leaves that directory.
                report(e.path1(), e.code());
            }
        }
    }
}

// Adds the sizes of root (whose own metadata is m) and of everything under it to bytes; false
// when something was reported.
bool usage(const fs::path& root, const fs::file_metadata& m, std::uintmax_t& bytes) {
    bytes += size_of(m);
    if (m.type != fs::directory_file)
        return true;

    error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    if (ec) {
        report(root, ec);
        return false;
    }
    bool ok = true;
    std::uintmax_t entries = 0;
    for (const fs::recursive_directory_iterator end; it != end;) {
        // One call per entry; the walk's descent decision reuses the status it brings. A
        // directory counted under an earlier path is not entered again.
        const fs::file_metadata m = it->symlink_metadata();
        if (counts(m))
            bytes += size_of(m);
        else if (m.type == fs::directory_file)
            it.disable_recursion_pending();
        bar.update(++entries, bytes);
        if (!step(it))
            ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return help();
        if (std::strcmp(argv[i], "--apparent-size") == 0)
            apparent = true;
        else
            args.push_back(argv[i]);
    }
    if (args.empty())
        args.push_back(".");
    int status = 0;
    for (const std::string& arg : args) {
        try {
            error_code ec;
            const fs::file_metadata m = fs::symlink_metadata(arg, ec);
            if (ec) {
                report(arg, ec); // nothing to count, no total: as du does
                status = 1;
                continue;
            }
            if (!counts(m))
                continue; // counted already, under an earlier path: no line, as du does
            std::uintmax_t bytes = 0;
            if (!usage(arg, m, bytes))
                status = 1;
            bar.clear();
            std::cout << (apparent ? bytes : (bytes + 1023) / 1024) << '\t' << arg << '\n';
        } catch (const fs::filesystem_error& e) {
            bar.clear();
            std::cerr << "korvo_du: " << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}
