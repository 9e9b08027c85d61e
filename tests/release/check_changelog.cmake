# SPDX-License-Identifier: MIT (see LICENSE)
# Fails unless the newest entry of CHANGELOG.md (its first "## " heading) is the project's
# version, so that changing the version in project() without a changelog entry is noticed.
cmake_minimum_required(VERSION 3.21)
file(STRINGS ${CHANGELOG} headings REGEX "^## ")
if(NOT headings)
    message(FATAL_ERROR "${CHANGELOG} has no release heading")
endif()
list(GET headings 0 newest)
if(NOT newest MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+)( |$)")
    message(FATAL_ERROR "the newest heading of ${CHANGELOG} names no version: ${newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR
            "the newest entry of ${CHANGELOG} is ${CMAKE_MATCH_1}, the project is ${VERSION}")
endif()
message(STATUS "CHANGELOG.md describes ${VERSION}")
