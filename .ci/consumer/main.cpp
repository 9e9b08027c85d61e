// A program outside the project: catches an error thrown inside the library both as
// filesystem_error and as system_error.
#include <korvo/filesystem.hpp>

#include <cstdio>

namespace fs = korvo::filesystem;

int main() {
    int caught = 0;
    try {
        fs::file_size("/nonexistent/korvo-consumer");
    } catch (const fs::filesystem_error& e) {
        caught += e.code().value() == ENOENT && e.path1() == "/nonexistent/korvo-consumer";
    }
    try {
        fs::file_size("/nonexistent/korvo-consumer");
    } catch (const korvo::system::system_error& e) {
        caught += e.code().category() == korvo::system::system_category();
    }
    std::printf("%s: caught %d of 2\n", caught == 2 ? "ok" : "FAILED", caught);
    return caught == 2 ? 0 : 1;
}
