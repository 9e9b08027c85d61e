// SPDX-License-Identifier: MIT (see LICENSE)
// The frame of the guide's snippets (see guide_snippets.py): the names the guide leaves to the
// reader, a fresh fixture directory per snippet, and a main that runs them all.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>

// A snippet's failure path: a guide example that reports a real failure has gone wrong here.
inline void fail(const error_code& ec) {
    throw std::runtime_error("fail(" + ec.message() + ")");
}
inline void report(const error_code& ec) {
    throw std::runtime_error("report(" + ec.message() + ")");
}
template <class T>
void use(const T&) {}
inline void process(const fs::path&) {}
inline void append_to(const fs::path& p) {
    std::ofstream(p.string(), std::ios::app) << "more\n";
}
const std::uintmax_t limit = 1000;
const std::string more = "size = 3\n", text = "colour = red\n";
const char bytes[] = "data";
const std::size_t n = 4;
struct progress_bar {
    void show(const fs::path&, std::uintmax_t) {}
    bool cancelled() const { return false; }
} bar;

// The paths a snippet may name, relative to its fixture directory (see make_fixture). Declared
// in the snippet's function, so that a snippet's own declarations may shadow them.
#define KORVO_GUIDE_NAMES                                                                          \
    const fs::path p = "file.txt", dir = "tree", root = "tree", from = "from.txt", to = "to.txt",  \
                   elsewhere = "elsewhere.txt", src_dir = "tree", new_dir = "new_dir",             \
                   link = "link", new_link = "new_link", src = "site", dst = "dst",                \
                   draft = "draft.txt", final_name = "final.txt", current = "current.txt",         \
                   standby = "standby.txt";                                                        \
    (void)p, (void)dir, (void)root, (void)from, (void)to, (void)elsewhere, (void)src_dir,          \
        (void)new_dir, (void)link, (void)new_link, (void)src, (void)dst, (void)draft,              \
        (void)final_name, (void)current, (void)standby;

struct snippet {
    int line;
    void (*run)();
};

inline void write(const fs::path& p, const char* text) {
    std::ofstream(p.string()) << text;
}

// Files, a small tree with a link and a .git directory, "site" and "backup" for the copies.
inline void make_fixture() {
    write("file.txt", "text\n");
    write("draft.txt", "draft\n");
    write("current.txt", "current\n");
    write("standby.txt", "standby\n");
    write("from.txt", "from\n");
    fs::create_directories("tree/sub/.git");
    write("tree/a.txt", "aaa");
    write("tree/sub/b.txt", "bb");
    fs::create_symlink("a.txt", "tree/a-link");
    fs::create_symlink("file.txt", "link");
    fs::create_directories("site/pages");
    write("site/pages/index.html", "<p>\n");
    fs::create_directory("backup");
    fs::create_directory("build");
    write("build/app.log", "started\n");
}

// Runs each snippet in a fresh directory, also its TMPDIR; returns 1 if any threw.
template <std::size_t N>
int run_all(const snippet (&snippets)[N], const char* guide) {
    const fs::path home = fs::current_path(), temp = fs::temp_directory_path();
    int failed = 0;
    for (const snippet& s : snippets) {
        const fs::path dir = temp / fs::unique_path("korvo-guide-%%%%-%%%%");
        fs::create_directory(dir);
        fs::current_path(dir);
        ::setenv("TMPDIR", dir.c_str(), 1);
        try {
            make_fixture();
            s.run();
            std::cout << guide << ':' << s.line << ": ran\n";
        } catch (const std::exception& e) {
            std::cout << guide << ':' << s.line << ": FAILED: " << e.what() << '\n';
            failed = 1;
        }
        fs::current_path(home);
        fs::remove_all(dir);
    }
    return failed;
}
