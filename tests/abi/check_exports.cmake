# Fails when the shared library's dynamic symbol table defines a name outside the korvo
# namespaces (standard-library instantiations, even over korvo types, and private helpers must
# stay local). Names are checked in their mangled form, which tells a std template returning a
# korvo type from a korvo function.
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
set(count 0)
foreach(line ${lines})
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
    # The frame's helpers are private to the library.
    elseif(name MATCHES "^_ZN5korvo10filesystem6detail(5error|15not_found_error|15query_file_type|9scoped_fd)")
        string(APPEND bad "  ${name}\n")
    endif()
endforeach()
if(NOT bad STREQUAL "")
    message(FATAL_ERROR "Names that must not be exported:\n${bad}")
endif()
message(STATUS "${count} exported names, all of the korvo namespaces")
