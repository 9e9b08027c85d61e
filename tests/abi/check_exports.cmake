# SPDX-License-Identifier: MIT (see LICENSE)
# Fails when the shared library's dynamic symbol table defines a name outside the korvo
# namespaces (standard-library instantiations, even over korvo types, must stay local), or a
# name that no public header declares (a private helper of an implementation file). Names are
# checked in their mangled form, which tells a std template returning a korvo type from a korvo
# function, and in their demangled form, whose last component must appear in a header.
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND ${NM} -D --defined-only --no-sort ${LIB} OUTPUT_VARIABLE mangled
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
endif()
execute_process(COMMAND ${NM} -D --defined-only --no-sort -C ${LIB} OUTPUT_VARIABLE demangled
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm -C failed on ${LIB}")
endif()

# The text of every public header, for the declaration check.
file(GLOB_RECURSE headers ${INCLUDE_DIR}/*.hpp)
set(declared "")
foreach(header ${headers})
    file(READ ${header} text)
    string(APPEND declared "${text}\n")
endforeach()

string(REPLACE ";" "," mangled "${mangled}")
string(REPLACE ";" "," demangled "${demangled}")
string(REPLACE "\n" ";" mangled_lines "${mangled}")
string(REPLACE "\n" ";" demangled_lines "${demangled}")
list(LENGTH mangled_lines n)
list(LENGTH demangled_lines n2)
if(NOT n EQUAL n2)
    message(FATAL_ERROR "nm listed ${n} mangled and ${n2} demangled lines")
endif()

set(bad "")
set(count 0)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
    list(GET mangled_lines ${i} line)
    # "<address> <type> <name>[@@version]"
    if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@]*)")
        continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^KORVO_FILESYSTEM_[0-9]+$")
        continue()
    endif()
    math(EXPR count "${count} + 1")
    if(NOT name MATCHES "^_Z(N|NK|TIN|TSN|TVN|TTN|ZN|ZNK|GVZN|GVZNK|GVN)5korvo")
        string(APPEND bad "  ${name}\n")
        continue()
    endif()
    # The frame's helpers are private to the library, though their names are common words.
    if(name MATCHES "^_ZN5korvo10filesystem6detail(5error|15not_found_error|15query_file_type|9scoped_fd)")
        string(APPEND bad "  ${name}\n")
        continue()
    endif()

    # The identifier that a header must declare: the function, object or class itself (for a
    # local static, its function), without namespaces, template arguments or parameters.
    list(GET demangled_lines ${i} pretty)
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" pretty "${pretty}")
    string(REGEX REPLACE "@.*$" "" pretty "${pretty}")
    string(REGEX REPLACE "^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for) "
                         "" id "${pretty}")
    string(REGEX REPLACE "[(<].*$" "" id "${id}")
    string(REGEX REPLACE "\\[abi:[a-z0-9]+\\]" "" id "${id}")
    string(REGEX REPLACE "^.*[ :~]" "" id "${id}")
    if(id STREQUAL "operator" OR id MATCHES "^operator[^A-Za-z0-9_]")
        continue()
    endif()
    if(NOT id MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        string(APPEND bad "  ${name} (${pretty}: no identifier found)\n")
    elseif(NOT declared MATCHES "[^A-Za-z0-9_]${id}[^A-Za-z0-9_]")
        string(APPEND bad "  ${name} (${pretty}: declared in no public header)\n")
    endif()
endforeach()
if(NOT bad STREQUAL "")
    message(FATAL_ERROR "Names that must not be exported:\n${bad}")
endif()
message(STATUS "${count} exported names, all of the korvo namespaces and declared in headers")
