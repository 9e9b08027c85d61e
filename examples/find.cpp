// SPDX-License-Identifier: MIT (see LICENSE)
// Finds the files below a directory by name pattern, extension or type, printed as find prints
// them: the directory as given, then the names below it.
//
//     korvo_find [DIR [PATTERN]] [-name PATTERN] [-ext .EXT] [-type f|d|l]
//
// PATTERN is a shell pattern matched against the file name as fnmatch matches it ('*' matches a
// leading '.' too); a second word before the options is one too. .EXT is the file name's last
// extension, dot included ("" for none); -type looks at the entry itself, not following links.
// Every condition given must hold. DIR, by default ".", is not listed itself. Directories that
// may not be opened for lack of permission are passed over without a word; other failures are
// reported and passed over (status 1).
#include <korvo/filesystem.hpp>

#include <fnmatch.h>

#include <iostream>
#include <string>

namespace fs = korvo::filesystem;

namespace {

struct query {
    fs::path start = ".";
    const char* name = nullptr;                  // a pattern, or none
    const char* ext = nullptr;                   // an extension, or none
    fs::file_type type = fs::status_unavailable; // status_unavailable: any type
};

bool matches(const query& q, const fs::directory_entry& e) {
    // Names first: they cost nothing, the type may cost an lstat.
    const fs::path name = e.path().filename();
    if (q.name && fnmatch(q.name, name.c_str(), 0) != 0)
        return false;
    if (q.ext && name.extension().string() != q.ext)
        return false;
    korvo::system::error_code ec; // a status that cannot be read matches no type
    return q.type == fs::status_unavailable || e.symlink_status(ec).type() == q.type;
}

const char* const usage_line =
    "usage: korvo_find [DIR [PATTERN]] [-name PATTERN] [-ext .EXT] [-type f|d|l]\n";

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
           "Unreadable directories are passed over; other failures are reported (status 1).\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    query q;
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
        else
            return usage();
    }

    // The walk's paths are the start's text, a separator unless it ends in one, and the names
    // below it: what find prints.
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
