// SPDX-License-Identifier: MIT (see LICENSE)
// Finds the files below a directory by name pattern, extension or type, printed as find prints
// them: the directory as given, then the names below it.
//
//     korvo_find [DIR [PATTERN]] [-name PATTERN] [-ext .EXT] [-type f|d|l] [-mindepth N]
//                [-maxdepth N] [-j N]
//
// PATTERN is a shell pattern matched against the file name as fnmatch matches it ('*' matches a
// leading '.' too); a second word before the options is one too. .EXT is the file name's last
// extension, dot included ("" for none); -type looks at the entry itself, not following links.
// Every condition given must hold. DIR, by default ".", is not listed itself. Directories that
// may not be opened for lack of permission are passed over without a word; other failures are
// reported and passed over (status 1). -mindepth and -maxdepth count as find counts (DIR's
// entries are at depth 1); with them or -j the walk is walk()'s, spread over N threads with -j
// (the output then in no particular order), and a failure other than a denied permission ends
// it (status 1).
#include <korvo/filesystem.hpp>

#include <fnmatch.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace fs = korvo::filesystem;

namespace {

struct query {
    fs::path start = ".";
    const char* name = nullptr;                  // a pattern, or none
    const char* ext = nullptr;                   // an extension, or none
    fs::file_type type = fs::status_unavailable; // status_unavailable: any type
    int min_depth = 1;
    int max_depth = INT_MAX;
    unsigned threads = 0; // 0: the recursive iterator
};

// The entry's own type: the one its listing gave, else an lstat.
fs::file_type own_type(const fs::directory_entry& e) {
    korvo::system::error_code ec; // a status that cannot be read matches no type
    return e.symlink_status(ec).type();
}
fs::file_type own_type(const fs::walk_entry& e) {
    korvo::system::error_code ec;
    return e.type() != fs::status_unavailable ? e.type() : e.symlink_status(ec).type();
}

template <class Entry>
bool matches(const query& q, const Entry& e) {
    // Names first: they cost nothing, the type may cost an lstat.
    const fs::path name = e.path().filename();
    if (q.name && fnmatch(q.name, name.c_str(), 0) != 0)
        return false;
    if (q.ext && name.extension().string() != q.ext)
        return false;
    return q.type == fs::status_unavailable || own_type(e) == q.type;
}

// Whole decimal digits only.
bool number(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::atoi(text.c_str());
    return true;
}

// The walk of walk(), on q.threads threads.
int find_by_walk(const query& q) {
    fs::walk_options o;
    o.min_depth = std::max(q.min_depth, 1);
    o.max_depth = q.max_depth;
    o.skip_permission_denied = true;
    o.threads = q.threads;
    std::mutex out;
    korvo::system::error_code ec;
    fs::walk(
        q.start, o,
        [&](const fs::walk_entry& e) {
            if (!matches(q, e))
                return;
            std::lock_guard<std::mutex> lock(out);
            std::cout << e.path().string() << '\n';
        },
        ec);
    if (ec) {
        std::cerr << "korvo_find: " << q.start.string() << ": " << ec.message() << '\n';
        return 1;
    }
    return 0;
}

const char* const usage_line =
    "usage: korvo_find [DIR [PATTERN]] [-name PATTERN] [-ext .EXT] [-type f|d|l] [-mindepth N]\n"
    "                  [-maxdepth N] [-j N]\n";

int usage() {
    std::cerr << usage_line;
    return 2;
}

int help() {
    std::cout
        << usage_line
        << "Prints the paths below DIR (default \".\") whose entries meet every condition, as\n"
           "find prints them: DIR as given, then the names below it; DIR is not listed.\n"
           "  PATTERN, -name PATTERN  the file name matches the shell pattern\n"
           "  -ext .EXT               the file name's last extension is .EXT (\"\" for none)\n"
           "  -type f|d|l             a regular file, directory or symbolic link (links are\n"
           "                          not followed)\n"
           "  -mindepth N, -maxdepth N  only entries at these depths (DIR's entries: 1)\n"
           "  -j N                    walk on N threads (the output in no particular order)\n"
           "Unreadable directories are passed over; other failures are reported (status 1).\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    query q;
    int n = 0;
    int i = 1;
    if (i < argc && (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h"))
        return help();
    // find's form: the start, then (ours alone) a pattern, before the options.
    if (i < argc && argv[i][0] != '-')
        q.start = argv[i++];
    if (i < argc && argv[i][0] != '-')
        q.name = argv[i++];
    for (; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h")
            return help();
        if (i + 1 == argc)
            return usage();
        const std::string value = argv[i + 1];
        if (option == "-name")
            q.name = argv[i + 1];
        else if (option == "-ext")
            q.ext = argv[i + 1];
        else if (option == "-type" && value == "f")
            q.type = fs::regular_file;
        else if (option == "-type" && value == "d")
            q.type = fs::directory_file;
        else if (option == "-type" && value == "l")
            q.type = fs::symlink_file;
        else if (option == "-mindepth" && number(value, q.min_depth))
            q.threads = std::max(q.threads, 1u);
        else if (option == "-maxdepth" && number(value, q.max_depth))
            q.threads = std::max(q.threads, 1u);
        else if (option == "-j" && number(value, n) && n > 0)
            q.threads = static_cast<unsigned>(n);
        else
            return usage();
    }

    // The walk's paths are the start's text, a separator unless it ends in one, and the names
    // below it: what find prints.
    if (q.threads > 0) {
        try {
            return find_by_walk(q);
        } catch (const fs::filesystem_error& e) {
            std::cerr << "korvo_find: " << e.what() << '\n';
            return 1;
        }
    }
    int status = 0;
    try {
        fs::recursive_directory_iterator it(q.start, fs::skip_permission_denied), end;
        bool visit = true;
        while (it != end) {
            if (visit && matches(q, *it))
                std::cout << it->path().string() << '\n';
            visit = true;
            try {
                ++it;
            } catch (const fs::filesystem_error& e) {
                // Reported, then passed over on the next step. A failed descent names no path
                // and stays on the directory it could not enter; a failed read names its
                // directory and stands on no entry.
                const bool descent = e.path1().empty();
                std::cerr << "korvo_find: " << (descent ? it->path() : e.path1()).string() << ": "
                          << e.code().message() << '\n';
                if (descent)
                    it.disable_recursion_pending();
                visit = false;
                status = 1;
            }
        }
    } catch (const fs::filesystem_error& e) {
        std::cerr << "korvo_find: " << e.what() << '\n';
        return 1;
    }
    return status;
}
