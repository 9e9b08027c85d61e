# SPDX-License-Identifier: MIT (see LICENSE)
# CPack: a .tar.gz of the whole install and one .deb per component, runtime and development.
# Included by the top-level CMakeLists.txt after the install rules.
set(KORVO_FILESYSTEM_PACKAGE_MAINTAINER "korvo filesystem developers <korvo-filesystem@localhost>"
    CACHE STRING "The maintainer line of the packages")

set(CPACK_PACKAGE_NAME korvo-filesystem)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Paths, file operations and directory iteration for POSIX systems (C++17)")
set(CPACK_PACKAGE_DESCRIPTION
    "A C++17 library for POSIX systems: a path value type with a lexical algebra, status queries,\
 file and tree operations, directory iterators with cached statuses, and UTF-8 path conversion.\
 Every operation throws or stores its failure in an error_code.")
set(CPACK_PACKAGE_CONTACT "${KORVO_FILESYSTEM_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Runtime: the shared library")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME
    "Development: headers, CMake package, pkg-config file")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)

# The archive holds every component under one top directory, as an install prefix would.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")

# Debian: a library package named after the SONAME and a -dev package that needs exactly it; the
# synopsis is the summary above, the descriptions below follow it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkorvo-filesystem${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkorvo-filesystem-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libkorvo-filesystem${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(KORVO_DEB_ABOUT "A C++17 library for POSIX systems: a path value type with a lexical algebra,
status queries, file and tree operations, directory iterators with cached
statuses, and UTF-8 path conversion. Every operation throws or stores its
failure in an error_code. License: MIT.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${KORVO_DEB_ABOUT}
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${KORVO_DEB_ABOUT}
This package holds the headers, the CMake package and the pkg-config file.")
# The shared library's dependencies come from dpkg-shlibdeps (Debian: dpkg-dev), which reads
# what it links against.
find_program(KORVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVO_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
else()
    message(STATUS "dpkg-shlibdeps not found: the .deb of the runtime declares no dependencies")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)

# The prefix per generator (see packaging_options.cmake.in).
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging_options.cmake.in
               ${PROJECT_BINARY_DIR}/korvo_packaging_options.cmake COPYONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/korvo_packaging_options.cmake)

include(CPack)
