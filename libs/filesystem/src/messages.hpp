// SPDX-License-Identifier: MIT (see LICENSE)
// The name of every operation as its reports give it (the message of the exception it throws),
// each spelled once here. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_MESSAGES_HPP
#define KORVO_FILESYSTEM_SRC_MESSAGES_HPP

// Most messages are the operation's qualified name: NAME_message holds "korvo::filesystem::NAME".
#define KORVO_FILESYSTEM_MESSAGE(name)                                                             \
    inline constexpr char name##_message[] = "korvo::filesystem::" #name

namespace korvo {
namespace filesystem {
namespace detail {

// Queries.
KORVO_FILESYSTEM_MESSAGE(status);
KORVO_FILESYSTEM_MESSAGE(file_size);
KORVO_FILESYSTEM_MESSAGE(hard_link_count);
KORVO_FILESYSTEM_MESSAGE(last_write_time);
KORVO_FILESYSTEM_MESSAGE(is_empty);
KORVO_FILESYSTEM_MESSAGE(equivalent);
KORVO_FILESYSTEM_MESSAGE(space);
KORVO_FILESYSTEM_MESSAGE(metadata);
KORVO_FILESYSTEM_MESSAGE(symlink_metadata);

// Paths and directories the process knows.
KORVO_FILESYSTEM_MESSAGE(canonical);
KORVO_FILESYSTEM_MESSAGE(weakly_canonical);
KORVO_FILESYSTEM_MESSAGE(relative);
KORVO_FILESYSTEM_MESSAGE(proximate);
KORVO_FILESYSTEM_MESSAGE(current_path);
KORVO_FILESYSTEM_MESSAGE(temp_directory_path);
KORVO_FILESYSTEM_MESSAGE(read_symlink);
KORVO_FILESYSTEM_MESSAGE(unique_path);

// Changes.
KORVO_FILESYSTEM_MESSAGE(resize_file);
KORVO_FILESYSTEM_MESSAGE(set_file_times);
KORVO_FILESYSTEM_MESSAGE(permissions);
KORVO_FILESYSTEM_MESSAGE(rename);
KORVO_FILESYSTEM_MESSAGE(create_directory);
KORVO_FILESYSTEM_MESSAGE(create_directories);
KORVO_FILESYSTEM_MESSAGE(create_symlink);
KORVO_FILESYSTEM_MESSAGE(create_directory_symlink);
KORVO_FILESYSTEM_MESSAGE(create_hard_link);
KORVO_FILESYSTEM_MESSAGE(remove);
KORVO_FILESYSTEM_MESSAGE(remove_all);
KORVO_FILESYSTEM_MESSAGE(copy);
KORVO_FILESYSTEM_MESSAGE(copy_file);
KORVO_FILESYSTEM_MESSAGE(copy_directory);

// Iteration and walks.
inline constexpr char construct_message[] = "korvo::filesystem::directory_iterator::construct";
inline constexpr char increment_message[] = "korvo::filesystem::directory_iterator::operator++";
inline constexpr char descent_message[] =
    "filesystem::recursive_directory_iterator directory error";
KORVO_FILESYSTEM_MESSAGE(walk);

// Handles and descriptors.
KORVO_FILESYSTEM_MESSAGE(directory_handle);
inline constexpr char file_descriptor_close_message[] = "korvo::filesystem::file_descriptor::close";
KORVO_FILESYSTEM_MESSAGE(open_file);

// Atomic files, temporaries and locks.
KORVO_FILESYSTEM_MESSAGE(atomic_file);
inline constexpr char atomic_file_write_message[] = "korvo::filesystem::atomic_file::write";
inline constexpr char atomic_file_commit_message[] = "korvo::filesystem::atomic_file::commit";
KORVO_FILESYSTEM_MESSAGE(write_file_atomically);
KORVO_FILESYSTEM_MESSAGE(create_temporary_directory);
KORVO_FILESYSTEM_MESSAGE(temporary_file);
KORVO_FILESYSTEM_MESSAGE(file_lock);

} // namespace detail
} // namespace filesystem
} // namespace korvo

#undef KORVO_FILESYSTEM_MESSAGE

#endif
