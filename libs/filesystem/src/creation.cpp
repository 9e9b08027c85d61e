// SPDX-License-Identifier: MIT (see LICENSE)
// Creation of directories, directory chains, symbolic links and hard links.
#include "frame.hpp"
#include "messages.hpp"
#include "path_ends.hpp"
#include "posix.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo {
namespace filesystem {

namespace detail {

bool create_directory(const path& p, error_code* ec) {
    const reporter report(create_directory_message, p, ec, false);
    const int err = posix::mkdir(p, 0777);
    if (!err) {
        report.succeed();
        return true;
    }
    // Whatever mkdir said, a directory there now (made by someone else, or reached through a
    // link) is success; this is what makes concurrent creators of one directory safe.
    error_code dummy;
    if (is_directory(detail::status(p, &dummy))) {
        report.succeed();
        return false;
    }
    return report.fail(err);
}

namespace {

// The levels of a chain: the target and its parent paths up to the first element, each a prefix
// of the target's text, cut from one copy of it. Nothing is made before the missing levels are
// known, and each level reaches mkdir from the top down, as a walk up by status then down by
// mkdir would make them; mkdir itself does most of the finding.
class chain {
public:
    chain(const path& target, const reporter<bool>& report, error_code* ec)
        : m_target(target), m_text(target.native()), m_report(report), m_ec(ec) {
        std::string_view text(m_text);
        // No more levels than separators and one: the vector is allocated once.
        m_levels.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')) + 1);
        m_levels.push_back({text.size(), untried});
        for (;;) {
            const size_type end = parent_path_end_of(text);
            if (end == std::string::npos || end == 0 || same_as_parent(text, end))
                break;
            assert(end < text.size() && "internal error: p == p.parent_path()");
            text = text.substr(0, end);
            m_levels.push_back({end, untried});
        }
        std::reverse(m_levels.begin(), m_levels.end());
    }

    bool create() {
        const index n = last();
        // A text of PATH_MAX or more, which mkdir refuses before it looks at any level, is
        // left to the walk by status.
        if (m_text.size() >= PATH_MAX)
            return by_status();
        // A directory already there, the usual answer to a repeated call, takes one status
        // query, which takes no lock of its parent.
        if (type_of(n) == directory_file) {
            m_report.succeed();
            return false;
        }
        const int err = make(n);
        if (!err) {
            m_report.succeed();
            return true;
        }
        if (err != ENOENT && type_of(n) == directory_file) {
            m_report.succeed();
            return false;
        }
        // The first missing level m lies in [lo, hi]: mkdir of a level making it proves it is m;
        // ENOENT says its parent is missing; EEXIST, until that is proven, that it exists.
        index lo = 0;
        index hi = err == ENOENT ? n - 1 : n;
        for (;;) {
            const index top = std::min(hi, n - 1);
            if (lo > top)
                return by_status();
            const index k = lo + (top - lo + 1) / 2;
            if (m_levels[static_cast<std::size_t>(k)].tried != untried)
                return by_status();
            const int r = make(k);
            if (!r)
                return down(k + 1);
            // ENOENT: k's parent is missing. EEXIST: k is taken to exist. Another failure asks
            // the status whether k is missing.
            if (r == ENOENT)
                hi = k - 1;
            else if (r != EEXIST && type_of(k) == missing_file)
                hi = k;
            else
                lo = k + 1;
        }
    }

private:
    using size_type = std::string::size_type;
    using index = std::ptrdiff_t;
    static constexpr int untried = -1;

    struct level {
        size_type end;
        int tried; // mkdir's answer, untried before the first call
    };

    // "//name/" and the like: a parent that names what its child names.
    static bool same_as_parent(std::string_view text, size_type end) {
        return end > 0 && text[end - 1] == '/' && path(text.substr(0, end)) == path(text);
    }

    index last() const noexcept { return static_cast<index>(m_levels.size()) - 1; }
    size_type end_of(index k) const noexcept { return m_levels[static_cast<std::size_t>(k)].end; }
    path path_of(index k) const { return path(std::string_view(m_text.data(), end_of(k))); }
    file_type type_of(index k) const {
        error_code unused;
        return k == last() ? detail::status(m_target, &unused).type()
                           : detail::status(path_of(k), &unused).type();
    }

    // mkdir of level k; its answer is kept.
    int make(index k) {
        const size_type end = end_of(k);
        int err;
        if (end == m_text.size()) {
            err = posix::mkdir_text(posix::unchecked_name(m_text.c_str()), 0777);
        } else {
            const char saved = m_text[end];
            m_text[end] = '\0';
            err = posix::mkdir_text(posix::unchecked_name(m_text.c_str()), 0777);
            m_text[end] = saved;
        }
        m_levels[static_cast<std::size_t>(k)].tried = err;
        return err;
    }
    // mkdir's answer for level k where the walk down reaches it: an answer already given stands,
    // but ENOENT, given before a parent was made, is asked again.
    int attempt(index k) {
        const int tried = m_levels[static_cast<std::size_t>(k)].tried;
        return tried == untried || tried == ENOENT ? make(k) : tried;
    }

    // The walk up by status: the missing parents, nearest first, up to one that exists (as
    // anything) or cannot be queried; then down. Nothing has been made yet.
    bool by_status() {
        const index n = last();
        if (type_of(n) == directory_file) {
            m_report.succeed();
            return false;
        }
        index m = n;
        while (m > 0 && type_of(m - 1) == missing_file)
            --m;
        return down(m);
    }

    // Creates the levels from `from` down to the target. Whatever mkdir said, a directory there
    // now is success. A failure is named by the parent of the target, or, at the target, as
    // create_directory names it.
    bool down(index from) {
        const index n = last();
        for (index k = from;; ++k) {
            const int err = attempt(k);
            if (err && type_of(k) != directory_file) {
                if (k < n) {
                    const path parent = path_of(n - 1);
                    return m_report.about(parent).fail(err);
                }
                return reporter<bool>(create_directory_message, m_target, m_ec, false).fail(err);
            }
            if (k == n) {
                m_report.succeed();
                return !err;
            }
        }
    }

    const path& m_target;
    std::string m_text;
    std::vector<level> m_levels; // the topmost first
    const reporter<bool>& m_report;
    error_code* m_ec;
};

} // namespace

bool create_directories(const path& p, error_code* ec) {
    const reporter report(create_directories_message, p, ec, false);
    // The parents are made before p reaches the system: a path it would refuse is refused first.
    if (!posix::text(p))
        return report.fail(EINVAL);
    // A trailing "." or ".." names a directory that its parent chain already gives.
    const path* target = &p;
    path stripped;
    while (target->filename_is_dot() || target->filename_is_dot_dot()) {
        stripped = target->parent_path();
        target = &stripped;
    }
    if (target->empty())
        return report.about(*target).fail(error_code(EINVAL, system::generic_category()));
    return chain(*target, report, ec).create();
}

void create_symlink(const path& to, const path& from, error_code* ec) {
    reporter(create_symlink_message, to, from, ec)(posix::symlink(to, from));
}

void create_directory_symlink(const path& to, const path& from, error_code* ec) {
    // POSIX makes no difference between links to files and to directories.
    reporter(create_directory_symlink_message, to, from, ec)(posix::symlink(to, from));
}

void create_hard_link(const path& to, const path& from, error_code* ec) {
    reporter(create_hard_link_message, to, from, ec)(posix::link(to, from));
}

} // namespace detail

bool create_directories(const path& p, system::error_code& ec) {
    return detail::create_directories(p, &ec);
}

} // namespace filesystem
} // namespace korvo
