// SPDX-License-Identifier: MIT (see LICENSE)
// Disk usage: the apparent size of the regular files under each path given, default ".".
//
// Prints "<bytes>\t<path>" per path, the sum of the regular files' sizes; symbolic links are
// neither followed nor counted, and directories' own sizes are not counted (du counts them). A
// file with several hard links is counted once per name (du counts it once).
// Directories that cannot be entered or read are reported on stderr and passed over; the exit
// status is then 1. While stderr is a terminal a progress line is redrawn there in place.
//
//     korvo_du [-j N] [PATH...]
//
// With -j N the tree is walked by walk() over N threads, its directories listed in parallel and
// each file's size read relative to its directory; a failure other than a denied permission then
// ends the walk of that path, reported (status 1), and a directory that may not be read is passed
// over without a report. No progress line is drawn then.
#include <korvo/filesystem.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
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

int help() {
    std::cout
        << "usage: korvo_du [-j N] [PATH...]\n"
           "Prints \"<bytes>\\t<path>\" for each PATH (default \".\"): the apparent sizes of the\n"
           "regular files at and under it. It differs from du -sb, which counts every entry:\n"
           "  - only regular-file bytes: directories, symbolic links, FIFOs, sockets and\n"
           "    devices add nothing (du -sb adds each one's own size);\n"
           "  - symbolic links are never followed, a PATH that is one included;\n"
           "  - a file with several hard links counts once per name (du -sb: once).\n"
           "Unreadable directories are reported and passed over (status 1).\n"
           "-j N walks on N threads; a failure other than a denied permission then ends the\n"
           "walk of that PATH (status 1), and unreadable directories pass without a report.\n";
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

// Adds the sizes of the regular files at and under root, whose own status is st, to bytes;
// false when something was reported.
bool usage(const fs::path& root, fs::file_status st, std::uintmax_t& bytes) {
    if (fs::is_regular_file(st))
        bytes += fs::file_size(root);
    if (!fs::is_directory(st))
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
        // One lstat per entry, whose size comes with it; the walk's descent decision reuses it.
        if (fs::is_regular_file(it->symlink_status()))
            bytes += it->file_size();
        bar.update(++entries, bytes);
        if (!step(it))
            ok = false;
    }
    return ok;
}

// The same over `threads` threads with walk(); false when something was reported.
bool parallel_usage(const fs::path& root, fs::file_status st, unsigned threads,
                    std::uintmax_t& bytes) {
    if (fs::is_regular_file(st))
        bytes += fs::file_size(root);
    if (!fs::is_directory(st))
        return true;
    fs::walk_options o;
    o.threads = threads;
    o.skip_permission_denied = true;
    std::atomic<std::uintmax_t> sum{0};
    error_code ec;
    fs::walk(
        root, o,
        [&](const fs::walk_entry& e) {
            error_code size_ec;
            if (e.type() == fs::regular_file ||
                (e.type() == fs::status_unavailable && e.is_regular_file(size_ec))) {
                const std::uintmax_t n = e.file_size(size_ec);
                if (!size_ec)
                    sum.fetch_add(n, std::memory_order_relaxed);
            }
        },
        ec);
    bytes += sum.load();
    if (ec) {
        report(root, ec);
        return false;
    }
    return true;
}

int usage_error() {
    std::cerr << "usage: korvo_du [-j N] [PATH...]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h"))
        return help();
    unsigned threads = 0; // 0: the recursive iterator
    if (!args.empty() && args[0].compare(0, 2, "-j") == 0) {
        std::string n = args[0].substr(2);
        args.erase(args.begin());
        if (n.empty()) {
            if (args.empty())
                return usage_error();
            n = args[0];
            args.erase(args.begin());
        }
        if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(n.c_str()) == 0)
            return usage_error();
        threads = static_cast<unsigned>(std::atoi(n.c_str()));
    }
    if (args.empty())
        args.push_back(".");
    int status = 0;
    for (const std::string& arg : args) {
        try {
            error_code ec;
            const fs::file_status st = fs::symlink_status(arg, ec);
            if (ec) {
                report(arg, ec); // nothing to count, no total: as du does
                status = 1;
                continue;
            }
            std::uintmax_t bytes = 0;
            if (!(threads ? parallel_usage(arg, st, threads, bytes) : usage(arg, st, bytes)))
                status = 1;
            bar.clear();
            std::cout << bytes << '\t' << arg << '\n';
        } catch (const fs::filesystem_error& e) {
            bar.clear();
            std::cerr << "korvo_du: " << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}
