// SPDX-License-Identifier: MIT (see LICENSE)
// Copies a file or a whole tree with copy_options, drawing a progress bar on a terminal.
//
// korvo_copy [-r] [-n | -f | -u] [-P] [-p] [-j N] SOURCE TARGET
//   -r  copy directories with everything below them     -P  copy symbolic links as links
//   -n  keep existing files   -f  overwrite them   -u  overwrite only older ones
//   -p  keep times, and owners where allowed            -j N  copy the files on N threads
// Without -n, -f or -u an existing target file is refused. The tree is read and written through
// directory descriptors, so a directory swapped for a link in the target is never written
// through. An entry of the tree that cannot be copied is reported and passed over; the exit
// status is then 1. While stderr is a terminal a bar shows the bytes copied of the source's
// total.
#include <korvo/filesystem.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

namespace fs = korvo::filesystem;
using korvo::system::error_code;

namespace {

// The bytes below root that a copy moves: the regular files' sizes, links not followed.
std::uintmax_t total_bytes(const fs::path& root) {
    error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec)))
        return fs::is_regular_file(root, ec) ? fs::file_size(root, ec) : 0;
    std::uintmax_t total = 0;
    for (fs::recursive_directory_iterator it(root, fs::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        if (fs::is_regular_file(it->symlink_status(ec)))
            total += it->file_size(ec);
    return total;
}

// "[#####.....]  42%  name", redrawn at most ten times a second.
class progress_bar {
public:
    explicit progress_bar(std::uintmax_t total) : m_total(total ? total : 1) {}

    bool operator()(const fs::path& entry, std::uintmax_t bytes) {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_drawn < std::chrono::milliseconds(100))
            return true; // keep copying
        m_drawn = now;
        const std::uintmax_t percent = bytes >= m_total ? 100 : bytes * 100 / m_total;
        std::string line =
            "\r[" + std::string(percent / 5, '#') + std::string(20 - percent / 5, '.');
        line += "] " + std::to_string(percent) + "%  " + entry.filename().string();
        std::cerr << line.substr(0, 79) << "\x1b[K" << std::flush;
        return true;
    }

private:
    std::uintmax_t m_total;
    std::chrono::steady_clock::time_point m_drawn;
};

int usage() {
    std::cerr << "usage: korvo_copy [-r] [-n | -f | -u] [-P] [-p] [-j N] SOURCE TARGET\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << "usage: korvo_copy [-r] [-n | -f | -u] [-P] [-p] [-j N] SOURCE TARGET\n"
                     "Copies SOURCE to TARGET; without -n, -f or -u an existing target file is\n"
                     "refused. An entry that cannot be copied is reported and passed over\n"
                     "(status 1).\n"
                     "  -r  copy directories with everything below them\n"
                     "  -n  keep existing files   -f  overwrite them   -u  overwrite older ones\n"
                     "  -P  copy symbolic links as links\n"
                     "  -p  keep times, and owners where allowed\n"
                     "  -j N  copy the files on N threads\n";
        return 0;
    }
    fs::copy_options options = fs::copy_options::none;
    unsigned threads = 1;
    int opt;
    while ((opt = ::getopt(argc, argv, "rnfuPpj:")) != -1) {
        switch (opt) {
        case 'r':
            options |= fs::copy_options::recursive;
            break;
        case 'n':
            options |= fs::copy_options::skip_existing;
            break;
        case 'f':
            options |= fs::copy_options::overwrite_existing;
            break;
        case 'u':
            options |= fs::copy_options::update_existing;
            break;
        case 'P':
            options |= fs::copy_options::copy_symlinks;
            break;
        case 'p':
            options |= fs::copy_options::preserve_times | fs::copy_options::preserve_owner |
                       fs::copy_options::skip_owner_errors;
            break;
        case 'j': {
            const std::string n = optarg;
            if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos)
                return usage();
            threads = static_cast<unsigned>(std::stoul(n));
            break;
        }
        default:
            return usage();
        }
    }
    if (argc - optind != 2)
        return usage();
    const fs::path from = argv[optind], to = argv[optind + 1];

    // Each entry that fails is told and passed over.
    bool failed = false;
    const bool on_terminal = isatty(STDERR_FILENO) == 1;
    const fs::copy_error_handler tell = [&](const fs::path& f, const fs::path& t,
                                            const error_code& code) {
        if (on_terminal)
            std::cerr << "\r\x1b[K";
        std::cerr << "korvo_copy: " << f.string() << " -> " << t.string() << ": " << code.message()
                  << '\n';
        failed = true;
        return true;
    };
    error_code ec;
    if (on_terminal) {
        progress_bar bar(total_bytes(from));
        fs::copy(from, to, options, fs::progress_observer(bar), tell, threads, ec);
        std::cerr << "\r\x1b[K";
    } else {
        fs::copy(from, to, options, {}, tell, threads, ec);
    }
    if (ec) {
        // Copying into a directory that is not there yet, a refused existing file, ...
        std::cerr << "korvo_copy: " << from.string() << " -> " << to.string() << ": "
                  << ec.message() << '\n';
        return 1;
    }
    return failed ? 1 : 0;
}
