// SPDX-License-Identifier: MIT (see LICENSE)
// The name of every operation as its reports give it (the message of the exception it throws),
// each spelled once here. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_MESSAGES_HPP
#define KORVO_FILESYSTEM_SRC_MESSAGES_HPP

namespace korvo {
namespace filesystem {
namespace detail {

// Queries.
inline constexpr char status_message[] = "korvo::filesystem::status";
inline constexpr char file_size_message[] = "korvo::filesystem::file_size";
inline constexpr char hard_link_count_message[] = "korvo::filesystem::hard_link_count";
inline constexpr char last_write_time_message[] = "korvo::filesystem::last_write_time";
inline constexpr char is_empty_message[] = "korvo::filesystem::is_empty";
inline constexpr char equivalent_message[] = "korvo::filesystem::equivalent";
inline constexpr char space_message[] = "korvo::filesystem::space";
inline constexpr char metadata_message[] = "korvo::filesystem::metadata";
inline constexpr char symlink_metadata_message[] = "korvo::filesystem::symlink_metadata";

// Paths and directories the process knows.
inline constexpr char canonical_message[] = "korvo::filesystem::canonical";
inline constexpr char weakly_canonical_message[] = "korvo::filesystem::weakly_canonical";
inline constexpr char relative_message[] = "korvo::filesystem::relative";
inline constexpr char proximate_message[] = "korvo::filesystem::proximate";
inline constexpr char current_path_message[] = "korvo::filesystem::current_path";
inline constexpr char temp_directory_path_message[] = "korvo::filesystem::temp_directory_path";
inline constexpr char read_symlink_message[] = "korvo::filesystem::read_symlink";
inline constexpr char unique_path_message[] = "korvo::filesystem::unique_path";

// Changes.
inline constexpr char resize_file_message[] = "korvo::filesystem::resize_file";
inline constexpr char set_file_times_message[] = "korvo::filesystem::set_file_times";
inline constexpr char permissions_message[] = "korvo::filesystem::permissions";
inline constexpr char rename_message[] = "korvo::filesystem::rename";
inline constexpr char create_directory_message[] = "korvo::filesystem::create_directory";
inline constexpr char create_directories_message[] = "korvo::filesystem::create_directories";
inline constexpr char create_symlink_message[] = "korvo::filesystem::create_symlink";
inline constexpr char create_directory_symlink_message[] =
    "korvo::filesystem::create_directory_symlink";
inline constexpr char create_hard_link_message[] = "korvo::filesystem::create_hard_link";
inline constexpr char remove_message[] = "korvo::filesystem::remove";
inline constexpr char remove_all_message[] = "korvo::filesystem::remove_all";
inline constexpr char copy_message[] = "korvo::filesystem::copy";
inline constexpr char copy_file_message[] = "korvo::filesystem::copy_file";
inline constexpr char copy_directory_message[] = "korvo::filesystem::copy_directory";

// Iteration and walks.
inline constexpr char construct_message[] = "korvo::filesystem::directory_iterator::construct";
inline constexpr char increment_message[] = "korvo::filesystem::directory_iterator::operator++";
inline constexpr char descent_message[] =
    "filesystem::recursive_directory_iterator directory error";
inline constexpr char walk_message[] = "korvo::filesystem::walk";

// Handles and descriptors.
inline constexpr char directory_handle_message[] = "korvo::filesystem::directory_handle";
inline constexpr char file_descriptor_close_message[] = "korvo::filesystem::file_descriptor::close";
inline constexpr char open_file_message[] = "korvo::filesystem::open_file";

// Atomic files, temporaries and locks.
inline constexpr char atomic_file_message[] = "korvo::filesystem::atomic_file";
inline constexpr char atomic_file_write_message[] = "korvo::filesystem::atomic_file::write";
inline constexpr char atomic_file_commit_message[] = "korvo::filesystem::atomic_file::commit";
inline constexpr char write_file_atomically_message[] = "korvo::filesystem::write_file_atomically";
inline constexpr char create_temporary_directory_message[] =
    "korvo::filesystem::create_temporary_directory";
inline constexpr char temporary_file_message[] = "korvo::filesystem::temporary_file";
inline constexpr char file_lock_message[] = "korvo::filesystem::file_lock";

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif
