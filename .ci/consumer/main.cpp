// A program outside the project: catches an error thrown inside the library both as
// filesystem_error and as system_error, and sees the version of the package it was built with.
#include <korvo/filesystem.hpp>

#include <cstdio>

#ifdef KORVO_EXPECTED_VERSION_MAJOR
static_assert(KORVO_FILESYSTEM_VERSION_MAJOR == KORVO_EXPECTED_VERSION_MAJOR &&
                  KORVO_FILESYSTEM_VERSION_MINOR == KORVO_EXPECTED_VERSION_MINOR &&
                  KORVO_FILESYSTEM_VERSION_PATCH == KORVO_EXPECTED_VERSION_PATCH,
              "the installed korvo/config.hpp is not the package's version");
#endif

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
