// SPDX-License-Identifier: MIT (see LICENSE)
// Shows how each path given resolves, and each symbolic link on the way.
//
// For each path: its absolute form, canonical form (every element must exist), weakly canonical
// form, the form relative to the working directory, then "link: <part> -> <text>" for each
// leading part of the path that names a symbolic link, with the text that link holds.
#include <korvo/filesystem.hpp>

#include <iostream>
#include <string>

namespace fs = korvo::filesystem;
using korvo::system::error_code;

namespace {

// Prints "label: value", or the failure on stderr; false on a failure.
bool show(const char* label, const fs::path& p, const fs::path& value, const error_code& ec) {
    if (ec) {
        std::cerr << "korvo_resolve: " << label << " of " << p.string() << ": " << ec.message()
                  << '\n';
        return false;
    }
    std::cout << label << ": " << value.string() << '\n';
    return true;
}

bool resolve(const fs::path& p) {
    error_code ec;
    std::cout << "path: " << p.string() << '\n';
    const fs::path abs = fs::absolute(p);
    bool ok = show("absolute", p, abs, ec);
    fs::path r = fs::canonical(p, ec); // every element must exist
    ok = show("canonical", p, r, ec) && ok;
    // Given the absolute form: weakly_canonical leaves a relative path relative when its first
    // element does not exist, and relative() then finds no relation to the working directory.
    r = fs::weakly_canonical(abs, ec); // the part that does not exist is appended lexically
    ok = show("weakly canonical", p, r, ec) && ok;
    r = fs::relative(abs, ec); // from the working directory, both made weakly canonical
    ok = show("relative", p, r, ec) && ok;

    // Each leading part of the text that names a symbolic link.
    fs::path prefix;
    for (const fs::path& element : p) {
        prefix /= element;
        if (!fs::is_symlink(fs::symlink_status(prefix, ec)))
            continue;
        const fs::path target = fs::read_symlink(prefix, ec);
        if (!ec)
            std::cout << "link: " << prefix.string() << " -> " << target.string() << '\n';
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout
            << "usage: korvo_resolve PATH...\n"
               "For each PATH: its absolute, canonical, weakly canonical and relative forms,\n"
               "then each symbolic link on the way and the text it holds.\n";
        return 0;
    }
    int status = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            if (i > 1)
                std::cout << '\n';
            if (!resolve(argv[i]))
                status = 1;
        }
    } catch (const fs::filesystem_error& e) {
        std::cerr << "korvo_resolve: " << e.what() << '\n';
        return 1;
    }
    return status;
}
