// SPDX-License-Identifier: MIT (see LICENSE)
// Resolution of paths: lexical completion against a base, and the walks through the filesystem
// that remove ".", ".." and symbolic links.
#include "frame.hpp"
#include "posix.hpp"

#include <algorithm>
#include <cassert>
#include <string>
#include <string_view>

namespace korvo {
namespace filesystem {

namespace {

// Each expansion matches one link the system follows, and it follows at most 40 in one lookup
// (Linux), so a path that status() resolves never needs more. More come from a tree changed into
// a loop while it is walked, or from a /proc descriptor link whose text differs from what the
// system follows (a descriptor opened on a link that points to itself).
constexpr unsigned max_link_expansions = 40;

const char canonical_message[] = "korvo::filesystem::canonical";

// "." or "..": at most two characters, a leading '.', and a second one that is '.' if present.
bool is_dot_or_dot_dot(const path& element) {
    const std::string& s = element.native();
    return !s.empty() && s.size() <= 2 && s[0] == '.' && (s.size() == 1 || s[1] == '.');
}

} // namespace

path absolute(const path& p, const path& base) {
    const path abs_base = base.is_absolute() ? base : absolute(base, current_path());

    if (p.empty())
        return abs_base;

    const path p_root_name = p.root_name();
    const bool p_has_root_directory = p.has_root_directory();
    if (p_root_name.empty()) {
        if (!p_has_root_directory)
            return abs_base / p;
        const path base_root_name = abs_base.root_name();
        return base_root_name.empty() ? p : base_root_name / p;
    }
    if (!p_has_root_directory) {
        path result = p_root_name;
        result /= abs_base.root_directory();
        result /= abs_base.relative_path();
        result /= p.relative_path();
        return result;
    }
    return p;
}

path canonical(const path& p, system::error_code& ec) {
    return detail::canonical(p, path(), &ec);
}

namespace detail {

namespace {

// p made absolute against base, and a relative (or empty) base against the working directory,
// which is read only then. Its failure is reported through ec (thrown without one); false then.
bool complete(const path& p, const path& base, path& out, error_code* ec) {
    if (p.is_absolute() || base.is_absolute()) {
        out = p.is_absolute() ? p : absolute(p, base);
        return true;
    }
    const path cwd = current_path(ec);
    if (ec && *ec)
        return false;
    out = absolute(p, absolute(base, cwd));
    return true;
}

} // namespace

path system_complete(const path& p, error_code* ec) {
    path result;
    if (p.empty() || p.is_absolute()) {
        succeed(ec);
        result = p;
    } else if (!complete(p, path(), result, ec)) {
        result.clear();
    }
    return result;
}

namespace {

// How one pass of canonical's walk ended.
enum class walk_end { done, link, failed };

// One pass over a source whose root is "/" alone (no root name), read straight from its text:
// the same elements, queries and reports as walk_elements, without building an element or a
// path per step. On a link, result names it and rest is where the source's remaining elements
// begin.
walk_end walk_text(const std::string& s, std::string& result, std::size_t& rest, error_code* ec) {
    result.clear();
    std::size_t i = s.find_first_not_of('/');
    if (i == std::string::npos)
        i = s.size();
    // The root directory is queried like every other element.
    result.push_back('/');
    for (bool root = true;; root = false) {
        if (!root) {
            while (i < s.size() && s[i] == '/')
                ++i;
            if (i == s.size())
                return walk_end::done; // a trailing separator ends in ".", which is skipped
            const std::size_t end = std::min(s.find('/', i), s.size());
            const std::string_view name(s.data() + i, end - i);
            i = end;
            if (name == ".")
                continue;
            if (name == "..") {
                // result holds no links, so dropping its last name is the physical parent.
                if (result.size() > 1)
                    result.resize(std::max<std::size_t>(result.rfind('/'), 1));
                continue;
            }
            if (result.size() > 1)
                result.push_back('/');
            result.append(name);
        }
        struct stat st;
        if (const int err = posix::lstat_text(result, st)) {
            error(error_code(err, system::system_category()), path(result), ec, status_message);
            return walk_end::failed;
        }
        if (S_ISLNK(st.st_mode)) {
            rest = i;
            return walk_end::link;
        }
    }
}

// One pass over any source, element by element. On a link, result names it and rest is the
// element after it.
walk_end walk_elements(const path& source, const path& root, path& result, path::iterator& rest,
                       error_code* ec) {
    result.clear();
    const path::iterator stop = source.end();
    for (path::iterator itr = source.begin(); itr != stop; ++itr) {
        const std::string& element = itr->native();
        if (element == ".")
            continue;
        if (element == "..") {
            if (result != root)
                result.remove_filename();
            continue;
        }
        result /= *itr;
        // A name that vanished since the first check ends the walk in both forms, not only in
        // the error_code one: going on would return a path that does not exist.
        error_code query;
        const file_type type = symlink_status(result, &query).type();
        if (error(query, result, ec, status_message))
            return walk_end::failed;
        if (type == symlink_file) {
            rest = ++itr;
            return walk_end::link;
        }
    }
    return walk_end::done;
}

// Reads the link that `link` names; next becomes its text, made absolute against the link's
// directory. False when the read failed or there were too many links.
bool expand_link(const path& link, unsigned& expansions, const path& origin, path& next,
                 error_code* ec) {
    if (++expansions > max_link_expansions) {
        error(ELOOP, origin, ec, canonical_message);
        return false;
    }
    const path target = read_symlink(link, ec);
    if (ec && *ec)
        return false;
    if (target.is_absolute()) {
        next = target;
    } else {
        next = link;
        next.remove_filename();
        next /= target;
    }
    return true;
}

} // namespace

path canonical(const path& p, const path& base, error_code* ec) {
    path origin;
    if (!complete(p, base, origin, ec))
        return path();
    const path root = origin.root_path();

    error_code local;
    const file_status st = status(origin, &local);
    if (st.type() == missing_file) {
        error(error_code(ENOENT, system::generic_category()), origin, ec, canonical_message);
        return path();
    }
    if (error(local, origin, ec, canonical_message))
        return path();

    // The walk of the source, restarted from an empty result after each link.
    const bool plain_root = root.native() == "/";
    const path* source = &origin;
    path expanded; // the source after the first link
    path result;
    std::string text;
    text.reserve(origin.native().size());
    unsigned expansions = 0;
    for (;;) {
        const std::string& s = source->native();
        path next;
        if (plain_root && !source->has_root_name() && s[0] == '/') {
            std::size_t rest = 0;
            const walk_end end = walk_text(s, text, rest, ec);
            if (end == walk_end::failed)
                return path();
            if (end == walk_end::done) {
                result = path(std::move(text));
                break;
            }
            if (!expand_link(path(text), expansions, origin, next, ec))
                return path();
            const std::size_t more = s.find_first_not_of('/', rest);
            if (more != std::string::npos)
                next /= s.c_str() + more;
        } else {
            path::iterator rest;
            const walk_end end = walk_elements(*source, root, result, rest, ec);
            if (end == walk_end::failed)
                return path();
            if (end == walk_end::done)
                break;
            if (!expand_link(result, expansions, origin, next, ec))
                return path();
            for (const path::iterator stop = source->end(); rest != stop; ++rest)
                next /= *rest;
        }
        expanded = std::move(next);
        source = &expanded;
    }

    succeed(ec);
    assert(result.is_absolute() && "canonical() implementation error; please report");
    return result;
}

path weakly_canonical(const path& p, error_code* ec) {
    static const char message[] = "korvo::filesystem::weakly_canonical";

    path head(p);
    const path::iterator p_end = p.end();
    path::iterator tail_start = p_end;
    while (!head.empty()) {
        error_code local;
        const file_status st = status(head, &local);
        if (error(st.type() == status_unavailable ? local.value() : 0, head, ec, message))
            return path();
        if (st.type() != missing_file)
            break;
        // Each removal drops one element, except for a root name with separators alone
        // ("//net//"), which only loses separators of its root directory.
        const path before(head);
        head.remove_filename();
        if (head != before)
            --tail_start;
    }

    path tail;
    bool tail_has_dots = false;
    for (; tail_start != p_end; ++tail_start) {
        tail /= *tail_start;
        if (is_dot_or_dot_dot(*tail_start))
            tail_has_dots = true;
    }

    if (head.empty())
        return p.lexically_normal();

    error_code local;
    const path resolved = filesystem::canonical(head, local);
    if (error(local.value(), head, ec, message))
        return path();

    if (tail.empty())
        return resolved;
    path result = resolved / tail;
    return tail_has_dots ? result.lexically_normal() : result;
}

namespace {

// Both paths made weakly canonical, each failure reported with its path and the message.
bool weakly_canonical_pair(const path& p, const path& base, path& wc_p, path& wc_base,
                           error_code* ec, const char* message) {
    error_code local;
    wc_base = weakly_canonical(base, &local);
    if (error(local, base, ec, message))
        return false;
    wc_p = weakly_canonical(p, &local);
    return !error(local, p, ec, message);
}

} // namespace

path relative(const path& p, const path& base, error_code* ec) {
    path wc_p, wc_base;
    if (!weakly_canonical_pair(p, base, wc_p, wc_base, ec, "korvo::filesystem::relative"))
        return path();
    return wc_p.lexically_relative(wc_base);
}

path proximate(const path& p, const path& base, error_code* ec) {
    path wc_p, wc_base;
    if (!weakly_canonical_pair(p, base, wc_p, wc_base, ec, "korvo::filesystem::proximate"))
        return path();
    return wc_p.lexically_proximate(wc_base);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
