// SPDX-License-Identifier: MIT (see LICENSE)
// The whole library.
#ifndef KORVO_FILESYSTEM_HPP
#define KORVO_FILESYSTEM_HPP

#include <korvo/filesystem/atomic_file.hpp>
#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/copy_options.hpp>
#include <korvo/filesystem/detail/utf8_codecvt_facet.hpp>
#include <korvo/filesystem/directory.hpp>
#include <korvo/filesystem/directory_entry.hpp>
#include <korvo/filesystem/directory_handle.hpp>
#include <korvo/filesystem/directory_iterator.hpp>
#include <korvo/filesystem/exception.hpp>
#include <korvo/filesystem/file_lock.hpp>
#include <korvo/filesystem/file_metadata.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/link_option.hpp>
#include <korvo/filesystem/operations.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/filesystem/path_traits.hpp>
#include <korvo/filesystem/portability.hpp>
#include <korvo/filesystem/recursive_directory_iterator.hpp>
#include <korvo/filesystem/rename_options.hpp>
#include <korvo/filesystem/temporary.hpp>
#include <korvo/system/error_code.hpp>
#include <korvo/system/system_error.hpp>

#endif
