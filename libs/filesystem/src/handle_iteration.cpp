// SPDX-License-Identifier: MIT (see LICENSE)
// Listing and walking beneath a directory handle: the first directory is opened beneath the
// handle, every other one below its parent's stream without following a link.
#include <korvo/filesystem/directory_handle.hpp>

#include "beneath.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"
#include "status.hpp"

#include <cassert>
#include <vector>

namespace korvo {
namespace filesystem {

// Fills the entries the iterator hands out.
struct detail_handle_access {
    static void set(handle_entry& e, path p, file_type type, int depth) {
        e.m_path = std::move(p);
        e.m_type = type;
        e.m_depth = depth;
    }
};

namespace detail {

struct handle_walk_state {
    struct level {
        posix::dir_stream stream;
        path prefix; // the directory's path relative to the handle; empty for "."
    };
    std::vector<level> levels;
    handle_entry current;
    bool recursive = false;
    bool pending = false; // the current entry is a directory to descend into
};

namespace {

// The type the record gives when it is a regular file, a directory or a link; status_unavailable
// otherwise (then asked for).
file_type type_of_record(const struct dirent& d) noexcept {
    const file_type t = posix::listed_type(d);
    return t == regular_file || t == directory_file || t == symlink_file ? t : status_unavailable;
}

// Opens the directory stream of `name` below dir_fd, a final link refused; flags for the open.
int open_stream(int dir_fd, const char* name, posix::dir_stream& out) {
    posix::file fd;
    if (const int err = posix::open_directory_at(dir_fd, name, fd))
        return err;
    return posix::fdopendir(fd, out);
}

// Moves to the next entry; reports a failure with the path it concerns.
void advance(handle_walk_state& s, error_code* ec) {
    const reporter report(increment_message, ec);
    if (s.pending) {
        s.pending = false;
        const handle_walk_state::level& top = s.levels.back();
        posix::dir_stream sub;
        const int err =
            open_stream(posix::dirfd(top.stream.get()), s.current.path().filename().c_str(), sub);
        if (err == 0) {
            s.levels.push_back({std::move(sub), s.current.path()});
        } else if (err != ENOENT) {
            return report.about(s.current.path()).fail(err);
        }
    }
    while (!s.levels.empty()) {
        handle_walk_state::level& top = s.levels.back();
        const struct dirent* entry = nullptr;
        if (const int err = posix::readdir(top.stream.get(), entry)) {
            const path where = top.prefix;
            s.levels.pop_back();
            return report.about(where).fail(err);
        }
        if (!entry) {
            s.levels.pop_back();
            continue;
        }
        if (posix::dot_or_dot_dot(entry->d_name))
            continue;
        file_type type = type_of_record(*entry);
        if (type == status_unavailable) {
            struct stat st;
            const int err =
                posix::fstatat(posix::dirfd(top.stream.get()), posix::unchecked_name(entry->d_name),
                               st, AT_SYMLINK_NOFOLLOW);
            if (err == ENOENT)
                continue; // vanished since it was listed
            type = err ? status_unavailable : classify_link_mode(st.st_mode).type();
        }
        path p = top.prefix.empty() ? path(entry->d_name) : top.prefix / entry->d_name;
        detail_handle_access::set(s.current, std::move(p), type,
                                  static_cast<int>(s.levels.size()) - 1);
        s.pending = s.recursive && type == directory_file;
        break;
    }
    report.succeed();
}

void construct(std::shared_ptr<handle_walk_state>& state, const directory_handle& h,
               const path& rel, bool recursive, error_code* ec) {
    int root = h.native_handle();
    posix::file fd;
    int err = root >= 0 ? beneath::open(root, rel.native(), O_RDONLY | O_DIRECTORY, 0, fd) : EBADF;
    posix::dir_stream stream;
    if (err == 0)
        err = posix::fdopendir(fd, stream);
    const path where = h.path() / rel;
    if (reporter(construct_message, where, ec)(err))
        return;
    auto s = std::make_shared<handle_walk_state>();
    s->recursive = recursive;
    const bool self = rel.native() == "." || rel.native() == "./";
    s->levels.push_back({std::move(stream), self ? path() : rel});
    advance(*s, ec);
    state = std::move(s);
}

} // namespace
} // namespace detail

handle_directory_iterator::handle_directory_iterator(const directory_handle& h, const path& rel,
                                                     bool recursive) {
    detail::construct(m_state, h, rel, recursive, nullptr);
}

handle_directory_iterator::handle_directory_iterator(const directory_handle& h, const path& rel,
                                                     bool recursive, system::error_code& ec) {
    detail::construct(m_state, h, rel, recursive, &ec);
}

handle_directory_iterator::reference handle_directory_iterator::operator*() const noexcept {
    assert(!at_end() && "attempt to dereference end iterator");
    return m_state->current;
}

handle_directory_iterator& handle_directory_iterator::operator++() {
    assert(!at_end() && "attempt to increment end iterator");
    detail::advance(*m_state, nullptr);
    return *this;
}

handle_directory_iterator& handle_directory_iterator::increment(system::error_code& ec) {
    assert(!at_end() && "attempt to increment end iterator");
    detail::advance(*m_state, &ec);
    return *this;
}

void handle_directory_iterator::disable_recursion_pending() noexcept {
    if (m_state)
        m_state->pending = false;
}

bool handle_directory_iterator::at_end() const noexcept {
    return !m_state || m_state->levels.empty();
}

} // namespace filesystem
} // namespace korvo
