// SPDX-License-Identifier: MIT (see LICENSE)
// Resolution beneath a directory descriptor: openat2 with RESOLVE_BENEATH where the kernel has
// it, else one element at a time with O_NOFOLLOW, links expanded here.
#include "beneath.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {
namespace beneath {

namespace {

constexpr unsigned long long resolve_flags = posix::resolve_beneath;

// 0 undecided, 1 openat2 resolves, 2 the library does.
std::atomic<int> kernel_state{0};

bool forced_off() noexcept {
    static const bool off = [] {
        const char* v = std::getenv("KORVO_FILESYSTEM_NO_OPENAT2");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return off;
}

// A failure of openat2 that says the kernel cannot do it at all (no call, a filter refusing it,
// resolve flags it does not know).
bool unsupported(int err) noexcept {
    return err == ENOSYS || err == EPERM || err == EINVAL || err == E2BIG;
}

// Decides on the first call: a beneath open of "." below root tells whether openat2 works.
bool decide(int root) noexcept {
    int state = kernel_state.load(std::memory_order_relaxed);
    if (state != 0)
        return state == 1;
    if (!posix::have_openat2 || forced_off()) {
        kernel_state.store(2, std::memory_order_relaxed);
        return false;
    }
    posix::file probe;
    const int err =
        posix::openat2(root, posix::unchecked_name("."),
                       posix::open_to_name | O_DIRECTORY | O_CLOEXEC, 0, resolve_flags, probe);
    if (err == 0 || unsupported(err)) {
        state = err == 0 ? 1 : 2;
        kernel_state.store(state, std::memory_order_relaxed);
        return state == 1;
    }
    return false; // undecided (out of descriptors, ...): this call resolves here
}

// Reads the link `name` in dir; EINVAL when it is no link.
int read_link(int dir, const char* name, std::string& text) {
    return posix::read_whole_link_at(dir, posix::unchecked_name(name), text, PATH_MAX);
}

// The checks on a link's text before it is followed from dir. The process file system's links
// that jump (to a descriptor's file, a root, a namespace) read as an absolute path or as
// "kind:[...]": never followed, ELOOP, as the kernel refuses them.
int check_link(int dir, const std::string& text, int& expansions) noexcept {
    if (++expansions > max_expansions)
        return ELOOP;
    if (text.empty())
        return ENOENT;
    const bool jumps = text[0] == '/' || text.find(':') != std::string::npos;
    if (jumps) {
        if (posix::on_process_file_system(dir))
            return ELOOP;
    }
    return text[0] == '/' ? EXDEV : 0;
}

// Whether the flags ask for a descriptor that only names the file (O_PATH), which O_NOFOLLOW
// would give for a link itself.
bool opens_to_name(int flags) noexcept {
#ifdef O_PATH
    return (flags & O_PATH) != 0;
#else
    (void)flags;
    return false;
#endif
}

bool is_dot(const char* s, std::size_t n) noexcept {
    return n == 1 && s[0] == '.';
}
bool is_dot_dot(const char* s, std::size_t n) noexcept {
    return n == 2 && s[0] == '.' && s[1] == '.';
}

// The directories a walk descended into below root, each with its name. The deepest `kept` are
// held open; one above them is closed, and opened again from root through the names (plain
// directories, never a link) when ".." comes back to it, so a deep path needs few descriptors.
class descent {
public:
    descent() = default;
    descent(const descent&) = delete;
    descent& operator=(const descent&) = delete;
    ~descent() {
        for (std::size_t i = 0; i < m_size; ++i)
            close_level(at(i));
    }
    bool empty() const noexcept { return m_size == 0; }
    int top(int root) const noexcept { return m_size == 0 ? root : at(m_size - 1).fd; }
    void push(posix::file& fd, const char* name, std::size_t n) {
        m_names.append(name, n);
        const level l{fd.release(), m_names.size()};
        if (m_size < inline_count)
            m_inline[m_size] = l;
        else
            m_more.push_back(l);
        ++m_size;
        if (m_size > kept)
            close_level(at(m_size - 1 - kept));
    }
    // Back to the level above; 0, or the errno of opening it again.
    int pop(int root) {
        close_level(at(m_size - 1));
        if (m_size > inline_count)
            m_more.pop_back();
        --m_size;
        m_names.resize(m_size == 0 ? 0 : at(m_size - 1).end);
        return m_size > 0 && at(m_size - 1).fd < 0 ? reopen(root) : 0;
    }

private:
    struct level {
        int fd;          // -1 once closed
        std::size_t end; // where its name ends in m_names
    };
    static constexpr std::size_t inline_count = 16;
    static constexpr std::size_t kept = 32;

    level& at(std::size_t i) noexcept {
        return i < inline_count ? m_inline[i] : m_more[i - inline_count];
    }
    const level& at(std::size_t i) const noexcept {
        return i < inline_count ? m_inline[i] : m_more[i - inline_count];
    }
    static void close_level(level& l) noexcept {
        if (l.fd >= 0)
            posix::descriptor_traits::close(std::exchange(l.fd, -1));
    }
    // Opens the levels from root down to the top again, keeping the deepest `kept`.
    int reopen(int root) {
        int cur = root;
        std::size_t start = 0;
        char name[NAME_MAX + 1];
        for (std::size_t i = 0; i < m_size; ++i) {
            level& l = at(i);
            const std::size_t n = l.end - start;
            std::memcpy(name, m_names.data() + start, n);
            name[n] = '\0';
            start = l.end;
            if (l.fd < 0) {
                posix::file fd;
                if (const int err = posix::openat(
                        cur, posix::unchecked_name(name),
                        posix::open_to_name | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, fd))
                    return err;
                l.fd = fd.release();
            }
            cur = l.fd;
            if (i > 0 && i - 1 + kept < m_size) // the level above, no longer needed
                close_level(at(i - 1));
        }
        return 0;
    }

    level m_inline[inline_count];
    std::vector<level> m_more;
    std::size_t m_size = 0;
    std::string m_names;
};

// The library's resolver. The descent holds the directories entered below root, so ".." goes back
// the way it came and never above root.
int walk(int root, const std::string& rel, int flags, mode_t mode, posix::file& out) {
    descent chain;
    int expansions = 0;
    std::size_t pos = 0;
    std::string expanded; // the text after a link expansion
    const std::string* text = &rel;
    char component[NAME_MAX + 1];
    std::string link;
    for (;;) {
        const int cur = chain.top(root);
        while (pos < text->size() && (*text)[pos] == '/')
            ++pos;
        if (pos == text->size()) // the directory reached is the file: "." or a trailing separator
            return posix::openat(cur, posix::unchecked_name("."), flags | O_CLOEXEC, mode, out);
        const std::size_t end = std::min(text->find('/', pos), text->size());
        const char* s = text->data() + pos;
        const std::size_t n = end - pos;
        const bool last = end == text->size();
        if (is_dot(s, n) || is_dot_dot(s, n)) {
            if (is_dot_dot(s, n)) {
                if (chain.empty())
                    return EXDEV;
                if (const int err = chain.pop(root))
                    return err;
            }
            pos = end;
            continue;
        }
        if (n > NAME_MAX)
            return ENAMETOOLONG;
        std::memcpy(component, s, n);
        component[n] = '\0';
        int err;
        if (!last) {
            posix::file next;
            err = posix::openat(cur, posix::unchecked_name(component),
                                posix::open_to_name | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, next);
            if (err == 0) {
                chain.push(next, s, n);
                pos = end;
                continue;
            }
        } else if (flags & O_NOFOLLOW) {
            return posix::openat(cur, posix::unchecked_name(component), flags | O_CLOEXEC, mode,
                                 out);
        } else if (opens_to_name(flags) && !(flags & O_DIRECTORY)) {
            // O_PATH with O_NOFOLLOW opens a link itself: look first. (With O_DIRECTORY a link
            // is ENOTDIR, as below.)
            struct stat st;
            err = posix::fstatat(cur, posix::unchecked_name(component), st, AT_SYMLINK_NOFOLLOW);
            if (err == 0 && !S_ISLNK(st.st_mode))
                return posix::openat(cur, posix::unchecked_name(component),
                                     flags | O_NOFOLLOW | O_CLOEXEC, mode, out);
            if (err == 0)
                err = ELOOP;
        } else {
            err = posix::openat(cur, posix::unchecked_name(component),
                                flags | O_NOFOLLOW | O_CLOEXEC, mode, out);
            if (err == 0)
                return 0;
        }
        if (err != ENOTDIR && err != ELOOP)
            return err;
        // A link in the way, or something that is not a directory.
        const int link_err = read_link(cur, component, link);
        if (link_err == EINVAL)
            return err;
        if (link_err)
            return link_err;
        if (const int bad = check_link(cur, link, expansions))
            return bad;
        link.append(*text, end, std::string::npos);
        expanded.swap(link);
        text = &expanded;
        pos = 0;
    }
}

} // namespace

int check(const std::string& rel) noexcept {
    if (rel.find('\0') != std::string::npos)
        return EINVAL;
    if (rel.empty())
        return ENOENT;
    if (rel.size() >= PATH_MAX)
        return ENAMETOOLONG;
    return rel[0] == '/' ? EXDEV : 0;
}

int open(int root, const std::string& rel, int flags, mode_t mode, posix::file& out) {
    if (const int err = check(rel))
        return err;
    if (decide(root)) {
        // A rename elsewhere while ".." is resolved makes the kernel refuse with EAGAIN; after
        // a few tries the walk here answers.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int err = posix::openat2(root, posix::unchecked_name(rel.c_str()),
                                           flags | O_CLOEXEC, mode, resolve_flags, out);
            if (err == ENOSYS) { // gone since the decision (a filter installed): walk from now on
                kernel_state.store(2, std::memory_order_relaxed);
                break;
            }
            if (err != EAGAIN)
                return err;
        }
    }
    return walk(root, rel, flags, mode, out);
}

int locate(int root, const std::string& rel, bool follow, bool query, place& out) {
    if (const int err = check(rel))
        return err;
    std::string text = rel;
    int expansions = 0;
    for (;;) {
        // The last element, without the separators after it.
        std::size_t end = text.size();
        while (end > 0 && text[end - 1] == '/')
            --end;
        const bool trailing = end < text.size();
        if (end == 0) // only separators: an absolute path
            return EXDEV;
        const std::size_t slash = text.rfind('/', end - 1);
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        const char* s = text.data() + start;
        const std::size_t n = end - start;
        out.owner.close();
        if (is_dot(s, n) || is_dot_dot(s, n)) {
            // The directory itself: resolve all of it.
            if (const int err = open(root, text.substr(0, end), posix::open_to_name | O_DIRECTORY,
                                     0, out.owner))
                return err;
            out.dir = out.owner.get();
            out.name = ".";
        } else {
            if (start == 0) {
                out.dir = root;
            } else {
                if (const int err = open(root, text.substr(0, start),
                                         posix::open_to_name | O_DIRECTORY, 0, out.owner))
                    return err;
                out.dir = out.owner.get();
            }
            out.name.assign(s, n);
        }
        const bool must_dir = trailing;
        if (!(follow || must_dir || query))
            return 0;
        out.stat_err = posix::fstatat(out.dir, posix::unchecked_name(out.name.c_str()), out.st,
                                      AT_SYMLINK_NOFOLLOW);
        if (out.stat_err) {
            if (out.stat_err == ENOENT || out.stat_err == ENOTDIR)
                return 0; // nothing there: the caller decides
            return out.stat_err;
        }
        if (S_ISLNK(out.st.st_mode) && follow) {
            std::string link;
            if (const int err = read_link(out.dir, out.name.c_str(), link))
                return err;
            if (const int err = check_link(out.dir, link, expansions))
                return err;
            text.resize(start);
            text += link;
            if (trailing)
                text += '/';
            continue;
        }
        if (must_dir && !S_ISDIR(out.st.st_mode))
            return ENOTDIR;
        return 0;
    }
}

} // namespace beneath
} // namespace detail
} // namespace filesystem
} // namespace korvo
