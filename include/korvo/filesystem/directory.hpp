// Directory entries and the directory iterators.
#ifndef KORVO_FILESYSTEM_DIRECTORY_HPP
#define KORVO_FILESYSTEM_DIRECTORY_HPP

#include <korvo/filesystem/directory_entry.hpp>
#include <korvo/filesystem/directory_iterator.hpp>
#include <korvo/filesystem/link_option.hpp>
#include <korvo/filesystem/recursive_directory_iterator.hpp>

#endif
