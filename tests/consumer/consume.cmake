# SPDX-License-Identifier: MIT (see LICENSE)
# Uses the library as another project would, in one of six ways (MODE):
#   find_package      the build tree installed into a prefix, found with find_package at this
#                     version (and a request for the next major version refused); the imported
#                     target names its include directory once
#   components        the runtime and development components installed one at a time, each
#                     holding its own part, and used together
#   pkg_config        the same prefix through pkg-config, as C++17
#   levels_pkg_config the same flags for one program built with -std=c++17 and -std=c++20: each
#                     stays at its level, the C++20 one using the C++20 additions
#   subproject        the source tree added with add_subdirectory, installing nothing
#   static            a fresh static build of the source tree, installed, used through
#                     find_package, pkg-config --static and from a consumer's shared library;
#                     configured with the options' deprecated names, which still work
# Every prefix is moved after installation, so each use also shows the install relocatable. The
# work happens in WORK_DIR, made afresh and removed at the end.
cmake_minimum_required(VERSION 3.21)

foreach(var MODE SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR CXX BUILD_TYPE LIBDIR VERSION JOBS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "consume.cmake needs -D${var}=...")
    endif()
endforeach()
set(project_dir ${CMAKE_CURRENT_LIST_DIR}/project)
set(warnings -Wall -Wextra -Wpedantic -Werror)
list(JOIN warnings " " warning_flags)
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(fail message)
    file(REMOVE_RECURSE ${WORK_DIR})
    message(FATAL_ERROR "${message}")
endfunction()

# Runs a command; its output goes to `out_var` in the caller (when given) and to the log.
function(run out_var)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REPLACE ";" " " command "${ARGN}")
    message("+ ${command}\n${out}")
    if(NOT rc EQUAL 0)
        fail("failed (${rc}): ${command}")
    endif()
    if(out_var)
        set(${out_var} "${out}" PARENT_SCOPE)
    endif()
endfunction()

# A consumer program that must run and say "ok".
function(run_program program)
    run(out ${program})
    if(NOT out MATCHES "^ok")
        fail("${program} did not report ok")
    endif()
endfunction()

# Configures and builds the consumer project in `dir` with extra cache entries.
function(build_consumer dir)
    run(out ${CMAKE_COMMAND} -S ${project_dir} -B ${dir} -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} ${warning_flags}"
        "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
        "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}" ${ARGN})
    set(configure_out "${out}" PARENT_SCOPE)
    run(out ${CMAKE_COMMAND} --build ${dir} --parallel ${JOBS})
endfunction()

# Installs a build tree (its given components, or all) into a staging directory and moves it to
# `prefix`.
function(install_moved build_dir prefix)
    set(config "")
    if(BUILD_TYPE)
        set(config --config ${BUILD_TYPE})
    endif()
    set(components ${ARGN})
    if(NOT components)
        set(components "")
    endif()
    if(components)
        foreach(component ${components})
            run(out ${CMAKE_COMMAND} --install ${build_dir} --prefix ${WORK_DIR}/staged ${config}
                --component ${component})
        endforeach()
    else()
        run(out ${CMAKE_COMMAND} --install ${build_dir} --prefix ${WORK_DIR}/staged ${config})
    endif()
    file(RENAME ${WORK_DIR}/staged ${prefix})
endfunction()

# The files below `dir`, relative to it, sorted.
function(files_below out_var dir)
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
    list(SORT found)
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# pkg-config's flags for the library installed in `prefix`; Cflags must leave the language level
# to the consumer.
function(pkg_flags out_var prefix)
    if(NOT PKG_CONFIG)
        # The test's SKIP_REGULAR_EXPRESSION.
        fail("SKIP: pkg-config not found")
    endif()
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    run(version ${PKG_CONFIG} --modversion korvo_filesystem)
    string(STRIP "${version}" version)
    if(NOT version STREQUAL VERSION)
        fail("pkg-config reports version ${version}, the project is ${VERSION}")
    endif()
    run(cflags ${PKG_CONFIG} --cflags korvo_filesystem)
    if(cflags MATCHES "-std=")
        fail("Cflags set the language level: ${cflags}")
    endif()
    run(flags ${PKG_CONFIG} ${ARGN} --cflags --libs korvo_filesystem)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})

if(MODE STREQUAL "find_package")
    install_moved(${BUILD_DIR} ${prefix})
    build_consumer(${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
                   -DKORVO_REQUIRED_VERSION=${VERSION})
    run_program(${WORK_DIR}/build/consumer)
    run_program(${WORK_DIR}/build/consumer_via_plugin)
    if(NOT configure_out MATCHES "korvo::filesystem includes: ([^\n]*)\n")
        fail("the consumer printed no include directories")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL "${prefix}/include")
        fail("the imported target's include directories: ${CMAKE_MATCH_1}")
    endif()
    # The version file accepts this major version only.
    string(REGEX MATCH "^[0-9]+" major "${VERSION}")
    math(EXPR next "${major} + 1")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${project_dir} -B ${WORK_DIR}/next -G ${GENERATOR}
                            -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
                            -DKORVO_REQUIRED_VERSION=${next}.0
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(rc EQUAL 0 OR NOT out MATCHES "version: ${VERSION}")
        fail("a request for version ${next}.0 was not refused:\n${out}")
    endif()
elseif(MODE STREQUAL "components")
    install_moved(${BUILD_DIR} ${WORK_DIR}/runtime runtime)
    install_moved(${BUILD_DIR} ${WORK_DIR}/development development)
    install_moved(${BUILD_DIR} ${WORK_DIR}/all)
    files_below(runtime ${WORK_DIR}/runtime)
    files_below(development ${WORK_DIR}/development)
    files_below(all ${WORK_DIR}/all)
    message("runtime: ${runtime}\ndevelopment: ${development}")
    # Each component holds its own part, and the two together are the whole install.
    set(both ${runtime} ${development})
    list(SORT both)
    if(NOT both STREQUAL all)
        fail("runtime + development differ from the whole install:\n${both}\n${all}")
    endif()
    if(runtime MATCHES "include/|cmake/|pkgconfig/|\\.a(;|$)")
        fail("the runtime component holds development files: ${runtime}")
    endif()
    if(NOT development MATCHES "include/korvo/filesystem.hpp" OR
       NOT development MATCHES "korvo_filesystemConfig.cmake" OR
       NOT development MATCHES "korvo_filesystem.pc")
        fail("the development component lacks headers, CMake package or pkg-config file")
    endif()
    if(EXISTS ${WORK_DIR}/all/${LIBDIR}/libkorvo_filesystem.so)
        # Shared: the library and its SONAME link are the runtime, the link name development.
        if(NOT runtime MATCHES "libkorvo_filesystem\\.so\\.[0-9]" OR
           runtime MATCHES "libkorvo_filesystem\\.so(;|$)" OR
           NOT development MATCHES "libkorvo_filesystem\\.so(;|$)")
            fail("the shared library is split wrongly: ${runtime} / ${development}")
        endif()
    endif()
    # The two components installed into one prefix make a usable package.
    file(COPY ${WORK_DIR}/runtime/ ${WORK_DIR}/development/ DESTINATION ${prefix})
    build_consumer(${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix})
    run_program(${WORK_DIR}/build/consumer)
elseif(MODE STREQUAL "pkg_config")
    install_moved(${BUILD_DIR} ${prefix})
    pkg_flags(flags ${prefix})
    run(out ${CXX} ${cxx_flags} -std=c++17 ${warnings} ${project_dir}/main.cpp
        -o ${WORK_DIR}/consumer ${flags})
    run_program(${WORK_DIR}/consumer)
elseif(MODE STREQUAL "levels_pkg_config")
    install_moved(${BUILD_DIR} ${prefix})
    pkg_flags(flags ${prefix})
    foreach(level 17 20)
        run(out ${CXX} ${cxx_flags} -std=c++${level} ${warnings} ${project_dir}/levels.cpp
            -o ${WORK_DIR}/consumer${level} ${flags})
        run(out ${WORK_DIR}/consumer${level})
        set(expected "^ok: __cplusplus 201703\n")
        if(level EQUAL 20)
            # The operator<=> of any C++20 compiler; the rest as the standard library has it.
            set(expected "^ok: __cplusplus 202002[^\n]* <=>\n")
        endif()
        if(NOT out MATCHES "${expected}")
            fail("the C++${level} program: ${out}")
        endif()
    endforeach()
elseif(MODE STREQUAL "subproject")
    # The parent sets no BUILD_SHARED_LIBS, so the library is built static, as the parent's own
    # libraries are; its install rules are off.
    build_consumer(${WORK_DIR}/build -DKORVO_SOURCE_DIR=${SOURCE_DIR}
                   -DKORVO_FILESYSTEM_WARNINGS_AS_ERRORS=ON)
    if(NOT configure_out MATCHES "korvo::filesystem is a STATIC_LIBRARY")
        fail("as a subproject the library should follow the parent's (unset) BUILD_SHARED_LIBS")
    endif()
    run_program(${WORK_DIR}/build/consumer)
    run_program(${WORK_DIR}/build/consumer_via_plugin)
    run(out ${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${prefix})
    file(GLOB_RECURSE installed ${prefix}/*)
    if(installed)
        fail("the subproject installed files: ${installed}")
    endif()
elseif(MODE STREQUAL "static")
    # The options under their deprecated names: taken, and each one named in a message.
    run(out ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/library -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
        -DCMAKE_INSTALL_LIBDIR=${LIBDIR} -DBUILD_SHARED_LIBS=OFF -DKORVO_BUILD_TESTS=OFF
        -DKORVO_BUILD_EXAMPLES=OFF -DKORVO_BUILD_BENCHMARKS=OFF -DKORVO_WARNINGS_AS_ERRORS=ON)
    foreach(name BUILD_TESTS BUILD_EXAMPLES BUILD_BENCHMARKS WARNINGS_AS_ERRORS)
        if(NOT out MATCHES "KORVO_${name} is deprecated: use[ \n]+KORVO_FILESYSTEM_${name}")
            fail("no deprecation message for KORVO_${name}")
        endif()
    endforeach()
    run(cache ${CMAKE_COMMAND} -L -N ${WORK_DIR}/library)
    if(NOT cache MATCHES "KORVO_FILESYSTEM_BUILD_TESTS:BOOL=OFF" OR
       NOT cache MATCHES "KORVO_FILESYSTEM_WARNINGS_AS_ERRORS:BOOL=ON")
        fail("the deprecated names did not reach the options:\n${cache}")
    endif()
    if(EXISTS ${WORK_DIR}/library/tests OR EXISTS ${WORK_DIR}/library/examples)
        fail("KORVO_BUILD_TESTS=OFF or KORVO_BUILD_EXAMPLES=OFF was ignored")
    endif()
    run(out ${CMAKE_COMMAND} --build ${WORK_DIR}/library --parallel ${JOBS})
    install_moved(${WORK_DIR}/library ${prefix})
    if(NOT EXISTS ${prefix}/${LIBDIR}/libkorvo_filesystem.a)
        fail("no static library installed")
    endif()
    file(GLOB shared ${prefix}/${LIBDIR}/*.so*)
    if(shared)
        fail("a static build installed ${shared}")
    endif()
    build_consumer(${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
                   -DKORVO_REQUIRED_VERSION=${VERSION})
    if(NOT configure_out MATCHES "korvo::filesystem is a STATIC_LIBRARY")
        fail("the installed package does not describe a static library")
    endif()
    run_program(${WORK_DIR}/build/consumer)
    run_program(${WORK_DIR}/build/consumer_via_plugin)
    if(PKG_CONFIG)
        pkg_flags(flags ${prefix} --static)
        run(out ${CXX} ${cxx_flags} -std=c++17 ${warnings} ${project_dir}/main.cpp
            -o ${WORK_DIR}/consumer-pc ${flags})
        run_program(${WORK_DIR}/consumer-pc)
    else()
        message("pkg-config not found: the static library is used through find_package only")
    endif()
else()
    fail("unknown MODE ${MODE}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
