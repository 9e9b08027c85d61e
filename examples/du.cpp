// SPDX-License-Identifier: MIT (see LICENSE)
// Disk usage: the apparent size of the regular files under each path given, default ".".
//
// Prints "<bytes>\t<path>" per path, the sum of the regular files' sizes; symbolic links are
// neither followed nor counted, and directories' own sizes are not counted (du counts them). A
// file with several hard links is counted once per name (du counts it once).
// Directories that cannot be entered or read are reported on stderr and passed over; the exit
// status is then 1. While stderr is a terminal a progress line is redrawn there in place.
#include <korvo/filesystem.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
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
        << "usage: korvo_du [PATH...]\n"
           "Prints \"<bytes>\\t<path>\" for each PATH (default \".\"): the apparent sizes of the\n"
           "regular files at and under it. It differs from du -sb, which counts every entry:\n"
           "  - only regular-file bytes: directories, symbolic links, FIFOs, sockets and\n"
           "    devices add nothing (du -sb adds each one's own size);\n"
           "  - symbolic links are never followed, a PATH that is one included;\n"
           "  - a file with several hard links counts once per name (du -sb: once).\n"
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

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h"))
        return help();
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
            if (!usage(arg, st, bytes))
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
