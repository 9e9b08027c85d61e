// SPDX-License-Identifier: MIT (see LICENSE)
// Extracts (copies) a tree into a target directory that nothing may escape.
//
// korvo_extract SOURCE TARGET
//
// Both directories are opened as directory handles; every name is resolved beneath them. Files,
// directories and links are copied; a link whose text would lead out of the target, and any
// entry the target refuses (a planted link to elsewhere on the way, for one), is reported and
// skipped. The exit status is 1 when anything was refused, 2 when a handle cannot be opened.
#include <korvo/filesystem.hpp>

#include <iostream>
#include <string>

namespace fs = korvo::filesystem;
using korvo::system::error_code;

namespace {

// Whether the link text, read at rel, stays inside the tree when followed: relative, and never
// climbing above the tree's top.
bool stays_inside(const fs::path& rel, const fs::path& text) {
    if (text.empty() || text.is_absolute())
        return false;
    const std::string joined = (rel.parent_path() / text).lexically_normal().native();
    return joined != ".." && joined.compare(0, 3, "../") != 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << "usage: korvo_extract SOURCE TARGET\n"
                     "Copies the tree SOURCE into TARGET through directory handles: links that\n"
                     "would lead out of TARGET, and anything TARGET refuses, are reported and\n"
                     "skipped (status 1).\n";
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: korvo_extract SOURCE TARGET\n";
        return 2;
    }
    error_code ec;
    fs::create_directory(argv[2], ec);
    const fs::directory_handle from(argv[1], ec);
    if (ec) {
        std::cerr << "korvo_extract: " << argv[1] << ": " << ec.message() << '\n';
        return 2;
    }
    const fs::directory_handle to(argv[2], ec);
    if (ec) {
        std::cerr << "korvo_extract: " << argv[2] << ": " << ec.message() << '\n';
        return 2;
    }

    int refused = 0;
    const auto refuse = [&](const fs::path& rel, const std::string& why) {
        std::cerr << "korvo_extract: refused " << rel.native() << ": " << why << '\n';
        ++refused;
    };
    fs::handle_directory_iterator it(from, ".", true, ec);
    if (ec) {
        std::cerr << "korvo_extract: " << argv[1] << ": " << ec.message() << '\n';
        return 2;
    }
    for (const fs::handle_directory_iterator end; it != end;) {
        const fs::path& rel = it->path();
        switch (it->symlink_type()) {
        case fs::directory_file:
            fs::create_directory(to, rel, ec);
            if (ec) {
                refuse(rel, ec.message());
                it.disable_recursion_pending(); // nowhere to put its entries
            }
            break;
        case fs::regular_file:
            fs::copy_file(from, rel, to, rel, fs::copy_options::none, ec);
            if (ec)
                refuse(rel, ec.message());
            break;
        case fs::symlink_file: {
            const fs::path text = fs::read_symlink(from, rel, ec);
            if (!ec && !stays_inside(rel, text)) {
                refuse(rel, "link to " + text.native() + " leads out of the target");
                break;
            }
            if (!ec)
                fs::create_symlink(to, text, rel, ec);
            if (ec)
                refuse(rel, ec.message());
            break;
        }
        default:
            refuse(rel, "neither a file, a directory nor a link");
            break;
        }
        // A directory that cannot be listed is reported, and the walk goes on past it.
        it.increment(ec);
        if (ec && it != end)
            refuse(it->path(), ec.message());
        ec.clear();
    }
    return refused ? 1 : 0;
}
