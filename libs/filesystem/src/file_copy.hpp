// SPDX-License-Identifier: MIT (see LICENSE)
// The copy of one regular file's contents and of what copy_options keep of it: shared blocks
// where the file system clones, the kernel's copy, or a read/write loop; holes kept as holes; the
// owner and the times. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_FILE_COPY_HPP
#define KORVO_FILESYSTEM_SRC_FILE_COPY_HPP

#include <korvo/filesystem/copy_options.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

namespace korvo {
namespace filesystem {
namespace detail {

// What one copy operation learns and reuses from file to file.
struct file_copy_context {
    std::unique_ptr<char[]> buffer; // the loop's, made when first needed
    // A source device whose files the target would not clone: not asked again in this operation.
    bool clone_refused = false;
    dev_t clone_refused_device = 0;
};

// Counts the bytes as they are moved, and is asked every few MiB whether to go on.
class copy_progress {
public:
    virtual void count(std::uintmax_t bytes) = 0;
    // False stops the copy.
    virtual bool go_on() = 0;

protected:
    ~copy_progress() = default;
};

// The result of copy_file_data when the progress stopped it.
constexpr int copy_stopped = -1;

// Copies the contents of the regular file open on `in`, whose status is in_stat, into the empty
// regular file open for writing on `out`. Tries a clone first (the blocks are shared; no
// progress between), then copy_file_range, then a 64 KiB read/write loop; a source with fewer
// allocated bytes than its size is copied extent by extent (SEEK_DATA/SEEK_HOLE), so the target
// has holes where the source has them. Returns 0, an errno, or copy_stopped.
int copy_file_data(int in, int out, const struct stat& in_stat, file_copy_context& context,
                   copy_progress& progress);

// Gives the file open on fd the owner and group of `source` (preserve_owner), then its
// permission bits (set-id bits only where the file has the source's owner, copy_mode.hpp), then
// its access and modification times (preserve_times), in that order, so that neither the change
// of owner nor the writes undo what follows. Returns 0 or an errno.
int finish_file(int fd, const struct stat& source, copy_options options);

// The owner and group of `source` given to the file open on fd (preserve_owner); owner_kept tells
// whether it has them now. A change refused (EPERM, or EINVAL for an id the user namespace does
// not map) is that error, or is passed over with skip_owner_errors. The times of `source`
// (preserve_times). Each returns 0 or an errno.
int keep_owner(int fd, const struct stat& source, copy_options options, bool& owner_kept);
int keep_times(int fd, const struct stat& source, copy_options options);

// Owner and times of the link `name` below dir_fd itself, as those of the link `source`.
int finish_link(int dir_fd, const char* name, const struct stat& source, copy_options options);

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
