// SPDX-License-Identifier: MIT (see LICENSE)
// Removes files and whole trees, as rm -rf does.
//
// korvo_rm [-v] [-j N] PATH...
//   -v    tell how many entries each PATH held    -j N  remove on N threads
// A PATH that is not there is passed over. A tree is removed through directory descriptors, so a
// directory swapped for a link while it is removed never leads the removal out of the tree; a
// link is removed itself, never followed. A PATH that cannot be removed whole is reported and the
// others go on; the exit status is then 1.
#include <korvo/filesystem.hpp>

#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>

namespace fs = korvo::filesystem;
using korvo::system::error_code;

namespace {

const char* const usage_line = "usage: korvo_rm [-v] [-j N] PATH...\n";

// The thread count of -j: one to four digits.
bool parse_count(const char* text, unsigned& n) {
    const std::string digits = text;
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = static_cast<unsigned>(std::stoul(digits));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::cout << usage_line
                  << "Removes each PATH and everything below it; a PATH that is not there is\n"
                     "passed over, one that cannot be removed whole is reported (status 1).\n"
                     "  -v    tell how many entries each PATH held\n"
                     "  -j N  remove on N threads\n";
        return 0;
    }
    bool verbose = false;
    unsigned threads = 1;
    int opt;
    while ((opt = ::getopt(argc, argv, "vj:")) != -1) {
        switch (opt) {
        case 'v':
            verbose = true;
            break;
        case 'j':
            if (parse_count(optarg, threads))
                break;
            [[fallthrough]];
        default:
            std::cerr << usage_line;
            return 2;
        }
    }
    if (optind == argc) {
        std::cerr << usage_line;
        return 2;
    }
    int status = 0;
    for (int i = optind; i < argc; ++i) {
        const fs::path p = argv[i];
        error_code ec;
        const std::uintmax_t removed = fs::remove_all(p, {}, threads, ec);
        if (ec) {
            std::cerr << "korvo_rm: " << p.string() << ": " << ec.message() << '\n';
            status = 1;
        } else if (verbose) {
            std::cout << removed << '\t' << p.string() << '\n';
        }
    }
    return status;
}
