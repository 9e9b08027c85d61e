// SPDX-License-Identifier: MIT (see LICENSE)
// Prints the type and permissions (as ls -l shows them) of each path given.
//
// Without a path, of each entry of the working directory.
#include <korvo/filesystem.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace fs = korvo::filesystem;

namespace {

const char* type_name(fs::file_type t) {
    switch (t) {
    case fs::status_unavailable:
        return "unavailable";
    case fs::missing_file:
        return "missing";
    case fs::regular_file:
        return "file";
    case fs::directory_file:
        return "directory";
    case fs::symlink_file:
        return "symlink";
    case fs::block_file:
        return "block";
    case fs::character_file:
        return "character";
    case fs::fifo_file:
        return "fifo";
    case fs::socket_file:
        return "socket";
    default:
        return "other";
    }
}

// As ls -l shows it: set-user-ID and set-group-ID as 's' in the execute place of owner and group
// ('S' without execute), the sticky bit as 't' in that of others ('T' without execute).
std::string mode_string(fs::perms p) {
    if (p == fs::perms_unknown)
        return "?????????";
    const char* letters = "rwxrwxrwx";
    std::string s(9, '-');
    for (int i = 0; i < 9; ++i)
        if (p & (1 << (8 - i)))
            s[i] = letters[i];
    const struct {
        fs::perms bit;
        int place;
        char letter;
    } special[] = {{fs::set_user_id, 2, 's'}, {fs::set_group_id, 5, 's'}, {fs::sticky_bit, 8, 't'}};
    for (const auto& sp : special)
        if (p & sp.bit)
            s[sp.place] = s[sp.place] == 'x' ? sp.letter : static_cast<char>(sp.letter - 'a' + 'A');
    return s;
}

void show(const fs::path& p) {
    korvo::system::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec && st.type() != fs::missing_file) {
        std::printf("%-11s %s  %s (%s)\n", type_name(st.type()), "---------", p.c_str(),
                    ec.message().c_str());
        return;
    }
    std::printf("%-11s %s  %s\n", type_name(st.type()), mode_string(st.permissions()).c_str(),
                p.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: korvo_status [PATH...]\n"
                    "Prints the type and permissions (as ls -l shows them) of each PATH, or of\n"
                    "each entry of the working directory.\n");
        return 0;
    }
    std::vector<fs::path> paths(argv + 1, argv + argc);
    try {
        if (paths.empty())
            for (const fs::directory_entry& e : fs::directory_iterator("."))
                paths.push_back(e.path());
        for (const fs::path& p : paths)
            show(p);
    } catch (const fs::filesystem_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
