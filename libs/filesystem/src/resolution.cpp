// SPDX-License-Identifier: MIT (see LICENSE)
// Resolution of paths: lexical completion against a base, and the walks through the filesystem
// that remove ".", ".." and symbolic links.
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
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

// "." or "..": at most two characters, a leading '.', and a second one that is '.' if present.
bool is_dot_or_dot_dot(const path& element) {
    const std::string& s = element.native();
    return !s.empty() && s.size() <= 2 && s[0] == '.' && (s.size() == 1 || s[1] == '.');
}

} // namespace

path absolute(const path& p, const path& base) {
    path abs_base = base.is_absolute() ? base : absolute(base, current_path());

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

// The code a failed check of the source reports: not found is ENOENT in the generic category,
// any other failure keeps its value in the system category.
error_code check_failure(int err) {
    if (not_found_error(err))
        return error_code(ENOENT, system::generic_category());
    return error_code(err, system::system_category());
}

// 1 when s[i..] begins with the element ".", 2 for "..", else 0.
std::size_t dots_at(const std::string& s, std::size_t i) {
    std::size_t n = 0;
    while (n < 2 && i + n < s.size() && s[i + n] == '.')
        ++n;
    return n > 0 && (i + n == s.size() || s[i + n] == '/') ? n : 0;
}

// How the walk of a text ended.
enum class walk_end { done, root_name, failed };

// The walk of a source whose root is "/" alone (no root name), read straight from its text. Each
// name appended to the resolved prefix is probed by one readlink, which tells a link (its text)
// from anything else (EINVAL) and fails where the prefix does not resolve. A link resumes the
// walk at its directory, which is resolved already, with its text and then the rest of the
// source. Going through a directory by ".." needs it to be a directory the process can search,
// as the system's own lookup of the source would: the ".." is kept in the text of the next probe
// (or of one lstat at the end), so that the system checks it on the way. A source ending in "."
// or a separator after a name gets one lstat of the name with "/." (or "/") appended. On done,
// result is the canonical text; on root_name, a link's text began with a root name and next is
// the rest to resolve. Failures are reported through canonical's reporter.
walk_end walk_text(const std::string& origin_text, unsigned& expansions, std::string& result,
                   path& next, const basic_reporter& report) {
    result.assign(1, '/');
    const std::string* s = &origin_text;
    std::string expanded; // the source after the last link
    std::string probe;    // while diverged: result's text with the ".." met since the last probe
    bool diverged = false;
    std::size_t after_name = std::string::npos; // in *s, just after the last name probed
    std::size_t i = 0;
    std::string target; // a probed link's text
    for (;;) {
        while (i < s->size() && (*s)[i] == '/')
            ++i;
        if (i == s->size())
            break;
        const std::size_t end = std::min(s->find('/', i), s->size());
        const std::size_t name_size = end - i;
        if (const std::size_t dots = dots_at(*s, i)) {
            // result holds no links, so dropping its last name is the physical parent.
            if (dots == 2 && result.size() > 1) {
                if (!diverged) {
                    probe = result;
                    diverged = true;
                }
                probe.append("/..");
                result.resize(std::max<std::size_t>(result.rfind('/'), 1));
            }
            i = end;
            continue;
        }
        const std::size_t parent_size = result.size();
        if (parent_size > 1)
            result.push_back('/');
        result.append(s->data() + i, name_size);
        if (diverged) {
            probe.push_back('/');
            probe.append(s->data() + i, name_size);
        }
        i = end;

        const std::string& probed = diverged ? probe : result;
        const int err = posix::read_whole_link(
            target, posix::link_text_max, [&](char* buf, std::size_t size, std::size_t& len) {
                return posix::readlink_text(probed, buf, size, len);
            });
        if (err == EINVAL) {
            // Not a link: the name and every ".." on the way to it resolved.
            diverged = false;
            after_name = i;
            continue;
        }
        if (err) {
            report(check_failure(err));
            return walk_end::failed;
        }
        if (++expansions > max_link_expansions) {
            report(ELOOP);
            return walk_end::failed;
        }
        const bool absolute_text = !target.empty() && target[0] == '/';
        if (target.compare(0, 2, "//") == 0 && path(target).has_root_name()) {
            next = path(std::move(target));
            const std::size_t more = s->find_first_not_of('/', i);
            if (more != std::string::npos)
                next /= path(s->substr(more));
            return walk_end::root_name;
        }
        // The new source: the link's text, then what followed the link (from its separator).
        target.append(*s, i, std::string::npos);
        expanded = std::move(target);
        s = &expanded;
        i = 0;
        diverged = false;
        after_name = std::string::npos;
        result.resize(absolute_text ? 1 : std::max<std::size_t>(parent_size, 1));
    }

    // The end: a ".." not yet checked, or "." elements or separators after the last name.
    const char* check = nullptr;
    if (diverged)
        check = "";
    else if (after_name != std::string::npos && after_name < s->size())
        check = s->find('.', after_name) != std::string::npos ? "/." : "/";
    if (check) {
        std::string& text = diverged ? probe : result;
        const std::size_t size = text.size();
        text.append(check);
        struct stat st;
        const int failed = posix::lstat_text(text, st);
        text.resize(size);
        if (failed) {
            report(check_failure(failed));
            return walk_end::failed;
        }
    }
    return walk_end::done;
}

// One pass over any source, element by element. On a link, result names it and rest is the
// element after it; true then.
bool walk_elements(const path& source, const path& root, path& result, path::iterator& rest,
                   bool& link, error_code* ec) {
    result.clear();
    link = false;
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
        // A name that vanished since the check ends the walk in both forms, not only in the
        // error_code one: going on would return a path that does not exist.
        error_code query;
        const file_type type = symlink_status(result, &query).type();
        if (reporter(status_message, result, ec)(query))
            return false;
        if (type == symlink_file) {
            rest = ++itr;
            link = true;
            return true;
        }
    }
    return true;
}

// Reads the link that `link` names; next becomes its text, made absolute against the link's
// directory. False when the read failed or there were too many links (reported through
// canonical's reporter).
bool expand_link(const path& link, unsigned& expansions, path& next, const basic_reporter& report) {
    if (++expansions > max_link_expansions) {
        report(ELOOP);
        return false;
    }
    const path target = read_symlink(link, report.code());
    if (report.failed())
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
    path completed;
    if (!p.is_absolute() && !complete(p, base, completed, ec))
        return path();
    const path& origin = p.is_absolute() ? p : completed;
    const reporter report(canonical_message, origin, ec, path());
    const std::string& o = origin.native();
    // What the system refuses for the whole text, before any element is looked at.
    if (!posix::text(origin) || o.size() >= PATH_MAX)
        return report.fail(check_failure(posix::text(origin) ? ENAMETOOLONG : EINVAL));
    unsigned expansions = 0;

    path source;
    // A root directory alone: one or more leading separators other than a root name's two.
    if (o[0] == '/' && !origin.has_root_name()) {
        std::string text;
        text.reserve(o.size());
        switch (walk_text(o, expansions, text, source, report)) {
        case walk_end::done:
            report.succeed();
            return path(std::move(text));
        case walk_end::failed:
            return report.failure();
        case walk_end::root_name:
            break;
        }
    } else {
        source = origin;
    }

    // A source with a root name is walked by elements, restarting after each link, once a
    // status of it has shown that it resolves (so that its chain of links is finite).
    const path root = origin.root_path();
    {
        error_code local;
        const file_status st = status(source, &local);
        if (st.type() == missing_file || local)
            return report.fail(check_failure(st.type() == missing_file ? ENOENT : local.value()));
    }
    path result;
    for (;;) {
        path::iterator rest;
        bool link = false;
        if (!walk_elements(source, root, result, rest, link, ec))
            return report.failure();
        if (!link)
            break;
        path next;
        if (!expand_link(result, expansions, next, report))
            return report.failure();
        for (const path::iterator stop = source.end(); rest != stop; ++rest)
            next /= *rest;
        source = std::move(next);
    }

    report.succeed();
    assert(result.is_absolute() && "canonical() implementation error; please report");
    return result;
}

path weakly_canonical(const path& p, error_code* ec) {
    path head(p);
    // Each report names head as it is then.
    const reporter report(weakly_canonical_message, head, ec, path());
    const path::iterator p_end = p.end();
    path::iterator tail_start = p_end;
    while (!head.empty()) {
        error_code local;
        const file_status st = status(head, &local);
        if (report(st.type() == status_unavailable ? local.value() : 0))
            return report.failure();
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
    path resolved = filesystem::canonical(head, local);
    if (report(local.value()))
        return report.failure();

    if (tail.empty())
        return resolved;
    path result = resolved / tail;
    return tail_has_dots ? result.lexically_normal() : result;
}

namespace {

// Both paths made weakly canonical, each failure reported with its path and the message.
bool weakly_canonical_pair(const path& p, const path& base, path& wc_p, path& wc_base,
                           error_code* ec, const char* message) {
    const reporter report(message, base, ec);
    error_code local;
    wc_base = weakly_canonical(base, &local);
    if (report(local))
        return false;
    wc_p = weakly_canonical(p, &local);
    return !report.about(p)(local);
}

} // namespace

path relative(const path& p, const path& base, error_code* ec) {
    path wc_p, wc_base;
    if (!weakly_canonical_pair(p, base, wc_p, wc_base, ec, relative_message))
        return path();
    return wc_p.lexically_relative(wc_base);
}

path proximate(const path& p, const path& base, error_code* ec) {
    path wc_p, wc_base;
    if (!weakly_canonical_pair(p, base, wc_p, wc_base, ec, proximate_message))
        return path();
    return wc_p.lexically_proximate(wc_base);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo
