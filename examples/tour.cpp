// SPDX-License-Identifier: MIT (see LICENSE)
// The README's tour: create a tree, query it, walk it, report an error, remove it.
#include <korvo/filesystem.hpp>

#include <iostream>

namespace fs = korvo::filesystem;

int main() {
    fs::path dir = fs::temp_directory_path() / fs::unique_path("demo-%%%%");
    fs::create_directories(dir / "a" / "b");

    korvo::system::error_code ec;
    fs::file_status st = fs::status(dir / "missing", ec);
    if (st.type() == fs::missing_file)
        std::cout << "not there: " << ec.message() << '\n';

    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it)
        std::cout << it.level() << ' ' << it->path() << '\n';

    try {
        fs::rename(dir / "nope", dir / "other");
    } catch (const fs::filesystem_error& e) {
        std::cout << e.what() << '\n'; // operation, system message, both paths
    }
    std::cout << fs::remove_all(dir) << " entries removed\n";
}
